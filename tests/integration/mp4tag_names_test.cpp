// The names people use for items ("title", "year", "track") in set, get, --delete and show, read back by
// mutagen; a key that is neither a name nor an id is refused with the names.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/boxbuilder.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using testsupport::TMediaFileKind;
using testsupport::TProgramResult;

namespace {

// What `set NAME=VALUE` gives, as mutagen reads the item.
const struct {
  std::string Argument, MutagenKey, MutagenValue, Get;
} kNamedValues[] = {
    {"title=Named title", "\xC2\xA9nam", R"(["Named title"])", "Named title"},
    {"artist=An artist", "\xC2\xA9" "ART", R"(["An artist"])", "An artist"},
    {"albumartist=Band", "aART", R"(["Band"])", "Band"},
    {"album=Album", "\xC2\xA9" "alb", R"(["Album"])", "Album"},
    {"year=2026", "\xC2\xA9" "day", R"(["2026"])", "2026"},
    {"comment=Said", "\xC2\xA9" "cmt", R"(["Said"])", "Said"},
    {"genre=rock", "\xC2\xA9" "gen", R"(["Rock"])", "Rock"},  // mutagen shows gnre 18 by its name
    {"composer=Writer", "\xC2\xA9wrt", R"(["Writer"])", "Writer"},
    {"track=3/12", "trkn", "[[3,12]]", "3/12"},
    {"disc=1/2", "disk", "[[1,2]]", "1/2"},
    {"compilation=1", "cpil", "[true]", "1"},
    {"tempo=128", "tmpo", "[128]", "128"},
    {"lyrics=La la", "\xC2\xA9lyr", R"(["La la"])", "La la"},
    {"description=About", "desc", R"(["About"])", "About"},
    {"grouping=Set", "\xC2\xA9grp", R"(["Set"])", "Set"},
    {"sorttitle=Title, The", "sonm", R"(["Title, The"])", "Title, The"},
    {"sortartist=Artist, An", "soar", R"(["Artist, An"])", "Artist, An"},
    {"mediakind=Music Video", "stik", "[6]", "6"},
};

TEST(Mp4tagItemNames, SetGetDeleteAndShowTakeTheNamesPeopleUse) {
  testsupport::TScratchDir scratch;
  const auto file = scratch / "clip.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, file);
  const std::string hash = testsupport::StreamHash(file);
  std::vector<std::string> arguments{"set", file.string()};
  for (const auto& c : kNamedValues) arguments.push_back(c.Argument);
  const TProgramResult set = testsupport::RunMp4tag(arguments);
  ASSERT_EQ(set.ExitCode, 0) << set.Err;

  const auto items = testsupport::MutagenItems(file);
  for (const auto& c : kNamedValues) {
    ASSERT_EQ(items.count(c.MutagenKey), 1u) << c.Argument;
    EXPECT_EQ(items.at(c.MutagenKey), c.MutagenValue) << c.Argument;
    const std::string name = c.Argument.substr(0, c.Argument.find('='));
    const TProgramResult get = testsupport::RunMp4tag({"get", file.string(), name});
    EXPECT_EQ(get.ExitCode, 0) << get.Err;
    EXPECT_EQ(get.Out, c.Get + "\n") << name;
  }
  EXPECT_EQ(testsupport::StreamHash(file), hash);
  // Names in any case; cover art (which ffmpeg shows as a stream of its own) from an image file.
  ASSERT_EQ(testsupport::RunMp4tag(
                {"set", file.string(), "Cover=" + testsupport::ImageFile(testsupport::TImageFormat::Png).string()})
                .ExitCode,
            0);
  EXPECT_EQ(testsupport::MutagenItems(file).count("covr"), 1u);

  // show puts the name beside the id.
  const TProgramResult show = testsupport::RunMp4tag({"show", file.string()});
  ASSERT_EQ(show.ExitCode, 0) << show.Err;
  for (const char* row : {"  \xC2\xA9nam  title ", "  \xC2\xA9" "day  date ", "  trkn  track ", "  covr  cover ",
                          "  gnre  genre ", "  stik  mediakind "})
    EXPECT_NE(show.Out.find(row), std::string::npos) << row << "\n" << show.Out;
  const TProgramResult json = testsupport::RunMp4tag({"show", "--json", file.string()});
  EXPECT_EQ(testsupport::RunProgramOrThrow({"jq", "-c", R"(.[0].names | [.["©nam"], .trkn, .gnre])"}, json.Out),
            R"(["title","track","genre"])" "\n");

  // --delete by name; genre goes from both items a genre may be kept in.
  const TProgramResult deleted =
      testsupport::RunMp4tag({"set", file.string(), "--delete", "year", "--delete", "TRACK", "--delete", "genre"});
  ASSERT_EQ(deleted.ExitCode, 0) << deleted.Err;
  const auto left = testsupport::MutagenItems(file);
  for (const char* key : {"\xC2\xA9" "day", "trkn", "\xC2\xA9" "gen", "gnre"}) EXPECT_EQ(left.count(key), 0u) << key;
  EXPECT_EQ(left.count("\xC2\xA9nam"), 1u);
  EXPECT_EQ(testsupport::RunMp4tag({"get", file.string(), "genre"}).ExitCode, 1);
}

TEST(Mp4tagItemNames, AKeyThatIsNeitherANameNorAnIdIsRefusedWithTheNames) {
  testsupport::TScratchDir scratch;
  const auto file = scratch / "clip.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::FastStart, file);
  const auto before = testsupport::ReadFileBytes(file);
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"set", file.string(), "titel=x"},
           {"set", file.string(), "--delete", "albumtitle"},
           {"set", file.string(), "--int", "beats=3"},
           {"get", file.string(), "yr"},
       }) {
    const TProgramResult result = testsupport::RunMp4tag(arguments);
    EXPECT_EQ(result.ExitCode, 2) << arguments[2];
    EXPECT_NE(result.Err.find(": give a name (title, artist, albumartist, album, date, year,"),
              std::string::npos)
        << result.Err;
    EXPECT_EQ(result.Out, "");
  }
  EXPECT_EQ(testsupport::ReadFileBytes(file), before);
  // Any four characters are an id when written id:XXXX, and free-form items keep their form.
  EXPECT_EQ(testsupport::RunMp4tag({"set", file.string(), "id:xyzw=kept", "----:org.example:Mood=calm"}).ExitCode, 0);
  EXPECT_EQ(testsupport::RunMp4tag({"get", file.string(), "id:xyzw"}).Out, "kept\n");
  EXPECT_EQ(testsupport::RunMp4tag({"get", file.string(), "----:org.example:Mood"}).Out, "calm\n");
}

// A box on the path that runs past its parent: set refuses to save, and show says the same instead of
// showing a file without items.
TEST(Mp4tagItemNames, ShowReportsDamageAsSetDoes) {
  using namespace testsupport;
  TScratchDir scratch;
  const auto file = scratch / "damaged.mp4";
  WriteFileBytes(file, File({Ftyp(), Box("moov", {Mvhd(), Box("trak").Zeros(16).Size(5000)})}));
  const TProgramResult set = RunMp4tag({"set", file.string(), "title=x"});
  EXPECT_EQ(set.ExitCode, 1);
  ASSERT_NE(set.Err.find("damaged"), std::string::npos) << set.Err;
  for (const std::vector<std::string>& show :
       std::vector<std::vector<std::string>>{{"show", file.string()}, {"show", "--json", file.string()}}) {
    const TProgramResult result = RunMp4tag(show);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Err, set.Err);
  }
  const TProgramResult json = RunMp4tag({"show", "--json", file.string()});
  EXPECT_EQ(RunProgramOrThrow({"jq", "-c", ".[0] | [.result, has(\"items\")]"}, json.Out), "[15,false]\n");
  // The probe of show leaves nothing behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 1);
}

}  // namespace
