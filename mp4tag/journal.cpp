// The undo journal: written and flushed before a save inserts blocks into a file, read back to roll an
// interrupted save back, and removed once the new file is on disk.
#include "mp4tag/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "mp4tag/bigendian.h"
#include "mp4tag/faults.h"
#include "mp4tag/planwriter.h"
#include "mp4tag/savefiles.h"
#include "mp4tag/tag.h"

namespace mp4tag {

namespace {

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
  if (size != kHeaderSize + record.RegionLength + kChecksumSize || record.InsertLength <= 0 ||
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

// Whether the file is the one the journal was written for, in a state the save can have left it in.
bool BelongsTo(const TUndoRecord& record, TFileStream& file) {
  const TUndoRecord now = IdentityOf(file);
  const std::int64_t size = file.Size();
  return record.Device == now.Device && record.Inode == now.Inode && record.BirthTime == now.BirthTime &&
         (size == record.SizeBefore || size == record.SizeBefore + record.InsertLength);
}

}  // namespace

TUndoRecord IdentityOf(const TFileStream& file) {
  struct statx info {};
  if (::statx(file.Handle(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0)
    throw EStreamError("Cannot read the attributes of file \"" + file.Path() + "\". " + std::strerror(errno), errno);
  TUndoRecord record;
  record.Device = ::makedev(info.stx_dev_major, info.stx_dev_minor);
  record.Inode = info.stx_ino;
  if ((info.stx_mask & STATX_BTIME) != 0)
    record.BirthTime = static_cast<std::uint64_t>(info.stx_btime.tv_sec) * 1000000000u + info.stx_btime.tv_nsec;
  return record;
}

std::string UndoJournalName(const std::string& path) {
  char resolved[PATH_MAX];
  const std::string real = ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
  return DirectoryOf(real) + "/." + BaseNameOf(real) + ".mp4tag-undo";
}

TUndoJournal::TUndoJournal(TFileStream& file, std::unique_ptr<TFileStream> stream, const TUndoRecord& record,
                           std::string name, bool published)
    : file_(file), stream_(std::move(stream)), record_(record), name_(std::move(name)), published_(published) {}

std::int64_t TUndoJournal::RegionOffset() const { return kHeaderSize - record_.InsertAt; }

std::unique_ptr<TUndoJournal> TUndoJournal::Write(TFileStream& file, const TUndoRecord& record) {
  std::string name = UndoJournalName(file.Path());
  std::unique_ptr<TFileStream> stream;
  try {
    stream = std::make_unique<TFileStream>(DirectoryOf(name), TFileMode::CreateUnnamed);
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
  FaultPoint("sync");
  stream->Sync();
  return std::make_unique<TUndoJournal>(file, std::move(stream), record, std::move(name), false);
}

void TUndoJournal::Publish() {
  FaultPoint("link");
  // Never over another journal: one that is there belongs to another file or came in meanwhile.
  if (!stream_->Publish(name_, 0600))
    throw EStreamError("Cannot create the undo journal \"" + name_ + "\". " + std::strerror(errno), errno);
  published_ = true;
  SyncDirectory(DirectoryOf(name_));
}

void TUndoJournal::RollBack() {
  if (!published_) return;  // the file is only changed once the journal has its name
  const TUndoRecord& r = record_;
  if (file_.Size() == r.SizeBefore + r.InsertLength) {
    FaultPoint("collapse");
    if (::fallocate(file_.Handle(), FALLOC_FL_COLLAPSE_RANGE, r.InsertAt, r.InsertLength) != 0)
      throw EStreamError("Cannot take the inserted blocks out of file \"" + file_.Path() + "\" again. " +
                             std::strerror(errno),
                         errno);
  }
  CopyBytes(*stream_, kHeaderSize, file_, r.InsertAt, r.RegionLength);
  FaultPoint("truncate");
  file_.SetSize(r.SizeBefore);
  FaultPoint("sync");
  file_.Sync();
  Remove();
}

void TUndoJournal::Remove() {
  FaultPoint("unlink");
  if (::unlink(name_.c_str()) != 0 && errno != ENOENT)
    throw EStreamError("Cannot remove the undo journal \"" + name_ + "\". " + std::strerror(errno), errno);
  published_ = false;
  SyncDirectory(DirectoryOf(name_));
}

bool UndoJournalWaiting(const TFileStream& File) {
  struct stat info {};
  return ::lstat(UndoJournalName(File.Path()).c_str(), &info) == 0;
}

std::int32_t RollBackInterruptedSave(TFileStream& File) {
  std::string name = UndoJournalName(File.Path());
  struct stat info {};
  if (::lstat(name.c_str(), &info) != 0) return kResultOk;
  if (!S_ISREG(info.st_mode)) return kResultForeignJournal;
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
    File = std::make_unique<TFileStream>(FileName.native(), TFileMode::OpenReadWrite);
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
  return UndoJournalName(FileName.native());
}

}  // namespace mp4tag
