// Rewriting the end of a file where it stands: the media in front of the first change stays untouched on
// disk, and only the bytes from there on are written, under the undo journal of the block-insert save.
#include "endrewrite.h"

#include <algorithm>

#include "journal.h"

namespace mp4tag {

namespace {

// Whether the new file is the old one up to the first change, byte for byte without patching, and takes
// only old bytes from the first change on, which the journal keeps.
bool ChangesOnlyTheEnd(const TSavePlan& plan) {
  const std::int64_t start = plan.FirstChange;
  std::int64_t position = 0;
  for (const TPiece& piece : plan.Pieces) {
    const bool source = piece.Kind == TPiece::TKind::Source;
    if (position < start) {
      if (!source || piece.SourceStart != position) return false;
    } else if (source && (piece.SourceStart < start || piece.SourceStart + piece.Length > plan.OldSize)) {
      return false;
    }
    position += piece.Size();
  }
  return std::all_of(plan.Tables.begin(), plan.Tables.end(),
                     [&](const TOffsetTable& table) { return table.Entries == 0 || table.FirstEntry >= start; });
}

}  // namespace

bool SaveByRewritingTheEnd(const TSavePlan& Plan, TFileStream& File) {
  const std::int64_t start = Plan.FirstChange;
  const std::int64_t rewritten = std::max(Plan.OldSize, Plan.NewSize) - start;
  if (start >= Plan.OldSize || rewritten > kLargestRewrittenEnd || Plan.OldSize - start > start ||
      !ChangesOnlyTheEnd(Plan))
    return false;
  return RewriteUnderJournal(Plan, File, start, Plan.OldSize, 0);
}

}  // namespace mp4tag
