// Saving into byte-built files: the exact layout after a save, the choice
// between in place and rewrite, the refusals, and the clean-up.
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <filesystem>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "bigendian.h"
#include "mp4tag/mp4tag.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/faultsteps.h"
#include "tests/support/layouts.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace mp4tag;
using namespace testsupport;

namespace {

// 27 bytes as written: "©nam" = "abc".
TBox Item27() { return TextItem("©nam", "abc"); }

struct TSaved {
  std::int32_t Result = -1;
  TBytes Before;
  TBytes After;
  std::vector<TBoxInfo> Boxes;

  const TBoxInfo& Find(const std::string& path, int nth = 0) const {
    for (const auto& box : Boxes) {
      if (box.Path.empty() ? box.Type == path : box.Path + "/" + box.Type == path) {
        if (nth-- == 0) return box;
      }
    }
    throw std::out_of_range("no box " + path);
  }
  bool Has(const std::string& path) const {
    try {
      Find(path);
      return true;
    } catch (const std::out_of_range&) {
      return false;
    }
  }
  std::uint32_t U32At(std::int64_t position) const { return ReadBigEndian32(After.data() + position); }
};

class WriterTest : public ::testing::Test {
 protected:
  std::filesystem::path Target() const { return scratch_ / "clip.mp4"; }

  // Writes `file` (unless empty), saves a tag of `items` copies of the 27-byte item into it.
  TSaved Save(const TBytes& file, int items, std::uint32_t padding = 4088,
              const std::function<void(TMP4Tag&)>& adjust = {}) {
    TSaved saved;
    if (!file.empty()) WriteFileBytes(Target(), file);
    saved.Before = file;
    TMP4Tag tag;
    for (int i = 0; i < items; ++i) tag.AddAtom(u"©nam")->SetAsText(u"abc");
    tag.PaddingToWrite = padding;
    if (adjust) adjust(tag);
    saved.Result = tag.SaveToFile(FromUtf8(Target().string()));
    if (std::filesystem::exists(Target())) {
      saved.After = ReadFileBytes(Target());
      saved.Boxes = WalkBoxes(saved.After);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.Path()), {}),
              std::filesystem::exists(Target()) ? 1 : 0)
        << "a temporary file was left beside the target";
    return saved;
  }

  TScratchDir scratch_;
  // The layouts here are those of a rewrite into a whole new file; where the file system inserts blocks
  // the padding also takes their rounding up (blockinsert_test.cpp holds the two side by side).
  TNoBlockInserts wholeNewFile_;
};

