// Strict text-to-integer conversion: the whole text must be an optionally
// signed decimal number that fits in 32 bits (no blanks, no hex).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace mp4tag {

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool TryStrToInt(const std::u16string& Text, std::int32_t& Value);

// Raises EConvertError "'TEXT' is not a valid integer value".
std::int32_t StrToInt(const std::u16string& Text);

}  // namespace mp4tag
