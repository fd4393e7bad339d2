// `mp4tag show` on real files: the table a person reads, the JSON a script parses, and the failures.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mp4tag/stream.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using testsupport::TMediaFileKind;
using testsupport::TProgramResult;

namespace {


// Used for stderr and JSON alike. Behind the prefix "mp4tag: PATH: " it is the stderr line for a
// plain text file and for an empty one, and JSON carries the same sentence in the failed file's
// entry.
const std::string kNotMp4 = "The file is not an MP4, MOV or M4A file (it holds no moov box).";

// Takes the byte count from the image on disk, so the cover rows expected below follow the picture
// files when those are replaced, instead of repeating a number.
std::string Size(testsupport::TImageFormat format) {
  return std::to_string(std::filesystem::file_size(testsupport::ImageFile(format)));
}

// A copy of the moov-at-end file with mutagen's items added, and a text that needs escaping.
const char kLyrics[] = "line 1\n\"quoted\" back\\slash \x01 tab\t \xF0\x9F\x8E\xAC";

// Gives a file of 10 items: the title and comment the media file already has, seven from mutagen's
// rich set (track, disc, media kind, country, tempo, one free-form text, cover) and the lyrics.
// The tests below count on that total, so an item added here changes their "10 items" too.
std::filesystem::path RichFile(const testsupport::TScratchDir& scratch) {
  const auto file = scratch / "rich.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, file);
  testsupport::MutagenAddRichItems(file);
  // The raw string keeps its backslashes for the JSON parser, which turns them into a real
  // newline, tab, quote, single backslash and byte 1. The lyrics stored therefore hold the control
  // characters themselves, and show has to escape them again.
  testsupport::MutagenSet(file, R"({"©lyr": ["line 1\n\"quoted\" back\\slash \u0001 tab\t 🎬"]})");
  return file;
}

TEST(Mp4tagShow, PrintsTheItemsOfAFileAsAnAlignedTable) {
  // No copy is made here, unlike in the tests that change their file, so this test must not write
  // to it.
  const auto& file = testsupport::MediaFile(TMediaFileKind::FastStart);
  const TProgramResult result = testsupport::RunMp4tag({"show", file.string()});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Err, "");
  // Comparing the whole output pins the column widths as well: "title" is padded to the 7 letters
  // of "comment" plus two blanks, so both type cells start in the same column.
  EXPECT_EQ(result.Out, file.string() + ": 2 items\n" +
                            "  \xC2\xA9nam  title    text (1)  " + testsupport::kMediaTitle + "\n" +
                            "  \xC2\xA9" "cmt  comment  text (1)  " + testsupport::kMediaComment + "\n");
}

// The lyrics row shows what the table escapes: newline, tab and byte 1 come out as \n, \t and
// \x01, while quotes, the backslash and the emoji are printed as they are. JSON, tested further
// down, has to escape the quotes and the backslash as well.
TEST(Mp4tagShow, ShowsDataTypesFreeFormTextsAndTheMeaningOfWellKnownItems) {
  testsupport::TScratchDir scratch;
  const auto file = RichFile(scratch);
  const TProgramResult result = testsupport::RunMp4tag({"show", file.string()});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const std::vector<std::string> lines = testsupport::SplitLines(result.Out);
  ASSERT_FALSE(lines.empty());
  // Items are counted, not rows: the free-form item takes three rows (mean, name, text) and the
  // cover two, one for each picture, yet each adds one to the 10.
  EXPECT_EQ(lines[0], file.string() + ": 10 items");
  // The widest name is "mediakind", the widest type cell "integer (21)": every value starts two columns
  // behind them.
  const std::vector<std::string> expected = {
      "  trkn  track      integer (0)   3/12",
      "  disk  disc       integer (0)   1/2",
      "  stik  mediakind  integer (21)  9 (Movie)",
      "  sfID  country    integer (21)  143441 (United States)",
      "  tmpo  tempo      integer (21)  120",
      "  ----             mean          com.apple.iTunes",
      "                   name          Vantrelle Mood",
      "                   text (1)      calm",
      "  covr  cover      jpeg (13)     image/jpeg, " + Size(testsupport::TImageFormat::Jpeg) + " bytes",
      "                   png (14)      image/png, " + Size(testsupport::TImageFormat::Png) + " bytes",
      "  \xC2\xA9lyr  lyrics     text (1)      line 1\\n\"quoted\" back\\slash \\x01 tab\\t \xF0\x9F\x8E\xAC",
  };
  // Whole lines are compared, so a wrong column width fails as surely as a wrong value. A count of
  // exactly 1 also catches a row printed twice, but the order of the rows is not checked.
  for (const std::string& line : expected) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << "missing: " << line << "\nin:\n" << result.Out;
  }
}

