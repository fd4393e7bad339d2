// Four-byte item and box ids, and their text forms.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace mp4tag {

using TAtomName = std::array<std::uint8_t, 4>;

// One byte per character: the low 8 bits of each of the first four UTF-16
// code units; missing characters leave zero bytes.
TAtomName StrToAtomName(const std::u16string& Text);

bool SameAtomName(const TAtomName& A, const TAtomName& B);

// True when each byte equals the code unit of the character at its place;
// characters missing from a short text count as zero code units.
bool SameAtomNameText(const TAtomName& A, const std::u16string& Text);

// Printable form of an id: each byte as its Latin-1 character ("©nam").
std::u16string AtomNameToStr(const TAtomName& Name);

}  // namespace mp4tag
