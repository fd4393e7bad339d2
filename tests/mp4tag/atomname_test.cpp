/*
 * Checks the conversions between text and four-byte names and the two comparisons of names. Making
 * a name from text loses information while comparing a name with text does not, so a text can
 * differ from the very name made from it.
 */
#include <gtest/gtest.h>

#include <string>

#include "mp4tag/atomname.h"
#include "mp4tag/encoding.h"

using mp4tag::TAtomName;

namespace {

// Short texts are filled up with zero bytes and long ones cut after four characters, so different
// texts can share a name.
TEST(AtomNameTest, TextToId) {
  struct Case {
    std::u16string text;
    TAtomName id;
  } cases[] = {
      {u"©nam", {0xA9, 0x6E, 0x61, 0x6D}},
      {u"data", {0x64, 0x61, 0x74, 0x61}},
      {u"ab", {0x61, 0x62, 0x00, 0x00}},
      {u"", {0x00, 0x00, 0x00, 0x00}},
      {u"abcdef", {0x61, 0x62, 0x63, 0x64}},
      {u"\u2122", {0x22, 0x00, 0x00, 0x00}},  // only the low byte of a code unit
      {u"\u0161bcd", {0x61, 0x62, 0x63, 0x64}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mp4tag::StrToAtomName(c.text), c.id) << mp4tag::ToUtf8(c.text);
  }
}

TEST(AtomNameTest, IdsCompareByteForByte) {
  const TAtomName nam{0xA9, 'n', 'a', 'm'};
  EXPECT_TRUE(mp4tag::SameAtomName(nam, {0xA9, 'n', 'a', 'm'}));
  EXPECT_FALSE(mp4tag::SameAtomName(nam, {0xA9, 'n', 'a', 'M'}));
  EXPECT_FALSE(mp4tag::SameAtomName(nam, {'n', 'a', 'm', 0xA9}));
}

// U+0161 has the low byte 0x61, which is why StrToAtomName turns it into 'a'; the comparison uses
// the whole code unit and finds a difference.
TEST(AtomNameTest, IdAgainstText) {
  struct Case {
    TAtomName id;
    std::u16string text;
    bool same;
  } cases[] = {
      {{0xA9, 0x6E, 0x61, 0x6D}, u"©nam", true},
      {{'m', 'o', 'o', 'v'}, u"moov", true},
      {{'m', 'o', 'o', 'v'}, u"mooV", false},
      {{0x61, 0x62, 0x63, 0x64}, u"\u0161bcd", false},  // no dropping of the high byte here
      {{0x22, 0x00, 0x00, 0x00}, u"\u2122", false},
      // Characters missing from a short text count as zero code units.
      {{'d', 'a', 't', 0x00}, u"dat", true},
      {{'d', 'a', 't', 'a'}, u"dat", false},
      {{0x00, 0x00, 0x00, 0x00}, u"", true},
      {{'a', 0x00, 0x00, 0x00}, u"", false},
      {{'a', 'b', 'c', 'd'}, u"abcde", true},  // only four characters are compared
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mp4tag::SameAtomNameText(c.id, c.text), c.same) << mp4tag::ToUtf8(c.text);
  }
}

TEST(AtomNameTest, PrintableFormIsLatin1) {
  EXPECT_EQ(mp4tag::AtomNameToStr({0xA9, 'n', 'a', 'm'}), u"©nam");
  // The way back must restore every byte, including the zero in the middle, which may not end the
  // text.
  EXPECT_EQ(mp4tag::StrToAtomName(mp4tag::AtomNameToStr({0xFF, 0x00, 0x80, 'x'})), (TAtomName{0xFF, 0x00, 0x80, 'x'}));
}

}  // namespace
