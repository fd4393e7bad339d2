// `mp4tag show` on real files: the table a person reads, the JSON a script parses, and the failures.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mp4tag/stream.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using testsupport::TMediaFileKind;
using testsupport::TProgramResult;

namespace {


std::string Size(testsupport::TImageFormat format) {
  return std::to_string(std::filesystem::file_size(testsupport::ImageFile(format)));
}

// A copy of the moov-at-end file with mutagen's items added, and a text that needs escaping.
const char kLyrics[] = "line 1\n\"quoted\" back\\slash \x01 tab\t \xF0\x9F\x8E\xAC";

std::filesystem::path RichFile(const testsupport::TScratchDir& scratch) {
  const auto file = scratch / "rich.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, file);
  testsupport::MutagenAddRichItems(file);
  testsupport::MutagenSet(file, R"({"©lyr": ["line 1\n\"quoted\" back\\slash \u0001 tab\t 🎬"]})");
  return file;
}

TEST(Mp4tagShow, PrintsTheItemsOfAFileAsAnAlignedTable) {
  const auto& file = testsupport::MediaFile(TMediaFileKind::FastStart);
  const TProgramResult result = testsupport::RunMp4tag({"show", file.string()});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Out, file.string() + ": 2 items\n" +
                            "  \xC2\xA9nam  text (1)  " + testsupport::kMediaTitle + "\n" +
                            "  \xC2\xA9" "cmt  text (1)  " + testsupport::kMediaComment + "\n");
}

TEST(Mp4tagShow, ShowsDataTypesFreeFormTextsAndTheMeaningOfWellKnownItems) {
  testsupport::TScratchDir scratch;
  const auto file = RichFile(scratch);
  const TProgramResult result = testsupport::RunMp4tag({"show", file.string()});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const std::vector<std::string> lines = testsupport::SplitLines(result.Out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], file.string() + ": 10 items");
  // The widest type cell is "integer (21)": every value starts two columns behind it.
  const std::vector<std::string> expected = {
      "  trkn  integer (0)   3/12",
      "  disk  integer (0)   1/2",
      "  stik  integer (21)  9 (Movie)",
      "  sfID  integer (21)  143441 (United States)",
      "  tmpo  integer (21)  120",
      "  ----  mean          com.apple.iTunes",
      "        name          Vantrelle Mood",
      "        text (1)      calm",
      "  covr  jpeg (13)     image/jpeg, " + Size(testsupport::TImageFormat::Jpeg) + " bytes",
      "        png (14)      image/png, " + Size(testsupport::TImageFormat::Png) + " bytes",
      "  \xC2\xA9lyr  text (1)      line 1\\n\"quoted\" back\\slash \\x01 tab\\t \xF0\x9F\x8E\xAC",
  };
  for (const std::string& line : expected) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << "missing: " << line << "\nin:\n" << result.Out;
  }
}

// Parses the JSON with Python's json module and prints one line per file and per item, values in JSON.
const char kJsonSummary[] = R"(
import json, sys
for f in json.load(sys.stdin)["files"]:
    print("file", f["file"], f["result"], f.get("status", f.get("error")))
    for i in f.get("items", []):
        data = ";".join("%d/%s/%d/%s/%s" % (d["type"], d["kind"], d["size"],
                                             json.dumps(d.get("value"), ensure_ascii=False), d.get("meaning", ""))
                        for d in i["data"])
        print(i["id"] + "|" + i.get("mean", "") + "|" + i.get("name", "") + "|" + data)
)";

TEST(Mp4tagShow, JsonParsesAndCarriesTheSameItems) {
  testsupport::TScratchDir scratch;
  const auto file = RichFile(scratch);
  const auto notMp4 = scratch / "notes.txt";
  testsupport::WriteFileBytes(notMp4, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'});
  const TProgramResult result = testsupport::RunMp4tag({"show", "--json", file.string(), notMp4.string()});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Err, "mp4tag: " + notMp4.string() + ": not an MP4 file (no ftyp box at the start)\n");

  const std::string summary = testsupport::RunProgramOrThrow({testsupport::kPython, "-c", kJsonSummary}, result.Out);
  const std::vector<std::string> lines = testsupport::SplitLines(summary);
  const std::vector<std::string> expected = {
      "file " + file.string() + " 0 10 items",
      std::string("\xC2\xA9nam|||1/text/") + std::to_string(sizeof testsupport::kMediaTitle - 1) + "/\"" +
          testsupport::kMediaTitle + "\"/",
      "trkn|||0/integer/8/12885688320/3/12",
      "stik|||21/integer/1/9/Movie",
      "sfID|||21/integer/4/143441/United States",
      "----|com.apple.iTunes|Vantrelle Mood|1/text/4/\"calm\"/",
      "covr|||13/jpeg/" + Size(testsupport::TImageFormat::Jpeg) + "/null/;14/png/" +
          Size(testsupport::TImageFormat::Png) + "/null/",
      std::string("\xC2\xA9lyr|||1/text/") + std::to_string(sizeof kLyrics - 1) +
          R"(/"line 1\n\"quoted\" back\\slash \u0001 tab\t 🎬"/)",
      "file " + notMp4.string() + " 9 not an MP4 file (no ftyp box at the start)",
  };
  for (const std::string& line : expected) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << "missing: " << line << "\nin:\n" << summary;
  }
}

TEST(Mp4tagShow, ExitCodesAndMessages) {
  testsupport::TScratchDir scratch;
  const auto missing = scratch / "missing.mp4";
  const auto empty = scratch / "empty.mp4";
  testsupport::WriteFileBytes(empty, {});
  const auto locked = scratch / "locked.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, locked);
  // An exclusive lock of our own, as a program writing the file holds it.
  mp4tag::TFileStream writer(locked.string(), mp4tag::TFileMode::OpenReadWrite);
  const std::string quickTime = testsupport::MediaFile(TMediaFileKind::QuickTime).string();

  const struct {
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string Err;  // the whole of stderr; "*" when any usage message will do
  } cases[] = {
      {{"show", quickTime}, 0, ""},
      {{"show", missing.string()}, 1, "mp4tag: " + missing.string() + ": cannot be opened: no such file\n"},
      {{"show", empty.string()}, 1, "mp4tag: " + empty.string() + ": not an MP4 file (no ftyp box at the start)\n"},
      {{"show", locked.string()},
       1,
       "mp4tag: " + locked.string() + ": cannot be opened for reading (no access, or another program is writing it)\n"},
      {{"show", scratch.Path().string()}, 1, "mp4tag: " + scratch.Path().string() + ": cannot be opened: it is a directory\n"},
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
      EXPECT_NE(result.Err.find("mp4tag --help"), std::string::npos) << result.Err;
    } else {
      EXPECT_EQ(result.Err, c.Err);
    }
  }
  const TProgramResult quickTimeResult = testsupport::RunMp4tag({"show", quickTime});
  EXPECT_EQ(quickTimeResult.Out, quickTime + ": no items (an MP4 file without an item list, or with an empty one)\n");
}

TEST(Mp4tagShow, HelpExplainsBothCommandsAndHowToTypeTheCopyrightSign) {
  const TProgramResult result = testsupport::RunMp4tag({"--help"});
  EXPECT_EQ(result.ExitCode, 0);
  for (const char* needle : {"mp4tag show [--json] FILE...", "mp4tag set FILE", "\"@nam\"", "(c)nam", "Exit status"})
    EXPECT_NE(result.Out.find(needle), std::string::npos) << needle;
}

}  // namespace