// Parses the JSON with Python's json module and prints one line per file and per item, values in JSON.
const char kJsonSummary[] = R"(
import json, sys
for f in json.load(sys.stdin):
    print("file", f["file"], f["result"], f.get("status", f.get("error")))
    for key, value in f.get("items", {}).items():
        print(key + "|" + json.dumps(value, ensure_ascii=False, separators=(",", ":")))
)";

// One file that loads and one that does not, in a single run: the good one must still be reported
// in full, and the failure must show in the exit code, on stderr and in the JSON.
TEST(Mp4tagShow, JsonParsesAndCarriesTheSameItems) {
  testsupport::TScratchDir scratch;
  const auto file = RichFile(scratch);
  const auto notMp4 = scratch / "notes.txt";
  testsupport::WriteFileBytes(notMp4, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
  const TProgramResult result = testsupport::RunMp4tag({"show", "--json", file.string(), notMp4.string()});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Err, "mp4tag: " + notMp4.string() + ": " + kNotMp4 + "\n");

  // The JSON printed becomes Python's standard input. json.load raises on malformed text, so the
  // summary lines can only come from output that parses as a whole.
  const std::string summary = testsupport::RunProgramOrThrow({testsupport::kPython, "-c", kJsonSummary}, result.Out);
  const std::vector<std::string> lines = testsupport::SplitLines(summary);
  // The summary gives each file's "result", then its "status" or, where there is none, its
  // "error". An item with one text is a bare string, a track is an object with number and total,
  // and the cover is an array that gives type, kind and size of each picture. Media kind and
  // country stay plain numbers, without the names the table adds.
  const std::vector<std::string> expected = {
      "file " + file.string() + " 0 10 items",
      std::string("\xC2\xA9nam|\"") + testsupport::kMediaTitle + "\"",
      R"(trkn|{"number":3,"total":12})",
      "stik|9",
      "sfID|143441",
      R"(----:com.apple.iTunes:Vantrelle Mood|"calm")",
      R"(covr|[{"type":13,"kind":"jpeg","size":)" + Size(testsupport::TImageFormat::Jpeg) +
          R"(},{"type":14,"kind":"png","size":)" + Size(testsupport::TImageFormat::Png) + "}]",
      std::string("\xC2\xA9lyr|") + R"("line 1\n\"quoted\" back\\slash \u0001 tab\t 🎬")",
      "file " + notMp4.string() + " 9 " + kNotMp4,
  };
  for (const std::string& line : expected) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << "missing: " << line << "\nin:\n" << summary;
  }
}

// Each file's entry is printed as it is read; together they are laid out as one array dumped whole, which is
// what Python's json module gives for the same values at indent 1.
TEST(Mp4tagShow, JsonOfManyFilesIsLaidOutAsOneArray) {
  testsupport::TScratchDir scratch;
  const auto file = RichFile(scratch);
  const auto missing = scratch / "missing.mp4";
  const char relayOut[] = R"(
import json, sys
sys.stdout.write(json.dumps(json.load(sys.stdin), indent=1, ensure_ascii=False) + "\n")
)";
  // A missing file stands alone, in front of a good one and between two good ones, so the brackets
  // and commas around entries are tried for failures as well as successes.
  const std::vector<std::vector<std::string>> runs = {
      {"show", "--json", file.string()},
      {"show", "--json", file.string(), missing.string(), file.string()},
      {"show", "--json", "--binary", missing.string(), file.string()},
      {"show", "--json", missing.string()},
  };
  for (const auto& arguments : runs) {
    SCOPED_TRACE(arguments.size());
    const TProgramResult result = testsupport::RunMp4tag(arguments);
    // The expected text is made from the output itself, so this checks layout and not content. An
    // id written twice as a key would fail too: json.load keeps only the last of equal keys, and
    // the text dumped again would be shorter.
    EXPECT_EQ(result.Out, testsupport::RunProgramOrThrow({testsupport::kPython, "-c", relayOut}, result.Out));
  }
}

