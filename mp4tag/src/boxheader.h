// The box header, as read and written everywhere in the library.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "mp4tag/atomname.h"
#include "mp4tag/stream.h"

namespace mp4tag {

// Reads a 4-byte size and a type, and the 8-byte large size when the size is 1.
// Bytes the stream no longer holds count as zeros. False if the stream raised an error.
bool ReadAtomHeader(TStream& MP4Stream, TAtomName& AtomName, std::int64_t& AtomSize);

// Writes an 8-byte header, or a 16-byte one when the size does not fit in 32 bits.
bool WriteAtomHeader(TStream& MP4Stream, const TAtomName& AtomName, std::int64_t AtomSize);
bool WriteAtomHeader(TStream& MP4Stream, const std::u16string& AtomName, std::int64_t AtomSize);

// A box header met in a walk, with where it stands.
struct TBoxHeader {
  TAtomName Type{};
  std::int64_t Size = 0;
  std::int64_t Position = 0;      // the box's first byte
  std::int64_t HeaderLength = 0;  // 8, or 16 with a large size

  std::int64_t ContentStart() const { return Position + HeaderLength; }
  // Saturates, so a hostile large size cannot overflow the sum.
  std::int64_t End() const {
    return Size > std::numeric_limits<std::int64_t>::max() - Position ? std::numeric_limits<std::int64_t>::max()
                                                                      : Position + Size;
  }
  // A header that could not be read whole, or a size below the header's own
  // length (0 included), gives no way forward: walks end there.
  bool MakesProgress() const { return HeaderLength >= 8 && Size >= HeaderLength; }
};

// Reads the header at the stream's position and notes where it stands.
TBoxHeader ReadBoxHeader(TStream& MP4Stream);

// Moves past the rest of a box whose header was just read.
void SkipBox(TStream& MP4Stream, const TBoxHeader& Header);

// A QuickTime-style `meta` box has no version and flag bytes: its first child,
// the handler box, starts right behind its header. Moves the stream's position.
bool IsQuickTimeStyleMeta(TStream& MP4Stream, const TBoxHeader& Meta);

}  // namespace mp4tag
