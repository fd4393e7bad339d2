// The ways of carrying out a save plan. Each gives the same bytes.
#pragma once

#include "saveplan.h"
#include "mp4tag/stream.h"
#include "mp4tag/tag.h"

namespace mp4tag {

// Writes the whole new file into the empty `Out`, taking the old file's (`Old`,
// null when the plan takes nothing from an old file)
// ranges from `Old` in the kernel (holes stay holes) and patching the offset
// tables as they pass through a small buffer. False when `Progress` cancels.
bool WriteNewFile(const TSavePlan& Plan, TFileStream* Old, TFileStream& Out, const TProgress& Progress);

// Writes the new file's bytes [From, To) into the existing file `Out`, the byte
// at p at p + `OutOffset`, every byte of them (zeros too). The old file's bytes
// at position p that the range takes are read from `Old` at p + `OldOffset`.
void WriteRegion(const TSavePlan& Plan, std::int64_t From, std::int64_t To, TFileStream& Old, std::int64_t OldOffset,
                 TFileStream& Out, std::int64_t OutOffset);

// Writes what an in-place plan changes into the file itself: every piece but
// the old file's bytes where they stand, which the plan must not move. A failed
// write puts the old bytes back.
void WriteInPlace(const TSavePlan& Plan, TFileStream& File);

// How many bytes from the first change on an in-place plan writes: the list and its padding.
std::int64_t InPlaceLength(const TSavePlan& Plan);

// Reads or writes exactly `Count` bytes at `Position`, or raises EStreamError
// naming the file.
void ReadAt(TFileStream& File, std::int64_t Position, std::uint8_t* Bytes, std::int64_t Count);
void WriteAt(TFileStream& File, std::int64_t Position, const std::uint8_t* Bytes, std::int64_t Count);

// Copies `Length` bytes at `From` of `In` to `To` of `Out`, in the kernel where
// it can; every byte is written, holes of `In` as zeros.
void CopyBytes(TFileStream& In, std::int64_t From, TFileStream& Out, std::int64_t To, std::int64_t Length);

// Copies `Length` bytes at `From` of `In` to `To` of `Out` in the kernel,
// leaving holes of `In` as holes.
void CopyFileRange(TFileStream& In, std::int64_t From, TFileStream& Out, std::int64_t To, std::int64_t Length);

}  // namespace mp4tag
