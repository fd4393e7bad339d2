// Loading real files: what ffmpeg and mutagen wrote must come out item by item, with the bytes they wrote.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mp4tag/mp4tag.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace mp4tag;
using testsupport::TMediaFileKind;

namespace {

std::u16string U16(const std::filesystem::path& path) { return FromUtf8(path.string()); }

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A `mean` or `name` body: four version and flag bytes (all zero as mutagen writes them), then the text.
std::vector<std::uint8_t> Body(const std::string& text) {
  std::vector<std::uint8_t> body(4, 0);
  body.insert(body.end(), text.begin(), text.end());
  return body;
}

struct TKindCase {
  TMediaFileKind Kind;
  bool Tagged;
  std::int32_t Result;
};

void PrintTo(const TKindCase& c, std::ostream* out) {
  *out << testsupport::MediaFileKindName(c.Kind) << (c.Tagged ? "_tagged" : "_untagged");
}

class ReaderRealFileTest : public ::testing::TestWithParam<TKindCase> {};

// ffmpeg writes -metadata title/comment as ©nam and ©cmt into moov/udta/meta/ilst, except in a .mov,
// where they go QuickTime style straight into udta (no item list: 1). Untagged files have no list.
INSTANTIATE_TEST_SUITE_P(Ffmpeg, ReaderRealFileTest,
                         ::testing::Values(TKindCase{TMediaFileKind::MoovAtEnd, true, kResultOk},
                                           TKindCase{TMediaFileKind::FastStart, true, kResultOk},
                                           TKindCase{TMediaFileKind::Fragmented, true, kResultOk},
                                           TKindCase{TMediaFileKind::AudioOnly, true, kResultOk},
                                           TKindCase{TMediaFileKind::MultiTrack, true, kResultOk},
                                           TKindCase{TMediaFileKind::QuickTime, true, kResultNoItems},
                                           TKindCase{TMediaFileKind::MoovAtEnd, false, kResultNoItems},
                                           TKindCase{TMediaFileKind::FastStart, false, kResultNoItems}),
                         [](const auto& info) {
                           return testsupport::MediaFileKindName(info.param.Kind) +
                                  (info.param.Tagged ? "_tagged" : "_untagged");
                         });

TEST_P(ReaderRealFileTest, LoadsTheItemsFfmpegWrote) {
  const TKindCase& c = GetParam();
  const std::filesystem::path& file = testsupport::MediaFile(c.Kind, c.Tagged);
  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U16(file)), c.Result);
  EXPECT_EQ(tag.FileName, U16(file));
  EXPECT_EQ(tag.Loaded, c.Result == kResultOk);
  if (c.Result != kResultOk) {
    EXPECT_EQ(tag.Count(), 0);
    return;
  }
  ASSERT_EQ(tag.Count(), 2);
  const struct {
    const char* Id;
    const char* Text;
  } expected[] = {{"\xC2\xA9nam", testsupport::kMediaTitle}, {"\xC2\xA9" "cmt", testsupport::kMediaComment}};
  for (int k = 0; k < 2; ++k) {
    const TMP4Atom& atom = *tag.Atoms[k];
    SCOPED_TRACE(expected[k].Id);
    EXPECT_EQ(AtomNameToStr(atom.ID), FromUtf8(expected[k].Id));
    EXPECT_EQ(atom.Index, k);
    EXPECT_EQ(atom.Parent, &tag);
    ASSERT_EQ(atom.Count(), 1);
    EXPECT_EQ(atom.Datas[0]->DataType, kDataTypeText);
    EXPECT_EQ(atom.Datas[0]->Data, Bytes(expected[k].Text));
    EXPECT_TRUE(atom.mean.Data.empty());
    EXPECT_TRUE(atom.name.Data.empty());
  }
  EXPECT_EQ(tag.GetText(u"©nam"), FromUtf8(testsupport::kMediaTitle));
}

