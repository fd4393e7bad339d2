// `mp4tag set` end to end on real files: the items change, nothing else does, and every refusal says why
// and leaves the file as it was.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mp4tag/mp4tag.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/layouts.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using testsupport::TMediaFileKind;
using testsupport::TProgramResult;

namespace {


class Mp4tagSetTest : public ::testing::TestWithParam<TMediaFileKind> {};

INSTANTIATE_TEST_SUITE_P(RealFiles, Mp4tagSetTest, ::testing::Values(TMediaFileKind::MoovAtEnd, TMediaFileKind::FastStart),
                         [](const auto& info) { return testsupport::MediaFileKindName(info.param); });

TEST_P(Mp4tagSetTest, SetsAndDeletesItemsAndKeepsTheMedia) {
  testsupport::TScratchDir scratch;
  const auto file = scratch / "clip.mp4";
  testsupport::CopyMediaFile(GetParam(), file);
  testsupport::MutagenAddRichItems(file);
  const std::string hash = testsupport::StreamHash(file);
  const auto offsetBytes = testsupport::ChunkOffsetBytes(file);
  std::map<std::string, std::string> expected = testsupport::MutagenItems(file);

  const std::string title = "Neuer Titel \xE2\x9C\x93";
  const TProgramResult result =
      testsupport::RunMp4tag({"set", file.string(), "@nam=" + title, "(c)day=2024-06-11", "\xC2\xA9" "cmt=", "--delete", "tmpo"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(result.Out, file.string() + ": saved, 8 items; set \xC2\xA9nam, \xC2\xA9" "day; deleted \xC2\xA9" "cmt, tmpo\n");

  // mutagen reads the changes and every other item as it was.
  expected["\xC2\xA9nam"] = "[\"" + title + "\"]";
  expected["\xC2\xA9" "day"] = "[\"2024-06-11\"]";
  expected.erase("\xC2\xA9" "cmt");
  expected.erase("tmpo");
  EXPECT_EQ(testsupport::MutagenItems(file), expected);
  // The media plays the same from the same bytes (the cover art, which ffmpeg shows as streams, too).
  EXPECT_EQ(testsupport::DecodeErrors(file), "");
  EXPECT_EQ(testsupport::StreamHash(file), hash);
  EXPECT_EQ(testsupport::ChunkOffsetBytes(file), offsetBytes);

  const TProgramResult shown = testsupport::RunMp4tag({"show", file.string()});
  EXPECT_EQ(shown.ExitCode, 0);
  EXPECT_NE(shown.Out.find(file.string() + ": 8 items\n"), std::string::npos) << shown.Out;
  EXPECT_NE(shown.Out.find("  \xC2\xA9nam  title      text (1)      " + title + "\n"), std::string::npos) << shown.Out;

  // A second save (in place, or a rewrite where the first left free boxes behind that now count as room)
  // keeps the media too.
  ASSERT_EQ(testsupport::RunMp4tag({"set", file.string(), "@nam=Short"}).ExitCode, 0);
  EXPECT_EQ(testsupport::MutagenItems(file)["\xC2\xA9nam"], "[\"Short\"]");
  EXPECT_EQ(testsupport::StreamHash(file), hash);
  EXPECT_EQ(testsupport::ChunkOffsetBytes(file), offsetBytes);
}

TEST(Mp4tagSet, WellKnownOptionsStoreTheCodedItems) {
  testsupport::TScratchDir scratch;
  const auto file = scratch / "clip.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::FastStart, file);
  const std::string hash = testsupport::StreamHash(file);
  std::map<std::string, std::string> expected = testsupport::MutagenItems(file);

  const TProgramResult first = testsupport::RunMp4tag({"set", file.string(), "--track", "3/12", "--disc", "1", "--genre",
                                                       "rock", "--kind", "TV Show", "--country", "Japan"});
  ASSERT_EQ(first.ExitCode, 0) << first.Err;
  EXPECT_EQ(first.Out, file.string() + ": saved, 7 items; set track, disc, genre, media kind, country\n");
  // mutagen shows a gnre number as the genre's name under ©gen.
  expected["trkn"] = "[[3,12]]";
  expected["disk"] = "[[1,0]]";
  expected["\xC2\xA9gen"] = "[\"Rock\"]";
  expected["stik"] = "[10]";
  expected["sfID"] = "[143462]";
  EXPECT_EQ(testsupport::MutagenItems(file), expected);

  // A genre outside the list replaces the number with text; 0 deletes the track.
  const TProgramResult second =
      testsupport::RunMp4tag({"set", file.string(), "--genre", "Nu Jazz", "--track", "0", "--country", "143460"});
  ASSERT_EQ(second.ExitCode, 0) << second.Err;
  EXPECT_EQ(second.Out, file.string() + ": saved, 6 items; set genre, country; deleted trkn\n");
  expected.erase("trkn");
  expected["\xC2\xA9gen"] = "[\"Nu Jazz\"]";
  expected["sfID"] = "[143460]";
  EXPECT_EQ(testsupport::MutagenItems(file), expected);
  const TProgramResult shown = testsupport::RunMp4tag({"show", file.string()});
  EXPECT_EQ(shown.Out.find("gnre"), std::string::npos) << shown.Out;

  const TProgramResult third = testsupport::RunMp4tag({"set", file.string(), "--genre", "", "--disc", "0/0"});
  ASSERT_EQ(third.ExitCode, 0) << third.Err;
  EXPECT_EQ(third.Out, file.string() + ": saved, 4 items; deleted \xC2\xA9gen, disk; no item to delete: gnre\n");
  EXPECT_EQ(testsupport::StreamHash(file), hash);
}

TEST(Mp4tagSet, PaddingSetsTheFreeBoxOfARewrite) {
  testsupport::TScratchDir scratch;
  const auto file = scratch / "clip.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, file);
  // Far more than the old list's room: a rewrite, which leaves the padding asked for behind the list.
  ASSERT_EQ(testsupport::RunMp4tag({"set", file.string(), "@lyr=" + std::string(600, 'x'), "--padding", "1000"}).ExitCode, 0);
  const auto boxes = testsupport::WalkBoxes(testsupport::ReadFileBytes(file));
  const auto list = std::find_if(boxes.begin(), boxes.end(), [](const auto& box) { return box.Type == "ilst"; });
  ASSERT_NE(list, boxes.end());
  const auto padding = std::find_if(boxes.begin(), boxes.end(), [&](const auto& box) { return box.Position == list->End(); });
  ASSERT_NE(padding, boxes.end());
  EXPECT_EQ(padding->Type, "free");
  EXPECT_EQ(padding->Size, 1000 + 8);
  EXPECT_EQ(testsupport::DecodeErrors(file), "");
}

TEST(Mp4tagSet, VerboseSaysHowTheSaveReachedTheDisk) {
  testsupport::TScratchDir scratch;
  const auto file = scratch / "clip.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::FastStart, file);
  ASSERT_EQ(testsupport::RunMp4tag({"set", file.string(), "@nam=First"}).ExitCode, 0);  // leaves padding behind
  // The list fits the room the first save left: in place, the first way there is.
  const TProgramResult fits = testsupport::RunMp4tag({"set", "--verbose", file.string(), "@nam=Second"});
  ASSERT_EQ(fits.ExitCode, 0) << fits.Err;
  EXPECT_EQ(fits.Out, file.string() + ": saved, 2 items; set \xC2\xA9nam\n" + file.string() + ": written by in place\n");
  // Far more than the room: each way in front of the one taken says why not.
  const TProgramResult grows = testsupport::RunMp4tag({"set", "-v", file.string(), "@lyr=" + std::string(9000, 'x')});
  ASSERT_EQ(grows.ExitCode, 0) << grows.Err;
  const std::vector<std::string> lines = testsupport::SplitLines(grows.Out);
  ASSERT_GE(lines.size(), 4u) << grows.Out;
  EXPECT_TRUE(lines[1].starts_with(file.string() + ": written by ")) << lines[1];
  EXPECT_EQ(lines[2], file.string() + ": not by in place: the new list does not fit where the old one stands");
  EXPECT_TRUE(lines[3].starts_with(file.string() + ": not by in place in memory: ")) << lines[3];
}

TEST(Mp4tagSet, RefusalsSayWhyAndLeaveTheFileAsItWas) {
  testsupport::TScratchDir scratch;
  const auto clip = scratch / "clip.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, clip);
  const auto text = scratch / "notes.txt";
  testsupport::WriteFileBytes(text, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'M', 'P', '4'});
  // Begins with ftyp (so it loads, without items) but has no moov to hold a list.
  const auto noMoov = scratch / "nomoov.mp4";
  testsupport::WriteFileBytes(noMoov, {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
                                       0, 0, 0, 12, 'f', 'r', 'e', 'e', 1, 2, 3, 4});
  const auto missing = scratch / "missing.mp4";
  auto message = [](const std::filesystem::path& file, const std::string& why) {
    return "mp4tag: " + file.string() + ": " + why + "\n";
  };

  const struct {
    std::string Name;
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string Err;  // the whole of stderr; empty for a usage error, which only has to name --help
  } cases[] = {
      {"not an MP4 file", {"set", text.string(), "@nam=x"}, 1,
       message(text, "The file is not an MP4, MOV or M4A file (it holds no moov box).")},
      {"no moov", {"set", noMoov.string(), "@nam=x"}, 1,
       message(noMoov, "The file has no moov box, so it is not a video whose metadata can be written; it was left as it "
                       "was.")},
      {"missing file", {"set", missing.string(), "@nam=x"}, 1, message(missing, "cannot be opened: no such file")},
      {"every item deleted", {"set", clip.string(), "--delete", "@nam", "--delete", "@cmt"}, 1,
       message(clip, "There were no items to save, so the file was left as it was.")},
      {"id too long", {"set", clip.string(), "@name=x"}, 2, ""},
      {"id not Latin-1", {"set", clip.string(), "\xE2\x9C\x93nam=x"}, 2, ""},
      {"no equals sign", {"set", clip.string(), "@nam"}, 2, ""},
      {"negative padding", {"set", clip.string(), "@nam=x", "--padding", "-5"}, 2, ""},
      {"padding without a count", {"set", clip.string(), "--padding"}, 2, ""},
      {"padding of 2^31", {"set", clip.string(), "@nam=x", "--padding", "2147483648"}, 2, ""},
      {"unknown option", {"set", clip.string(), "--force"}, 2, ""},
      {"track not a number", {"set", clip.string(), "--track", "3/x"}, 2, ""},
      {"track above 65535", {"set", clip.string(), "--track", "70000"}, 2, ""},
      {"disc without a value", {"set", clip.string(), "--disc"}, 2, ""},
      {"unknown media kind", {"set", clip.string(), "--kind", "Podcast"}, 2, ""},
      {"unknown country", {"set", clip.string(), "--country", "Narnia"}, 2, ""},
      {"no file", {"set"}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::map<std::filesystem::path, std::vector<std::uint8_t>> before;
    for (const auto& file : {clip, text, noMoov}) before[file] = testsupport::ReadFileBytes(file);
    const TProgramResult result = testsupport::RunMp4tag(c.Arguments);
    EXPECT_EQ(result.ExitCode, c.ExitCode);
    EXPECT_EQ(result.Out, "");
    if (c.Err.empty()) {
      EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
      EXPECT_TRUE(result.Err.ends_with("(see mp4tag set --help)\n")) << result.Err;
    } else {
      EXPECT_EQ(result.Err, c.Err);
    }
    for (const auto& [file, bytes] : before) EXPECT_EQ(testsupport::ReadFileBytes(file), bytes) << file;
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 3) << "a file was left behind";
  }
}

// `set` loads only the items its changes reach; the file comes out as a change of the whole list makes it.
TEST(Mp4tagSet, ChangesTheFileAsIfEveryItemWereLoaded) {
  using testsupport::TextItem;
  testsupport::TScratchDir scratch;
  const auto file = scratch / "clip.m4a";
  const auto expected = scratch / "expected.m4a";
  const struct {
    std::string Name;
    testsupport::TBytes File;
    std::vector<std::string> Arguments;
    std::function<bool(mp4tag::TMP4Tag&)> Change;  // the same change through the library
    std::string Out;
  } cases[] = {
      {"an item deleted and the next with its id set",
       testsupport::NoMedia({.Items = {TextItem("©nam", "one"), TextItem("©cmt", "c1"), TextItem("©nam", "two"),
                                       TextItem("©cmt", "c2"),
                                       testsupport::FreeFormItem("com.apple.iTunes", "MOOD", "calm"),
                                       TextItem("©day", "2024")}}),
       {"©nam=", "©nam=second", "--delete", "©cmt"},
       [](mp4tag::TMP4Tag& tag) {
         tag.DeleteAtom(u"©nam");
         tag.SetText(u"©nam", u"second");
         while (tag.DeleteAtom(u"©cmt")) {
         }
         return true;
       },
       ": saved, 3 items; set \xC2\xA9nam; deleted \xC2\xA9nam, \xC2\xA9" "cmt\n"},
      {"the only item changed deleted",
       testsupport::NoMedia({.Items = {TextItem("©nam", "one"), TextItem("©day", "2024")}}),
       {"©nam="},
       [](mp4tag::TMP4Tag& tag) { return tag.DeleteAtom(u"©nam"); },
       ": saved, 1 item; deleted \xC2\xA9nam\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::WriteFileBytes(expected, c.File);
    ASSERT_EQ(mp4tag::TMP4Tag().UpdateFile(expected, c.Change), mp4tag::kResultOk);
    testsupport::WriteFileBytes(file, c.File);
    std::vector<std::string> arguments{"set", file.string()};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    const TProgramResult result = testsupport::RunMp4tag(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out, file.string() + c.Out);
    EXPECT_EQ(testsupport::ReadFileBytes(file), testsupport::ReadFileBytes(expected));
  }
}

TEST(Mp4tagSet, FileThatAnotherProgramUsesIsNotChanged) {
  testsupport::TScratchDir scratch;
  const auto file = scratch / "clip.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, file);
  const auto before = testsupport::ReadFileBytes(file);
  const std::string prefix = "mp4tag: " + file.string() + ": ";
  // A writer's exclusive lock keeps out a set, which holds the file alone from its load to its save.
  {
    mp4tag::TFileStream other(file.string(), mp4tag::TFileMode::OpenReadWrite);
    const TProgramResult result = testsupport::RunMp4tag({"set", file.string(), "@nam=x"});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Err, prefix + "cannot be opened: another program is using it (it holds a lock on the file)\n");
  }
  EXPECT_EQ(testsupport::ReadFileBytes(file), before);
  // A reader's shared lock, which anyone who may read the file can take, does not.
  mp4tag::TFileStream reader(file.string(), mp4tag::TFileMode::OpenRead);
  const TProgramResult result = testsupport::RunMp4tag({"set", file.string(), "@nam=x"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
}

}  // namespace
