// Saving by inserting whole blocks into the file in front of the media, so
// that only what stands in front of it is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "saveplan.h"
#include "mp4tag/stream.h"

namespace mp4tag {

// How a plan whose media moves forward by whole blocks is carried out by inserting them: `Length` bytes
// (none where the media stays) inserted at the block boundary `At`; the new file's bytes from `At` up to where
// the old file's `RegionEnd` lands are written.
struct TBlockInsert {
  std::int64_t At = 0;
  std::int64_t RegionEnd = 0;
  std::int64_t Length = 0;
};

// The block insert that carries out `Plan` (whose old file `Old` holds) for blocks of `Block` bytes; null where
// the media does not move forward by whole blocks, or the rewritten region holds what the insert cannot move
// (fragments among the media). May raise EStreamError while reading `Old`.
std::optional<TBlockInsert> PlanBlockInsert(const TSavePlan& Plan, TStream& Old, std::int64_t Block);

}  // namespace mp4tag
