// vantrelle-batch: makes stamped copies of one video from the command line, exactly as the window's "Save" does.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "batch.h"
#include "platform.h"
#include "mp4tag/encoding.h"
#include "mp4tag/strconv.h"
#include "mp4tag/tag.h"
#include "mp4tag/version.h"

namespace {

constexpr const char* kDescription =
    "Makes N copies of SOURCE beside the working directory, each named after it:\n"
    "WORKDIR-{GUID}EXTENSION. Every copy gets TEXT as its title (an empty TEXT\n"
    "removes the title) and ten random letters as its date and its comment.";

constexpr const char* kFooter =
    "Prints each copy's name once it is made and stamped. A source that cannot be\n"
    "stamped (missing, unreadable, not an MP4 file, damaged) is found before any\n"
    "copy is made, and a copy whose stamping fails is not kept. A source whose\n"
    "earlier save was interrupted is copied as it will be once settled, and left\n"
    "as it is; a line on the error output says so.\n"
    "Ctrl-C (or SIGQUIT, SIGTERM, SIGHUP) stops the batch once the copy being\n"
    "made is complete and stamped. Exits with 1 when the batch fails, 2 on a\n"
    "usage error, and 128 plus the signal's number when a signal stopped it.";

std::string MiB(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The count stays text: it is converted strictly before every pass, as the window does.
  std::string count, title, extension = ".mp4", source;
  CLI::App app(kDescription, "vantrelle-batch");
  app.footer(kFooter);
  app.set_version_flag("--version", std::string("vantrelle-batch ") + VANTRELLE_VERSION + " (mp4tag " +
                                        MP4TAG_VERSION_STRING + ")");
  app.add_option("--count", count, "how many copies to make (an integer; below 1 makes none)")
      ->required()
      ->type_name("N");
  app.add_option("--title", title, "the title written into every copy")->required()->type_name("TEXT");
  app.add_option("--ext", extension, "the copies' extension, put on as typed (default .mp4)")->type_name("EXTENSION");
  app.add_option("SOURCE", source, "the video to copy")->required();
  std::vector<std::string> fixedLetters;
  app.add_option("--fixed-letters", fixedLetters,
                 "for tests: the date's and the comment's letters instead of random ones, so that\n"
                 "copies made on two systems can be compared byte for byte")
      ->expected(2)
      ->type_name("DAY COMMENT");
  // CLI11 reads "--title=" as "--title" waiting for a value; an empty value is meant, as with --title "".
  // UTF-8 on every system, whatever Windows' ANSI code page.
  const std::vector<std::string> commandLine = vantrelle::CommandLineArguments(argc, argv);
  std::vector<std::string> arguments;
  for (auto it = commandLine.rbegin(); it + 1 < commandLine.rend(); ++it) {  // CLI11 takes them last first
    const std::string& argument = *it;
    if (argument.starts_with("--") && argument.ends_with("=") && argument.find('=') == argument.size() - 1) {
      arguments.push_back("");
      arguments.push_back(argument.substr(0, argument.size() - 1));
    } else {
      arguments.push_back(argument);
    }
  }
  try {
    app.parse(arguments);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "vantrelle-batch: %s\nRun with --help for more information.\n", error.what());
    return 2;
  }

  // The count is converted again before every pass, as the window does; one that is no integer is a usage
  // error of the command.
  if (std::int32_t number = 0; !mp4tag::TryStrToInt(mp4tag::FromUtf8(count), number)) {
    std::fprintf(stderr,
                 "vantrelle-batch: --count: '%s' is not a valid integer value\n"
                 "Run with --help for more information.\n",
                 count.c_str());
    return 2;
  }

  // Ctrl-C and the like stop the batch between two copies, so that no copy is left half made or half stamped.
  vantrelle::RecordStopRequests();
  // A file-size limit fails the write (EFBIG), which is reported, instead of killing the batch mid-copy.
  vantrelle::IgnoreFileSizeLimit();
  const bool showProgress = vantrelle::IsTerminal(stdout);
  std::int32_t copiesMade = 0, copiesAsked = 0, currentPass = 0;
  bool stopped = false;
  std::filesystem::path newFileName;
  vantrelle::TBatchHooks hooks;
  hooks.ReadInput = [&] {
    vantrelle::TPassInput input{vantrelle::PathFromUtf8(source),
                                mp4tag::FromUtf8(title), mp4tag::FromUtf8(extension)};
    if (!fixedLetters.empty()) {
      input.FixedDay = mp4tag::FromUtf8(fixedLetters[0]);
      input.FixedComment = mp4tag::FromUtf8(fixedLetters[1]);
    }
    return input;
  };
  hooks.BeforePass = [&](std::int32_t pass, std::int32_t passes) {
    copiesAsked = passes;
    currentPass = pass;
    if (vantrelle::StopRequest() != 0) {
      stopped = true;
      return false;
    }
    return true;
  };
  hooks.Progress = [&](std::int64_t done, std::int64_t total) {
    if (showProgress) {
      std::printf("\r\033[KCopy %d of %d: %s of %s", currentPass, copiesAsked, MiB(done).c_str(), MiB(total).c_str());
      std::fflush(stdout);
    }
    return true;  // a signal waits for the copy to be whole
  };
  hooks.Note = [&](const std::string& line) {
    if (showProgress) std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "vantrelle-batch: %s\n", line.c_str());
  };
  hooks.AfterPass = [&](const std::filesystem::path& fileName) {
    if (showProgress) std::fputs("\r\033[K", stdout);  // the progress line gives way to the name
    ++copiesMade;
    std::printf("%s\n", vantrelle::Utf8Of(fileName).c_str());
    std::fflush(stdout);
  };
  try {
    vantrelle::RunBatch(mp4tag::FromUtf8(count), newFileName, hooks);
  } catch (const std::exception& error) {
    if (showProgress) std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "vantrelle-batch: %s\n", error.what());
    return 1;
  }
  if (stopped) {
    std::fprintf(stderr, "vantrelle-batch: stopped by a signal after %d of %d copies\n", copiesMade, copiesAsked);
    return 128 + vantrelle::StopRequest();
  }
  return 0;
}
