/*
 * Encodes and checks two on-disk records: the undo journal, whose fixed header comes first and
 * whose CRC-32 takes the last 4 bytes, and the redo record, which is appended behind the new
 * file's bytes and is therefore found from the end. The undo journal is written in steps,
 * JournalHeader first, then the old and new bytes by the caller, then SealJournal, which reads it
 * all back for the checksum. Both readers go from cheap tests to costly ones and fill the caller's
 * record only after the checksum matches, so a false return leaves it untouched. Numbers are
 * stored big-endian.
 */
#include "journalformat.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "bigendian.h"

namespace mp4tag {

namespace {

// Eight bytes without a terminating zero, compared with memcmp. The two differ, so neither reader
// takes the other's record for its own.
constexpr char kUndoMagic[8] = {'M', 'P', '4', 'T', 'U', 'N', 'D', '3'};
constexpr char kRedoMagic[8] = {'M', 'P', '4', 'T', 'R', 'E', 'D', 'O'};
// Magic, five 64-bit fields and the CRC: 52 bytes at the very end of a redo file.
constexpr std::int64_t kRedoFixedSize = 8 + 5 * 8 + 4;
// Part of the redo format: another block size gives another number of hashes, and records already
// on disk would be refused. The size bound in ReadRedoRecord counts with the same 4096.
constexpr std::int64_t kBlock = 4096;
constexpr std::int64_t kChunk = 1 << 20;  // bytes read at a time
// Sizes beyond this are no file's: a record naming them is damaged.
constexpr std::uint64_t kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 4);

constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    // The polynomial is in reflected form, so bits leave at the low end; TCrc32::Add has to shift
    // right to match.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    table[i] = crc;
  }
  return table;
}();

// Reads exactly `count` bytes at `at`; false when the stream ends first.
bool ReadExactly(TStream& stream, std::int64_t at, std::uint8_t* bytes, std::int64_t count) {
  stream.SetPosition(at);
  return stream.Read(bytes, static_cast<std::size_t>(count)) == static_cast<std::size_t>(count);
}

// The CRC-32 of `length` bytes of `stream` from `at` on; false when the stream ends first.
bool CrcOf(TStream& stream, std::int64_t at, std::int64_t length, TCrc32& crc) {
  // A length of 0 gives an empty buffer, no read and true. The sum is added to what `crc` already
  // holds.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(length, kChunk)));
  for (std::int64_t done = 0; done < length;) {
    const std::int64_t chunk = std::min(length - done, kChunk);
    if (!ReadExactly(stream, at + done, buffer.data(), chunk)) return false;
    crc.Add(buffer.data(), chunk);
    done += chunk;
  }
  return true;
}

void WriteAll(TStream& stream, std::int64_t at, const std::uint8_t* bytes, std::int64_t count) {
  stream.SetPosition(at);
  stream.WriteBuffer(bytes, static_cast<std::size_t>(count));
}

}  // namespace

void TCrc32::Add(const std::uint8_t* Bytes, std::int64_t Count) {
  // The state carries over between calls, so adding bytes in pieces gives the same sum as adding
  // them at once.
  for (std::int64_t i = 0; i < Count; ++i) crc_ = kCrcTable[(crc_ ^ Bytes[i]) & 0xFF] ^ (crc_ >> 8);
}

std::uint64_t SegmentHash(const std::uint8_t* Bytes, std::int64_t Count) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  // The xor comes before the multiplication, which wraps modulo 2^64. Stored hashes depend on this
  // order.
  for (std::int64_t i = 0; i < Count; ++i) hash = (hash ^ Bytes[i]) * 0x100000001B3ull;
  return hash;
}

std::int64_t SegmentEnd(std::int64_t At, std::int64_t Limit, std::initializer_list<std::int64_t> Cuts) {
  // The next block boundary strictly behind `At`: 5000 gives 8192, and 4096 gives 8192 too. With
  // `At` below `Limit` the result is always greater than `At`, so loops stepping by it end.
  std::int64_t end = std::min(Limit, (At / kBlock + 1) * kBlock);
  for (const std::int64_t cut : Cuts)
    if (cut > At) end = std::min(end, cut);
  return end;
}

