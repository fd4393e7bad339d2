/// @file
/// The shared UTF-8 codec through which every text payload is converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mp4tag/export.h"

namespace mp4tag {

/// Converts between the UTF-16 texts of the interface and the UTF-8 bytes of the file.
class MP4TAG_EXPORT TEncoding {
 public:
  /// The one process-wide UTF-8 codec.
  static const TEncoding& UTF8();

  /// UTF-16 to UTF-8, no byte-order mark. A lone surrogate becomes U+FFFD.
  std::vector<std::uint8_t> GetBytes(const std::u16string& text) const;
  /// UTF-8 to UTF-16. Malformed sequences decode to U+FFFD; never throws.
  std::u16string GetString(const std::uint8_t* bytes, std::size_t count) const;
  /// UTF-8 to UTF-16, as GetString(const std::uint8_t*, std::size_t) const.
  std::u16string GetString(const std::vector<std::uint8_t>& bytes) const {
    return GetString(bytes.data(), bytes.size());
  }

 private:
  TEncoding() = default;
};

/// UTF-16 to UTF-8, as TEncoding::GetBytes: for console text.
MP4TAG_EXPORT std::string ToUtf8(const std::u16string& text);
/// UTF-8 to UTF-16, as TEncoding::GetString: malformed sequences become U+FFFD.
MP4TAG_EXPORT std::u16string FromUtf8(const std::string& text);
/// UTF-16 to UTF-8 for a file name, which must not be patched up: false (and `out` unspecified)
/// when `text` holds a lone surrogate.
MP4TAG_EXPORT bool ToUtf8Exact(const std::u16string& text, std::string& out);

}  // namespace mp4tag
