// The undo journal of a save that inserts blocks into a file: the file's
// identity, where the blocks go, and the old bytes of the region the save
// rewrites, so that an interrupted save can always be rolled back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "mp4tag/stream.h"

namespace mp4tag {

struct TUndoRecord {
  // Which file: an inode number freed by a deleted file may be given to a new one, the birth time tells
  // them apart where the file system keeps it (0 elsewhere).
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t BirthTime = 0;  // nanoseconds
  std::int64_t SizeBefore = 0;
  std::int64_t InsertAt = 0;      // where the blocks go in: a block boundary
  std::int64_t InsertLength = 0;  // whole blocks
  std::int64_t RegionLength = 0;  // the old bytes from InsertAt on that the save rewrites
};

// The identity fields of the record for `file`, the rest left 0.
TUndoRecord IdentityOf(const TFileStream& file);

// Where the journal of the file at `path` lives: beside the file, symbolic links resolved.
std::string UndoJournalName(const std::string& path);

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
  std::int64_t RegionOffset() const;

  // `published`: the journal already has its name beside the file.
  TUndoJournal(TFileStream& file, std::unique_ptr<TFileStream> stream, const TUndoRecord& record, std::string name,
               bool published);

 private:
  TFileStream& file_;
  std::unique_ptr<TFileStream> stream_;
  TUndoRecord record_;
  std::string name_;
  bool published_;
};

// Whether a journal (of this file or not) stands beside `File`.
bool UndoJournalWaiting(const TFileStream& File);

// Rolls back the interrupted save whose journal stands beside `File` (open for writing). Returns kResultOk
// when there is none, kResultRolledBack, or kResultForeignJournal when it does not belong to the file (another
// inode, a size the save cannot have left, damaged): it is then left alone and nothing is touched. Raises
// EStreamError when the roll-back fails; the journal then stays for the next attempt.
std::int32_t RollBackInterruptedSave(TFileStream& File);

// Opens `FileName` for reading and writing, then finishes a copy-back or rolls back a save that was
// interrupted. Returns kResultOk with `File` open, kResultCannotOpen, or what RollBackInterruptedSave returned.
std::int32_t OpenForSaving(const std::filesystem::path& FileName, std::unique_ptr<TFileStream>& File);

}  // namespace mp4tag
