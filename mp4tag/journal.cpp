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
#include <optional>
#include <vector>

#include "mp4tag/bigendian.h"
#include "mp4tag/faults.h"
#include "mp4tag/encoding.h"
#include "mp4tag/io/file.h"
#include "mp4tag/leftovers.h"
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
  std::int64_t NewSize = 0;

  // The bytes the save writes from InsertAt on: everything behind them only moves.
  std::int64_t NewRegionLength() const { return RegionLength + NewSize - SizeBefore; }
};

// The journal: the magic, eight big-endian 64-bit numbers (device, inode, birth time, size before, insert
// point, insert length, region length, new size), the old bytes of the region, and a CRC-32 of everything
// before it. Once the file holds its new bytes on disk, a mark follows: what the file looks like then.
constexpr char kMagic[8] = {'M', 'P', '4', 'T', 'U', 'N', 'D', '2'};
constexpr std::size_t kFields = 8;
constexpr std::int64_t kHeaderSize = sizeof kMagic + kFields * 8;
constexpr std::int64_t kChecksumSize = 4;
// The mark of a finished save: its magic, a CRC-32 of the file's new bytes from InsertAt on, and a CRC-32 of
// these twelve bytes.
constexpr char kDoneMagic[8] = {'M', 'P', '4', 'T', 'D', 'O', 'N', 'E'};
constexpr std::int64_t kDoneMarkSize = sizeof kDoneMagic + 2 * kChecksumSize;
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
                                         static_cast<std::uint64_t>(record.RegionLength),
                                         static_cast<std::uint64_t>(record.NewSize)};
  for (std::size_t i = 0; i < kFields; ++i) WriteBigEndian64(header.data() + sizeof kMagic + 8 * i, fields[i]);
  return header;
}

// Reads and checks a journal whole: false when it is not one this library wrote, or is damaged. `finished`
// gets the CRC-32 of the new bytes when the journal carries the mark of a finished save.
bool ReadRecord(TFileStream& journal, TUndoRecord& record, std::optional<std::uint32_t>& finished) {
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
            static_cast<std::int64_t>(fields[6]),
            static_cast<std::int64_t>(fields[7])};
  const std::int64_t body = kHeaderSize + record.RegionLength + kChecksumSize;
  if ((size != body && size != body + kDoneMarkSize) || record.InsertAt >= record.SizeBefore ||
      record.RegionLength > record.SizeBefore - record.InsertAt || record.NewRegionLength() < 0)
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
  if (ReadBigEndian32(stored) != crc.Value()) return false;
  finished.reset();
  if (size == body) return true;
  std::uint8_t mark[kDoneMarkSize];
  ReadAt(journal, body, mark, kDoneMarkSize);
  TCrc32 markCrc;
  markCrc.Add(mark, kDoneMarkSize - kChecksumSize);
  if (std::memcmp(mark, kDoneMagic, sizeof kDoneMagic) != 0 ||
      ReadBigEndian32(mark + kDoneMarkSize - kChecksumSize) != markCrc.Value())
    return false;
  finished = ReadBigEndian32(mark + sizeof kDoneMagic);
  return true;
}

// The CRC-32 of `length` bytes of `file` from `at` on.
std::uint32_t CrcOf(TFileStream& file, std::int64_t at, std::int64_t length) {
  TCrc32 crc;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(length, kChunk)));
  for (std::int64_t done = 0; done < length;) {
    const std::int64_t chunk = std::min(length - done, kChunk);
    ReadAt(file, at + done, buffer.data(), chunk);
    crc.Add(buffer.data(), chunk);
    done += chunk;
  }
  return crc.Value();
}