TEST_F(WriterTest, NewFileHasTheMinimalLayoutWithAHandler) {
  const TSaved s = Save({}, 1);
  ASSERT_EQ(s.Result, kResultOk);
  ASSERT_EQ(s.After.size(), 4200u);
  const struct {
    const char* path;
    std::int64_t position, size;
  } expected[] = {{"ftyp", 0, 8},
                  {"moov", 8, 4192},
                  {"moov/udta", 16, 4184},
                  {"moov/udta/meta", 24, 4176},
                  {"moov/udta/meta/hdlr", 36, 33},
                  {"moov/udta/meta/ilst", 69, 35},
                  {"moov/udta/meta/free", 104, 4096}};
  for (const auto& e : expected) {
    EXPECT_EQ(s.Find(e.path).Position, e.position) << e.path;
    EXPECT_EQ(s.Find(e.path).Size, e.size) << e.path;
  }
  EXPECT_EQ(TBytes(s.After.begin() + 36, s.After.begin() + 69), Handler().Bytes());
  EXPECT_EQ(TBytes(s.After.begin() + 69, s.After.begin() + 104), Ilst({Item27()}).Bytes());
  EXPECT_TRUE(std::all_of(s.After.begin() + 112, s.After.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(WriterTest, TagWithoutItemsChangesNothing) {
  const TBytes file = NoMedia({.Items = {Item27()}});
  WriteFileBytes(Target(), file);
  TMP4Tag tag;
  tag.FileName = u"before";
  EXPECT_EQ(tag.SaveToFile(FromUtf8(Target().string())), kResultNothingToSave);
  EXPECT_EQ(tag.FileName, u"before");
  EXPECT_FALSE(tag.Loaded);
  EXPECT_EQ(ReadFileBytes(Target()), file);
}

// The faststart layout with a list of one 27-byte item, and `room` zeros of a free box behind it.
TBytes FileWithList(std::optional<std::size_t> room = std::nullopt) {
  return FastStart({.Items = {Item27()}, .Room = room});
}

std::vector<std::uint32_t> StcoEntries(const TSaved& s) {
  const TBoxInfo& stco = s.Find("moov/trak/mdia/minf/stbl/stco");
  std::vector<std::uint32_t> entries;
  for (std::int64_t p = stco.Position + 16; p < stco.End(); p += 4) entries.push_back(s.U32At(p));
  return entries;
}

std::vector<std::uint32_t> Shifted(const std::vector<std::uint32_t>& entries, std::int64_t by) {
  std::vector<std::uint32_t> out;
  for (auto e : entries) out.push_back(static_cast<std::uint32_t>(e + by));
  return out;
}

TEST_F(WriterTest, FitsInPlaceWithTheFreeBoxBehindTheList) {
  const TBytes file = FileWithList(4088);
  const TSaved before{0, file, file, WalkBoxes(file)};
  const TSaved s = Save(file, 2);
  ASSERT_EQ(s.Result, kResultOk);
  EXPECT_EQ(s.After.size(), file.size());
  EXPECT_EQ(s.Find("moov/udta/meta/ilst").Size, 62);
  EXPECT_EQ(s.Find("moov/udta/meta/free").Size, 4069);
  for (const char* path : {"moov", "moov/udta", "moov/udta/meta"}) EXPECT_EQ(s.Find(path).Size, before.Find(path).Size);
  EXPECT_EQ(StcoEntries(s), StcoEntries(before));
  // Nothing behind the padding box was touched.
  const auto end = before.Find("moov/udta/meta").End();
  EXPECT_TRUE(std::equal(file.begin() + end, file.end(), s.After.begin() + end));
}

TEST_F(WriterTest, TooMuchSpareRoomRewritesWithTheSetPadding) {
  const TBytes file = FileWithList(4088);
  const TSaved before{0, file, file, WalkBoxes(file)};
  const TSaved s = Save(file, 2, 100);
  ASSERT_EQ(s.Result, kResultOk);
  for (const char* path : {"moov", "moov/udta", "moov/udta/meta"})
    EXPECT_EQ(s.Find(path).Size, before.Find(path).Size - 3961) << path;
  EXPECT_EQ(s.Find("moov/udta/meta/free").Size, 108);
  EXPECT_EQ(StcoEntries(s), Shifted(StcoEntries(before), -3961));
  EXPECT_EQ(s.After.size(), file.size() - 3961);
}

TEST_F(WriterTest, ExactFitLeavesAnEmptyPaddingBox) {
  const TBox item = TextItem("©day", std::string(38, 'x'));
  ASSERT_EQ(Ilst({item}).Length(), 70u);
  const TBytes file = NoMedia({.Items = {item}});
  const TSaved s = Save(file, 2);
  ASSERT_EQ(s.Result, kResultOk);
  EXPECT_EQ(s.After.size(), file.size());
  EXPECT_EQ(s.Find("moov/udta/meta/ilst").Size, 62);
  EXPECT_EQ(s.Find("moov/udta/meta/free").Size, 8);
}

// How far the media behind moov moves when the default padding would move it by `move`: the padding gives up
// as much as it holds to make that whole 4 KiB blocks.
std::int64_t BlockMove(std::int64_t move) {
  const std::int64_t past = move % 4096;
  return past <= 4088 ? move - past : move;
}

TEST_F(WriterTest, TooLittleRoomRewritesAndShiftsTheMedia) {
  const TBytes file = FileWithList();
  const TSaved before{0, file, file, WalkBoxes(file)};
  const TSaved s = Save(file, 2);
  ASSERT_EQ(s.Result, kResultOk);
  for (const char* path : {"moov", "moov/udta", "moov/udta/meta"})
    EXPECT_EQ(s.Find(path).Size, before.Find(path).Size + BlockMove(4123)) << path;
  EXPECT_EQ(StcoEntries(s), Shifted(StcoEntries(before), BlockMove(4123)));
  // The media bytes moved with their offsets.
  EXPECT_TRUE(std::equal(file.end() - kLayoutMedia, file.end(), s.After.end() - kLayoutMedia));
}

// Where the media moves, the padding is the largest within PaddingToWrite that moves it by whole 4 KiB blocks,
// else exactly PaddingToWrite; never more. The next save of the same tag then goes in place.
TEST_F(WriterTest, PaddingMovesTheMediaByWholeBlocksWithinWhatIsAsked) {
  const TBytes file = FileWithList();
  const TSaved before{0, file, file, WalkBoxes(file)};
  const std::int64_t growthWithoutPadding = 27 + 8;  // one more item, and the padding box's header
  for (const std::uint32_t asked : {0u, 100u, 4060u, 4061u, 4088u, 5000u, 70000u}) {
    SCOPED_TRACE(asked);
    const TSaved s = Save(file, 2, asked);
    ASSERT_EQ(s.Result, kResultOk);
    const std::int64_t padding = s.Find("moov/udta/meta/free").Size - 8;
    const std::int64_t move = growthWithoutPadding + padding;
    EXPECT_LE(padding, asked);
    const std::int64_t past = (growthWithoutPadding + asked) % 4096;
    if (past <= asked)
      EXPECT_EQ(move % 4096, 0) << "padding " << padding;
    else
      EXPECT_EQ(padding, asked);
    EXPECT_EQ(StcoEntries(s), Shifted(StcoEntries(before), move));
    const TSaved again = Save({}, 2, asked);
    EXPECT_EQ(again.After, s.After) << "the same tag saved again changes nothing";
  }
}

TEST_F(WriterTest, MissingUdtaIsCreatedAtTheEndOfMoov) {
  const TBytes file = FastStart({.List = TListPlace::NoUdta});
  const TSaved before{0, file, file, WalkBoxes(file)};
  const TSaved s = Save(file, 1);
  ASSERT_EQ(s.Result, kResultOk);
  EXPECT_EQ(s.Find("moov").Size, before.Find("moov").Size + BlockMove(4184));
  EXPECT_EQ(s.Find("moov/udta").Position, before.Find("moov").End());
  EXPECT_EQ(s.Find("moov/udta").Size, BlockMove(4184));
  EXPECT_EQ(s.Find("moov/udta/meta").Size, BlockMove(4184) - 8);
  EXPECT_EQ(s.Find("moov/udta/meta/hdlr").Size, 33);
  EXPECT_EQ(StcoEntries(s), Shifted(StcoEntries(before), BlockMove(4184)));
}

TEST_F(WriterTest, BoxesOfMoovBehindUdtaFollowTheGrownUdta) {
  const TBytes file = FastStart({.Items = {Item27()}, .List = TListPlace::InFrontOfTheTrack});
  const TSaved before{0, file, file, WalkBoxes(file)};
  const TSaved s = Save(file, 2);
  ASSERT_EQ(s.Result, kResultOk);
  EXPECT_EQ(s.Find("moov/trak").Position, s.Find("moov/udta").End());
  EXPECT_EQ(s.Find("moov").End(), s.Find("moov/trak").End());
  EXPECT_EQ(StcoEntries(s), Shifted(StcoEntries(before), BlockMove(4123)));
  EXPECT_EQ(s.U32At(StcoEntries(s)[0] - 8 + 4), ReadBigEndian32(reinterpret_cast<const std::uint8_t*>("mdat")));
}

TEST_F(WriterTest, FreeBoxBehindMoovIsDroppedAndGivesNoRoom) {
  // A 2048-byte free box between moov and mdat.
  const TBytes file = FastStart({.Items = {Item27()}, .FreeBehindMoov = 2040});
  const TSaved with{0, file, file, WalkBoxes(file)};
  ASSERT_EQ(with.Find("free").Size, 2048);

  const TSaved s = Save(file, 2);
  ASSERT_EQ(s.Result, kResultOk);
  // The media would move by 2075 bytes: the padding gives them up, and it stays where it is.
  EXPECT_EQ(s.Find("moov").Size, with.Find("moov").Size + 4123 - 2075);
  EXPECT_EQ(s.Find("moov/udta/meta/free").Size, 4096 - 2075);
  EXPECT_FALSE(s.Has("free"));
  EXPECT_EQ(s.Find("mdat").Position, s.Find("moov").End());
  EXPECT_EQ(StcoEntries(s), StcoEntries(with));
}

TEST_F(WriterTest, MediaInFrontOfMoovDoesNotMoveAndTheFreeBoxBehindIsDropped) {
  const TBytes file = MoovAtEnd({.List = TListPlace::NoUdta, .FreeBehindMoov = 100});
  const TSaved before{0, file, file, WalkBoxes(file)};
  const TSaved s = Save(file, 1);
  ASSERT_EQ(s.Result, kResultOk);
  EXPECT_FALSE(s.Has("free"));
  EXPECT_EQ(s.Find("moov").End(), static_cast<std::int64_t>(s.After.size()));
  EXPECT_EQ(StcoEntries(s), StcoEntries(before));
}

TEST_F(WriterTest, MetaWithOnlyAFreeBoxTakesTheListInPlace) {
  const TBytes file = NoMedia({.Room = 4088, .List = TListPlace::MetaWithoutList});
  const TSaved before{0, file, file, WalkBoxes(file)};
  const TSaved s = Save(file, 1);
  ASSERT_EQ(s.Result, kResultOk);
  EXPECT_EQ(s.After.size(), file.size());
  EXPECT_EQ(s.Find("moov/udta/meta/ilst").Position, before.Find("moov/udta/meta/free").Position);
  EXPECT_EQ(s.Find("moov/udta/meta/free").Size, 4061);
}

TEST_F(WriterTest, BoxesBehindTheListThatAreNotFreeComeBackBehindThePadding) {
  const TBox other = Box("xtra").Text("keep me");
  const TBox trailingFree = Box("free").Zeros(10);
  const TBytes file = File({Ftyp(), Box("moov", {Mvhd(), Box("udta", {Meta({Handler(), Ilst({Item27()}), other, trailingFree})})})});
  const TSaved s = Save(file, 1);
  ASSERT_EQ(s.Result, kResultOk);
  EXPECT_EQ(s.Find("moov/udta/meta/free", 0).Size, 4096);  // the new padding box
  EXPECT_EQ(s.Find("moov/udta/meta/xtra").Position, s.Find("moov/udta/meta/free", 0).End());
  EXPECT_EQ(s.Find("moov/udta/meta/free", 1).Size, 18);
  EXPECT_EQ(s.Find("moov/udta/meta").End(), s.Find("moov/udta/meta/free", 1).End());
}

TEST_F(WriterTest, TopLevelUdtaBehindMoovStaysAndANewOneIsMadeInMoov) {
  const TBox topUdta = Box("udta", {Meta({Handler(), Ilst({TextItem("©ART", "old")})})});
  const TBytes file = File({Ftyp(), Box("moov", {Mvhd(), MediaTrak({})}), topUdta});
  const TSaved s = Save(file, 1);
  ASSERT_EQ(s.Result, kResultOk);
  EXPECT_TRUE(s.Has("moov/udta/meta/ilst"));
  const TBoxInfo& top = s.Find("udta");
  EXPECT_EQ(top.Position, s.Find("moov").End());
  EXPECT_EQ(TBytes(s.After.begin() + top.Position, s.After.begin() + top.End()), topUdta.Bytes());
}

TEST_F(WriterTest, VersionAndFlagsReachTheFileOnlyInARewrite) {
  const TBytes file = FileWithList(4088);
  const auto setFlags = [](TMP4Tag& tag) {
    tag.Version = 1;
    tag.Flags = 0x00030201;
  };
  TSaved s = Save(file, 2, 4088, setFlags);  // in place
  ASSERT_EQ(s.Result, kResultOk);
  const auto meta = s.Find("moov/udta/meta").Position;
  EXPECT_EQ(TBytes(s.After.begin() + meta + 8, s.After.begin() + meta + 12), TBytes({0, 0, 0, 0}));
  s = Save(file, 2, 100, setFlags);  // rewrite
  ASSERT_EQ(s.Result, kResultOk);
  EXPECT_EQ(TBytes(s.After.begin() + meta + 8, s.After.begin() + meta + 12), TBytes({1, 1, 2, 3}));
}

TEST_F(WriterTest, QuickTimeStyleMetaKeepsItsForm) {
  const TBytes file =
      File({Ftyp(), Box("moov", {Mvhd(), Box("udta", {Box("meta", {Handler(), Ilst({Item27()})})})})});
  const TSaved s = Save(file, 2);
  ASSERT_EQ(s.Result, kResultOk);
  const auto meta = s.Find("moov/udta/meta").Position;
  // The handler still starts right behind the meta header, and the list loads back.
  EXPECT_EQ(TBytes(s.After.begin() + meta + 12, s.After.begin() + meta + 16), TBytes({'h', 'd', 'l', 'r'}));
  TMP4Tag tag;
  EXPECT_EQ(tag.LoadFromFile(FromUtf8(Target().string())), kResultOk);
  EXPECT_EQ(tag.Count(), 2);
}

// One file for each refusal; saveplan_test.cpp has more of each.
TEST_F(WriterTest, RefusalsLeaveTheFileUntouched) {
  const struct {
    const char* name;
    TBytes file;
    std::int32_t result;
  } cases[] = {
      {"no moov", File({Ftyp(), MediaData(20)}), kResultNoMoov},
      {"moov with a 16-byte header that would shrink to 8", File({Ftyp(), Box("moov", {Mvhd()}).Large()}),
       kResultHeaderWouldGrow},
      {"child larger than moov", File({Ftyp(), Box("moov", {Box("trak").Zeros(4).Size(400)}), MediaData(8)}),
       kResultDamaged},
      {"stco claiming more entries than it holds",
       File({Ftyp(), Box("moov", {Mvhd(), Box("trak", {Box("mdia", {Box("minf", {Box("stbl", {
                                                  FullBox("stco", 0, 0).U32(3).U32(100).U32(200)})})})})}),
             MediaData(8)}),
       kResultStcoPatchFailed},
      {"an item whose child is smaller than its header, so the items behind it would be lost",
       File({Ftyp(), Box("moov", {Mvhd(), Box("udta", {Meta({Handler(), Ilst({Box("©nam", {Box("data").Zeros(4).Size(3)}),
                                                                          Item27()})})})})}),
       kResultListIncomplete},
      {"co64 claiming more entries than it holds",
       File({Ftyp(), Box("moov", {Mvhd(), Box("trak", {Box("mdia", {Box("minf", {Box("stbl", {
                                                  FullBox("co64", 0, 0).U32(2).U64(100)})})})})}),
             MediaData(8)}),
       kResultCo64PatchFailed},
  };
  for (const auto& c : cases) {
    const TSaved s = Save(c.file, 1);
    EXPECT_EQ(s.Result, c.result) << c.name;
    EXPECT_EQ(s.After, c.file) << c.name;
  }
}

// The last box may run to the end of the file (size 0). A rewrite gives `moov` its real size; in place its
// header stays, and it still ends with the file.
TEST_F(WriterTest, ALastMoovOfSizeZeroIsSavedLikeAnyOther) {
  const auto withList = [](std::size_t room) {
    return MoovAtEnd({.Items = {TextItem("©ART", "kept")}, .Room = room, .MoovRunsToTheEnd = true});
  };
  const struct {
    const char* name;
    TBytes file;
    std::uint32_t padding;
    bool inPlace;
  } cases[] = {
      {"rewrite", withList(0), 4088, false},
      {"in place", withList(100), 4088, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMP4Tag loaded;
    WriteFileBytes(Target(), c.file);
    ASSERT_EQ(loaded.LoadFromFile(Target()), kResultOk);
    const TSaved s = Save(c.file, 0, c.padding, [](TMP4Tag& tag) {
      tag.SetText(u"©ART", u"kept");
      tag.SetText(u"©nam", u"title");
    });
    ASSERT_EQ(s.Result, kResultOk);
    const std::size_t moov = FindBox(c.file, "moov");
    EXPECT_EQ(s.U32At(static_cast<std::int64_t>(moov)), c.inPlace ? 0u : s.After.size() - moov);
    EXPECT_EQ(s.After.size() == c.file.size(), c.inPlace);
    EXPECT_EQ(TBytes(s.After.begin(), s.After.begin() + moov), TBytes(c.file.begin(), c.file.begin() + moov));
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(Target()), kResultOk);
    EXPECT_EQ(tag.GetText(u"©ART"), u"kept");
    EXPECT_EQ(tag.GetText(u"©nam"), u"title");
  }
}

// A track whose 32-bit table holds `offsets`, with the sample-to-chunk and sample-size tables a real one has.
TBox TrakWithSampleTables(const std::vector<std::uint32_t>& offsets) {
  TBox stco = FullBox("stco", 0, 0).U32(static_cast<std::uint32_t>(offsets.size()));
  for (const std::uint32_t offset : offsets) stco.U32(offset);
  const TBox stsc = FullBox("stsc", 0, 0).U32(1).U32(1).U32(3).U32(1);
  const TBox stsz = FullBox("stsz", 0, 0).U32(0).U32(2).U32(40).U32(50);
  return Box("trak", {FullBox("tkhd", 0, 3).Zeros(80),
                      Box("mdia", {Box("minf", {Box("stbl", {FullBox("stsd", 0, 0).U32(0), stsc, stsz, stco})})})});
}

// The offsets of the chunk-offset table of the `nth` track, and whether it is a co64 table.
std::pair<std::vector<std::uint64_t>, bool> TableOf(const TSaved& s, int nth) {
  const TBoxInfo& stbl = s.Find("moov/trak/mdia/minf/stbl", nth);
  for (const TBoxInfo& box : s.Boxes) {
    if (box.Position < stbl.Position || box.End() > stbl.End() || (box.Type != "stco" && box.Type != "co64")) continue;
    const std::size_t width = box.Type == "co64" ? 8 : 4;
    std::vector<std::uint64_t> entries;
    for (std::int64_t p = box.Position + 16; p < box.End(); p += static_cast<std::int64_t>(width))
      entries.push_back(ReadBigEndian(s.After.data() + p, width));
    EXPECT_EQ(ReadBigEndian32(s.After.data() + box.Position + 12), entries.size());
    return {entries, width == 8};
  }
  throw std::out_of_range("no chunk-offset table");
}

// Every container on the sample-table path is filled by its children exactly.
void ExpectTracksFillTheirBoxes(const TSaved& s) {
  for (std::size_t i = 0; i < s.Boxes.size(); ++i) {
    const TBoxInfo& parent = s.Boxes[i];
    if (parent.Type != "moov" && parent.Type != "trak" && parent.Type != "mdia" && parent.Type != "minf" &&
        parent.Type != "stbl")
      continue;
    std::int64_t cursor = parent.Position + parent.HeaderLength;
    for (const TBoxInfo& child : s.Boxes)
      if (child.Parent == static_cast<int>(i)) {
        EXPECT_EQ(child.Position, cursor) << child.Path << "/" << child.Type;
        cursor = child.End();
      }
    EXPECT_EQ(cursor, parent.End()) << parent.Path << "/" << parent.Type;
  }
}

// A save that moves the media past what a 32-bit table can point at turns just the tables that would overflow
// into co64 tables, grows the boxes around them and moov with them, and moves the media by whole blocks still.
// Widening grows moov by 4 bytes per entry, which moves the media further and may take more tables past 4 GiB.
TEST_F(WriterTest, StcoTablesThatWouldPass4GiBBecomeCo64) {
  constexpr std::uint32_t kLast = 0xFFFFFFFF;
  std::vector<std::uint32_t> manyEntries(1100, 4000);  // 4400 bytes more as co64: the media moves a block further
  manyEntries.back() = kLast - 4095;
  const struct {
    const char* what;
    std::vector<std::vector<std::uint32_t>> tracks;
    std::vector<bool> widened;
    std::int64_t move;
  } cases[] = {
      {"just fits", {{100, kLast - 4096}}, {false}, 4096},
      {"one over", {{100, kLast - 4095}}, {true}, 4096},
      {"several tables, some over", {{kLast - 4095}, {100, 200}, {kLast - 5000, kLast - 10}, {kLast - 4096}},
       {true, false, true, false}, 4096},
      // The first table's 1100 entries move the media 8192 bytes, which takes the second past 4 GiB too.
      {"an entry count that matters", {manyEntries, {kLast - 8000}, {kLast - 8192}}, {true, true, false}, 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TBox moov = Box("moov", {Mvhd()});
    for (const auto& offsets : c.tracks) moov.Add(TrakWithSampleTables(offsets));
    moov.Add(Box("udta", {Meta({Handler(), Ilst({Item27()})})}));
    const TBytes file = File({Ftyp(), moov, MediaData(40)});
    const TSaved before{0, file, file, WalkBoxes(file)};
    const TSaved s = Save(file, 2);
    ASSERT_EQ(s.Result, kResultOk);
    EXPECT_EQ(s.Find("mdat").Position - before.Find("mdat").Position, c.move);
    EXPECT_TRUE(std::equal(file.end() - 48, file.end(), s.After.end() - 48)) << "the media moved whole";
    ExpectTracksFillTheirBoxes(s);
    for (std::size_t t = 0; t < c.tracks.size(); ++t) {
      const auto [entries, wide] = TableOf(s, static_cast<int>(t));
      EXPECT_EQ(wide, c.widened[t]) << "track " << t;
      std::vector<std::uint64_t> expected;
      for (const std::uint32_t offset : c.tracks[t]) expected.push_back(std::uint64_t{offset} + c.move);
      EXPECT_EQ(entries, expected) << "track " << t;
      // The sample tables beside the chunk offsets are the same bytes.
      for (const char* table : {"stsc", "stsz"}) {
        const TBoxInfo& old = before.Find("moov/trak/mdia/minf/stbl/" + std::string(table), static_cast<int>(t));
        const TBoxInfo& now = s.Find("moov/trak/mdia/minf/stbl/" + std::string(table), static_cast<int>(t));
        EXPECT_TRUE(std::equal(file.begin() + old.Position, file.begin() + old.End(), s.After.begin() + now.Position,
                               s.After.begin() + now.End()))
            << table;
      }
    }
    TMP4Tag reread;
    ASSERT_EQ(reread.LoadFromFile(FromUtf8(Target().string())), kResultOk);
    EXPECT_EQ(reread.Count(), 2);
    // Saved again with the same tag, nothing moves and nothing is widened again.
    const TSaved again = Save(s.After, 2);
    ASSERT_EQ(again.Result, kResultOk);
    EXPECT_EQ(again.After, s.After);
  }
}

TEST_F(WriterTest, MediaOnBothSidesOfMoovShiftsOnlyTheOffsetsBehindIt) {
  const TBytes file = MoovInTheMiddle({.List = TListPlace::NoUdta});
  const TSaved before{0, file, file, WalkBoxes(file)};
  const TSaved s = Save(file, 1);
  ASSERT_EQ(s.Result, kResultOk);
  const auto growth = s.Find("moov").Size - before.Find("moov").Size;
  const auto moov = static_cast<std::uint32_t>(before.Find("moov").Position);
  std::vector<std::uint32_t> expected;
  for (const std::uint32_t offset : StcoEntries(before))
    expected.push_back(offset < moov ? offset : static_cast<std::uint32_t>(offset + growth));
  ASSERT_NE(expected, StcoEntries(before));
  ASSERT_NE(expected, Shifted(StcoEntries(before), growth));
  EXPECT_EQ(StcoEntries(s), expected);
}

TEST_F(WriterTest, FragmentOffsetsFollowTheMovedFragments) {
  // moov in front; a moof whose tfhd carries an explicit base data offset, and an mfra index.
  const TBytes file = Fragmented({.List = TListPlace::NoUdta});
  const TSaved before{0, file, file, WalkBoxes(file)};
  const TSaved s = Save(file, 1);
  ASSERT_EQ(s.Result, kResultOk);
  ASSERT_GT(s.Find("moof").Position, before.Find("moof").Position);
  for (const TSaved* saved : {&before, &s}) {
    const auto tfhd = saved->Find("moof/traf/tfhd").Position;
    EXPECT_EQ(ReadBigEndian64(saved->After.data() + tfhd + 16),
              static_cast<std::uint64_t>(saved->Find("mdat").Position + 8));
    const auto tfra = saved->Find("mfra/tfra").Position;
    EXPECT_EQ(ReadBigEndian64(saved->After.data() + tfra + 32),
              static_cast<std::uint64_t>(saved->Find("moof").Position));
  }
}

TEST_F(WriterTest, TargetLockedByAnotherProcessCannotBeOpened) {
  const TBytes file = NoMedia({.Items = {Item27()}});
  WriteFileBytes(Target(), file);
  // A lock of our own stands for another program's: the lock belongs to the open file, not the process.
  auto other = std::make_unique<TFileStream>(Target(), TFileMode::OpenReadWrite);
  const TSaved s = Save({}, 1);  // the file is written already: Windows lets no one else write it now
  other.reset();
  EXPECT_EQ(s.Result, kResultCannotOpen);
  EXPECT_EQ(s.After, file);
}

TEST_F(WriterTest, TemporaryNamesNeverMeetTheTargetOrAnEarlierTail) {
  // A target named like a temporary file, and a leftover tail from an earlier save beside it.
  const auto target = scratch_ / "clip.rest";
  const auto leftover = scratch_ / "clip.metaAtomRest";
  WriteFileBytes(leftover, TBytes{1, 2, 3});
  WriteFileBytes(target, FileWithList());
  TMP4Tag tag;
  tag.SetText(u"©nam", u"new");
  ASSERT_EQ(tag.SaveToFile(FromUtf8(target.string())), kResultOk);
  EXPECT_EQ(ReadFileBytes(leftover), TBytes({1, 2, 3}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.Path()), {}), 2);
  TMP4Tag reread;
  ASSERT_EQ(reread.LoadFromFile(FromUtf8(target.string())), kResultOk);
  EXPECT_EQ(reread.GetText(u"©nam"), u"new");
}

#ifndef _WIN32  // the file-size limit (RLIMIT_FSIZE) is a POSIX thing
// A write that fails once the file is being changed puts it back as it was.
TEST_F(WriterTest, FailureWhileWritingPutsTheFileBack) {
  const TBytes file = FileWithList();
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit original{};
  ::getrlimit(RLIMIT_FSIZE, &original);
  for (std::size_t extra : {0, 9, 100, 4000}) {
    WriteFileBytes(Target(), file);
    rlimit limited = original;
    limited.rlim_cur = file.size() + extra;  // the rewrite grows the file by more than this
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    TMP4Tag tag;
    tag.SetText(u"©nam", u"x");
    tag.SetText(u"©day", u"y");
    EXPECT_THROW(tag.SaveToFile(FromUtf8(Target().string())), EStreamError) << extra;
    ::setrlimit(RLIMIT_FSIZE, &original);
    EXPECT_EQ(ReadFileBytes(Target()), file) << extra;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_.Path()), {}), 1) << extra;
  }
}
#endif