// The items of an id that comes back later gather at its first item, in file order.
TEST(Mp4tagShow, JsonGathersTheItemsOfAnIdThatComesBackLater) {
  using namespace testsupport;
  TScratchDir scratch;
  const auto file = scratch / "apart.mp4";
  // Built box by box to fix the item order: "aaaa" stands at places 1, 4 and 7 and "bbbb" at 2 and
  // 6, with other ids between them. There is no track or media data, as show needs only the list.
  WriteFileBytes(file, File({Ftyp(), Box("moov", {Mvhd(), Box("udta", {Meta({Handler(), Ilst({
                                                                            TextItem("aaaa", "a1"),
                                                                            TextItem("bbbb", "b1"),
                                                                            TextItem("cccc", "c1"),
                                                                            TextItem("aaaa", "a2"),
                                                                            TextItem("dddd", "d1"),
                                                                            TextItem("bbbb", "b2"),
                                                                            TextItem("aaaa", "a3"),
                                                                        })})})})}));
  const TProgramResult result = RunMp4tag({"show", "--json", file.string()});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  // Ids come in the order of their first item. An id with several items becomes an array, one with
  // a single item stays a bare string, and the status still counts all 7 items rather than the 4
  // ids. The path is inserted unescaped, so the scratch path must hold no quote or backslash.
  EXPECT_EQ(result.Out, "[\n {\n  \"file\": \"" + file.string() + R"(",
  "result": 0,
  "status": "7 items",
  "version": 0,
  "flags": 0,
  "items": {
   "aaaa": [
    "a1",
    "a2",
    "a3"
   ],
   "bbbb": [
    "b1",
    "b2"
   ],
   "cccc": "c1",
   "dddd": "d1"
  },
  "names": {}
 }
]
)");
}

