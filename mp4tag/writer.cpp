// Placeholder until the writer lands; replaced whole.
#include <stdexcept>

#include "mp4tag/tag.h"

namespace mp4tag {

std::uint64_t TMP4Tag::CalculateSize() const { throw std::logic_error("writer not built yet"); }
std::int32_t TMP4Tag::SaveToFile(const std::u16string&) { throw std::logic_error("writer not built yet"); }

}  // namespace mp4tag
