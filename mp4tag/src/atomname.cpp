/*
 * Converts box names between four raw bytes and UTF-16 text, and compares them.
 */
#include "mp4tag/atomname.h"

namespace mp4tag {

TAtomName StrToAtomName(const std::u16string& Text) {
  TAtomName name{};
  for (std::size_t k = 0; k < name.size() && k < Text.size(); ++k) name[k] = static_cast<std::uint8_t>(Text[k] & 0xFF);
  return name;
}

bool SameAtomName(const TAtomName& A, const TAtomName& B) { return A == B; }

bool SameAtomNameText(const TAtomName& A, const std::u16string& Text) {
  for (std::size_t k = 0; k < A.size(); ++k) {
    // Short text is padded with zeros and units past the fourth are ignored. Units above 0xFF
    // never match, though StrToAtomName would cut them to a byte.
    const char16_t unit = k < Text.size() ? Text[k] : u'\0';
    if (A[k] != unit) return false;
  }
  return true;
}

std::u16string AtomNameToStr(const TAtomName& Name) { return std::u16string(Name.begin(), Name.end()); }

}  // namespace mp4tag
