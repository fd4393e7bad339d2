// Walks over files of 100,000 small boxes in each shape, under a time limit (see CMakeLists.txt)
// that a walk linear in the boxes meets many times over and a quadratic one cannot.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bigendian.h"
#include "boxheader.h"
#include "chunkoffsets.h"
#include "itemlist.h"
#include "offsettables.h"
#include "mp4tag/tag.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/manyboxes.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace testsupport;

namespace {

constexpr std::size_t kBoxes = 100000;

class ScaleTest : public ::testing::TestWithParam<TManyBoxesShape> {};

TEST_P(ScaleTest, WalksStayLinear) {
  const TManyBoxesShape shape = GetParam();
  const TBytes bytes = ManyBoxesFile(shape, kBoxes);
  TScratchDir scratch;
  const auto path = scratch / "many.mp4";
  WriteFileBytes(path, bytes);

  mp4tag::TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(path), mp4tag::kResultOk);
  // The boxes are items of their own just in the Items shape; in the other shapes they sit
  // elsewhere, so 2 items are expected for NameChildren and 1 for the rest.
  const std::size_t items = shape == TManyBoxesShape::Items ? kBoxes : shape == TManyBoxesShape::NameChildren ? 2 : 1;
  ASSERT_EQ(static_cast<std::size_t>(tag.Count()), items);
  EXPECT_EQ(tag.GetText(u"©nam"), u"many");
  if (shape == TManyBoxesShape::NameChildren) {
    EXPECT_EQ(tag.Atoms[0]->name.Data.size(), 4 * kBoxes);
  }
  if (shape == TManyBoxesShape::Items) {
    EXPECT_EQ(tag.Atoms.back()->GetAsText(), u"many");
  }

  mp4tag::TFileStream file(path.string(), mp4tag::TFileMode::OpenReadWrite);
  const auto ilst = static_cast<std::int64_t>(FindBox(bytes, "ilst"));
  // FindBox gives the place of the size field, so the number read there, added to that place, is
  // the end of the list.
  EXPECT_TRUE(mp4tag::ItemListReadsWhole(file, ilst, ilst + mp4tag::ReadBigEndian32(bytes.data() + ilst)));
  file.SetPosition(0);
  // The media box closes the file: 8 bytes of header and 64 of payload, room for 16 four-byte
  // chunks.
  const auto mdat = static_cast<std::int64_t>(bytes.size()) - 72;
  EXPECT_EQ(mp4tag::FindMdatPosition(file), mdat);

  const auto tables = mp4tag::FindOffsetTables(file);
  ASSERT_EQ(tables.size(), shape == TManyBoxesShape::StcoTables ? kBoxes : 0);
  EXPECT_TRUE(mp4tag::OffsetsCanShift(file, tables, mp4tag::TOffsetKind::Stco, 0, 100));
  mp4tag::ShiftOffsets(file, tables, mp4tag::TOffsetKind::Stco, 0, 100);
  file.SetPosition(0);
  // The cast turns -100 into 4294967196, and adding that modulo 2^32 takes 100 away. This routine
  // is handed no tables, so the bytes match again only if it reaches the same entries as
  // ShiftOffsets.
  EXPECT_TRUE(mp4tag::PatchStcoOffsets(file, static_cast<std::uint32_t>(-100)));
  EXPECT_EQ(ReadFileBytes(path), bytes);  // shifted there and back
  if (!tables.empty()) {
    std::uint8_t last[4];
    file.SetPosition(tables.back().FirstEntry);
    file.ReadBuffer(last, sizeof last);
    // The last table has index 99999, and 99999 % 16 is 15, so its first entry must be mdat + 8 +
    // 60, the last four bytes of the media.
    EXPECT_EQ(mp4tag::ReadBigEndian32(last), mdat + 8 + 4 * ((kBoxes - 1) % 16));
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ScaleTest, ::testing::ValuesIn(kManyBoxesShapes),
                         [](const auto& info) { return ShapeName(info.param); });

}  // namespace