// Files above 4 GiB, sparse so they cost no disk: a 16-byte mdat header, co64 offsets past 2^32, and
// positions past 2^32 in the walk. Neither layout moves the media, so nothing is staged.
TEST_F(WriterTest, FilesAbove4GiBKeepTheirMediaAndOffsets) {
  constexpr std::uint64_t kMedia = (1ull << 32) + 4096;  // mdat payload, all but its last bytes a hole
  constexpr std::uint64_t kChunk = (1ull << 32) + 100;    // a co64 entry into the data
  const TBox trak = Box("trak", {Box("mdia", {Box("minf", {Box("stbl", {FullBox("co64", 0, 0).U32(1).U64(kChunk)})})})});
  const TBox udta = Box("udta", {Meta({Handler(), Ilst({Item27()}), Box("free").Zeros(4088)})});
  struct Case {
    const char* what;
    TBytes head;  // everything in front of the mdat payload, its 16-byte header last
    TBytes tail;  // everything behind it
    std::int32_t items;
    bool sizeKept;
  } cases[] = {
      {"moov behind the data: udta and meta created at the end of the file",
       File({Ftyp(), Box("mdat").Large(16 + kMedia)}),
       File({Box("moov", {Mvhd(), trak})}), 1, false},
      {"moov in front of the data: the list in place, nothing behind it touched",
       File({Ftyp(), Box("moov", {Mvhd(), trak, udta}), Box("mdat").Large(16 + kMedia)}), {}, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Target().string();
    const std::uint64_t tailAt = c.head.size() + kMedia;
    const TBytes media = {0xDE, 0xAD, 0xBE, 0xEF};  // the last bytes of the data
    {
      TFileStream out(path, TFileMode::Create);
      out.WriteBuffer(c.head.data(), c.head.size());
      out.SetPosition(static_cast<std::int64_t>(tailAt - media.size()));
      out.WriteBuffer(media.data(), media.size());
      out.WriteBuffer(c.tail.data(), c.tail.size());
    }
    const auto sizeBefore = std::filesystem::file_size(Target());

    TMP4Tag tag;
    for (int i = 0; i < c.items; ++i) tag.AddAtom(u"©nam")->SetAsText(u"abc");
    ASSERT_EQ(tag.SaveToFile(FromUtf8(path)), kResultOk);

    EXPECT_EQ(std::filesystem::file_size(Target()) == sizeBefore, c.sizeKept);
    TFileStream in(path, TFileMode::OpenRead);
    TBytes bytes(c.head.size());
    in.ReadBuffer(bytes.data(), bytes.size());
    if (c.tail.empty()) {
      // The list changed in front of the data; the mdat header and the offset did not.
      EXPECT_EQ(TBytes(bytes.end() - 16, bytes.end()), TBytes(c.head.end() - 16, c.head.end()));
      EXPECT_EQ(ReadBigEndian64(bytes.data() + FindBox(c.head, "co64") + 16), kChunk);
    } else {
      EXPECT_EQ(bytes, c.head);
    }
    in.SetPosition(static_cast<std::int64_t>(tailAt - media.size()));
    TBytes last(media.size());
    in.ReadBuffer(last.data(), last.size());
    EXPECT_EQ(last, media);
    if (!c.tail.empty()) {
      TBytes moov(static_cast<std::size_t>(in.Size() - in.Position()));
      in.ReadBuffer(moov.data(), moov.size());
      EXPECT_EQ(ReadBigEndian64(moov.data() + FindBox(moov, "co64") + 16), kChunk);
      EXPECT_EQ(ReadBigEndian32(moov.data()), moov.size());
    }

    TMP4Tag reread;
    ASSERT_EQ(reread.LoadFromFile(FromUtf8(path)), kResultOk);
    EXPECT_EQ(reread.Count(), c.items);
  }
}

TEST(WritePaddingTest, WritesZerosOnlyForAPositiveCount) {
  for (std::int32_t count : {-5, 0, 1, 4088}) {
    TMemoryStream stream;
    stream.Bytes.assign(3, 0xFF);
    stream.Seek(0, TSeekOrigin::End);
    WritePadding(stream, count);
    EXPECT_EQ(stream.Bytes.size(), 3u + static_cast<std::size_t>(std::max(count, 0)));
    EXPECT_TRUE(std::all_of(stream.Bytes.begin() + 3, stream.Bytes.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST(CalculateSizeTest, CountsTheListHeader) {
  TMP4Tag tag;
  EXPECT_EQ(tag.CalculateSize(), 0u);
  tag.SetText(u"©nam", u"abc");
  EXPECT_EQ(tag.CalculateSize(), 35u);
  tag.AddAtom(u"©day")->SetAsText(u"abc");
  EXPECT_EQ(tag.CalculateSize(), 62u);
}

}  // namespace
