// The journaled write: a save that changes a file where it stands first writes an undo journal beside it
// holding the file's identity and sizes and the old and the new bytes of the region it rewrites
// (journalformat.h), so that an interrupted save can always be judged by the file's bytes and rolled back.
#pragma once

#include <cstdint>
#include <optional>

#include "saveplan.h"
#include "saveroute.h"
#include "mp4tag/stream.h"

namespace mp4tag {

// Rewrites `File` from `At` on into `Plan`'s new file under an undo journal: the old bytes of [At, RegionEnd)
// and the new bytes from `At` to RegionEnd + NewSize - OldSize go into the journal, which is flushed and named
// in one of the file's undo slots; `InsertLength` bytes (whole blocks, or none) are inserted at `At`; the new
// bytes are copied from the journal into the file; the file gets the new size, is flushed, and the journal
// goes. Whatever the new bytes take of the old file must lie in [At, RegionEnd); behind it the file stays as
// it is (moved by the insert). Returns the fact that refused it, with nothing changed: Journals when the
// journal cannot be made or named (every undo slot taken), BlockInserts when the file system cannot insert
// blocks; none when the file holds the new bytes. Raises EStreamError when the save fails after
// the file was touched: the file is then rolled back, or, if that fails too, rolled back when it is next
// opened. Raises ECleanUpError when only the flush after the journal's removal failed: the file holds the new bytes.
std::optional<TSaveFact> RewriteUnderJournal(const TSavePlan& Plan, TFileStream& File, std::int64_t At,
                                             std::int64_t RegionEnd, std::int64_t InsertLength);

}  // namespace mp4tag
