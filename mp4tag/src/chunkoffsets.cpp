#include "chunkoffsets.h"
#include "bufferedstream.h"

#include <algorithm>

#include "boxheader.h"
#include "offsettables.h"

namespace mp4tag {

namespace {

// Shifts every entry of the tables of one kind; false when a table's entry
// count disagrees with what its box holds, or the stream fails.
bool PatchTables(TStream& MP4Stream, TOffsetKind Kind, std::int64_t Shift) {
  try {
    const auto tables = FindOffsetTables(MP4Stream);
    ShiftOffsets(MP4Stream, tables, Kind, 0, Shift);
    return std::all_of(tables.begin(), tables.end(),
                       [&](const TOffsetTable& table) { return table.Kind != Kind || table.CountMatches; });
  } catch (const EStreamError&) {
    return false;
  }
}

}  // namespace

std::int64_t FindMdatPosition(TStream& MP4Stream) {
  try {
    TBufferedStream view(MP4Stream);
    const std::int64_t fileSize = view.Size();
    while (fileSize - view.Position() >= 8) {
      const TBoxHeader box = ReadBoxHeader(view);
      if (SameAtomNameText(box.Type, u"mdat")) return box.Position;
      if (!box.MakesProgress() || box.Size > fileSize - box.Position) break;
      SkipBox(view, box);
    }
  } catch (const EStreamError&) {
  }
  return -1;
}

bool PatchStcoOffsets(TStream& MP4Stream, std::uint32_t Shift) { return PatchTables(MP4Stream, TOffsetKind::Stco, Shift); }

bool PatchCo64Offsets(TStream& MP4Stream, std::int64_t Shift) { return PatchTables(MP4Stream, TOffsetKind::Co64, Shift); }

}  // namespace mp4tag
