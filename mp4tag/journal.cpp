// The undo journal: written and flushed before a save changes a file where it stands, read back to roll an
// interrupted save back, and removed once the new file is on disk.
#include "mp4tag/journal.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "mp4tag/bigendian.h"
#include "mp4tag/faults.h"
#include "mp4tag/io/file.h"
#include "mp4tag/planwriter.h"
#include "mp4tag/savefiles.h"
#include "mp4tag/tag.h"

namespace mp4tag {

namespace {

struct TUndoRecord {
  // Which file: an inode number freed by a deleted file may be given to a new one, the birth time tells
  // them apart where the file system keeps it (0 elsewhere).
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t BirthTime = 0;  // nanoseconds
  std::int64_t SizeBefore = 0;
  std::int64_t InsertAt = 0;      // where the rewritten region starts (and blocks go in: a block boundary)
  std::int64_t InsertLength = 0;  // whole blocks; 0 when the region is rewritten where it stands
  std::int64_t RegionLength = 0;  // the old bytes from InsertAt on that the save rewrites
};

// The journal: the magic, seven big-endian 64-bit numbers (device, inode, birth time, size before, insert
// point, insert length, region length), the old bytes of the region, and a CRC-32 of everything before it.
constexpr char kMagic[8] = {'M', 'P', '4', 'T', 'U', 'N', 'D', '1'};
constexpr std::size_t kFields = 7;
constexpr std::int64_t kHeaderSize = sizeof kMagic + kFields * 8;
constexpr std::int64_t kChecksumSize = 4;
constexpr std::int64_t kChunk = 1 << 20;  // bytes read at a time

constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    table[i] = crc;
  }
  return table;
}();

// CRC-32 (the polynomial of zip and PNG): finds a journal damaged on disk.
class TCrc32 {
 public:
  void Add(const std::uint8_t* bytes, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) crc_ = kCrcTable[(crc_ ^ bytes[i]) & 0xFF] ^ (crc_ >> 8);
  }
  std::uint32_t Value() const { return ~crc_; }

 private:
  std::uint32_t crc_ = 0xFFFFFFFF;
};

std::array<std::uint8_t, kHeaderSize> HeaderBytes(const TUndoRecord& record) {
  std::array<std::uint8_t, kHeaderSize> header{};
  std::memcpy(header.data(), kMagic, sizeof kMagic);
  const std::uint64_t fields[kFields] = {record.Device,
                                         record.Inode,
                                         record.BirthTime,
                                         static_cast<std::uint64_t>(record.SizeBefore),
                                         static_cast<std::uint64_t>(record.InsertAt),
                                         static_cast<std::uint64_t>(record.InsertLength),
                                         static_cast<std::uint64_t>(record.RegionLength)};
  for (std::size_t i = 0; i < kFields; ++i) WriteBigEndian64(header.data() + sizeof kMagic + 8 * i, fields[i]);
  return header;
}

// Reads and checks a journal whole: false when it is not one this library wrote, or is damaged.
bool ReadRecord(TFileStream& journal, TUndoRecord& record) {
  const std::int64_t size = journal.Size();
  if (size < kHeaderSize + kChecksumSize) return false;
  std::array<std::uint8_t, kHeaderSize> header{};
  ReadAt(journal, 0, header.data(), kHeaderSize);
  if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0) return false;
  std::uint64_t fields[kFields];
  for (std::size_t i = 0; i < kFields; ++i) fields[i] = ReadBigEndian64(header.data() + sizeof kMagic + 8 * i);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 4);
  for (std::size_t i = 3; i < kFields; ++i)
    if (fields[i] > kMax) return false;
  record = {fields[0],
            fields[1],
            fields[2],
            static_cast<std::int64_t>(fields[3]),
            static_cast<std::int64_t>(fields[4]),
            static_cast<std::int64_t>(fields[5]),
            static_cast<std::int64_t>(fields[6])};
  if (size != kHeaderSize + record.RegionLength + kChecksumSize ||
      record.InsertAt >= record.SizeBefore || record.RegionLength > record.SizeBefore - record.InsertAt)
    return false;
  TCrc32 crc;
  crc.Add(header.data(), kHeaderSize);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(record.RegionLength, kChunk)));
  for (std::int64_t done = 0; done < record.RegionLength;) {
    const std::int64_t chunk = std::min(record.RegionLength - done, kChunk);
    ReadAt(journal, kHeaderSize + done, buffer.data(), chunk);
    crc.Add(buffer.data(), chunk);
    done += chunk;
  }
  std::uint8_t stored[kChecksumSize];
  ReadAt(journal, kHeaderSize + record.RegionLength, stored, kChecksumSize);
  return ReadBigEndian32(stored) == crc.Value();
}

