/*
 * Reads and writes box headers in their 8-byte and 16-byte forms and helps walks step from box to
 * box. ReadBoxHeader adds the position to what ReadAtomHeader finds, and SkipBox uses both to
 * reach the next box.
 */
#include "boxheader.h"

#include <algorithm>

#include "bigendian.h"

namespace mp4tag {

bool ReadAtomHeader(TStream& MP4Stream, TAtomName& AtomName, std::int64_t& AtomSize) {
  AtomName = {};
  AtomSize = 0;
  try {
    std::uint8_t size[4] = {};
    MP4Stream.Read(size, sizeof size);
    MP4Stream.Read(AtomName.data(), AtomName.size());
    AtomSize = ReadBigEndian32(size);
    if (AtomSize == 1) {
      // Missing bytes count as zeros, so the 1 of the size field stands in the top byte.
      std::uint8_t large[8] = {0, 0, 0, 0, 0, 0, 0, 1};
      const std::size_t got = MP4Stream.Read(large, sizeof large);
      // A partly read large size keeps its bytes at the top: 00 00 01 alone gives 2^40.
      if (got < sizeof large) std::fill(large + got, large + sizeof large, 0);
      if (got == 0) large[0] = 1;
      AtomSize = static_cast<std::int64_t>(ReadBigEndian64(large));
    }
    return true;
  } catch (const EStreamError&) {
    return false;
  }
}

bool WriteAtomHeader(TStream& MP4Stream, const TAtomName& AtomName, std::int64_t AtomSize) {
  try {
    std::uint8_t header[16];
    std::size_t length = 8;
    // The long form starts at 4294967296; one less still fits the short form.
    if ((AtomSize >> 32) > 0) {
      WriteBigEndian32(header, 1);
      WriteBigEndian64(header + 8, static_cast<std::uint64_t>(AtomSize));
      length = 16;
    } else {
      WriteBigEndian32(header, static_cast<std::uint32_t>(AtomSize));
    }
    std::copy(AtomName.begin(), AtomName.end(), header + 4);
    MP4Stream.WriteBuffer(header, length);
    return true;
  } catch (const EStreamError&) {
    return false;
  }
}

bool WriteAtomHeader(TStream& MP4Stream, const std::u16string& AtomName, std::int64_t AtomSize) {
  return WriteAtomHeader(MP4Stream, StrToAtomName(AtomName), AtomSize);
}

TBoxHeader ReadBoxHeader(TStream& MP4Stream) {
  TBoxHeader header;
  header.Position = MP4Stream.Position();
  ReadAtomHeader(MP4Stream, header.Type, header.Size);
  // Measured from the stream's movement, so a truncated header comes out below 8 and MakesProgress
  // refuses it.
  header.HeaderLength = MP4Stream.Position() - header.Position;
  return header;
}

void SkipBox(TStream& MP4Stream, const TBoxHeader& Header) {
  // The move is relative, so the stream must still stand right behind the header.
  MP4Stream.Seek(Header.Size - Header.HeaderLength, TSeekOrigin::Current);
}

bool IsQuickTimeStyleMeta(TStream& MP4Stream, const TBoxHeader& Meta) {
  std::uint8_t head[8] = {};
  MP4Stream.SetPosition(Meta.ContentStart());
  if (MP4Stream.Read(head, sizeof head) != sizeof head) return false;
  // Bytes 0 to 3 would be the first child's size, and 4 to 7 its type.
  return SameAtomNameText({head[4], head[5], head[6], head[7]}, u"hdlr");
}

}  // namespace mp4tag
