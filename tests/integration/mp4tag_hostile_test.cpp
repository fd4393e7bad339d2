// The mp4tag command under hostile conditions: names that are not UTF-8, a file-size limit, another user's
// files, a read-only directory, two saves at once, and values longer than an argument can hold.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "mp4tag/mp4tag.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using testsupport::TMediaFileKind;
using testsupport::TProgramResult;

namespace {

constexpr uid_t kNobody = 65534;

// The files of a directory: what a save leaves behind.
std::vector<std::string> Entries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs mp4tag as a user without privileges: as nobody when the tests run as root (who may open anything),
// else as the user running the tests.
TProgramResult RunMp4tagUnprivileged(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv;
  if (::geteuid() == 0)
    argv = {"setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody), "--clear-groups"};
  argv.push_back(testsupport::Mp4tagProgram().string());
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::RunProgram(argv);
}

TEST(Mp4tagNames, AFileNameIsTakenAsTheBytesItHolds) {
  testsupport::TScratchDir scratch;
  // 'bad\xFF.mp4' is not UTF-8; through UTF-16 it would become 'bad\uFFFD.mp4', which exists too.
  const auto odd = scratch / "bad\xFF.mp4";
  const auto replaced = scratch / "bad\xEF\xBF\xBD.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, odd);
  testsupport::CopyMediaFile(TMediaFileKind::FastStart, replaced);
  const auto untouched = testsupport::ReadFileBytes(replaced);

  const TProgramResult set = testsupport::RunMp4tag({"set", odd.string(), "@nam=Odd name"});
  ASSERT_EQ(set.ExitCode, 0) << set.Err;
  EXPECT_EQ(set.Out, odd.string() + ": saved, 2 items; set \xC2\xA9nam\n");
  EXPECT_EQ(testsupport::MutagenItems(odd).at("\xC2\xA9nam"), "[\"Odd name\"]");
  EXPECT_EQ(testsupport::ReadFileBytes(replaced), untouched);

  const TProgramResult get = testsupport::RunMp4tag({"get", odd.string(), "@nam"});
  EXPECT_EQ(get.ExitCode, 0) << get.Err;
  EXPECT_EQ(get.Out, "Odd name\n");
  const TProgramResult show = testsupport::RunMp4tag({"show", odd.string()});
  EXPECT_EQ(show.ExitCode, 0) << show.Err;
  EXPECT_TRUE(show.Out.starts_with(odd.string() + ": 2 items\n")) << show.Out;
  // JSON shows the odd byte as U+FFFD and stays valid.
  const TProgramResult json = testsupport::RunMp4tag({"show", "--json", odd.string()});
  EXPECT_EQ(testsupport::RunProgramOrThrow({"jq", "-r", ".[0].items[\"\xC2\xA9nam\"]"}, json.Out), "Odd name\n");
  EXPECT_EQ(Entries(scratch.Path()), (std::vector<std::string>{"bad\xEF\xBF\xBD.mp4", "bad\xFF.mp4"}));
}

TEST(Mp4tagLimits, AWritePastTheFileSizeLimitFailsCleanly) {
  testsupport::TScratchDir scratch;
  const auto file = scratch / "clip.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::FastStart, file);
  const auto before = testsupport::ReadFileBytes(file);
  // Far more than the list's room: a rewrite, which grows the file past the limit set at its size.
  const TProgramResult result = testsupport::RunProgram({"prlimit", "--fsize=" + std::to_string(before.size()),
                                                         testsupport::Mp4tagProgram().string(), "set", file.string(),
                                                         "@lyr=" + std::string(20000, 'x')});
  EXPECT_EQ(result.ExitCode, 1) << "128 + 25 is SIGXFSZ: " << result.Err;
  EXPECT_EQ(result.Out, "");
  EXPECT_TRUE(
      result.Err.starts_with("mp4tag: " + file.string() +
                             ": the file would grow past the largest file this process may write (see ulimit -f)"))
      << result.Err;
  EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
  EXPECT_EQ(testsupport::ReadFileBytes(file), before);
  EXPECT_EQ(Entries(scratch.Path()), std::vector<std::string>{"clip.mp4"});
}

TEST(Mp4tagMessages, AnotherUsersFileALockAndAReadOnlyDirectoryEachSayWhatIsWrong) {
  testsupport::TScratchDir scratch;
  std::filesystem::permissions(scratch.Path(), std::filesystem::perms::all);
  const bool root = ::geteuid() == 0;
  const std::string owner = root ? "root" : "";

  // A file nobody else may read or write.
  const auto privateFile = scratch / "private.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, privateFile);
  ::chmod(privateFile.c_str(), root ? 0600 : 0000);
  const std::string denied = root ? "permission denied: the file belongs to root, who does not let you "
                                  : "permission denied: the file's mode does not let you ";
  const TProgramResult show = RunMp4tagUnprivileged({"show", privateFile.string()});
  EXPECT_EQ(show.ExitCode, 1);
  EXPECT_EQ(show.Err, "mp4tag: " + privateFile.string() + ": " + denied + "read it\n");
  const TProgramResult set = RunMp4tagUnprivileged({"set", privateFile.string(), "@nam=x"});
  EXPECT_EQ(set.ExitCode, 1);
  EXPECT_EQ(set.Err, "mp4tag: " + privateFile.string() + ": " + denied + "write it\n");

  // A file of our own that another program holds locked: another message.
  const auto locked = scratch / "locked.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, locked);
  {
    mp4tag::TFileStream writer(locked.string(), mp4tag::TFileMode::OpenReadWrite);
    const TProgramResult result = testsupport::RunMp4tag({"show", locked.string()});
    EXPECT_EQ(result.Err, "mp4tag: " + locked.string() +
                              ": cannot be opened: another program is writing it (it holds a lock on the file)\n");
  }

  // A FIFO and a device are no regular files, for set as for show.
  const auto fifo = scratch / "pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_EQ(testsupport::RunMp4tag({"set", fifo.string(), "@nam=x"}).Err,
            "mp4tag: " + fifo.string() + ": cannot be opened: it is a FIFO (named pipe), not a regular file\n");
  EXPECT_EQ(testsupport::RunMp4tag({"set", "/dev/null", "@nam=x"}).Err,
            "mp4tag: /dev/null: cannot be opened: it is a device, not a regular file\n");
}

TEST(Mp4tagMessages, ARewriteInAReadOnlyDirectorySaysTheDirectoryMustBeWritable) {
  testsupport::TScratchDir scratch;
  std::filesystem::permissions(scratch.Path(), std::filesystem::perms::all);
  const auto directory = scratch / "readonly";
  std::filesystem::create_directory(directory);
  const auto file = directory / "clip.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, file);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);  // the file is the user's; its directory is not
  }
  ::chmod(directory.c_str(), 0555);
  const auto before = testsupport::ReadFileBytes(file);