// QuickTime files predate `ftyp` and may begin with any box: a preview (`pnot`, `PICT`), `uuid`, `skip`, `wide`.
// Each is read and stamped, and its streams stay as they were. The first boxes take the place of ffmpeg's
// `ftyp`, so no offset moves.
TEST(ReaderRealFile, FilesBeginningWithAnyBoxAreReadAndStamped) {
  testsupport::TScratchDir scratch(testsupport::BinaryDir());
  const std::vector<std::uint8_t> original = testsupport::ReadFileBytes(testsupport::MediaFile(TMediaFileKind::FastStart));
  const std::uint32_t ftypSize = static_cast<std::uint32_t>(original[0] << 24 | original[1] << 16 | original[2] << 8 | original[3]);
  ASSERT_GE(ftypSize, 28u);
  const auto header = [](std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t size, const char* type) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    std::copy(type, type + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
  };
  const std::string hash = testsupport::StreamHash(testsupport::MediaFile(TMediaFileKind::FastStart));
  for (const char* first : {"pnot", "uuid", "skip", "wide"}) {
    SCOPED_TRACE(first);
    std::vector<std::uint8_t> bytes = original;
    if (std::string(first) == "pnot") {
      header(bytes, 0, 20, "pnot");
      header(bytes, 20, ftypSize - 20, "PICT");
    } else {
      header(bytes, 0, ftypSize, first);
    }
    const auto file = scratch / (std::string(first) + ".mov");
    testsupport::WriteFileBytes(file, bytes);
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(file), kResultOk);
    const std::int32_t count = tag.Count();
    ASSERT_GT(count, 0);
    tag.SetText(u"©nam", u"Stamped");
    tag.SetText(u"©cmt", std::u16string(5000, u'c'));  // outgrows the room: the media moves
    ASSERT_EQ(tag.SaveToFile(file), kResultOk);
    TMP4Tag reread;
    ASSERT_EQ(reread.LoadFromFile(file), kResultOk);
    EXPECT_EQ(reread.GetText(u"©nam"), u"Stamped");
    EXPECT_GE(reread.Count(), count);
    EXPECT_EQ(testsupport::StreamHash(file), hash);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + ftypSize, testsupport::ReadFileBytes(file).begin()));
  }
}

