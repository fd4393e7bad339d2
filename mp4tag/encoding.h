// The shared UTF-8 codec through which every text payload is converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp4tag {

class TEncoding {
 public:
  // The one process-wide UTF-8 codec.
  static const TEncoding& UTF8();

  // UTF-16 to UTF-8, no byte-order mark. A lone surrogate becomes U+FFFD.
  std::vector<std::uint8_t> GetBytes(const std::u16string& text) const;
  // UTF-8 to UTF-16. Malformed sequences decode to U+FFFD; never throws.
  std::u16string GetString(const std::uint8_t* bytes, std::size_t count) const;
  std::u16string GetString(const std::vector<std::uint8_t>& bytes) const {
    return GetString(bytes.data(), bytes.size());
  }

 private:
  TEncoding() = default;
};

// Conveniences for paths and console text, which are UTF-8 on POSIX.
std::string ToUtf8(const std::u16string& text);
std::u16string FromUtf8(const std::string& text);
// A file name must not be patched up: false when `text` holds a lone surrogate.
bool ToUtf8Exact(const std::u16string& text, std::string& out);

}  // namespace mp4tag
