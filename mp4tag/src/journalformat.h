// The byte formats of what a save leaves beside a file while it changes it, written and read on any stream:
// the undo journal and the trailer of a redo file. Each holds what judging the file needs: the file's
// identity, its sizes before and after, and the old and new bytes of what the save changes (for a redo, the
// new file and a hash of each segment of the old one), so that recovery acts only on a file whose bytes are
// those our own interrupted save can leave.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "mp4tag/stream.h"

namespace mp4tag {

// CRC-32 (the polynomial of zip and PNG): finds a journal damaged on disk.
class TCrc32 {
 public:
  void Add(const std::uint8_t* Bytes, std::int64_t Count);
  std::uint32_t Value() const { return ~crc_; }

 private:
  std::uint32_t crc_ = 0xFFFFFFFF;
};

// 64-bit FNV-1a: tells an old segment of a file from any bytes that replaced it.
std::uint64_t SegmentHash(const std::uint8_t* Bytes, std::int64_t Count);

// Judging goes by segments: 4 KiB blocks of the file (a kill or a power cut leaves each written or not),
// cut where a region starts or ends. The end of the segment that starts at `At`: the next block boundary,
// `Limit`, or the first of `Cuts` behind `At`, whichever comes first.
std::int64_t SegmentEnd(std::int64_t At, std::int64_t Limit, std::initializer_list<std::int64_t> Cuts);

// Whose file and what the save does with it.
struct TUndoRecord {
  // Which file: an inode number freed by a deleted file may be given to a new one, the birth time tells them
  // apart where the file system keeps it (0 elsewhere).
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t BirthTime = 0;  // nanoseconds
  std::int64_t SizeBefore = 0;
  std::int64_t At = 0;            // where the rewritten region starts (and blocks go in: a block boundary)
  std::int64_t InsertLength = 0;  // whole blocks; 0 when the region is rewritten where it stands
  std::int64_t OldLength = 0;     // the old bytes from At on that the save rewrites
  std::int64_t NewSize = 0;

  // The bytes the save writes from At on: everything behind them only moves.
  std::int64_t NewLength() const { return OldLength + NewSize - SizeBefore; }
};

// The undo journal: the magic, eight big-endian 64-bit numbers (device, inode, birth time, size before,
// region start, insert length, old length, new size), the old bytes of the region, its new bytes, and a
// CRC-32 of everything before it.
constexpr std::int64_t kJournalHeaderSize = 8 + 8 * 8;
constexpr std::int64_t kJournalOldBytesAt = kJournalHeaderSize;
inline std::int64_t JournalNewBytesAt(const TUndoRecord& Record) { return kJournalHeaderSize + Record.OldLength; }
inline std::int64_t JournalSize(const TUndoRecord& Record) {
  return JournalNewBytesAt(Record) + Record.NewLength() + 4;
}

std::array<std::uint8_t, kJournalHeaderSize> JournalHeader(const TUndoRecord& Record);
// Writes the CRC-32 of everything in front of it at the end of a journal whose bytes are all in.
void SealJournal(TStream& Journal, const TUndoRecord& Record);
// Reads and checks a journal whole: false when it is not one this library wrote, or is damaged.
bool ReadJournal(TStream& Journal, TUndoRecord& Record);

// What a redo file carries behind the new file's bytes: the file's identity, its old and new size, and the
// hash of each segment of the old file (cut at NewSize).
struct TRedoRecord {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t BirthTime = 0;
  std::int64_t OldSize = 0;
  std::int64_t NewSize = 0;
  std::vector<std::uint64_t> OldHashes;  // one per segment of [0, OldSize)
};

// The segments whose hashes a redo record carries: [0, OldSize) cut at every block boundary and at NewSize.
std::int64_t RedoSegmentEnd(const TRedoRecord& Record, std::int64_t At);

// Appends the record behind the new file's NewSize bytes of `Redo`: the hashes, big-endian, then the magic,
// five big-endian 64-bit numbers (device, inode, birth time, old size, new size) and a CRC-32 of the record.
void AppendRedoRecord(TStream& Redo, const TRedoRecord& Record);
// Reads and checks the record at the end of a redo file: false when it is not one this library wrote.
bool ReadRedoRecord(TStream& Redo, TRedoRecord& Record);

}  // namespace mp4tag
