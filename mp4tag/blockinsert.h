// Saving by inserting whole blocks into the file in front of the media, so
// that only what stands in front of it is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "mp4tag/saveplan.h"
#include "mp4tag/stream.h"
#include "mp4tag/tag.h"

namespace mp4tag {

// The end of a plan's new file that is the old file's end, from `Start` on, moved forward by `Shift`.
struct TTail {
  std::int64_t Start = 0;
  std::int64_t Shift = 0;
};

// The tail of the rewrite `Plan` when the data behind its rewritten region only moves forward: the media of a
// faststart file. Null for other plans.
std::optional<TTail> ForwardTail(const TSavePlan& Plan);

// A block-insert save of a plan: the same new file with the padding evening the media's move out to
// `Length`, a whole number of blocks, inserted at the block boundary `At`; the new file's bytes from `At`
// up to where the old file's `RegionEnd` lands are written.
struct TBlockInsert {
  TSavePlan Plan;
  std::int64_t At = 0;
  std::int64_t RegionEnd = 0;
  std::int64_t Length = 0;
};

// The block-insert save of `Tag`'s list (or of an empty list, or of `Items` as MakeSavePlan takes them) into
// the file `Old` holds, whose rewrite has the forward tail `Tail`, for blocks of `Block` bytes; null where the
// rewritten region holds what the insert cannot move (fragments among the media). May raise EStreamError
// while reading `Old`.
std::optional<TBlockInsert> PlanBlockInsert(const TMP4Tag& Tag, bool EmptyList, const TTail& Tail, TStream& Old,
                                            std::int64_t Block, const std::vector<TPiece>* Items = nullptr);

// The file system's block size for `File`; 0 when it cannot be told.
std::int64_t BlockSizeOf(const TFileStream& File);

// Whether a save of a file in `Directory` can insert blocks of `Block` bytes into it under an undo journal:
// tried on an unnamed file there. Raises EStreamError when the try fails for another reason.
bool InsertsBlocks(const std::filesystem::path& Directory, std::int64_t Block);

}  // namespace mp4tag