// The identity fields of the record for `file`, the rest left 0.
TUndoRecord IdentityOf(const TFileStream& file) {
  const io::TFileIdentity identity = file.File().Info().Identity;
  TUndoRecord record;
  record.Device = identity.Device;
  record.Inode = identity.Inode;
  record.BirthTime = identity.BirthTime;
  return record;
}

// Whether the file is the one the journal was written for, in a state the save can have left it in. A
// region rewritten where it stands leaves any size from the old one to the new one, never less than where
// the region starts.
bool BelongsTo(const TUndoRecord& record, TFileStream& file) {
  const TUndoRecord now = IdentityOf(file);
  const std::int64_t size = file.Size();
  const bool sizeLeft = record.InsertLength == 0
                            ? size > record.InsertAt
                            : size == record.SizeBefore || size == record.SizeBefore + record.InsertLength;
  return record.Device == now.Device && record.Inode == now.Inode && record.BirthTime == now.BirthTime && sizeLeft;
}

// A journal being made, then standing beside its file until the save is done.
class TUndoJournal {
 public:
  // Writes the journal of `record` for `file` without a name yet, and flushes it. Null when the directory
  // cannot hold such a file (the save then goes another way); raises EStreamError when writing it fails.
  static std::unique_ptr<TUndoJournal> Write(TFileStream& file, const TUndoRecord& record);

  // Gives the journal its name beside the file and makes the name durable. From here on, a crash leaves
  // the journal for the next open to roll back with.
  void Publish();
  // Rolls the file back to its old bytes (the inserted blocks are taken out again if they are in), flushes
  // it and removes the journal.
  void RollBack();
  // Removes the journal once the new file is on disk, or when nothing was changed.
  void Remove();

  bool Published() const { return published_; }

  // The old bytes: the file's byte at p, from InsertAt on, stands in the journal at p + RegionOffset().
  TFileStream& Stream() { return *stream_; }
  std::int64_t RegionOffset() const { return kHeaderSize - record_.InsertAt; }

  // `published`: the journal already has its name beside the file.
  TUndoJournal(TFileStream& file, std::unique_ptr<TFileStream> stream, const TUndoRecord& record,
               std::filesystem::path name, bool published)
      : file_(file), stream_(std::move(stream)), record_(record), name_(std::move(name)), published_(published) {}

 private:
  TFileStream& file_;
  std::unique_ptr<TFileStream> stream_;
  TUndoRecord record_;
  std::filesystem::path name_;
  bool published_;
};

std::unique_ptr<TUndoJournal> TUndoJournal::Write(TFileStream& file, const TUndoRecord& record) {
  std::filesystem::path name = UndoJournalName(file.Path());
  try {
    FaultPoint("create");
  } catch (const EStreamError& error) {
    if (error.OsError != EOPNOTSUPP) throw;
    return nullptr;  // a fault hook standing for a directory that cannot hold unnamed files
  }
  std::unique_ptr<TFileStream> stream;
  try {
    auto unnamed = io::TFile::CreateUnnamed(name.parent_path());
    if (!unnamed) return nullptr;
    stream = std::make_unique<TFileStream>(std::move(unnamed));
  } catch (const EStreamError&) {
    return nullptr;
  }
  const auto header = HeaderBytes(record);
  WriteAt(*stream, 0, header.data(), kHeaderSize);
  TCrc32 crc;
  crc.Add(header.data(), kHeaderSize);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(record.RegionLength, kChunk)));
  for (std::int64_t done = 0; done < record.RegionLength;) {
    const std::int64_t chunk = std::min(record.RegionLength - done, kChunk);
    ReadAt(file, record.InsertAt + done, buffer.data(), chunk);
    crc.Add(buffer.data(), chunk);
    WriteAt(*stream, kHeaderSize + done, buffer.data(), chunk);
    done += chunk;
  }
  std::uint8_t checksum[kChecksumSize];
  WriteBigEndian32(checksum, crc.Value());
  WriteAt(*stream, kHeaderSize + record.RegionLength, checksum, kChecksumSize);
  SyncFile(*stream);
  return std::make_unique<TUndoJournal>(file, std::move(stream), record, std::move(name), false);
}

void TUndoJournal::Publish() {
  FaultPoint("link");
  // Never over another journal: one that is there belongs to another file or came in meanwhile.
  if (!stream_->File().Link(name_))
    throw EStreamError("Cannot create the undo journal \"" + name_.string() + "\". File exists", EEXIST);
  published_ = true;
  SyncDirectoryOf(name_);
}

