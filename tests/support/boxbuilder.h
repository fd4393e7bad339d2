// Builds MP4 boxes byte by byte for tests: sizes are filled in automatically,
// or set on purpose to something wrong.
//
//   Box("moov", {Box("mvhd").Zeros(100), Box("udta", {Meta({Handler(), Ilst({TextItem("©nam", "Title")})})})})
//   Box("free").Size(0)              a size field that lies
//   Box("mdat").Zeros(10).Large()    a 16-byte header with the true size
//   FullBox("stco", 0, 0).U32(1).U32(4096)
//
// Types are four characters of UTF-8 text, each standing for one byte ("©nam" is A9 6E 61 6D).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "mp4tag/atomname.h"

namespace testsupport {

using TBytes = std::vector<std::uint8_t>;

// "©nam" -> A9 6E 61 6D. Throws std::invalid_argument unless the text is four characters below U+0100.
mp4tag::TAtomName Type(std::string_view type);

class TBox {
 public:
  TBox(std::string_view type, std::initializer_list<TBox> children = {});

  // Payload, appended in call order.
  TBox& Add(const TBox& child);
  TBox& Add(std::initializer_list<TBox> children);
  TBox& Raw(const TBytes& bytes);
  TBox& Raw(std::initializer_list<int> bytes);
  TBox& Text(std::string_view utf8);
  TBox& Zeros(std::size_t count);
  TBox& U8(std::uint8_t value);
  TBox& U16(std::uint16_t value);
  TBox& U32(std::uint32_t value);
  TBox& U64(std::uint64_t value);

  // The 4-byte size field as given instead of the true size (0 = "to the end of the file", or a lie).
  TBox& Size(std::uint32_t size);
  // A 16-byte header: size field 1 and an 8-byte large size, the true one unless given.
  TBox& Large(std::optional<std::uint64_t> largeSize = std::nullopt);

  // The whole box: header and payload.
  TBytes Bytes() const;
  // Its true length in bytes, whatever its size field says.
  std::size_t Length() const { return HeaderLength() + payload_.size(); }

 private:
  std::size_t HeaderLength() const { return large_ ? 16 : 8; }

  mp4tag::TAtomName type_;
  TBytes payload_;
  std::optional<std::uint32_t> size_;
  bool large_ = false;
  std::optional<std::uint64_t> largeSize_;
};

inline TBox Box(std::string_view type, std::initializer_list<TBox> children = {}) { return TBox(type, children); }

// A box that begins with a version byte and three flag bytes (big-endian, as the format has them).
TBox FullBox(std::string_view type, std::uint8_t version, std::uint32_t flags,
             std::initializer_list<TBox> children = {});

// Top-level boxes one after another: a whole file.
TBytes File(std::initializer_list<TBox> boxes);

// The usual pieces of a file.
TBox Ftyp();                                      // major brand "M4A ", compatible "M4A " and "isom"
TBox Mvhd();                                      // a movie header of the right length, all zero
TBox Handler(std::string_view type = "mdir");     // the `hdlr` box an item list's `meta` carries
TBox Meta(std::initializer_list<TBox> children);  // full `meta` box, version 0, flags 0
TBox Ilst(std::initializer_list<TBox> items);

// Item children and items.
TBox Data(std::uint32_t dataType, const TBytes& payload, std::uint32_t reserved = 0);
TBox TextData(std::string_view utf8);
TBox Mean(std::string_view text);  // version and flags 0, then the text
TBox Name(std::string_view text);
TBox TextItem(std::string_view id, std::string_view utf8);
TBox FreeFormItem(std::string_view mean, std::string_view name, std::string_view utf8);

// Pieces of files with media, for the saves that move it.
// A track whose chunk-offset table (stco, or co64) holds `offsets`.
TBox MediaTrak(const std::vector<std::uint64_t>& offsets, bool co64 = false);
// An `mdat` whose bytes tell their place, so media that moved to a wrong place shows.
TBox MediaData(std::size_t length = 20000);
// udta { meta { hdlr, ilst { items } } }.
TBox ItemsUdta(std::initializer_list<TBox> items);

// Position of the first byte of the `nth` box (0-based) of this type found anywhere in `bytes`,
// by a plain search for the type; throws std::out_of_range when there is none.
std::size_t FindBox(const TBytes& bytes, std::string_view type, std::size_t nth = 0);

}  // namespace testsupport
