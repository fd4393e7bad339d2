// Saving by rewriting the end of the file where it stands, for files whose
// media lies in front of what the save changes (moov at the end).
#pragma once

#include <cstdint>

#include "saveplan.h"
#include "mp4tag/stream.h"

namespace mp4tag {

// The most bytes, from the plan's first change to the end of the old or the new file, whichever is longer,
// that are rewritten where they stand: the journal holds as many. Enough for the moov of hours of video.
inline constexpr std::int64_t kLargestRewrittenEnd = 64 << 20;

// Carries out `Plan` in `File` itself, under an undo journal, where the new file is the old one's own bytes
// in place up to the first change and from there on takes nothing of the old file in front of it; where
// the end to rewrite is at most kLargestRewrittenEnd bytes, and no larger than what stays in front of it
// (else the journal's copy costs more than writing the whole file beside the old one). Gives exactly the
// plan's bytes. False when the plan or the directory does not allow it; nothing was changed then. Raises
// EStreamError when the save fails after the file was touched: the file is then rolled back, or, if that
// fails too, rolled back when it is next opened.
bool SaveByRewritingTheEnd(const TSavePlan& Plan, TFileStream& File);

}  // namespace mp4tag
