// The choice of a save's route from its plan and the file's facts, without a disk.
#include <gtest/gtest.h>

#include "saveroute.h"

using namespace mp4tag;

namespace {

// The block size each fact set reports, and the distance kMediaMovesByBlocks is built on: its
// media starts at 4000 in the old file and at 100 + 4096 + 3900 = 8096 in the new one, 4096
// further on. In kMediaMovesByBytes it lands at 5100, a move of 1100 bytes.
constexpr std::int64_t kBlock = 4096;

TPiece Source(std::int64_t start, std::int64_t length) { return {TPiece::TKind::Source, start, length, {}}; }
// Length stays 0 here: the vector alone carries the size, where the other two kinds carry it in
// Length.
TPiece Bytes(std::int64_t length) {
  return {TPiece::TKind::Bytes, 0, 0, std::vector<std::uint8_t>(static_cast<std::size_t>(length), 1)};
}
TPiece Zeros(std::int64_t length) { return {TPiece::TKind::Zeros, 0, length, {}}; }

// NewSize is summed from the pieces, so a plan cannot contradict itself: kMoovAtEndGrows comes to
// 100000 + 6000 = 106000 against an old size of 104000.
TSavePlan Plan(std::vector<TPiece> pieces, bool inPlace, std::int64_t firstChange, std::int64_t oldSize) {
  TSavePlan plan;
  plan.Pieces = std::move(pieces);
  plan.InPlace = inPlace;
  plan.FirstChange = firstChange;
  plan.OldSize = oldSize;
  for (const TPiece& piece : plan.Pieces) plan.NewSize += piece.Size();
  return plan;
}

// The list and its padding rewritten where they stand.
const TSavePlan kListFits = Plan({Source(0, 1000), Bytes(200), Source(1200, 50000)}, true, 1000, 51200);
// The same with a padding too large to hold in memory.
const TSavePlan kHugePadding =
    Plan({Source(0, 1000), Bytes(200), Zeros(17 << 20), Source(1200 + (17 << 20), 50000)}, true, 1000,
         51200 + (17 << 20));
// Faststart: moov grows in front of the media, which moves by one whole block.
const TSavePlan kMediaMovesByBlocks = Plan({Source(0, 100), Bytes(kBlock + 3900), Source(4000, 100000)}, false, 100,
                                           104000);
// Faststart: the media moves by a part of a block.
const TSavePlan kMediaMovesByBytes = Plan({Source(0, 100), Bytes(5000), Source(4000, 100000)}, false, 100, 104000);
// Moov at the end grows behind the media.
const TSavePlan kMoovAtEndGrows = Plan({Source(0, 100000), Bytes(6000)}, false, 100000, 104000);
// Moov at the end, behind a media smaller than what is rewritten.
const TSavePlan kMoovAtEndLarge = Plan({Source(0, 3000), Bytes(9000)}, false, 3000, 7000);

// Facts are switched off from the left, so Facts(true, false) has journals but no clones. The rows
// named hard_linked are those with renames off. No block insert is on offer until WithInsert adds
// one.
TSaveFacts Facts(bool journals = true, bool clones = true, bool inserts = true, bool renames = true) {
  return {journals, clones, inserts, renames, kBlock, std::nullopt};
}
// The 4000 and kBlock belong to kMediaMovesByBlocks, whose media starts at 4000 and moves by one
// block.
TSaveFacts WithInsert(TSaveFacts facts) {
  facts.Insert = TBlockInsert{0, 4000, kBlock};
  return facts;
}

// Plan is a reference, so a row must name a plan that outlives the tests. The constants above do,
// and as they are defined before kRows in the same file, they are also initialised before it.
struct TRow {
  const char* Name;
  const TSavePlan& Plan;
  TSaveFacts Facts;
  TSaveRoute Expected;
};

// With the same facts, 6000 bytes rewritten behind 100000 kept ones take EndRewrite, but 9000
// behind 3000 take a new file. kHugePadding is an in-place plan too, yet its 17 << 20 = 17825792
// zeros send it past both in-place routes.
const TRow kRows[] = {
    {"list_fits", kListFits, Facts(), TSaveRoute::InPlace},
    {"list_fits_without_journals", kListFits, Facts(false), TSaveRoute::InPlaceInMemory},
    {"huge_padding_shares_the_media", kHugePadding, Facts(), TSaveRoute::CloneAndRename},
    {"huge_padding_without_clones", kHugePadding, Facts(true, false), TSaveRoute::NewFileAndRename},
    {"media_moves_by_blocks", kMediaMovesByBlocks, WithInsert(Facts()), TSaveRoute::CloneAndRename},
    {"media_moves_by_blocks_without_clones", kMediaMovesByBlocks, WithInsert(Facts(true, false)),
     TSaveRoute::BlockInsert},
    {"media_moves_by_blocks_without_inserts", kMediaMovesByBlocks, WithInsert(Facts(true, false, false)),
     TSaveRoute::NewFileAndRename},
    {"media_moves_by_blocks_without_journals", kMediaMovesByBlocks, WithInsert(Facts(false, false)),
     TSaveRoute::NewFileAndRename},
    {"media_moves_by_blocks_hard_linked", kMediaMovesByBlocks, WithInsert(Facts(false, true, true, false)),
     TSaveRoute::CopyBack},
    {"media_moves_by_bytes", kMediaMovesByBytes, Facts(), TSaveRoute::NewFileAndRename},
    {"media_moves_by_bytes_hard_linked", kMediaMovesByBytes, Facts(true, true, true, false), TSaveRoute::CopyBack},
    {"moov_at_end_shares_the_media", kMoovAtEndGrows, Facts(), TSaveRoute::CloneAndRename},
    {"moov_at_end_without_clones", kMoovAtEndGrows, Facts(true, false), TSaveRoute::EndRewrite},
    {"moov_at_end_hard_linked", kMoovAtEndGrows, Facts(true, true, true, false), TSaveRoute::EndRewrite},
    {"moov_at_end_without_journals", kMoovAtEndGrows, Facts(false, false), TSaveRoute::NewFileAndRename},
    {"moov_at_end_larger_than_the_media", kMoovAtEndLarge, Facts(true, false), TSaveRoute::NewFileAndRename},
};

class ChooseRouteTest : public ::testing::TestWithParam<TRow> {};

TEST_P(ChooseRouteTest, TakesTheFirstRouteThePlanAndTheFactsAllow) {
  const TRow& row = GetParam();
  const TRouteChoice choice = ChooseRoute(row.Plan, row.Facts);
  // Comparing names rather than enumerators makes a failure print the two routes in words.
  EXPECT_EQ(SaveRouteName(choice.Route), std::string(SaveRouteName(row.Expected)));
  // Every route preferred to it declined, in order, each with a reason.
  for (std::size_t i = 0; i < choice.Declined.size(); ++i) {
    // The enumerators' numbers serve as the order of preference, so entry i must be the route
    // numbered i. Reordering TSaveRoute changes what is demanded here.
    EXPECT_EQ(static_cast<std::size_t>(choice.Declined[i].Route), i);
    EXPECT_FALSE(choice.Declined[i].Reason.empty());
  }
  // The loop passes on a list cut short, since it looks only at the entries present; the count
  // makes sure no preferred route was left out.
  EXPECT_EQ(choice.Declined.size(), static_cast<std::size_t>(choice.Route));
}

// gtest makes these names part of the test names, so each row needs its own, of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Plans, ChooseRouteTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(ChooseRoute, ARefusalAtRunTimeMovesToTheNextRoute) {
  TSaveFacts facts = WithInsert(Facts());
  std::vector<TSaveRoute> taken;
  for (const TSaveFact refused : {TSaveFact::Clones, TSaveFact::BlockInserts, TSaveFact::Renames}) {
    // The route is chosen before the fact is cleared, so the first choice sees all facts and each
    // later one has lost one more. Journals stay on throughout.
    taken.push_back(ChooseRoute(kMediaMovesByBlocks, facts).Route);
    Clear(facts, refused);
  }
  // Three refusals give four choices; this last one is made with renames gone as well.
  taken.push_back(ChooseRoute(kMediaMovesByBlocks, facts).Route);
  EXPECT_EQ(taken, (std::vector<TSaveRoute>{TSaveRoute::CloneAndRename, TSaveRoute::BlockInsert,
                                            TSaveRoute::NewFileAndRename, TSaveRoute::CopyBack}));
}

}  // namespace
