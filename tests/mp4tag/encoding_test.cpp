/*
 * Checks the conversion between UTF-16 strings and UTF-8 bytes in both directions. Valid text must
 * survive the round trip, and malformed input on either side must turn into U+FFFD rather than
 * fail or vanish. Fixed byte sequences back up the round trips, which alone would also pass if
 * both directions shared the same mistake.
 */
#include <gtest/gtest.h>

#include "mp4tag/encoding.h"

using mp4tag::TEncoding;

namespace {

// Takes int so that byte values can be listed without a cast at each one; values are expected in 0
// to 255, as the cast drops higher bits.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(EncodingTest, RoundTripsNonAscii) {
  const std::u16string texts[] = {u"", u"abc", u"Café crème", u"日本語のタイトル", u"party \U0001F389 time"};
  for (const auto& text : texts) {
    EXPECT_EQ(TEncoding::UTF8().GetString(TEncoding::UTF8().GetBytes(text)), text);
  }
  // One code point from two UTF-16 units: the surrogate pair must be joined before encoding,
  // giving four bytes and not three for each half.
  EXPECT_EQ(TEncoding::UTF8().GetBytes(u"\U0001F389"), Bytes({0xF0, 0x9F, 0x8E, 0x89}));
}

// A sequence cut short gives one U+FFFD for its valid beginning, and the byte that broke it is
// decoded afresh: E6 97 41 gives U+FFFD and then A. Where the second byte is not allowed after the
// first, as in ED A0 80, each byte gives its own.
TEST(EncodingTest, MalformedInputDecodesToReplacementCharacters) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::u16string text;
  } cases[] = {
      {Bytes({0x61, 0xFF, 0x62}), u"a\uFFFDb"},
      {Bytes({0xC3}), u"\uFFFD"},                          // truncated at the end
      {Bytes({0xE6, 0x97, 0x41}), u"\uFFFDA"},             // truncated in the middle
      {Bytes({0xC0, 0xAF}), u"\uFFFD\uFFFD"},              // overlong
      {Bytes({0xED, 0xA0, 0x80}), u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {Bytes({0xF4, 0x90, 0x80, 0x80}), u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {Bytes({0x80, 0x80}), u"\uFFFD\uFFFD"},              // stray continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(TEncoding::UTF8().GetString(c.bytes), c.text);
}

TEST(EncodingTest, LoneSurrogatesEncodeAsReplacementCharacter) {
  // The unit after a lone high surrogate is kept: b still comes out as 0x62 behind the EF BF BD of
  // U+FFFD.
  EXPECT_EQ(TEncoding::UTF8().GetBytes(std::u16string{u'a', char16_t(0xD800), u'b'}),
            Bytes({0x61, 0xEF, 0xBF, 0xBD, 0x62}));
  // A low surrogate before a high one is no pair.
  EXPECT_EQ(TEncoding::UTF8().GetBytes(std::u16string{char16_t(0xDC00), char16_t(0xD800)}),
            Bytes({0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}));
  EXPECT_EQ(TEncoding::UTF8().GetBytes(std::u16string{char16_t(0xDC00)}), Bytes({0xEF, 0xBF, 0xBD}));
}

// Takes the code points on both sides of each change in length: U+007F is the last with one byte
// and U+0080 the first with two, and so on up to U+10FFFF.
TEST(EncodingTest, EncodesEachLengthUpToItsLimit) {
  struct Case {
    std::u16string text;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {u"\u007F", Bytes({0x7F})},
      {u"\u0080", Bytes({0xC2, 0x80})},
      {u"\u07FF", Bytes({0xDF, 0xBF})},
      {u"\u0800", Bytes({0xE0, 0xA0, 0x80})},
      {u"\uFFFF", Bytes({0xEF, 0xBF, 0xBF})},
      {u"\U00010000", Bytes({0xF0, 0x90, 0x80, 0x80})},
      {u"\U0010FFFF", Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TEncoding::UTF8().GetBytes(c.text), c.bytes);
    EXPECT_EQ(TEncoding::UTF8().GetString(c.bytes), c.text);
  }
}

// Every two-byte input: whatever decodes without a replacement character must
// encode back to the same bytes, so no overlong or stray form slips through.
TEST(EncodingTest, CleanDecodingsOfAnyTwoBytesRoundTrip) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const auto bytes = Bytes({first, second});
      const std::u16string text = TEncoding::UTF8().GetString(bytes);
      // Malformed bytes must leave a replacement character, so no input of two bytes may decode to
      // nothing.
      ASSERT_FALSE(text.empty());
      // U+FFFD itself needs three bytes, so in two bytes it can only stand for malformed input. If
      // C0 AF were decoded as a slash, it would get past this check and encode back to the single
      // byte 2F.
      if (text.find(u'\uFFFD') == std::u16string::npos) {
        ASSERT_EQ(TEncoding::UTF8().GetBytes(text), bytes);
      }
    }
  }
}

}  // namespace
