// The undo journal of a save that changes a file where it stands: the file's
// identity, where blocks go in (if any), and the old bytes of the region the
// save rewrites, so that an interrupted save can always be rolled back; once
// the new bytes are on disk, a mark of what the file then looks like, so that
// a journal left behind a finished save never undoes a later change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "mp4tag/saveplan.h"
#include "mp4tag/stream.h"

namespace mp4tag {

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

// The file as it will be once the interrupted save of ours that waits beside it is rolled back, read
// without writing a byte (the old bytes of the region come from its journal); null when none waits.
std::unique_ptr<TStream> RolledBackView(TFileStream& File);

// A file without a name in `Directory` holding what `File` will be once the interrupted save of ours that
// waits beside it is settled; null when none waits. `File` is only read.
std::unique_ptr<TFileStream> SettledCopy(TFileStream& File, const std::filesystem::path& Directory);

// Opens `FileName` for reading and writing, then settles what earlier saves of ours left beside it: an
// interrupted save is rolled back (and a copy-back finished), the journal of a finished one and the new file
// of a stopped one are removed. What is not ours, or no longer fits the file, is left alone and never
// blocks. Returns kResultOk with `File` open, or kResultCannotOpen. Raises EStreamError when a roll-back
// fails; its journal then stays for the next attempt.
std::int32_t OpenForSaving(const std::filesystem::path& FileName, std::unique_ptr<TFileStream>& File);

}  // namespace mp4tag
