/*
 * Turns chained calls into the bytes of MP4 boxes. The calls on a box only collect payload and
 * header choices; the header is made when Bytes() runs, so a size always counts what was appended
 * before that. Adding a child serializes it at once, and later changes to the child do not reach
 * its parent. The free functions stack these calls into common boxes, File joins finished boxes,
 * and FindBox searches the result.
 */
#include "tests/support/boxbuilder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "bigendian.h"
#include "mp4tag/encoding.h"

namespace testsupport {

namespace {

void AppendBigEndian(TBytes& bytes, std::uint64_t value, std::size_t count) {
  // Growing may move the buffer, so data() is taken only afterwards; the value then fills the new
  // tail.
  bytes.resize(bytes.size() + count);
  mp4tag::WriteBigEndian(bytes.data() + bytes.size() - count, value, count);
}

}  // namespace

mp4tag::TAtomName Type(std::string_view type) {
  const std::u16string text = mp4tag::FromUtf8(std::string(type));
  // The length is counted in UTF-16 units, not UTF-8 bytes: "©nam" is five bytes but four units. A
  // character beyond U+FFFF becomes two surrogates, both above 0xFF, and is refused.
  if (text.size() != 4 || std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; }))
    throw std::invalid_argument("a box type is four characters below U+0100: " + std::string(type));
  return mp4tag::StrToAtomName(text);
}

TBox::TBox(std::string_view type, std::initializer_list<TBox> children) : type_(Type(type)) { Add(children); }

TBox& TBox::Add(const TBox& child) { return Raw(child.Bytes()); }

TBox& TBox::Add(std::initializer_list<TBox> children) {
  for (const TBox& child : children) Add(child);
  return *this;
}

TBox& TBox::Raw(const TBytes& bytes) {
  payload_.insert(payload_.end(), bytes.begin(), bytes.end());
  return *this;
}

TBox& TBox::Raw(std::initializer_list<int> bytes) {
  // Only the low eight bits of each int are kept, so 0x1A9 would be stored as A9.
  for (int byte : bytes) payload_.push_back(static_cast<std::uint8_t>(byte));
  return *this;
}

TBox& TBox::Text(std::string_view utf8) {
  payload_.insert(payload_.end(), utf8.begin(), utf8.end());
  return *this;
}

TBox& TBox::Zeros(std::size_t count) {
  payload_.resize(payload_.size() + count);
  return *this;
}

TBox& TBox::U8(std::uint8_t value) { return Raw({value}); }

TBox& TBox::U16(std::uint16_t value) {
  AppendBigEndian(payload_, value, 2);
  return *this;
}

TBox& TBox::U32(std::uint32_t value) {
  AppendBigEndian(payload_, value, 4);
  return *this;
}

TBox& TBox::U64(std::uint64_t value) {
  AppendBigEndian(payload_, value, 8);
  return *this;
}

TBox& TBox::Size(std::uint32_t size) {
  size_ = size;
  return *this;
}

TBox& TBox::Large(std::optional<std::uint64_t> largeSize) {
  large_ = true;
  largeSize_ = largeSize;
  return *this;
}

TBytes TBox::Bytes() const {
  TBytes bytes;
  bytes.reserve(Length());
  // A size given through Size() wins even over the 1 that announces a large header. With ten
  // payload bytes the field holds 18; after Large() it holds 1, and the 8-byte field behind the
  // type holds 26.
  AppendBigEndian(bytes, size_.value_or(large_ ? 1 : static_cast<std::uint32_t>(Length())), 4);
  bytes.insert(bytes.end(), type_.begin(), type_.end());
  if (large_) AppendBigEndian(bytes, largeSize_.value_or(Length()), 8);
  bytes.insert(bytes.end(), payload_.begin(), payload_.end());
  return bytes;
}

TBox FullBox(std::string_view type, std::uint8_t version, std::uint32_t flags, std::initializer_list<TBox> children) {
  TBox box(type);
  // The version takes the top byte and the flags the lower three; the mask keeps wider flags from
  // spilling into the version. Version 1 with flags 0 gives 01 00 00 00.
  box.U32(static_cast<std::uint32_t>(version) << 24 | (flags & 0xFFFFFF));
  return box.Add(children);
}

TBytes File(std::initializer_list<TBox> boxes) {
  TBytes bytes;
  for (const TBox& box : boxes) {
    const TBytes one = box.Bytes();
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

TBox Ftyp() { return Box("ftyp").Text("M4A ").U32(0).Text("M4A isom"); }

// 8 bytes of header, 4 of version and flags and 96 zeros make the 108 bytes of a version 0 movie
// header.
TBox Mvhd() { return FullBox("mvhd", 0, 0).Zeros(96); }

TBox Handler(std::string_view type) { return FullBox("hdlr", 0, 0).U32(0).Text(type).Text("appl").Zeros(8).U8(0); }

TBox Meta(std::initializer_list<TBox> children) { return FullBox("meta", 0, 0, children); }

TBox Ilst(std::initializer_list<TBox> items) { return Box("ilst", items); }

TBox Data(std::uint32_t dataType, const TBytes& payload, std::uint32_t reserved) {
  return Box("data").U32(dataType).U32(reserved).Raw(payload);
}

TBox TextData(std::string_view utf8) { return Data(1, TBytes(utf8.begin(), utf8.end())); }

TBox Mean(std::string_view text) { return Box("mean").U32(0).Text(text); }

TBox Name(std::string_view text) { return Box("name").U32(0).Text(text); }

TBox TextItem(std::string_view id, std::string_view utf8) { return Box(id, {TextData(utf8)}); }

TBox FreeFormItem(std::string_view mean, std::string_view name, std::string_view utf8) {
  return Box("----", {Mean(mean), Name(name), TextData(utf8)});
}

TBox MediaTrak(const std::vector<std::uint64_t>& offsets, bool co64) {
  TBox table = FullBox(co64 ? "co64" : "stco", 0, 0).U32(static_cast<std::uint32_t>(offsets.size()));
  for (const std::uint64_t offset : offsets) {
    if (co64)
      table.U64(offset);
    else
      table.U32(static_cast<std::uint32_t>(offset));
  }
  return Box("trak", {Box("mdia", {Box("minf", {Box("stbl", {table})})})});
}

TBox MediaData(std::size_t length) {
  TBox mdat("mdat");
  // The i / 251 term breaks the pattern that i * 7 alone would repeat every 256 bytes: byte 0 is
  // 0, but byte 256 is 1793 cut to 1.
  for (std::size_t i = 0; i < length; ++i) mdat.U8(static_cast<std::uint8_t>(i * 7 + i / 251));
  return mdat;
}

TBox ItemsUdta(std::initializer_list<TBox> items) { return Box("udta", {Meta({Handler(), Ilst(items)})}); }

std::size_t FindBox(const TBytes& bytes, std::string_view type, std::size_t nth) {
  const mp4tag::TAtomName name = Type(type);
  auto from = bytes.begin();
  for (;;) {
    const auto found = std::search(from, bytes.end(), name.begin(), name.end());
    if (found == bytes.end()) throw std::out_of_range("no box of type " + std::string(type));
    const auto at = static_cast<std::size_t>(found - bytes.begin());
    // A match in the first four bytes has no room for a size field in front, so it is passed over
    // without using up nth. With nth = 1 the first usable match lowers it to 0 and the second is
    // returned, moved back to its size field.
    if (at >= 4 && nth-- == 0) return at - 4;
    from = found + 1;
  }
}

}  // namespace testsupport