std::array<std::uint8_t, kJournalHeaderSize> JournalHeader(const TUndoRecord& Record) {
  std::array<std::uint8_t, kJournalHeaderSize> header{};
  std::memcpy(header.data(), kUndoMagic, sizeof kUndoMagic);
  const std::uint64_t fields[] = {Record.Device,
                                  Record.Inode,
                                  Record.BirthTime,
                                  static_cast<std::uint64_t>(Record.SizeBefore),
                                  static_cast<std::uint64_t>(Record.At),
                                  static_cast<std::uint64_t>(Record.InsertLength),
                                  static_cast<std::uint64_t>(Record.OldLength),
                                  static_cast<std::uint64_t>(Record.NewSize)};
  // The order of the fields is the format: ReadJournal takes them back by index.
  for (std::size_t i = 0; i < std::size(fields); ++i) WriteBigEndian64(header.data() + 8 + 8 * i, fields[i]);
  return header;
}

void SealJournal(TStream& Journal, const TUndoRecord& Record) {
  // The checksum covers everything before its own 4 bytes, so the header and both regions must be
  // in place by now.
  const std::int64_t sealed = JournalSize(Record) - 4;
  TCrc32 crc;
  if (!CrcOf(Journal, 0, sealed, crc)) throw EStreamError("The undo journal being written ends short");
  std::uint8_t checksum[4];
  WriteBigEndian32(checksum, crc.Value());
  WriteAll(Journal, sealed, checksum, 4);
}

bool ReadJournal(TStream& Journal, TUndoRecord& Record) {
  std::array<std::uint8_t, kJournalHeaderSize> header{};
  if (Journal.Size() < kJournalHeaderSize + 4 || !ReadExactly(Journal, 0, header.data(), kJournalHeaderSize) ||
      std::memcmp(header.data(), kUndoMagic, sizeof kUndoMagic) != 0)
    return false;
  std::uint64_t fields[8];
  for (std::size_t i = 0; i < 8; ++i) fields[i] = ReadBigEndian64(header.data() + 8 + 8 * i);
  // The first three fields are identity and may hold any 64-bit value. The rest become signed: the
  // unsigned comparison also refuses what would turn negative, and the limit leaves room to add a
  // few of them without overflow.
  for (std::size_t i = 3; i < 8; ++i)
    if (fields[i] > kLargest) return false;
  const TUndoRecord record{fields[0],
                           fields[1],
                           fields[2],
                           static_cast<std::int64_t>(fields[3]),
                           static_cast<std::int64_t>(fields[4]),
                           static_cast<std::int64_t>(fields[5]),
                           static_cast<std::int64_t>(fields[6]),
                           static_cast<std::int64_t>(fields[7])};
  // A save rewrites a region that starts inside the old file and lies in it; blocks go in only where the new
  // file is that much longer.
  if (record.At > record.SizeBefore || record.OldLength > record.SizeBefore - record.At || record.NewLength() < 0 ||
      (record.InsertLength > 0 && record.NewSize != record.SizeBefore + record.InsertLength) ||
      Journal.Size() != JournalSize(record))
    return false;
  // Left for last because it reads the whole journal; the size was matched above.
  TCrc32 crc;
  std::uint8_t stored[4];
  if (!CrcOf(Journal, 0, JournalSize(record) - 4, crc) || !ReadExactly(Journal, JournalSize(record) - 4, stored, 4) ||
      ReadBigEndian32(stored) != crc.Value())
    return false;
  Record = record;
  return true;
}

std::int64_t RedoSegmentEnd(const TRedoRecord& Record, std::int64_t At) {
  // The cut at the new size splits the block it falls in. With an old size of 10000 and a new one
  // of 6000 the segments end at 4096, 6000, 8192 and 10000.
  return SegmentEnd(At, Record.OldSize, {Record.NewSize});
}

