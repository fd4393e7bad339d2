/*
 * Turns decimal UTF-16 text into a signed 32-bit number, reporting bad text either by false or by
 * throwing EConvertError.
 */
#include "mp4tag/strconv.h"

#include "mp4tag/encoding.h"

namespace mp4tag {

bool TryStrToInt(const std::u16string& Text, std::int32_t& Value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < Text.size() && (Text[i] == u'+' || Text[i] == u'-')) negative = Text[i++] == u'-';
  if (i == Text.size()) return false;
  std::int64_t magnitude = 0;
  for (; i < Text.size(); ++i) {
    if (Text[i] < u'0' || Text[i] > u'9') return false;
    magnitude = magnitude * 10 + (Text[i] - u'0');
    // Tested at each digit, so no length of text can overflow magnitude. 2147483648 passes here
    // for the sake of "-2147483648"; without the minus the signed test below refuses it.
    if (magnitude > std::int64_t{INT32_MAX} + 1) return false;
  }
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT32_MAX) return false;
  Value = static_cast<std::int32_t>(signedValue);
  return true;
}

std::int32_t StrToInt(const std::u16string& Text) {
  std::int32_t value = 0;
  if (!TryStrToInt(Text, value)) throw EConvertError("'" + ToUtf8(Text) + "' is not a valid integer value");
  return value;
}

}  // namespace mp4tag
