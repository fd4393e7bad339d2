// Every absolute file offset that points into the media: the chunk-offset
// tables of the sample tables, and in fragmented files the explicit base data
// offsets of track fragments and the fragment offsets of the random access index.
#pragma once

#include <cstdint>
#include <deque>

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

// Whether every offset of the given kind that is at least `From` still fits
// its field once `Delta` is added.
bool OffsetsCanShift(TStream& MP4Stream, const TOffsetTables& Tables, TOffsetKind Kind, std::int64_t From,
                     std::int64_t Delta);

// Adds `Delta` to every offset of the given kind that is at least `From`.
void ShiftOffsets(TStream& MP4Stream, const TOffsetTables& Tables, TOffsetKind Kind, std::int64_t From,
                  std::int64_t Delta);

}  // namespace mp4tag
