/*
 * Converts text between UTF-16 strings and UTF-8 bytes. Both directions go through whole code
 * points: GetBytes joins surrogate pairs before encoding, and GetString checks each byte sequence
 * before splitting it into UTF-16 units. Malformed input never fails there but turns into U+FFFD;
 * only ToUtf8Exact refuses it. The free functions use the shared UTF-8 instance.
 */
#include "mp4tag/encoding.h"

namespace mp4tag {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The lead byte's high bits tell the sequence length, and each later byte carries six bits: U+20AC
// becomes E2 82 AC.
void AppendUtf8(std::vector<std::uint8_t>& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<std::uint8_t>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    // Taking off 0x10000 leaves 20 bits, ten for each surrogate: U+1F600 leaves 0xF600, which
    // gives D83D DE00.
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

bool IsContinuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

const TEncoding& TEncoding::UTF8() {
  static const TEncoding instance;
  return instance;
}

std::vector<std::uint8_t> TEncoding::GetBytes(const std::u16string& text) const {
  std::vector<std::uint8_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      // The low surrogate is used up here; without this step it would be encoded again as a lone
      // one.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

// Each maximal ill-formed subsequence becomes one U+FFFD, as the Unicode
// standard recommends, so a stray byte never swallows the text behind it.
std::u16string TEncoding::GetString(const std::uint8_t* bytes, std::size_t count) const {
  std::u16string out;
  out.reserve(count);
  std::size_t i = 0;
  while (i < count) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t c = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
      // A smaller second byte would encode a value that fits in two bytes; the F0 limit below
      // likewise excludes values that fit in three.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t taken = 1;
    bool valid = true;
    // On failure, taken counts the bytes that were still valid, and only those are skipped. For E2
    // 82 41 it stops at 2, so one U+FFFD is written and 41 is then read as the letter A.
    for (; taken < length; ++taken) {
      if (i + taken >= count) {
        valid = false;
        break;
      }
      const std::uint8_t b = bytes[i + taken];
      const bool inRange = taken == 1 ? (b >= low && b <= high) : IsContinuation(b);
      if (!inRange) {
        valid = false;
        break;
      }
      c = (c << 6) | (b & 0x3F);
    }
    if (valid) {
      AppendUtf16(out, c);
      i += length;
    } else {
      out.push_back(kReplacement);
      i += taken;
    }
  }
  return out;
}

std::string ToUtf8(const std::u16string& text) {
  const auto bytes = TEncoding::UTF8().GetBytes(text);
  return std::string(bytes.begin(), bytes.end());
}

bool ToUtf8Exact(const std::u16string& text, std::string& out) {
  // The whole text is checked before anything is converted, so out stays untouched when a lone
  // surrogate makes the result false.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      ++i;
    else if (unit >= 0xD800 && unit <= 0xDFFF)
      return false;
  }
  out = ToUtf8(text);
  return true;
}

std::u16string FromUtf8(const std::string& text) {
  return TEncoding::UTF8().GetString(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace mp4tag
