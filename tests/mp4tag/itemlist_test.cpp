/*
 * Builds small MP4 files in memory, some whole and some damaged, and checks how their item lists
 * are judged, walked and kept through a save. ListBox takes the list's range from its own header,
 * and that range goes to ItemListReadsWhole or, without the 8 header bytes, to ReadItemList. The
 * first two tests work on memory streams alone. The last one writes each file to a scratch
 * directory, loads it, adds an item, saves and loads again.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mp4tag/encoding.h"
#include "itemlist.h"
#include "mp4tag/tag.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace testsupport;

namespace {

// The list is the last box at every level and moov the last box of the file, so the file ends
// where the list ends. Bytes cut off the end are therefore the list's own.
TBytes WithList(const TBox& ilst) {
  return File({Ftyp(), Box("moov", {Mvhd(), Box("udta", {Meta({Handler(), ilst})})})});
}

// Works on its own copy, so the caller's file stays whole. The cut must not exceed the size, as
// the unsigned subtraction would wrap. Box headers keep their sizes and then claim more than is
// left.
TBytes Truncated(TBytes bytes, std::size_t cut) {
  bytes.resize(bytes.size() - cut);
  return bytes;
}

// [start, end) of the first list, as its own header gives it.
std::pair<std::int64_t, std::int64_t> ListBox(const TBytes& file) {
  // The size is stored most significant byte first: 00 00 00 41 gives 65. The first byte is
  // widened before its shift, so that a value of 0x80 or more cannot reach the sign bit of an int.
  const auto start = static_cast<std::int64_t>(FindBox(file, "ilst"));
  const std::int64_t size = static_cast<std::int64_t>(file[start]) << 24 | file[start + 1] << 16 |
                            file[start + 2] << 8 | file[start + 3];
  return {start, start + size};
}

// The correction moves the end alone, which gives a range that disagrees with the size in the
// list's header.
bool ReadsWhole(const TBytes& file, std::int64_t endCorrection = 0) {
  const auto [start, end] = ListBox(file);
  mp4tag::TMemoryStream stream(file);
  return mp4tag::ItemListReadsWhole(stream, start, end + endCorrection);
}

std::vector<std::u16string> Ids(const mp4tag::TMP4Tag& tag) {
  std::vector<std::u16string> ids;
  for (const auto& atom : tag.Atoms) ids.push_back(mp4tag::AtomNameToStr(atom->ID));
  return ids;
}

// 29 bytes: 8 of item header, 16 of data header with type and reserved field, 5 of text. kDay has
// 28, so a cut of kDay.Length() - 4 leaves 4 bytes of its header.
const TBox kTitle = TextItem("©nam", "Title");
const TBox kDay = TextItem("©day", "2024");

TEST(ItemListTest, ReadsWholeOnlyWhenEveryItemAndChildIsWhole) {
  const TBytes tagged = WithList(Ilst({kTitle, kDay}));
  struct Case {
    const char* what;
    TBytes file;
    bool whole;
  } cases[] = {
      {"two items", tagged, true},
      {"an empty list", WithList(Ilst({})), true},
      {"mean, name, data and an unknown child",
       WithList(Ilst({Box("----", {Mean("com.apple.iTunes"), Name("MOOD"), Box("xtra").Raw({1}), TextData("v")})})),
       true},
      {"a data box of exactly 16 bytes", WithList(Ilst({Box("©too", {Data(0, {})})})), true},
      {"an item without children", WithList(Ilst({Box("©too"), kDay})), true},
      {"an item child below 8 bytes", WithList(Ilst({Box("©nam", {TextData("T"), Box("junk").Size(3)}), kDay})),
       false},
      {"an item child of size 0", WithList(Ilst({Box("©nam", {Box("junk").Size(0), TextData("T")}), kDay})), false},
      {"a mean child below 8 bytes", WithList(Ilst({Box("----", {Mean("x").Size(4), TextData("T")})})), false},
      {"a data child below 16 bytes", WithList(Ilst({Box("©nam", {Data(1, {'a', 'b'}).Size(12)})})), false},
      {"an item of size 4", WithList(Ilst({kTitle, Box("©too").Size(4), kDay})), false},
      {"an item of size 0", WithList(Ilst({Box("©too").Size(0), kDay})), false},
      {"eight zero bytes in the list", WithList(Ilst({kTitle}).Zeros(8).Add(kDay)), false},
      {"four bytes behind the last item", WithList(Ilst({kTitle}).Zeros(4)), false},
      {"a child running past its item", WithList(Ilst({Box("©nam", {TextData("Title").Size(40)}), kDay})), false},
      {"an item running past the list", WithList(Ilst({Box("©nam", {TextData("Title")}).Size(60)}).Add(kDay)),
       false},
      {"a file cut inside the last payload", Truncated(tagged, 2), false},
      {"a file cut inside the last item's header", Truncated(tagged, kDay.Length() - 4), false},
      {"a file cut behind the list", Truncated(WithList(Ilst({kTitle})), 0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadsWhole(c.file), c.whole);
  }
  // A range that is not the box its header gives is no list read whole.
  EXPECT_FALSE(ReadsWhole(tagged, -1));
  // The list ends the file, so this range reaches 8 bytes beyond the stream.
  EXPECT_FALSE(ReadsWhole(tagged, 8));
  // The list's header itself beyond the stream.
  mp4tag::TMemoryStream stream(tagged);
  EXPECT_FALSE(mp4tag::ItemListReadsWhole(stream, static_cast<std::int64_t>(tagged.size()) - 4,
                                          static_cast<std::int64_t>(tagged.size()) + 4));
}

// What the check says is what the loader met: on a list the check passes, the loader read every
// item whole; on one it fails, the loader met a damaged item or the end of the file.
TEST(ItemListTest, TheCheckAndTheLoaderWalkAlike) {
  // The last file loses 3 of the 4 payload bytes of its second item; the two before it are damaged
  // in a child's size and in an item's size.
  const TBytes files[] = {
      WithList(Ilst({kTitle, kDay})),
      WithList(Ilst({Box("©nam", {TextData("T"), Box("junk").Size(3)}), kDay})),
      WithList(Ilst({kTitle, Box("©too").Size(4), kDay})),
      Truncated(WithList(Ilst({kTitle, kDay})), 3),
  };
  for (const TBytes& file : files) {
    const auto [start, end] = ListBox(file);
    mp4tag::TMemoryStream stream(file);
    mp4tag::TMP4Tag tag;
    // ReadItemList takes the range behind the list's 8-byte header, while ItemListReadsWhole takes
    // the range with it.
    const mp4tag::TItemListRead loaded = mp4tag::ReadItemList(stream, start + 8, end, &tag);
    mp4tag::TMemoryStream again(file);
    // Without a tag the same walk stores nothing. It gets a stream of its own, because the first
    // walk has moved the other one.
    const mp4tag::TItemListRead walked = mp4tag::ReadItemList(again, start + 8, end, nullptr);
    EXPECT_EQ(loaded.Whole, walked.Whole);
    EXPECT_EQ(loaded.AnyItem, walked.AnyItem);
    // Equal end positions show that both walks gave up, or finished, at the same byte.
    EXPECT_EQ(stream.Position(), again.Position());
  }
}

// Files on which the reader used to stop early, so that the next save replaced the list without
// the items it had missed: every item the file held is in the tag, and still in the file after a save.
TEST(ItemListTest, NoItemIsLostOnOddFiles) {
  struct Case {
    const char* what;
    TBytes file;
    std::vector<std::u16string> ids;
  } cases[] = {
      {"a list ending the file behind a child of meta larger than what follows it",
       File({Ftyp(), Box("moov", {Mvhd(), Box("udta", {Meta({Handler(), Box("free").Zeros(60), Ilst({kTitle})})})})}),
       {u"©nam"}},
      {"a QuickTime file beginning with moov",
       File({Box("moov", {Mvhd(), Box("udta", {Meta({Handler(), Ilst({kTitle, kDay})})})}), Box("mdat").Zeros(16)}),
       {u"©nam", u"©day"}},
      {"a QuickTime file beginning with wide and mdat",
       File({Box("wide"), Box("mdat").Zeros(16),
             Box("moov", {Mvhd(), Box("udta", {Meta({Handler(), Ilst({kTitle})})})})}),
       {u"©nam"}},
      {"an item with a broken child before another item",
       WithList(Ilst({Box("©nam", {TextData("Title"), Box("junk").Size(2)}), kDay})),
       {u"©nam", u"©day"}},
      {"an item of size 0 before another item", WithList(Ilst({kTitle, Box("©too").Size(0), kDay})),
       {u"©nam", u"©too", u"©day"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TScratchDir scratch;
    const auto path = scratch / "odd.mp4";
    WriteFileBytes(path, c.file);
    mp4tag::TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(path), mp4tag::kResultOk);
    EXPECT_EQ(Ids(tag), c.ids);
    // An id that no case holds, so the save has to write a list with one item more than the file
    // had.
    tag.SetText(u"©cmt", u"added");
    const std::int32_t saved = tag.SaveToFile(path);
    if (saved != mp4tag::kResultOk) {
      // A save that refuses leaves the file as it was.
      EXPECT_EQ(ReadFileBytes(path), c.file);
      continue;
    }
    mp4tag::TMP4Tag again;
    ASSERT_EQ(again.LoadFromFile(path), mp4tag::kResultOk);
    // The old items come first in their old order, the added one behind them.
    std::vector<std::u16string> expected = c.ids;
    expected.push_back(u"©cmt");
    EXPECT_EQ(Ids(again), expected);
  }
}

}  // namespace