std::filesystem::path ResolvedOrAsGiven(const std::filesystem::path& path) {
  try {
    return io::Resolved(path);
  } catch (const EStreamError&) {
    return path;
  }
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

// What a journal of ours says of the file beside it.
enum class TFit {
  Interrupted,  // the save stopped part way: rolling back gives the file as it was before it
  Finished,     // the save ended and the file still holds what it wrote: the journal is of no more use
  Stale,        // another file, or the file changed since: never applied
};

// A save in progress leaves the file at its old size, or grown by the inserted blocks; a region rewritten
// where it stands leaves any size from where the region starts on. A finished one leaves the new bytes, as
// its mark recorded them.
TFit FitOf(const TUndoRecord& record, const std::optional<std::uint32_t>& finished, TFileStream& file) {
  const TUndoRecord now = IdentityOf(file);
  if (record.Device != now.Device || record.Inode != now.Inode || record.BirthTime != now.BirthTime)
    return TFit::Stale;
  const std::int64_t size = file.Size();
  if (finished)
    return size == record.NewSize && CrcOf(file, record.InsertAt, record.NewRegionLength()) == *finished
               ? TFit::Finished
               : TFit::Stale;
  const bool sizeLeft = record.InsertLength == 0
                            ? size > record.InsertAt
                            : size == record.SizeBefore || size == record.SizeBefore + record.InsertLength;
  return sizeLeft ? TFit::Interrupted : TFit::Stale;
}

// Removes a journal's pending name unless told to keep it.
class TDropUnpublished {
 public:
  explicit TDropUnpublished(TFileStream& stream) : stream_(stream) {}
  ~TDropUnpublished() {
    if (!kept_) try {
        DropScratch(stream_);
      } catch (const EStreamError&) {
      }
  }
  void Keep() { kept_ = true; }

 private:
  TFileStream& stream_;
  bool kept_ = false;
};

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
  // Records in the journal, on disk, what the file looks like once its new bytes are on disk, so that a
  // journal a crash leaves from here on is known to be of no more use, and never undoes a later change.
  void MarkFinished();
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
  // A journal that never got its name leaves no pending file behind.
  ~TUndoJournal() {
    if (published_ || removed_) return;
    try {
      DropScratch(*stream_);
    } catch (const EStreamError&) {
    }
  }

 private:
  TFileStream& file_;
  std::unique_ptr<TFileStream> stream_;
  TUndoRecord record_;
  std::filesystem::path name_;
  bool published_;
  bool removed_ = false;
};

std::unique_ptr<TUndoJournal> TUndoJournal::Write(TFileStream& file, const TUndoRecord& record) {
  const std::filesystem::path real = ResolvedOrAsGiven(file.Path());
  std::filesystem::path name = LeftoverName(real, TLeftoverKind::UndoJournal);
  try {
    FaultPoint("create");
  } catch (const EStreamError& error) {
    if (error.OsError != EOPNOTSUPP) throw;
    return nullptr;  // a fault hook standing for a directory that cannot hold unnamed files
  }
  std::unique_ptr<TFileStream> stream;
  try {
    // Named after the file, not the journal, where it must have a name at once: a death before it
    // becomes the journal leaves a new file of this file's, which the next save or recover removes.
    stream = CreateScratch(real);
  } catch (const EStreamError&) {
    return nullptr;
  }
  TDropUnpublished drop(*stream);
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
  drop.Keep();
  return std::make_unique<TUndoJournal>(file, std::move(stream), record, std::move(name), false);
}

