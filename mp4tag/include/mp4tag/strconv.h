/// @file
/// Strict text-to-integer conversion: the whole text must be an optionally signed decimal number that
/// fits in 32 bits (no blanks, no hex).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "mp4tag/export.h"

namespace mp4tag {

/// Raised by StrToInt for a text that is not an integer.
class MP4TAG_EXPORT EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Converts `Text` into `Value`; false (and `Value` untouched) when it is not a 32-bit integer.
MP4TAG_EXPORT bool TryStrToInt(const std::u16string& Text, std::int32_t& Value);

/// Converts `Text`, or raises EConvertError "'TEXT' is not a valid integer value".
MP4TAG_EXPORT std::int32_t StrToInt(const std::u16string& Text);

}  // namespace mp4tag