TEST(Mp4tagShow, ExitCodesAndMessages) {
  testsupport::TScratchDir scratch;
  const auto missing = scratch / "missing.mp4";
  const auto empty = scratch / "empty.mp4";
  testsupport::WriteFileBytes(empty, {});
  // The copy has to be finished before the stream below takes its lock. That stream lives to the
  // end of the test, so the lock is held while the cases run, and it closes before the scratch
  // folder declared above it is destroyed.
  const auto locked = scratch / "locked.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, locked);
  // An exclusive lock of our own, as a program writing the file holds it.
  mp4tag::TFileStream writer(locked.string(), mp4tag::TFileMode::OpenReadWrite);
  const std::string quickTime = testsupport::MediaFile(TMediaFileKind::QuickTime).string();
  const auto fifo = scratch / "pipe.mp4";
  // A plain open of a FIFO for reading waits for a writer, and none ever comes here, so a show
  // that did not refuse the pipe first would hang this test. Mode 0600 lets the owner read it,
  // which keeps a permission error from being the reason.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Exit status 1 stands for a file that could not be shown, 2 for a wrong command line. A file
  // without any items is no failure: it gives 0 and leaves stderr empty.
  const struct {
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string Err;  // the whole of stderr; "*" when any one-line usage message will do
  } cases[] = {
      {{"show", quickTime}, 0, ""},
      {{"show", missing.string()}, 1, "mp4tag: " + missing.string() + ": cannot be opened: no such file\n"},
      {{"show", empty.string()}, 1, "mp4tag: " + empty.string() + ": " + kNotMp4 + "\n"},
      {{"show", locked.string()},
       1,
       "mp4tag: " + locked.string() + ": cannot be opened: another program is writing it (it holds a lock on the file)\n"},
      {{"show", scratch.Path().string()}, 1, "mp4tag: " + scratch.Path().string() + ": cannot be opened: it is a directory\n"},
      {{"show", fifo.string()},
       1,
       "mp4tag: " + fifo.string() + ": cannot be opened: it is a FIFO (named pipe), not a regular file\n"},
      {{"show", "/dev/null"}, 1, "mp4tag: /dev/null: cannot be opened: it is a device, not a regular file\n"},
      {{"show"}, 2, "*"},
      {{"show", "--jsn", quickTime}, 2, "*"},
      {{}, 2, "*"},
      {{"frobnicate"}, 2, "*"},
  };
  for (const auto& c : cases) {
    std::string command = "mp4tag";
    for (const std::string& argument : c.Arguments) command += " " + argument;
    SCOPED_TRACE(command);
    const TProgramResult result = testsupport::RunMp4tag(c.Arguments);
    EXPECT_EQ(result.ExitCode, c.ExitCode);
    if (c.Err == "*") {
      EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
      // Only the end of the hint is compared, since it may name a command, as in "(see mp4tag set
      // --help)", or just the program when no valid command was given.
      EXPECT_TRUE(result.Err.ends_with(" --help)\n")) << result.Err;
    } else {
      EXPECT_EQ(result.Err, c.Err);
    }
  }
  // Run once more because the loop above looks only at the exit code and stderr; the remark that
  // there are no items yet belongs on stdout.
  const TProgramResult quickTimeResult = testsupport::RunMp4tag({"show", quickTime});
  EXPECT_EQ(quickTimeResult.Out, quickTime + ": The file is an MP4 file, but it holds no metadata items yet.\n");
}

TEST(Mp4tagShow, HelpExplainsEveryCommandAndHowToTypeTheCopyrightSign) {
  const TProgramResult result = testsupport::RunMp4tag({"--help"});
  EXPECT_EQ(result.ExitCode, 0);
  for (const char* needle : {"mp4tag show [--json] FILE...", "mp4tag set FILE", "mp4tag get FILE... ID",
                             "mp4tag extract --cover FILE [DIR]", "\"@nam\"", "(c)nam", "Exit status"})
    EXPECT_NE(result.Out.find(needle), std::string::npos) << needle;

  // Each command has its own help, which says what it alone takes.
  const struct {
    std::string Command;
    std::vector<std::string> Needles;
  } commands[] = {
      {"show", {"--json", "--binary", "jq"}},
      {"get", {"N/M", "exit status is 1", "ID... -- FILE..."}},
      {"set", {"--from-file", "--cover", "--int", "--bool", "--remove-all", "----:MEAN:NAME=TEXT", "./a=b.mp4",
               "--output", "--keep-time", "clean (2)"}},
      {"copy", {"-tagsFromFile", "--keep-time", "SOURCE TARGET"}},
      {"recover", {"--set-aside", "--keep-time"}},
      {"extract", {"STEM-cover.jpg"}},
  };
  for (const auto& command : commands) {
    const TProgramResult help = testsupport::RunMp4tag({command.Command, "--help"});
    EXPECT_EQ(help.ExitCode, 0);
    for (const std::string& needle : command.Needles) EXPECT_NE(help.Out.find(needle), std::string::npos) << needle;
    // The texts looked for are not proof enough: "--json", for one, is in the program's general
    // help as well. The missing "Subcommands:" heading shows that the command printed its own
    // help.
    EXPECT_EQ(help.Out.find("Subcommands:"), std::string::npos) << "the whole program's help for " << command.Command;
  }
  const TProgramResult version = testsupport::RunMp4tag({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  // Only the major version is fixed, so a new minor release passes and a 2.x does not.
  EXPECT_TRUE(version.Out.starts_with("mp4tag 1.")) << version.Out;
}

}  // namespace
