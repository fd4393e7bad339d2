// vantrelle-batch: makes stamped copies of one video from the command line, exactly as the window's "Save" does.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/batch.h"
#include "mp4tag/encoding.h"

namespace {

constexpr const char* kUsage =
    "Usage: vantrelle-batch --count N --title TEXT [--ext EXTENSION] SOURCE\n"
    "\n"
    "Makes N copies of SOURCE beside the working directory, each named after it:\n"
    "WORKDIR-{GUID}EXTENSION. Every copy gets TEXT as its title (an empty TEXT\n"
    "removes the title) and ten random letters as its date and its comment.\n"
    "\n"
    "  --count N        how many copies to make (an integer; below 1 makes none)\n"
    "  --title TEXT     the title written into every copy\n"
    "  --ext EXTENSION  the copies' extension, put on as typed (default .mp4)\n"
    "  --help           show this text\n"
    "\n"
    "Prints each copy's name and the result of saving its items (0 is success).\n"
    "Ctrl-C stops the batch once the copy being made is complete and stamped.\n"
    "Exits with 1 when a copy or a save fails, 2 on a usage error, and 128 plus\n"
    "the signal's number when a signal stopped it.\n";

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void RequestStop(int signal) { stopSignal = signal; }

// Ctrl-C, a hang-up or a termination request stop the batch between two copies,
// so that no copy is left half made or half stamped.
void StopBetweenCopiesOnSignals() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vantrelle-batch: %s\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string count, title, extension = ".mp4", source;
  bool haveCount = false, haveTitle = false, haveSource = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--count" || arg == "--title" || arg == "--ext") {
      if (i + 1 >= argc) return UsageError(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--count") {
        count = value;
        haveCount = true;
      } else if (arg == "--title") {
        title = value;
        haveTitle = true;
      } else {
        extension = value;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else if (haveSource) {
      return UsageError("only one SOURCE may be given");
    } else {
      source = arg;
      haveSource = true;
    }
  }
  if (!haveCount || !haveTitle || !haveSource) return UsageError("--count, --title and SOURCE are required");

  StopBetweenCopiesOnSignals();
  const bool showProgress = ::isatty(STDOUT_FILENO) == 1;
  bool saveFailed = false;
  std::int32_t copiesMade = 0, copiesAsked = 0;
  bool stopped = false;
  std::u16string newFileName;
  vantrelle::TBatchHooks hooks;
  hooks.ReadInput = [&] {
    return vantrelle::TPassInput{mp4tag::FromUtf8(source), mp4tag::FromUtf8(title), mp4tag::FromUtf8(extension)};
  };
  hooks.BeforePass = [&](std::int32_t pass, std::int32_t passes) {
    copiesAsked = passes;
    if (stopSignal != 0) {
      stopped = true;
      return false;
    }
    if (showProgress) {
      std::printf("\rCopy %d of %d", pass, passes);
      std::fflush(stdout);
    }
    return true;
  };
  hooks.AfterPass = [&](const std::u16string& fileName, std::int32_t saveResult) {
    if (showProgress) std::fputs("\r\033[K", stdout);  // the progress line gives way to the result
    ++copiesMade;
    std::printf("%s\t%d\n", mp4tag::ToUtf8(fileName).c_str(), saveResult);
    std::fflush(stdout);
    if (saveResult != 0) {
      std::fprintf(stderr, "vantrelle-batch: %s: %s\n", mp4tag::ToUtf8(fileName).c_str(),
                   mp4tag::ToUtf8(vantrelle::SaveErrorText(saveResult)).c_str());
      saveFailed = true;
    }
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
    return 128 + stopSignal;
  }
  return saveFailed ? 1 : 0;
}
