#include "journal.h"

#include <cerrno>
#include <memory>

#include "fileops.h"
#include "filestream.h"
#include "io/file.h"
#include "journalformat.h"
#include "leftovers.h"
#include "planwriter.h"
#include "recovery.h"
#include "savefiles.h"

namespace mp4tag {

namespace {

// The journal, from being written without a name until it is removed.
class TUndoJournal {
 public:
  TUndoJournal(TFileStream& file, std::unique_ptr<TFileStream> stream, const TUndoRecord& record)
      : file_(file), stream_(std::move(stream)), record_(record) {}
  // A journal that never got its name leaves no pending file behind.
  ~TUndoJournal() {
    if (!name_.empty()) return;
    try {
      DropScratch(*stream_);
    } catch (const EStreamError&) {
    }
  }

  // Fills the journal: its header, the old bytes of the region, the new ones as the plan makes them (read
  // from the untouched file), and its checksum; then flushes it.
  void Write(const TSavePlan& plan) {
    const auto header = JournalHeader(record_);
    WriteAt(*stream_, 0, header.data(), kJournalHeaderSize);
    CopyBytes(file_, record_.At, *stream_, kJournalOldBytesAt, record_.OldLength);
    WriteRegion(plan, record_.At, record_.At + record_.NewLength(), file_, 0, *stream_,
                JournalNewBytesAt(record_) - record_.At);
    SealJournal(*stream_, record_);
    SyncFile(*stream_);
  }

  // Names the journal in a free undo slot and makes the name durable: from here on a crash leaves it for the
  // next open to judge. The file is marked first, so that loads look for it. False when every slot is taken or
  // a load would not see the mark.
  bool Publish(const std::filesystem::path& real) {
    if (!fileops::MarkUnsettled(FileOf(file_))) return false;
    // As readable as the file whose bytes it holds, so that a reader of the file can read it as rolled back.
    const io::TFileInfo file = FileOf(file_).Info();
    fileops::SetGroup(FileOf(*stream_), file.Group);  // the mark of a member of the file's group (leftovers.cpp)
    fileops::SetPermissions(FileOf(*stream_), 0600 | (file.Permissions & 0044));
    real_ = real;
    name_ = NameInSlot(*stream_, real, TLeftoverKind::UndoJournal);
    if (name_.empty()) return false;
    SyncDirectoryOf(name_);
    return true;
  }

  // Grows the file to its new size, copies the new bytes in, cuts it to its new size and flushes it.
  void Apply() {
    if (record_.NewSize > file_.Size()) file_.SetSize(record_.NewSize);
    CopyBytes(*stream_, JournalNewBytesAt(record_), file_, record_.At, record_.NewLength());
    file_.SetSize(record_.NewSize);
    SyncFile(file_);
  }

  // Rolls the file back to its old bytes, flushes it and removes the journal.
  void RollBack() {
    if (!Published()) return;  // the file is only changed once the journal has its name
    PutOldBytesBack(file_, *stream_, record_);
    Remove();
  }

  void Remove() {
    fileops::Remove(name_);
    removed_ = true;
    SyncDirectoryOf(name_);
    TakeMarkOffOnceSettled(FileOf(file_), real_);
  }
  // Named, and the name not yet removed.
  bool Published() const { return !name_.empty() && !removed_; }

 private:
  TFileStream& file_;
  std::unique_ptr<TFileStream> stream_;
  TUndoRecord record_;
  std::filesystem::path real_;
  std::filesystem::path name_;
  bool removed_ = false;
};

}  // namespace

std::optional<TSaveFact> RewriteUnderJournal(const TSavePlan& Plan, TFileStream& File, std::int64_t At,
                                             std::int64_t RegionEnd, std::int64_t InsertLength) {
  const io::TFileIdentity identity = FileOf(File).Info().Identity;
  const TUndoRecord record{identity.Device, identity.Inode, identity.BirthTime, Plan.OldSize, At, InsertLength,
                           RegionEnd - At,  Plan.NewSize};
  const std::filesystem::path real = io::Resolved(File.Path());
  std::unique_ptr<TFileStream> stream;
  try {
    // Where it must have a name at once, a new file's slot of this file: a death before it becomes the
    // journal leaves a new file, which the next save or recover removes.
    stream = CreateScratch(real);
  } catch (const EStreamError& error) {
    // The folder takes no new file: no journal here. Any other failure is the save's.
    if (error.Step != TFailedStep::MakeFileInFolder) throw;
    return TSaveFact::Journals;
  }
  TUndoJournal journal(File, std::move(stream), record);
  journal.Write(Plan);
  bool written = false;
  try {
    if (!journal.Publish(real)) return TSaveFact::Journals;  // every undo slot is taken, or no mark is kept
    // False where the file system cannot insert blocks (or the file-size limit would not let the file grow).
    if (InsertLength > 0 && !fileops::InsertRange(FileOf(File), At, InsertLength)) {
      journal.Remove();  // nothing was changed
      return TSaveFact::BlockInserts;
    }
    journal.Apply();
    written = true;
    journal.Remove();
  } catch (const EStreamError& error) {
    if (written && !journal.Published())  // the new file is whole and on disk; only the folder's flush failed
      throw ECleanUpError(std::string("The items were saved, but the removal of the undo journal beside the file "
                                      "may not be on disk: ") + error.what() +
                              "; if it comes back, the next save or mp4tag recover of the file removes it",
                          error.OsError);
    bool rolledBack = true;
    try {
      journal.RollBack();
    } catch (const EStreamError&) {
      rolledBack = false;
    }
    throw error.WithState(rolledBack ? TFileState::RolledBack : TFileState::RollsBackOnNextOpen);
  }
  return std::nullopt;
}

}  // namespace mp4tag