  // A change that fits the list's room is written in place, which needs no directory.
  const TProgramResult small = RunMp4tagUnprivileged({"set", file.string(), "@nam=Short"});
  EXPECT_EQ(small.ExitCode, 0) << small.Err;
  const auto afterSmall = testsupport::ReadFileBytes(file);

  const TProgramResult large = RunMp4tagUnprivileged({"set", file.string(), "@lyr=" + std::string(20000, 'x')});
  ::chmod(directory.c_str(), 0755);
  EXPECT_EQ(large.ExitCode, 1);
  EXPECT_TRUE(large.Err.starts_with("mp4tag: " + file.string() +
                                    ": the file has to be rewritten, which needs its directory " + directory.string() +
                                    " to be writable"))
      << large.Err;
  EXPECT_EQ(large.Err.find("AtomRest"), std::string::npos) << "a temporary file's name: " << large.Err;
  EXPECT_EQ(testsupport::ReadFileBytes(file), afterSmall);
  EXPECT_NE(afterSmall, before);
  EXPECT_EQ(testsupport::MutagenItems(file).at("\xC2\xA9nam"), "[\"Short\"]");
  EXPECT_EQ(Entries(directory), std::vector<std::string>{"clip.mp4"});
}

TEST(Mp4tagConcurrency, TwoSetsAtOnceNeverBothSayThatTheySaved) {
  testsupport::TScratchDir scratch;
  const auto file = scratch / "clip.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, file);
  // Many items make the load take a while: two sets that both loaded before either saved would lose one's
  // change to the other's save.
  {
    mp4tag::TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(file), 0);
    for (int k = 0; k < 8000; ++k) ASSERT_TRUE(tag.AddAtom(u"xtra")->SetAsText(u"filler"));
    ASSERT_EQ(tag.SaveToFile(file), 0);
  }
  for (int round = 0; round < 3; ++round) {
    const std::string day = "day" + std::to_string(round), lyrics = "lyrics" + std::to_string(round);
    testsupport::TRunningProgram first({testsupport::Mp4tagProgram().string(), "set", file.string(), "@day=" + day});
    testsupport::TRunningProgram second(
        {testsupport::Mp4tagProgram().string(), "set", file.string(), "@lyr=" + lyrics});
    const TProgramResult a = first.Wait(), b = second.Wait();
    EXPECT_TRUE(a.ExitCode == 0 || b.ExitCode == 0) << a.Err << b.Err;
    const std::map<std::string, std::string> items = testsupport::MutagenItems(file);
    // Each set that said it saved has its item in the file; one kept out says why.
    for (const auto& [result, key, value] : {std::tuple{a,
                                                        "\xC2\xA9"
                                                        "day",
                                                        day},
                                             std::tuple{b, "\xC2\xA9lyr", lyrics}}) {
      if (result.ExitCode == 0) {
        EXPECT_EQ(items.at(key), "[\"" + value + "\"]") << "a saved change was lost in round " << round;
      } else {
        EXPECT_EQ(result.Err, "mp4tag: " + file.string() +
                                  ": cannot be opened: another program is using it (it holds a lock on the file)\n");
      }
    }
  }
}

