/*
 * Turns bytes into padded Base64 text, three at a time, through a 24-bit group cut into 6-bit
 * digits.
 */
#include "base64.h"

#include <algorithm>

namespace mp4tagcli {

std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t k = 0; k < bytes.size(); k += 3) {
    // Three bytes make four digits; a short last group is padded with "=".
    std::uint32_t group = std::uint32_t{bytes[k]} << 16;
    if (k + 1 < bytes.size()) group |= std::uint32_t{bytes[k + 1]} << 8;
    if (k + 2 < bytes.size()) group |= bytes[k + 2];
    // A group of n bytes fills n + 1 digits: one byte gives two digits and "==", two give three
    // and "=".
    const std::size_t digits = std::min<std::size_t>(bytes.size() - k, 3) + 1;
    for (std::size_t digit = 0; digit < 4; ++digit)
      text += digit < digits ? kDigits[(group >> (18 - 6 * digit)) & 63] : '=';
  }
  return text;
}

}  // namespace mp4tagcli