void TUndoJournal::Publish() {
  // As readable as the file whose bytes it holds, so that a reader of the file can read it as rolled back.
  stream_->File().SetPermissions(0600 | (file_.File().Info().Permissions & 0044));
  FaultPoint("link");
  // Never over another file: a name taken (by chance, its part is random) is drawn again.
  for (int attempt = 1; !NameScratch(*stream_, name_); ++attempt) {
    if (attempt == 8)
      throw EStreamError("Cannot create the undo journal \"" + name_.string() + "\". File exists", EEXIST);
    name_ = LeftoverName(name_.parent_path() / ResolvedOrAsGiven(file_.Path()).filename(), TLeftoverKind::UndoJournal);
  }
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

void TUndoJournal::MarkFinished() {
  std::uint8_t mark[kDoneMarkSize];
  std::memcpy(mark, kDoneMagic, sizeof kDoneMagic);
  WriteBigEndian32(mark + sizeof kDoneMagic, CrcOf(file_, record_.InsertAt, record_.NewRegionLength()));
  TCrc32 crc;
  crc.Add(mark, kDoneMarkSize - kChecksumSize);
  WriteBigEndian32(mark + kDoneMarkSize - kChecksumSize, crc.Value());
  WriteAt(*stream_, stream_->Size(), mark, kDoneMarkSize);
  SyncFile(*stream_);
}

void TUndoJournal::Remove() {
  FaultPoint("unlink");
  io::Remove(name_);
  published_ = false;
  removed_ = true;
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

bool RewriteUnderJournal(const TSavePlan& Plan, TFileStream& File, std::int64_t At, std::int64_t RegionEnd,
                         std::int64_t InsertLength) {
  TUndoRecord record = IdentityOf(File);
  record.SizeBefore = Plan.OldSize;
  record.InsertAt = At;
  record.InsertLength = InsertLength;
  record.RegionLength = RegionEnd - At;
  record.NewSize = Plan.NewSize;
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
    journal->MarkFinished();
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

namespace {

// An undo journal of ours beside a file, read and judged against the file as it is.
struct TWaitingJournal {
  TLeftover Leftover;
  std::unique_ptr<TFileStream> Stream;
  TUndoRecord Record;
  TFit Fit = TFit::Stale;
};

// What stands beside a file: our journals and new files, and what is left alone, with the reason.
struct TSurvey {
  std::vector<TWaitingJournal> Journals;
  std::vector<TLeftover> NewFiles;
  std::vector<std::pair<TLeftover, std::u16string>> LeftAlone;

  TWaitingJournal* Interrupted() {
    for (TWaitingJournal& journal : Journals)
      if (journal.Fit == TFit::Interrupted) return &journal;
    return nullptr;
  }
};

TSurvey Survey(TFileStream& file, TLeftoverUse use) {
  TSurvey survey;
  const std::filesystem::path real = ResolvedOrAsGiven(file.Path());
  for (TLeftover& leftover : FindLeftovers(real, file.File().Info(), use)) {
    if (!leftover.Ours()) {
      survey.LeftAlone.emplace_back(leftover, u"not applied: " + FromUtf8(leftover.NotOurs));
      continue;
    }
    switch (leftover.Kind) {
      case TLeftoverKind::NewFile: survey.NewFiles.push_back(std::move(leftover)); break;
      case TLeftoverKind::UndoJournal: {
        auto opened = OpenLeftover(leftover);
        TWaitingJournal journal{std::move(leftover), opened ? std::make_unique<TFileStream>(std::move(opened)) : nullptr,
                                {}, TFit::Stale};
        std::optional<std::uint32_t> finished;
        bool read = false;
        try {
          read = journal.Stream && ReadRecord(*journal.Stream, journal.Record, finished);
        } catch (const EStreamError&) {
        }
        if (!read) {
          survey.LeftAlone.emplace_back(std::move(journal.Leftover),
                                        u"not applied: it is not an undo journal of this library, or it is damaged");
          break;
        }
        journal.Fit = FitOf(journal.Record, finished, file);
        if (journal.Fit == TFit::Stale)
          survey.LeftAlone.emplace_back(std::move(journal.Leftover),
                                        u"not applied: an undo journal made for another file of this name, or "
                                        u"the file has changed since the save that left it");
        else
          survey.Journals.push_back(std::move(journal));
        break;
      }
      case TLeftoverKind::Redo:
        survey.LeftAlone.emplace_back(leftover, u"not applied: a copy waiting for another file of this name");
        break;
      case TLeftoverKind::SetAside: survey.LeftAlone.emplace_back(leftover, u"set aside earlier; left as it is"); break;
      case TLeftoverKind::Unknown: survey.LeftAlone.emplace_back(leftover, u"not a file this library makes"); break;
    }
  }
  return survey;
}

// The file as it is once the interrupted save is rolled back, read without writing: the old bytes of the
// region come from the journal, the rest from the file (behind the inserted blocks, if they are in).
class TRolledBackView : public TStream {
 public:
  TRolledBackView(TFileStream& file, TWaitingJournal journal)
      : file_(file), journal_(std::move(journal)),
        shift_(journal_.Record.InsertLength > 0 &&
                       file.Size() == journal_.Record.SizeBefore + journal_.Record.InsertLength
                   ? journal_.Record.InsertLength
                   : 0) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    const TUndoRecord& r = journal_.Record;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count && position_ < r.SizeBefore) {
      const std::int64_t regionEnd = r.InsertAt + r.RegionLength;
      std::int64_t from = position_, until = r.SizeBefore;
      TFileStream* source = &file_;
      if (position_ < r.InsertAt) {
        until = r.InsertAt;
      } else if (position_ < regionEnd) {
        source = journal_.Stream.get();
        from = kHeaderSize + (position_ - r.InsertAt);
        until = regionEnd;
      } else {
        from = position_ + shift_;
      }
      const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(until - position_, count - done));
      source->SetPosition(from);
      const std::size_t got = source->Read(bytes + done, chunk);
      done += got;
      position_ += static_cast<std::int64_t>(got);
      if (got < chunk) break;
    }
    return done;
  }
  std::size_t Write(const void*, std::size_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    const std::int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? position_ : Size();
    if (base + offset < 0) throw EStreamError("Cannot move before the start of file \"" + file_.Path().string() + "\"");
    return position_ = base + offset;
  }
  std::int64_t Size() override { return journal_.Record.SizeBefore; }
  void SetSize(std::int64_t) override {
    throw EStreamError("The file \"" + file_.Path().string() + "\" is read as it will be once rolled back");
  }

 private:
  TFileStream& file_;
  TWaitingJournal journal_;
  std::int64_t shift_;
  std::int64_t position_ = 0;
};

// Rolls back an interrupted save of ours, removes what a finished one and a killed rewrite left, and leaves
// everything else alone. Returns kResultRolledBack when a save was rolled back, else kResultOk.
std::int32_t Settle(TFileStream& file, TSurvey& survey) {
  for (const TLeftover& newFile : survey.NewFiles) io::Remove(newFile.Path);
  std::int32_t result = kResultOk;
  for (TWaitingJournal& journal : survey.Journals) {
    TUndoJournal undo(file, std::move(journal.Stream), journal.Record, journal.Leftover.Path, true);
    if (journal.Fit == TFit::Interrupted) {
      undo.RollBack();
      result = kResultRolledBack;
    } else {
      undo.Remove();
    }
  }
  if (!survey.NewFiles.empty()) SyncDirectoryOf(file.Path());
  return result;
}

}  // namespace

