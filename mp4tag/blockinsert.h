// Saving by inserting whole blocks into the file in front of the media, so
// that only what stands in front of it is written.
#pragma once

#include <string>

#include "mp4tag/saveplan.h"
#include "mp4tag/stream.h"
#include "mp4tag/tag.h"

namespace mp4tag {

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
