// The block-insert save: where the media stands behind the rewritten boxes and the file system can insert
// whole blocks into a file, the media stays where it is on disk and only the boxes in front of it are
// written, under an undo journal that a crash at any moment can roll back with.
#include "blockinsert.h"

#include <algorithm>
#include <optional>

#include "boxheader.h"

namespace mp4tag {

namespace {

// The end of a plan's new file that is the old file's end, from `Start` on, moved forward by `Shift`.
struct TTail {
  std::int64_t Start = 0;
  std::int64_t Shift = 0;
};

std::optional<TTail> UnchangedTail(const TSavePlan& plan) {
  if (plan.InPlace || plan.Pieces.empty()) return std::nullopt;
  const TPiece& last = plan.Pieces.back();
  if (last.Kind != TPiece::TKind::Source || last.Length <= 0 || last.SourceStart + last.Length != plan.OldSize)
    return std::nullopt;
  return TTail{last.SourceStart, plan.NewSize - last.Length - last.SourceStart};
}

// Where the region the save rewrites ends in the old file: at the end of `moov`, which holds the offset
// tables to patch, or where the unchanged tail starts, whichever is later. Null when a table lies behind it
// (fragments among the media), or the new file differs from the old one in front of `insertAt` or takes
// bytes of the old one from outside the region.
std::optional<std::int64_t> RegionEnd(const TSavePlan& plan, TStream& old, std::int64_t insertAt, const TTail& tail) {
  old.SetPosition(plan.FirstChange);
  const TBoxHeader moov = ReadBoxHeader(old);
  if (!SameAtomNameText(moov.Type, u"moov") || !moov.MakesProgress()) return std::nullopt;
  const std::int64_t end = std::max(tail.Start, std::min(moov.End(), plan.OldSize));
  std::int64_t position = 0;
  for (std::size_t i = 0; i + 1 < plan.Pieces.size(); ++i) {
    const TPiece& piece = plan.Pieces[i];
    const std::int64_t pieceEnd = position + piece.Size();
    const bool source = piece.Kind == TPiece::TKind::Source;
    if (position < insertAt) {
      if (!source || piece.SourceStart != position || pieceEnd > end) return std::nullopt;
    } else if (source && (piece.SourceStart < insertAt || piece.SourceStart + piece.Length > end)) {
      return std::nullopt;
    }
    position = pieceEnd;
  }
  for (const TOffsetTable& table : plan.Tables) {
    if (table.Entries == 0) continue;
    const std::int64_t tableEnd =
        table.FirstEntry + static_cast<std::int64_t>(table.Entries - 1) * table.Stride + table.Width;
    if (table.FirstEntry < insertAt || tableEnd > end) return std::nullopt;
  }
  return end;
}

// The tail of the rewrite `plan` when the data behind its rewritten region stays or moves forward: the media
// of a faststart file. Null for other plans.
std::optional<TTail> ForwardTail(const TSavePlan& plan) {
  auto tail = UnchangedTail(plan);
  if (!tail || tail->Shift < 0) return std::nullopt;
  return tail;
}

}  // namespace

std::optional<TBlockInsert> PlanBlockInsert(const TSavePlan& Plan, TStream& Old, std::int64_t Block) {
  const auto tail = ForwardTail(Plan);
  if (Block <= 0 || !tail || tail->Shift % Block != 0) return std::nullopt;
  TBlockInsert insert;
  insert.Length = tail->Shift;
  insert.At = Plan.FirstChange / Block * Block;
  const auto regionEnd = RegionEnd(Plan, Old, insert.At, *tail);
  if (!regionEnd) return std::nullopt;
  insert.RegionEnd = *regionEnd;
  return insert;
}

}  // namespace mp4tag
