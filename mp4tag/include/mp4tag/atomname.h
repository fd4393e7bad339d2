/// @file
/// Four-byte item and box ids, and their text forms.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "mp4tag/export.h"

/// The mp4tag library: every public name lives here.
namespace mp4tag {

/// The id of an item or a box: four bytes in file order ("©nam" is A9 6E 61 6D).
using TAtomName = std::array<std::uint8_t, 4>;

/// The id of a text id: one byte per character, the low 8 bits of each of the first four UTF-16
/// code units; missing characters leave zero bytes.
MP4TAG_EXPORT TAtomName StrToAtomName(const std::u16string& Text);

/// True when the two ids are the same bytes.
MP4TAG_EXPORT bool SameAtomName(const TAtomName& A, const TAtomName& B);

/// True when each byte equals the code unit of the character at its place; characters missing from
/// a short text count as zero code units.
MP4TAG_EXPORT bool SameAtomNameText(const TAtomName& A, const std::u16string& Text);

/// The printable form of an id: each byte as its Latin-1 character ("©nam").
MP4TAG_EXPORT std::u16string AtomNameToStr(const TAtomName& Name);

}  // namespace mp4tag
