// Finding the media data and shifting the chunk-offset tables that point into it.
#pragma once

#include <cstdint>

#include "mp4tag/stream.h"

namespace mp4tag {

// Position of the first top-level `mdat` box, or -1 when there is none.
std::int64_t FindMdatPosition(TStream& MP4Stream);

// Adds `Shift` modulo 2^32 to every `stco` entry on moov/trak/mdia/minf/stbl.
// False when a table's entry count disagrees with its size or the stream fails.
bool PatchStcoOffsets(TStream& MP4Stream, std::uint32_t Shift);

// Adds `Shift` modulo 2^64 to every `co64` entry, likewise.
bool PatchCo64Offsets(TStream& MP4Stream, std::int64_t Shift);

}  // namespace mp4tag
