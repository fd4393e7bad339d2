// Saving by inserting whole blocks into the file in front of the media, so
// that only what stands in front of it is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mp4tag/saveplan.h"
#include "mp4tag/stream.h"
#include "mp4tag/tag.h"

namespace mp4tag {

// A block-insert save of a plan: the same new file with the padding evening the media's move out to
// `Length`, a whole number of blocks, inserted at the block boundary `At`; the new file's bytes from `At`
// up to where the old file's `RegionEnd` lands are written.
struct TBlockInsert {
  TSavePlan Plan;
  std::int64_t At = 0;
  std::int64_t RegionEnd = 0;
  std::int64_t Length = 0;
};

// The block-insert save of the rewrite `Plan` of `Tag`'s list (or of an empty list) into the file `Old`
// holds, for blocks of `Block` bytes; null where the data behind the rewritten region does not only move
// forward. May raise EStreamError while reading `Old`.
std::optional<TBlockInsert> PlanBlockInsert(const TMP4Tag& Tag, bool EmptyList, const TSavePlan& Plan, TStream& Old,
                                            std::int64_t Block);

// The file system's block size for `File`; 0 when it cannot be told.
std::int64_t BlockSizeOf(const TFileStream& File);

// Whether a save of a file in `Directory` can insert blocks of `Block` bytes into it under an undo journal:
// tried on an unnamed file there. Raises EStreamError when the try fails for another reason.
bool InsertsBlocks(const std::string& Directory, std::int64_t Block);

// Carries out the rewrite `Plan` of `Tag`'s list (or of an empty list) into
// `File` by inserting whole blocks where the data behind the rewritten region
// only moves forward, under an undo journal. The new file differs from the
// plan's only in the padding, which evens out the move to whole blocks, and in
// the offsets that follow it. False when the plan or the file system does not
// allow it; nothing was changed then. Raises EStreamError when the save fails
// after the file was touched: the file is then rolled back, or, if that fails
// too, rolled back when it is next opened.
bool SaveByInsertingBlocks(const TMP4Tag& Tag, bool EmptyList, const TSavePlan& Plan, TFileStream& File);

}  // namespace mp4tag