std::unique_ptr<TStream> RolledBackView(TFileStream& File) {
  TSurvey survey = Survey(File, TLeftoverUse::Load);
  TWaitingJournal* interrupted = survey.Interrupted();
  if (interrupted == nullptr) return nullptr;
  return std::make_unique<TRolledBackView>(File, std::move(*interrupted));
}

std::unique_ptr<TFileStream> SettledCopy(TFileStream& File, const std::filesystem::path& Directory) {
  std::unique_ptr<TStream> settled = FinishedCopyBackView(File);
  if (!settled) settled = RolledBackView(File);
  if (!settled) return nullptr;
  auto unnamed = io::TFile::CreateUnnamed(Directory);
  if (!unnamed)
    throw EStreamError("Cannot copy \"" + File.Path().string() + "\" while an interrupted save of it waits; run "
                       "mp4tag recover on it first. This folder cannot hold unnamed files", EOPNOTSUPP);
  auto copy = std::make_unique<TFileStream>(std::move(unnamed));
  settled->SetPosition(0);
  copy->CopyFrom(*settled, settled->Size());
  return copy;
}

std::int32_t OpenForSaving(const std::filesystem::path& FileName, std::unique_ptr<TFileStream>& File) {
  try {
    File = std::make_unique<TFileStream>(FileName, TFileMode::OpenReadWrite);
  } catch (const EStreamError&) {
    return kResultCannotOpen;
  }
  FinishInterruptedSave(*File);
  TSurvey survey = Survey(*File, TLeftoverUse::Save);
  Settle(*File, survey);
  return kResultOk;
}

std::int32_t RecoverFile(const std::filesystem::path& FileName, std::vector<TLeftoverNote>* Found, bool SetAside) {
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(FileName, TFileMode::OpenReadWrite);
  } catch (const EStreamError&) {
    return kResultCannotOpen;
  }
  const std::filesystem::path finished = FinishInterruptedSave(*file);
  TSurvey survey = Survey(*file, TLeftoverUse::Save);
  const auto note = [&](const std::filesystem::path& path, const std::u16string& what) {
    if (Found != nullptr) Found->push_back({path, what});
  };
  if (!finished.empty())
    note(finished, u"the new file of an interrupted save, waiting to be copied into the file: the copy was completed");
  for (const TWaitingJournal& journal : survey.Journals)
    note(journal.Leftover.Path, journal.Fit == TFit::Interrupted
                                    ? u"the undo journal of an interrupted save: the save was rolled back"
                                    : u"the undo journal of a save that had finished: removed");
  for (const TLeftover& newFile : survey.NewFiles)
    note(newFile.Path, u"the new file of a save that was stopped before it replaced the old one: removed");
  std::int32_t result = Settle(*file, survey);
  if (!finished.empty()) result = kResultRolledBack;
  for (auto& [leftover, why] : survey.LeftAlone) {
    if (SetAside && leftover.Kind != TLeftoverKind::SetAside) {
      try {
        const std::filesystem::path aside = SetLeftoverAside(leftover, ResolvedOrAsGiven(FileName));
        note(leftover.Path, why + u"; set aside as " + FromUtf8(aside.string()));
        continue;
      } catch (const EStreamError& error) {
        note(leftover.Path, why + u"; it cannot be set aside: " + FromUtf8(error.what()));
      }
    } else {
      note(leftover.Path, why);
    }
    if (result == kResultOk && leftover.Kind != TLeftoverKind::SetAside) result = kResultForeignJournal;
  }
  return result;
}

std::filesystem::path UndoJournalPath(const std::filesystem::path& FileName) {
  const std::filesystem::path real = ResolvedOrAsGiven(FileName);
  const auto info = io::InfoOf(real);
  if (!info) return {};
  for (const TLeftover& leftover : FindLeftovers(real, *info))
    if (leftover.Kind == TLeftoverKind::UndoJournal) return leftover.Path;
  return {};
}

}  // namespace mp4tag
