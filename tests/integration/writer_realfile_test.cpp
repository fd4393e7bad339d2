// Saving into real files from ffmpeg, tagged by other taggers: the media must decode to
// the same streams, every chunk offset must still reach the same bytes, and an
// independent reader must see our items next to everything that was there.
#include <filesystem>

#include <gtest/gtest.h>

#include "mp4tag/mp4tag.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace mp4tag;
using namespace testsupport;

namespace {

// Who tagged the file before our save; each leaves its own layout behind.
enum class TTagger {
  Ffmpeg,         // only ffmpeg's own items
  Mutagen,        // cover art, a free-form item and numbers; a free box behind moov
  AtomicParsley,  // moves moov to the front and leaves a 4 KiB free box in meta
  ExifTool,       // a Keys meta in moov and a QuickTime-style title in udta beside the item list
};

struct TFileCase {
  std::string Name;
  TMediaFileKind Kind;
  bool Co64 = false;  // the stco tables rewritten as co64 first
  TTagger Tagger = TTagger::Ffmpeg;
};

std::vector<TFileCase> FileCases() {
  std::vector<TFileCase> cases;
  for (TMediaFileKind kind : kAllMediaFileKinds) cases.push_back({MediaFileKindName(kind), kind});
  cases.push_back({"co64", TMediaFileKind::FastStart, true});
  cases.push_back({"moov_at_end_rich", TMediaFileKind::MoovAtEnd, false, TTagger::Mutagen});
  cases.push_back({"fast_start_rich", TMediaFileKind::FastStart, false, TTagger::Mutagen});
  cases.push_back({"atomicparsley", TMediaFileKind::MoovAtEnd, false, TTagger::AtomicParsley});
  cases.push_back({"exiftool_mov", TMediaFileKind::QuickTime, false, TTagger::ExifTool});
  return cases;
}

void Tag(TTagger tagger, const std::filesystem::path& file) {
  switch (tagger) {
    case TTagger::Ffmpeg:
      break;
    case TTagger::Mutagen:
      MutagenAddRichItems(file);
      break;
    case TTagger::AtomicParsley:
      RunProgramOrThrow({"AtomicParsley", file.string(), "--artist", "AP artist", "--genre", "Rock", "--tracknum",
                         "3/12", "--stik", "Movie", "--overWrite"});
      break;
    case TTagger::ExifTool:
      RunProgramOrThrow({"exiftool", "-q", "-overwrite_original", "-Keys:Title=Keys title", "-UserData:Title=udta title",
                         "-ItemList:Artist=EX artist", file.string()});
      break;
  }
}

void PrintTo(const TFileCase& c, std::ostream* out) { *out << c.Name; }

class WriterRealFileTest : public ::testing::TestWithParam<TFileCase> {};

std::int32_t SaveStamp(const std::filesystem::path& file, const std::u16string& title) {
  TMP4Tag tag;
  tag.LoadFromFile(FromUtf8(file.string()));
  tag.SetText(u"©nam", title);
  tag.SetText(u"©day", u"qWeRtYuIoP");
  tag.SetText(u"©cmt", u"AsDfGhJkLz");
  return tag.SaveToFile(FromUtf8(file.string()));
}

TEST_P(WriterRealFileTest, StampedFilePlaysTheSameAndReadsBack) {
  const TFileCase& c = GetParam();
  TScratchDir scratch;
  const auto file = scratch / ("clip" + std::filesystem::path(MediaFile(c.Kind)).extension().string());
  CopyMediaFile(c.Kind, file);
  if (c.Co64) {
    ASSERT_GT(ConvertStcoToCo64(file), 0);
  }
  Tag(c.Tagger, file);

  const std::string hashBefore = StreamHash(file);
  const auto offsetBytesBefore = ChunkOffsetBytes(file);
  auto expectedItems = MutagenItems(file);

  ASSERT_EQ(SaveStamp(file, u"Stamped \u00e9t\u00e9 \u65e5\u672c \U0001F3AC"), kResultOk);

  EXPECT_EQ(DecodeErrors(file), "");
  EXPECT_EQ(StreamHash(file), hashBefore);
  EXPECT_EQ(ChunkOffsetBytes(file), offsetBytesBefore);
  expectedItems["\u00a9nam"] = "[\"Stamped \u00e9t\u00e9 \u65e5\u672c \U0001F3AC\"]";
  expectedItems["\u00a9day"] = "[\"qWeRtYuIoP\"]";
  expectedItems["\u00a9cmt"] = "[\"AsDfGhJkLz\"]";
  EXPECT_EQ(MutagenItems(file), expectedItems);
  if (c.Tagger == TTagger::ExifTool) {
    // The metadata outside the item list stays where it was.
    EXPECT_EQ(RunProgramOrThrow({"exiftool", "-s3", "-Keys:Title", "-UserData:Title", file.string()}),
              "Keys title\nudta title\n");
  }

  // mutagen leaves a free box behind moov, so the first save rewrote and kept
  // mutagen's padding inside meta behind ours: the next save trims that spare room.
  if (c.Tagger == TTagger::Mutagen) {
    ASSERT_EQ(SaveStamp(file, u"trim"), kResultOk);
  }
  // A further save with a list of the same size goes in place.
  const auto sizeAfterFirst = std::filesystem::file_size(file);
  ASSERT_EQ(SaveStamp(file, u"Stamped \u00e9t\u00e9 \u65e5\u672c \U0001F3AD"), kResultOk);
  EXPECT_EQ(std::filesystem::file_size(file), sizeAfterFirst);
  EXPECT_EQ(StreamHash(file), hashBefore);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(Media, WriterRealFileTest, ::testing::ValuesIn(FileCases()),
                         [](const auto& info) { return info.param.Name; });

TEST(WriterRealFileTest, EveryWellKnownItemSurvivesASaveAndALoad) {
  TScratchDir scratch;
  const auto file = scratch / "clip.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, file);
  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(FromUtf8(file.string())), kResultOk);
  ASSERT_TRUE(tag.SetMediaType(u"TV Show"));
  ASSERT_TRUE(tag.SetTrack(3, 12));
  ASSERT_TRUE(tag.SetDisc(1, 2));
  ASSERT_TRUE(tag.SetGenre(u"rock"));
  ASSERT_TRUE(tag.SetPurchaseCountry(u"Japan"));
  ASSERT_EQ(tag.SaveToFile(FromUtf8(file.string())), kResultOk);

  TMP4Tag reread;
  ASSERT_EQ(reread.LoadFromFile(FromUtf8(file.string())), kResultOk);
  EXPECT_EQ(reread.GetMediaType(), u"TV Show");
  EXPECT_EQ(reread.GetTrack(), 3);
  EXPECT_EQ(reread.GetTotalTracks(), 12);
  EXPECT_EQ(reread.GetDisc(), 1);
  EXPECT_EQ(reread.GetTotalDiscs(), 2);
  EXPECT_EQ(reread.GetGenre(), u"Rock");
  EXPECT_EQ(reread.GetPurchaseCountry(), u"Japan");
  // And an independent reader agrees.
  const auto items = MutagenItems(file);
  EXPECT_EQ(items.at("trkn"), "[[3,12]]");
  EXPECT_EQ(items.at("disk"), "[[1,2]]");
  EXPECT_EQ(items.at("stik"), "[10]");
}

}  // namespace
