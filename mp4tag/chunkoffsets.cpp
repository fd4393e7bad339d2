// Placeholder until chunk-offset patching lands; replaced whole.
#include "mp4tag/chunkoffsets.h"

#include <stdexcept>

namespace mp4tag {

std::int64_t FindMdatPosition(TStream&) { throw std::logic_error("not built yet"); }
bool PatchStcoOffsets(TStream&, std::uint32_t) { throw std::logic_error("not built yet"); }
bool PatchCo64Offsets(TStream&, std::int64_t) { throw std::logic_error("not built yet"); }

}  // namespace mp4tag