TEST(Mp4tagValues, AValueLongerThanAnArgumentComesFromAFileOrStandardInput) {
  testsupport::TScratchDir scratch;
  const auto file = scratch / "clip.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, file);
  const std::string hash = testsupport::StreamHash(file);
  // Beyond what one argument may hold (128 KiB on Linux), with a character of three UTF-8 bytes.
  std::string lyrics;
  while (lyrics.size() < 200 * 1024) lyrics += "la la \xE2\x99\xAA\n";
  const auto lyricsFile = scratch / "lyrics.txt";
  testsupport::WriteFileBytes(lyricsFile, std::vector<std::uint8_t>(lyrics.begin(), lyrics.end()));
  const std::string description = "from standard input " + std::string(150 * 1024, 'd');

  const TProgramResult result = testsupport::RunMp4tag(
      {"set", file.string(), "--from-file", "@lyr=" + lyricsFile.string(), "--from-file", "desc=-"}, description);
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, file.string() + ": saved, 4 items; set \xC2\xA9lyr, desc\n");
  EXPECT_EQ(testsupport::RunMp4tag({"get", file.string(), "@lyr"}).Out, lyrics + "\n");
  const auto items = testsupport::MutagenItems(file);
  EXPECT_EQ(items.at("desc"), "[\"" + description + "\"]");
  std::string lyricsJson;  // mutagen's JSON escapes the line ends
  for (const char c : lyrics) lyricsJson += c == '\n' ? std::string("\\n") : std::string(1, c);
  EXPECT_EQ(items.at("\xC2\xA9lyr"), "[\"" + lyricsJson + "\"]");
  EXPECT_EQ(testsupport::StreamHash(file), hash);

  // Refused before any file is touched: text that is not UTF-8, a missing file, standard input twice.
  const auto binary = scratch / "binary.bin";
  testsupport::WriteFileBytes(binary, {0xFF, 0xFE, 'x'});
  const auto before = testsupport::ReadFileBytes(file);
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--from-file", "@lyr=" + binary.string()},
                                             {"--from-file", "@lyr=" + (scratch / "missing.txt").string()},
                                             {"--from-file", "@lyr=-", "--from-file", "desc=-"},
                                             {"--from-file", "@lyr"}}) {
    std::vector<std::string> full{"set", file.string()};
    full.insert(full.end(), arguments.begin(), arguments.end());
    const TProgramResult refused = testsupport::RunMp4tag(full, "text");
    EXPECT_EQ(refused.ExitCode, 2) << arguments[1];
    EXPECT_EQ(std::count(refused.Err.begin(), refused.Err.end(), '\n'), 1) << refused.Err;
  }
  EXPECT_EQ(testsupport::ReadFileBytes(file), before);
}

}  // namespace