namespace {

std::size_t RedoSegments(const TRedoRecord& record) {
  std::size_t count = 0;
  for (std::int64_t at = 0; at < record.OldSize; at = RedoSegmentEnd(record, at)) ++count;
  return count;
}

}  // namespace

void AppendRedoRecord(TStream& Redo, const TRedoRecord& Record) {
  // The hashes go first and the fixed part last. Four hashes make 32 + 52 = 84 bytes, with the CRC
  // at offset 80. There must be one hash per segment RedoSegmentEnd yields, or ReadRedoRecord
  // refuses the record.
  std::vector<std::uint8_t> bytes(Record.OldHashes.size() * 8 + kRedoFixedSize);
  std::uint8_t* out = bytes.data();
  for (const std::uint64_t hash : Record.OldHashes) WriteBigEndian64(out, hash), out += 8;
  std::memcpy(out, kRedoMagic, sizeof kRedoMagic);
  out += 8;
  for (const std::uint64_t field : {Record.Device, Record.Inode, Record.BirthTime,
                                    static_cast<std::uint64_t>(Record.OldSize),
                                    static_cast<std::uint64_t>(Record.NewSize)})
    WriteBigEndian64(out, field), out += 8;
  TCrc32 crc;
  // Covers the hashes and the fixed part, not the new file's bytes in front of them.
  crc.Add(bytes.data(), static_cast<std::int64_t>(bytes.size()) - 4);
  WriteBigEndian32(out, crc.Value());
  WriteAll(Redo, Record.NewSize, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

bool ReadRedoRecord(TStream& Redo, TRedoRecord& Record) {
  const std::int64_t size = Redo.Size();
  std::uint8_t fixed[kRedoFixedSize];
  if (size < kRedoFixedSize || !ReadExactly(Redo, size - kRedoFixedSize, fixed, kRedoFixedSize) ||
      std::memcmp(fixed, kRedoMagic, sizeof kRedoMagic) != 0)
    return false;
  TRedoRecord record;
  std::uint64_t fields[5];
  for (std::size_t i = 0; i < 5; ++i) fields[i] = ReadBigEndian64(fixed + 8 + 8 * i);
  if (fields[3] > kLargest || fields[4] > kLargest) return false;
  record.Device = fields[0];
  record.Inode = fields[1];
  record.BirthTime = fields[2];
  record.OldSize = static_cast<std::int64_t>(fields[3]);
  record.NewSize = static_cast<std::int64_t>(fields[4]);
  // Every segment of the old file has its 8 bytes, so the record can be no larger than the redo file.
  if (record.NewSize > size || record.OldSize / 4096 > (size - record.NewSize) / 8) return false;
  // This walks the old size block by block, and the bound above keeps a damaged size from making
  // the walk or the hash buffer huge.
  const std::size_t segments = RedoSegments(record);
  const std::int64_t hashesAt = record.NewSize;
  if (size != hashesAt + static_cast<std::int64_t>(segments) * 8 + kRedoFixedSize) return false;
  std::vector<std::uint8_t> hashes(segments * 8);
  if (!ReadExactly(Redo, hashesAt, hashes.data(), static_cast<std::int64_t>(hashes.size()))) return false;
  TCrc32 crc;
  // Hashes before the fixed part, in file order, as AppendRedoRecord summed them in one piece.
  crc.Add(hashes.data(), static_cast<std::int64_t>(hashes.size()));
  crc.Add(fixed, kRedoFixedSize - 4);
  if (ReadBigEndian32(fixed + kRedoFixedSize - 4) != crc.Value()) return false;
  record.OldHashes.resize(segments);
  for (std::size_t i = 0; i < segments; ++i) record.OldHashes[i] = ReadBigEndian64(hashes.data() + 8 * i);
  Record = std::move(record);
  return true;
}

}  // namespace mp4tag
