// The save's plan on memory streams: for each layout, list and padding, whether the list goes in place, where
// the new file first differs, how much it grows and how far the media behind moov moves; and the files it
// refuses. The expected figures come from the layouts' box sizes; the saves on disk are in writer_test.cpp.
#include "saveplan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "mp4tag/tag.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/layouts.h"

using namespace mp4tag;
using namespace testsupport;

namespace {

// The sizes the figures below are made of. The list of every layout, ilst { ©nam "x" }, takes 33 bytes; the
// tag's items, ©nam "abc", take 27 each, so a list of one takes 35. A save puts the padding asked for (4088
// unless a row says otherwise) into a free box behind the list, whose header takes 8 more. Where the media
// behind moov moves, the padding gives up as much as makes the move whole blocks of 4096 bytes.

// A place in the old file: the first byte of the `Nth` box of `Type` (0-based), or the start of the file.
struct TAt {
  const char* Type = nullptr;
  std::size_t Nth = 0;
};

std::int64_t PositionOf(const TBytes& file, const TAt& at) {
  return at.Type ? static_cast<std::int64_t>(FindBox(file, at.Type, at.Nth)) : 0;
}

// How the chunk offsets follow the media: those at or behind `From` gain `Delta`.
struct TMediaShift {
  std::int64_t Delta = 0;
  TAt From = {};
};

struct TRow {
  const char* What = "";
  TBytes File = {};
  int Items = 1;  // ©nam "abc" items in the tag; 0: the list removed
  std::uint32_t Padding = 4088;
  std::int32_t Result = kResultOk;
  bool InPlace = false;
  TAt FirstChange = {"moov"};
  std::int64_t Growth = 0;                       // NewSize - OldSize
  std::optional<TMediaShift> Shift = std::nullopt;  // none: no chunk offset moves
};

TSavePlan Plan(const TRow& row, std::int32_t& result) {
  TMP4Tag tag;
  for (int i = 0; i < row.Items; ++i) tag.AddAtom(u"©nam")->SetAsText(u"abc");
  tag.PaddingToWrite = row.Padding;
  TMemoryStream old(row.File);
  TSavePlan plan;
  result = MakeSavePlan(tag, row.Items == 0, old, plan);
  return plan;
}

// The new file as the plan's pieces make it, before the offsets are shifted.
TBytes Assembled(const TSavePlan& plan, const TBytes& old) {
  TBytes bytes;
  for (const TPiece& piece : plan.Pieces) {
    if (piece.Kind == TPiece::TKind::Source)
      bytes.insert(bytes.end(), old.begin() + piece.SourceStart, old.begin() + piece.SourceStart + piece.Length);
    else if (piece.Kind == TPiece::TKind::Zeros)
      bytes.insert(bytes.end(), static_cast<std::size_t>(piece.Length), 0);
    else
      bytes.insert(bytes.end(), piece.Bytes.begin(), piece.Bytes.end());
  }
  return bytes;
}

void ExpectPlan(const TRow& row) {
  SCOPED_TRACE(row.What);
  std::int32_t result = -1;
  const TSavePlan plan = Plan(row, result);
  ASSERT_EQ(result, row.Result);
  if (result != kResultOk) return;
  EXPECT_EQ(plan.OldSize, static_cast<std::int64_t>(row.File.size()));
  EXPECT_EQ(plan.InPlace, row.InPlace);
  const std::int64_t firstChange = PositionOf(row.File, row.FirstChange);
  EXPECT_EQ(plan.FirstChange, firstChange);
  EXPECT_EQ(plan.NewSize - plan.OldSize, row.Growth);
  const TBytes assembled = Assembled(plan, row.File);
  ASSERT_EQ(static_cast<std::int64_t>(assembled.size()), plan.NewSize);
  EXPECT_TRUE(std::equal(row.File.begin(), row.File.begin() + firstChange, assembled.begin()))
      << "a byte in front of the first change differs";
  if (row.InPlace) {
    EXPECT_TRUE(plan.Shifts.empty());
  }
  for (const TOffsetKind kind : {TOffsetKind::Stco, TOffsetKind::Co64}) {
    const auto shift = std::find_if(plan.Shifts.begin(), plan.Shifts.end(),
                                    [&](const TOffsetShift& s) { return s.Kind == kind; });
    if (!row.Shift) {
      EXPECT_TRUE(shift == plan.Shifts.end()) << "the chunk offsets shift by " << shift->Delta;
      continue;
    }
    ASSERT_TRUE(shift != plan.Shifts.end()) << "no shift of the chunk offsets";
    EXPECT_EQ(shift->Delta, row.Shift->Delta);
    EXPECT_EQ(shift->From, PositionOf(row.File, row.Shift->From));
  }
}

TEST(SavePlanTest, FaststartFiles) {
  const TMediaShift oneBlock{4096};
  const TRow rows[] = {
      // 35 - 33 + 8 = 10 bytes more, and 4086 of the padding make one block.
      {.What = "a longer list", .File = FastStart(), .Growth = 4096, .Shift = oneBlock},
      // Room: 33 + 4096 - 8 = 4121 bytes for the list, 4086 of them left over, within the padding.
      {.What = "room behind the list", .File = FastStart({.Room = 4088}), .InPlace = true, .FirstChange = {"ilst"}},
      {.What = "as much room left over as asked", .File = FastStart({.Room = 4088}), .Padding = 4086,
       .InPlace = true, .FirstChange = {"ilst"}},
      // 10 - 4096 + 4085 = -1: no smaller padding makes whole blocks of that.
      {.What = "a byte more room left over than asked", .File = FastStart({.Room = 4088}), .Padding = 4085,
       .Growth = -1, .Shift = TMediaShift{-1}},
      {.What = "much more room left over than asked", .File = FastStart({.Room = 4088}), .Padding = 100,
       .Growth = -3986, .Shift = TMediaShift{-3986}},
      // 8 - 33 - 4096 + 8 = -4113, and 17 of the padding: one block back.
      {.What = "the list removed", .File = FastStart({.Room = 4088}), .Items = 0, .Growth = -4096,
       .Shift = TMediaShift{-4096}},
      // Room 33 + 10 - 8 = 35: the list fills it, with an empty free box.
      {.What = "the list fills its room exactly", .File = FastStart({.Room = 2}), .Padding = 0, .InPlace = true,
       .FirstChange = {"ilst"}},
      {.What = "a byte short of room", .File = FastStart({.Room = 1}), .Padding = 0, .Growth = 1,
       .Shift = TMediaShift{1}},
      // Two items: 62 - 33 + 8 = 37, and 4059 of the padding.
      {.What = "the list in front of the track", .File = FastStart({.List = TListPlace::InFrontOfTheTrack}),
       .Items = 2, .Growth = 4096, .Shift = oneBlock},
      {.What = "co64", .File = FastStart({.Co64 = true}), .Growth = 4096, .Shift = oneBlock},
      // The udta (8 bytes) and meta (12 + a 33-byte handler) made: 35 + 8 + 53 = 96, and 4000 of the padding.
      {.What = "no udta", .File = FastStart({.List = TListPlace::NoUdta}), .Growth = 4096, .Shift = oneBlock},
      {.What = "udta without meta", .File = FastStart({.List = TListPlace::UdtaWithoutMeta}), .Growth = 4096,
       .Shift = oneBlock},
      // The free box behind the handler is the room: 4096 - 8 = 4088.
      {.What = "meta without a list, with room", .File = FastStart({.Room = 4088, .List = TListPlace::MetaWithoutList}),
       .InPlace = true, .FirstChange = {"free"}},
      {.What = "meta without a list", .File = FastStart({.List = TListPlace::MetaWithoutList}), .Growth = 4096,
       .Shift = oneBlock},
      // The 2048 bytes of the free box behind moov go first: 10 + 2038 of the padding, and the media stays.
      {.What = "a free box behind moov", .File = FastStart({.FreeBehindMoov = 2040}), .Growth = 0},
      {.What = "a free box behind moov, room behind the list",
       .File = FastStart({.Room = 4088, .FreeBehindMoov = 2040}), .Growth = 0},
  };
  for (const TRow& row : rows) ExpectPlan(row);
}

TEST(SavePlanTest, MoovBehindOrBesideTheMedia) {
  const TRow rows[] = {
      // Nothing behind moov moves: the padding is as asked, 10 + 4088.
      {.What = "moov at the end", .File = MoovAtEnd(), .Growth = 4098},
      {.What = "moov at the end, room behind the list", .File = MoovAtEnd({.Room = 4088}), .InPlace = true,
       .FirstChange = {"ilst"}},
      {.What = "moov at the end, its size field 0", .File = MoovAtEnd({.MoovRunsToTheEnd = true}), .Growth = 4098},
      {.What = "moov at the end, the free box behind it dropped", .File = MoovAtEnd({.FreeBehindMoov = 100}),
       .Growth = 4098 - 108},
      {.What = "moov at the end without udta", .File = MoovAtEnd({.List = TListPlace::NoUdta}),
       .Growth = 35 + 8 + 53 + 4088},
      // Only the offsets into the media behind moov follow it.
      {.What = "moov in the middle", .File = MoovInTheMiddle(), .Growth = 4096,
       .Shift = TMediaShift{4096, {"mdat", 1}}},
      {.What = "fragments behind moov", .File = Fragmented(), .Growth = 4096, .Shift = TMediaShift{4096}},
      {.What = "no media", .File = NoMedia(), .Growth = 4098},
      // ftyp, moov, udta and meta made: 8 + 8 + 8 + 45 + 35 + 8 + 4088.
      {.What = "an empty file", .File = {}, .FirstChange = {}, .Growth = 4200},
  };
  for (const TRow& row : rows) ExpectPlan(row);
}

// Every layout takes a list that fits its room in place, at the list or at the free box that is its room.
TEST(SavePlanTest, EveryLayoutTakesAListThatFitsInPlace) {
  for (const TNamedLayout& layout : kLayouts) {
    for (const TListPlace place :
         {TListPlace::BehindTheTrack, TListPlace::InFrontOfTheTrack, TListPlace::MetaWithoutList}) {
      const std::string what = std::string(layout.Name) + ", list place " + std::to_string(static_cast<int>(place));
      const TAt list = {place == TListPlace::MetaWithoutList ? "free" : "ilst"};
      ExpectPlan({.What = what.c_str(), .File = layout.Build({.Room = 4088, .List = place}), .InPlace = true,
                  .FirstChange = list});
    }
  }
}

TEST(SavePlanTest, RefusedFiles) {
  const TRow rows[] = {
      {.What = "not an mp4 file", .File = TBytes{'h', 'e', 'l', 'l', 'o', '\n'}, .Result = kResultNoMoov},
      {.What = "child smaller than its header",
       .File = File({Ftyp(), Box("moov", {Box("trak").Zeros(8).Size(3)})}), .Result = kResultDamaged},
      {.What = "moov past the end of the file", .File = File({Ftyp(), Box("moov", {Mvhd()}).Size(5000)}),
       .Result = kResultDamaged},
      {.What = "moov of size 0 in front of mdat: not the last box, but one that lost its size",
       .File = FastStart({.MoovRunsToTheEnd = true}), .Result = kResultDamaged},
      {.What = "a box claiming 4 GiB in front of moov, past the end of the file",
       .File = File({Ftyp(), Box("wide").Zeros(8).Size(0xFFFFFFFF), Box("moov", {Mvhd()})}), .Result = kResultDamaged},
      {.What = "an offset past 4 GiB in a second moov, which the save does not rewrite",
       .File = File({Ftyp(), Box("moov", {Mvhd()}), MediaData(8), Box("moov", {Mvhd(), MediaTrak({0xFFFFFFF0u})})}),
       .Result = kResultStcoPatchFailed},
      {.What = "a save that moves the media back past an offset",
       .File = File({Ftyp(),
                     Box("moov", {Mvhd(), MediaTrak({10}),
                                  Box("udta", {Meta({Handler(), Ilst({TextItem("©nam", "abc")}),
                                                     Box("free").Zeros(20000)})})}),
                     MediaData(8)}),
       .Result = kResultStcoPatchFailed},
  };
  for (const TRow& row : rows) ExpectPlan(row);
}

}  // namespace
