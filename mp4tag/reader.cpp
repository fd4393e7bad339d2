// Placeholder until the reader lands; replaced whole.
#include <stdexcept>

#include "mp4tag/tag.h"

namespace mp4tag {

std::int32_t TMP4Tag::LoadFromFile(const std::u16string&) { throw std::logic_error("reader not built yet"); }
std::int32_t TMP4Tag::LoadFromStream(TStream&) { throw std::logic_error("reader not built yet"); }
bool TMP4Tag::ReadAtom(TStream&, TMP4Atom&) { throw std::logic_error("reader not built yet"); }
bool TMP4Tag::ReadAtomData(TStream&, TMP4AtomData&) { throw std::logic_error("reader not built yet"); }

}  // namespace mp4tag
