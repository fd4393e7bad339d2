// The undo journal of a save that changes a file where it stands: the file's
// identity, where blocks go in (if any), and the old bytes of the region the
// save rewrites, so that an interrupted save can always be rolled back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "mp4tag/saveplan.h"
#include "mp4tag/stream.h"

namespace mp4tag {

// Where the journal of the file at `path` lives: beside the file, symbolic links resolved.
std::filesystem::path UndoJournalName(const std::filesystem::path& path);

// Rewrites `File` from `At` on into `Plan`'s new file under an undo journal: the old bytes of [At,
// RegionEnd) go into the journal, which is flushed with its directory; `InsertLength` bytes (whole blocks, or
// none) are inserted at `At`; the new bytes from `At` to RegionEnd + NewSize - OldSize are written, the old
// ones they take read back from the journal; the file gets the new size, is flushed, and the journal goes.
// Whatever the new bytes take of the old file must lie in [At, RegionEnd); behind it the file stays as it
// is (moved by the insert). False when the journal cannot be made or the file system cannot insert blocks:
// nothing was changed then. Raises EStreamError when the save fails after the file was touched: the file is
// then rolled back, or, if that fails too, rolled back when it is next opened.
bool RewriteUnderJournal(const TSavePlan& Plan, TFileStream& File, std::int64_t At, std::int64_t RegionEnd,
                         std::int64_t InsertLength);

// Inserts `Length` bytes of zeros at `At` of `File`; false when the file system cannot insert blocks (or
// the process's file-size limit would not let the file grow so). Raises EStreamError on other failures.
bool InsertBlocks(TFileStream& File, std::int64_t At, std::int64_t Length);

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
