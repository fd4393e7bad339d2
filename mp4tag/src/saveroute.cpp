#include "saveroute.h"

#include <algorithm>

namespace mp4tag {

namespace {

// Why a route does not apply, or null when it does.
using TLimits = const char* (*)(const TSavePlan&, const TSaveFacts&);

// Only the list and its padding change, small enough to be held in memory. A huge padding is not built in
// memory: the new file then holds it as a hole.
const char* InPlaceLimits(const TSavePlan& plan, const TSaveFacts&) {
  if (!plan.InPlace) return "the new list does not fit where the old one stands";
  std::int64_t bytes = 0;
  for (const TPiece& piece : plan.Pieces)
    if (piece.Kind != TPiece::TKind::Source) bytes += piece.Size();
  return bytes <= kLargestInPlaceWrite ? nullptr : "the list and its padding are too large to hold in memory";
}

const char* JournaledInPlaceLimits(const TSavePlan& plan, const TSaveFacts& facts) {
  if (const char* limit = InPlaceLimits(plan, facts)) return limit;
  return facts.Journals ? nullptr : RefusalText(TSaveFact::Journals);
}

const char* CloneLimits(const TSavePlan& plan, const TSaveFacts& facts) {
  if (!facts.Renames) return RefusalText(TSaveFact::Renames);
  if (!facts.Clones) return RefusalText(TSaveFact::Clones);
  return FirstCloneBlock(plan, facts.BlockSize) ? nullptr : "the media does not move by whole blocks";
}

const char* BlockInsertLimits(const TSavePlan&, const TSaveFacts& facts) {
  if (!facts.Journals) return RefusalText(TSaveFact::Journals);
  if (!facts.BlockInserts) return RefusalText(TSaveFact::BlockInserts);
  return facts.Insert ? nullptr : "the media does not move forward by whole blocks behind the rewritten boxes";
}

// The new file is the old one's own bytes in place up to the first change and from there on takes nothing
// of the old file in front of it, which the journal keeps; and the end to rewrite is small enough, and no
// larger than what stays in front of it (else the journal's copy costs more than a whole new file).
const char* EndRewriteLimits(const TSavePlan& plan, const TSaveFacts& facts) {
  if (!facts.Journals) return RefusalText(TSaveFact::Journals);
  const std::int64_t start = plan.FirstChange;
  if (start >= plan.OldSize) return "nothing of the old file follows the first change";
  if (std::max(plan.OldSize, plan.NewSize) - start > kLargestRewrittenEnd) return "the end to rewrite is too large";
  if (plan.OldSize - start > start) return "the end to rewrite is larger than what stands in front of it";
  std::int64_t position = 0;
  for (const TPiece& piece : plan.Pieces) {
    const bool source = piece.Kind == TPiece::TKind::Source;
    if (position < start ? !source || piece.SourceStart != position
                         : source && (piece.SourceStart < start || piece.SourceStart + piece.Length > plan.OldSize))
      return "the media moves";
    position += piece.Size();
  }
  const bool tablesBehind = std::all_of(plan.Tables.begin(), plan.Tables.end(), [&](const TOffsetTable& table) {
    return table.Entries == 0 || table.FirstEntry >= start;
  });
  return tablesBehind ? nullptr : "offset tables stand in front of the first change";
}

const char* RenameLimits(const TSavePlan&, const TSaveFacts& facts) {
  return facts.Renames ? nullptr : RefusalText(TSaveFact::Renames);
}

const char* NoLimits(const TSavePlan&, const TSaveFacts&) { return nullptr; }

// In order of preference. Each writes exactly the plan's bytes and flushes the file and its folder before
// it reports success; what each promises while it runs is in docs/save.md.
struct TRouteRow {
  TSaveRoute Route;
  TLimits Limits;
};
constexpr TRouteRow kRoutes[] = {
    // The list and its padding rewritten where they stand, under the undo journal.
    {TSaveRoute::InPlace, JournaledInPlaceLimits},
    // The same with the old bytes held in memory, put back if a write fails.
    {TSaveRoute::InPlaceInMemory, InPlaceLimits},
    // A new file that shares the media's extents, renamed over the old one: every program sees the old or
    // the new file at every moment.
    {TSaveRoute::CloneAndRename, CloneLimits},
    // Whole blocks inserted in front of the media, which is neither read nor written, under the journal.
    {TSaveRoute::BlockInsert, BlockInsertLimits},
    // The end of the file rewritten where it stands, under the journal.
    {TSaveRoute::EndRewrite, EndRewriteLimits},
    // A whole new file beside the old one, renamed over it.
    {TSaveRoute::NewFileAndRename, RenameLimits},
    // A whole new file beside the old one, copied into it, which keeps its links and attributes.
    {TSaveRoute::CopyBack, NoLimits},
};

}  // namespace

std::optional<TCloneBlock> FirstCloneBlock(const TSavePlan& Plan, std::int64_t Block) {
  // The largest range of the old file that the new one takes: the media.
  std::int64_t at = 0, from = 0, to = 0, length = 0;
  for (const TPiece& piece : Plan.Pieces) {
    if (piece.Kind == TPiece::TKind::Source && piece.Length > length) {
      from = piece.SourceStart;
      to = at;
      length = piece.Length;
    }
    at += piece.Size();
  }
  if (Block <= 0 || (to - from) % Block != 0) return std::nullopt;
  const std::int64_t first = (from + Block - 1) / Block * Block;
  if (first + Block > from + length) return std::nullopt;
  return TCloneBlock{first, first + (to - from), Block};
}

void Clear(TSaveFacts& Facts, TSaveFact Fact) {
  switch (Fact) {
    case TSaveFact::Journals: Facts.Journals = false; break;
    case TSaveFact::Clones: Facts.Clones = false; break;
    case TSaveFact::BlockInserts: Facts.BlockInserts = false; break;
    case TSaveFact::Renames: Facts.Renames = false; break;
  }
}

const char* RefusalText(TSaveFact Fact) {
  switch (Fact) {
    case TSaveFact::Journals: return "no undo journal can be made beside the file";
    case TSaveFact::Clones: return "the file system does not share extents between files";
    case TSaveFact::BlockInserts: return "the file system cannot insert blocks into a file";
    case TSaveFact::Renames: return "a new file cannot take the file's place (other links, or its owner or attributes)";
  }
  return "";
}

TRouteChoice ChooseRoute(const TSavePlan& Plan, const TSaveFacts& Facts) {
  TRouteChoice choice;
  for (const TRouteRow& row : kRoutes) {
    if (const char* limit = row.Limits(Plan, Facts)) {
      choice.Declined.push_back({row.Route, limit});
      continue;
    }
    choice.Route = row.Route;
    break;
  }
  return choice;
}

}  // namespace mp4tag