TEST(ReaderRealFile, LoadsWhatMutagenAddedWithItsBytesAndTypes) {
  testsupport::TScratchDir scratch;
  const auto file = scratch / "rich.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, file);
  testsupport::MutagenAddRichItems(file);

  TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(U16(file)), kResultOk);

  // Every item mutagen sees, we see (free-form items are keyed by mean and name there).
  auto text = [](const std::vector<std::uint8_t>& body) {
    return body.size() < 4 ? std::string() : std::string(body.begin() + 4, body.end());
  };
  std::set<std::string> ours;
  for (const auto& atom : tag.Atoms) {
    std::string key = ToUtf8(AtomNameToStr(atom->ID));
    if (key == "----") key += ":" + text(atom->mean.Data) + ":" + text(atom->name.Data);
    EXPECT_TRUE(ours.insert(key).second) << key << " twice";
  }
  std::set<std::string> theirs;
  for (const auto& [key, values] : testsupport::MutagenItems(file)) theirs.insert(key);
  EXPECT_EQ(ours, theirs);

  const TMP4Atom* freeForm = tag.FindAtom(u"----");
  ASSERT_NE(freeForm, nullptr);
  EXPECT_EQ(freeForm->mean.Data, Body(testsupport::kFreeFormMean));
  EXPECT_EQ(freeForm->name.Data, Body(testsupport::kFreeFormName));
  ASSERT_EQ(freeForm->Count(), 1);
  EXPECT_EQ(freeForm->Datas[0]->DataType, kDataTypeText);
  EXPECT_EQ(freeForm->Datas[0]->Data, Bytes(testsupport::kFreeFormText));

  const TMP4Atom* cover = tag.FindAtom(u"covr");
  ASSERT_NE(cover, nullptr);
  ASSERT_EQ(cover->Count(), 2);
  EXPECT_EQ(cover->Datas[0]->DataType, 13u);  // JPEG
  EXPECT_EQ(cover->Datas[0]->Data, testsupport::ReadFileBytes(testsupport::ImageFile(testsupport::TImageFormat::Jpeg)));
  EXPECT_EQ(cover->Datas[1]->DataType, 14u);  // PNG
  EXPECT_EQ(cover->Datas[1]->Data, testsupport::ReadFileBytes(testsupport::ImageFile(testsupport::TImageFormat::Png)));
  EXPECT_EQ(cover->Datas[1]->Index, 1);
  EXPECT_EQ(tag.CoverArtCount(), 2);

  // mutagen writes track and disc as type 0, other numbers as type 21 in as few bytes as they need.
  const TMP4Atom* track = tag.FindAtom(u"trkn");
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->Datas[0]->DataType, kDataTypeInteger);
  EXPECT_EQ(track->Datas[0]->Data, (std::vector<std::uint8_t>{0, 0, 0, 3, 0, 12, 0, 0}));
  EXPECT_EQ(tag.GetTrack(), testsupport::kRichTrack);
  EXPECT_EQ(tag.GetTotalTracks(), testsupport::kRichTotalTracks);
  EXPECT_EQ(tag.GetDisc(), testsupport::kRichDisc);
  EXPECT_EQ(tag.GetTotalDiscs(), testsupport::kRichTotalDiscs);
  const TMP4Atom* kind = tag.FindAtom(u"stik");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->Datas[0]->DataType, kDataTypeSignedInteger);
  EXPECT_EQ(kind->Datas[0]->Data, (std::vector<std::uint8_t>{testsupport::kRichMediaKind}));
  EXPECT_EQ(tag.GetInteger(u"sfID"), testsupport::kRichCountry);
  EXPECT_EQ(tag.GetPurchaseCountry(), u"United States");
  EXPECT_EQ(tag.GetInteger(u"tmpo"), testsupport::kRichTempo);
  // ffmpeg's items stay beside mutagen's.
  EXPECT_EQ(tag.GetText(u"©cmt"), FromUtf8(testsupport::kMediaComment));
}

// The helper that rewrites stco as co64 (which the save tests rely on) must keep the media as it was;
// and such a file loads like the original.
TEST(ReaderRealFile, FileWithCo64TablesLoadsAndPlaysTheSame) {
  for (const TMediaFileKind kind : {TMediaFileKind::MoovAtEnd, TMediaFileKind::FastStart, TMediaFileKind::MultiTrack}) {
    SCOPED_TRACE(testsupport::MediaFileKindName(kind));
    testsupport::TScratchDir scratch;
    const auto file = scratch / "co64.mp4";
    testsupport::CopyMediaFile(kind, file);
    const auto offsetBytes = testsupport::ChunkOffsetBytes(file);
    ASSERT_FALSE(offsetBytes.empty());
    ASSERT_GT(testsupport::ConvertStcoToCo64(file), 0);

    EXPECT_EQ(testsupport::StreamHash(file), testsupport::StreamHash(testsupport::MediaFile(kind)));
    EXPECT_EQ(testsupport::DecodeErrors(file), "");
    EXPECT_EQ(testsupport::ChunkOffsetBytes(file), offsetBytes);
    int co64Tables = 0;
    for (const auto& box : testsupport::WalkBoxes(testsupport::ReadFileBytes(file))) {
      EXPECT_NE(box.Type, "stco");
      co64Tables += box.Type == "co64";
    }
    EXPECT_GT(co64Tables, 0);

    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(U16(file)), kResultOk);
    EXPECT_EQ(tag.GetText(u"©cmt"), FromUtf8(testsupport::kMediaComment));
  }
}

// The streaming read gives what the load gives, on every kind of file ffmpeg makes and on mutagen's rich items.

}  // namespace
