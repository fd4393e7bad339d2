// Every absolute file offset that points into the media: the chunk-offset
// tables of the sample tables, and in fragmented files the explicit base data
// offsets of track fragments and the fragment offsets of the random access index.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include "mp4tag/stream.h"

namespace mp4tag {

enum class TOffsetKind : std::uint8_t { Stco, Co64, TrackFragmentBase, FragmentIndex };

// Kept small: a file may hold millions of tables.
struct TOffsetTable {
  std::int64_t FirstEntry = 0;  // file position of the first offset field
  std::uint32_t Entries = 0;    // how many fields the box holds (as many as a box's count can give)
  TOffsetKind Kind = TOffsetKind::Stco;
  std::uint8_t Width = 4;      // bytes per offset field
  std::uint8_t Stride = 4;     // bytes from one field to the next
  bool CountMatches = true;    // whether the box's own entry count agrees with `Entries`
};

// In file order, none overlapping another. Held in blocks: a list of millions grows without a copy.
using TOffsetTables = std::deque<TOffsetTable>;

// Finds the tables on moov/trak/mdia/minf/stbl, moof/traf/tfhd and mfra/tfra, in file order.
TOffsetTables FindOffsetTables(TStream& MP4Stream);

// The lowest and the highest offset of a table that a shift reaches; empty when it reaches none.
struct TOffsetSpan {
  std::uint64_t Lowest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t Highest = 0;
  bool Empty() const { return Lowest > Highest; }
};

// For each table (by its index in `Tables`), the span of its offsets that are at least `From`; empty for
// tables of another kind.
std::vector<TOffsetSpan> OffsetSpans(TStream& MP4Stream, const TOffsetTables& Tables, TOffsetKind Kind,
                                     std::int64_t From);

// Whether every offset of the span still fits a field of `Width` bytes once `Delta` is added.
bool SpanCanShift(const TOffsetSpan& Span, int Width, std::int64_t Delta);

// Whether every offset of the given kind that is at least `From` still fits
// its field once `Delta` is added.
bool OffsetsCanShift(TStream& MP4Stream, const TOffsetTables& Tables, TOffsetKind Kind, std::int64_t From,
                     std::int64_t Delta);

// Adds `Delta` to every offset of the given kind that is at least `From`.
void ShiftOffsets(TStream& MP4Stream, const TOffsetTables& Tables, TOffsetKind Kind, std::int64_t From,
                  std::int64_t Delta);

// Old bytes [Start, End) of a file that the new file holds as `Bytes`.
struct TByteEdit {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  std::vector<std::uint8_t> Bytes;
};

// How many bytes a widened stco table grows by.
inline std::int64_t WideningGrowth(const TOffsetTable& Table) { return 4 * static_cast<std::int64_t>(Table.Entries); }

// The edits that turn the stco tables in `moov` whose first fields stand at `FirstEntries` (ascending) into
// co64 tables holding the same offsets, `Delta` added to those at least `From`; the sizes of the trak, mdia,
// minf and stbl boxes around them grow with them (that of `moov` is the caller's). In file order. Null
// when a grown box would outgrow its header. May raise EStreamError.
std::optional<std::vector<TByteEdit>> WidenChunkTables(TStream& MP4Stream, std::int64_t MoovPosition,
                                                       const std::vector<std::int64_t>& FirstEntries,
                                                       std::int64_t From, std::int64_t Delta);

}  // namespace mp4tag