void TUndoJournal::RollBack() {
  if (!published_) return;  // the file is only changed once the journal has its name
  const TUndoRecord& r = record_;
  if (r.InsertLength > 0 && file_.Size() == r.SizeBefore + r.InsertLength) {
    FaultPoint("collapse");
    file_.File().CollapseRange(r.InsertAt, r.InsertLength);
  }
  CopyBytes(*stream_, kHeaderSize, file_, r.InsertAt, r.RegionLength);
  FaultPoint("truncate");
  file_.SetSize(r.SizeBefore);
  SyncFile(file_);
  Remove();
}

void TUndoJournal::Remove() {
  FaultPoint("unlink");
  io::Remove(name_);
  published_ = false;
  SyncDirectoryOf(name_);
}

bool Refuses(int error) { return error == EOPNOTSUPP || error == EINVAL; }

}  // namespace

// A fault hook that fails this step with EOPNOTSUPP stands for a file system without block inserts.
bool InsertBlocks(TFileStream& file, std::int64_t at, std::int64_t length) {
  try {
    FaultPoint("insert");
  } catch (const EStreamError& failed) {
    if (!Refuses(failed.OsError)) throw;
    return false;
  }
  return file.File().InsertRange(at, length);
}

std::filesystem::path UndoJournalName(const std::filesystem::path& path) {
  std::filesystem::path real = path;
  try {
    real = io::Resolved(path);
  } catch (const EStreamError&) {
  }
  return real.parent_path() / ("." + real.filename().string() + ".mp4tag-undo");
}

bool RewriteUnderJournal(const TSavePlan& Plan, TFileStream& File, std::int64_t At, std::int64_t RegionEnd,
                         std::int64_t InsertLength) {
  TUndoRecord record = IdentityOf(File);
  record.SizeBefore = Plan.OldSize;
  record.InsertAt = At;
  record.InsertLength = InsertLength;
  record.RegionLength = RegionEnd - At;
  const auto journal = TUndoJournal::Write(File, record);
  if (!journal) return false;
  bool written = false;
  try {
    journal->Publish();
    if (InsertLength > 0 && !InsertBlocks(File, At, InsertLength)) {
      journal->Remove();  // nothing was changed: the save goes another way
      return false;
    }
    WriteRegion(Plan, At, RegionEnd + Plan.NewSize - Plan.OldSize, journal->Stream(), journal->RegionOffset(), File);
    FaultPoint("truncate");
    File.SetSize(Plan.NewSize);
    SyncFile(File);
    written = true;
    journal->Remove();
  } catch (...) {
    if (written && !journal->Published()) throw;  // the new file is whole; only its directory's flush failed
    bool rolledBack = true;
    try {
      journal->RollBack();
    } catch (const EStreamError&) {
      rolledBack = false;
    }
    try {
      throw;
    } catch (const EStreamError& error) {
      throw EStreamError(std::string(error.what()) +
                             (rolledBack ? "; the file was left as it was"
                                         : "; the file will be put back as it was when it is next opened"),
                         error.OsError);
    }
  }
  return true;
}

bool UndoJournalWaiting(const TFileStream& File) { return io::Exists(UndoJournalName(File.Path())); }

std::int32_t RollBackInterruptedSave(TFileStream& File) {
  std::filesystem::path name = UndoJournalName(File.Path());
  const auto info = io::InfoOf(name);
  if (!info) return kResultOk;
  if (!info->Regular) return kResultForeignJournal;
  std::unique_ptr<TFileStream> stream;
  TUndoRecord record;
  try {
    stream = std::make_unique<TFileStream>(name, TFileMode::OpenRead);
    if (!ReadRecord(*stream, record)) return kResultForeignJournal;
  } catch (const EStreamError&) {
    return kResultForeignJournal;
  }
  if (!BelongsTo(record, File)) return kResultForeignJournal;
  TUndoJournal(File, std::move(stream), record, std::move(name), true).RollBack();
  return kResultRolledBack;
}

std::int32_t OpenForSaving(const std::filesystem::path& FileName, std::unique_ptr<TFileStream>& File) {
  try {
    File = std::make_unique<TFileStream>(FileName, TFileMode::OpenReadWrite);
  } catch (const EStreamError&) {
    return kResultCannotOpen;
  }
  FinishInterruptedSave(*File);
  return RollBackInterruptedSave(*File);
}

std::int32_t RecoverFile(const std::filesystem::path& FileName) {
  std::unique_ptr<TFileStream> file;
  return OpenForSaving(FileName, file);
}

std::filesystem::path UndoJournalPath(const std::filesystem::path& FileName) {
  return UndoJournalName(FileName);
}

}  // namespace mp4tag
