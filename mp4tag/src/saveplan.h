// What a save makes of a file, decided once before any byte is written: the
// new file as an ordered list of pieces, and how the media offsets follow.
#pragma once

#include <cstdint>
#include <vector>

#include "offsettables.h"
#include "mp4tag/stream.h"

namespace mp4tag {

class TMP4Tag;

struct TPiece {
  enum class TKind { Source, Bytes, Zeros };
  TKind Kind = TKind::Bytes;
  std::int64_t SourceStart = 0;  // Source: where the range starts in the old file
  std::int64_t Length = 0;       // Source and Zeros
  std::vector<std::uint8_t> Bytes;

  std::int64_t Size() const { return Kind == TKind::Bytes ? static_cast<std::int64_t>(Bytes.size()) : Length; }
};

// Every offset field of `Kind` whose value is at least `From` gains `Delta`.
struct TOffsetShift {
  TOffsetKind Kind = TOffsetKind::Stco;
  std::int64_t From = 0;
  std::int64_t Delta = 0;
};

struct TSavePlan {
  std::vector<TPiece> Pieces;  // the whole new file, in order
  // Only the list and its padding change, at `FirstChange`; nothing moves.
  bool InPlace = false;
  // The first byte of the new file that differs from the old one.
  std::int64_t FirstChange = 0;
  std::int64_t OldSize = 0;
  std::int64_t NewSize = 0;
  // Offset tables with fields at their places in the old file, in file order, and the shifts that apply to them.
  // An stco table widened into a co64 table is among the new bytes instead.
  TOffsetTables Tables;
  std::vector<TOffsetShift> Shifts;
};

// The size of an `ilst` box whose items take `ItemBytes`: 0 for none.
std::uint64_t ListBoxSize(std::uint64_t ItemBytes);

// Plans saving `Tag`'s list (or an empty list when `EmptyList`) into the file `Old` holds. The plan depends on the file and the tag alone, never on where the file lives or how it
// will be written. Returns kResultOk with `Plan` filled, or the result code that refuses the file untouched.
// May raise EStreamError while reading `Old`.
std::int32_t MakeSavePlan(const TMP4Tag& Tag, bool EmptyList, TStream& Old, TSavePlan& Plan);

// What a save of `Tag` into the file `Old` holds meets before it writes a byte: kResultOk, or the code with
// which it refuses the file (kResultNothingToSave, kResultNoMoov, kResultDamaged...); kResultCannotOpen when
// `Old` cannot be read. Plans in memory and writes nothing.
std::int32_t PlanSave(const TMP4Tag& Tag, TStream& Old);

}  // namespace mp4tag
