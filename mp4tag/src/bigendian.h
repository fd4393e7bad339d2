// Big-endian integers: every size and number in an MP4 file is stored this way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mp4tag {

// Reads the first `count` bytes (at most 8) as one big-endian number.
inline std::uint64_t ReadBigEndian(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Writes the low `count` bytes (at most 8) of `value`, most significant first.
inline void WriteBigEndian(std::uint8_t* bytes, std::uint64_t value, std::size_t count) {
  for (std::size_t i = count; i > 0; --i) {
    bytes[i - 1] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

inline std::uint32_t ReadBigEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(ReadBigEndian(bytes, 4));
}

inline std::uint64_t ReadBigEndian64(const std::uint8_t* bytes) { return ReadBigEndian(bytes, 8); }

inline void WriteBigEndian32(std::uint8_t* bytes, std::uint32_t value) { WriteBigEndian(bytes, value, 4); }

inline void WriteBigEndian64(std::uint8_t* bytes, std::uint64_t value) { WriteBigEndian(bytes, value, 8); }

}  // namespace mp4tag
