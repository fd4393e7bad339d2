/*
 * Checks the items of a tag in memory, both as serialized bytes and as typed values. Nearly every
 * test adds an item to a local TMP4Tag, fills it through setters or directly through the fields of
 * its entries, and compares getters or written bytes with literals worked out by hand. The
 * references and pointers to items and entries lead into that tag, which therefore has to outlive
 * them. One table drives the integer accessors, and the write failure tests replace the memory
 * stream by one that fails after a byte budget or on a chosen call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "mp4tag/mp4tag.h"
#include "tests/support/failing_stream.h"

using namespace mp4tag;
using testsupport::TFailingStream;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps only the low 8 bits of each value, so a number above 255 is cut silently: 0x1FF would
// become 0xFF.
Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Joins the parts as they are and computes no box sizes; the size bytes in the literals must
// already count everything that follows them in their box.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A failed write is recorded but the bytes so far are still returned, because the ASSERT macros
// cannot be used in a function that returns a value. Each call has its own stream, so results
// taken before and after a change can be compared.
Bytes Written(const TMP4Atom& atom) {
  TMemoryStream stream;
  EXPECT_TRUE(atom.Write(stream));
  return stream.Bytes;
}

// A literal such as 0x9C00000000000000 does not fit a signed 64-bit integer, and the braces of the
// table would refuse it as narrowing. The cast keeps its bits.
constexpr std::int64_t Signed(std::uint64_t value) { return static_cast<std::int64_t>(value); }

// An item with a 7-byte `mean` body, a 7-byte `name` body and one data entry
// with a 1-byte payload; the parts are set in the order `order` names.
void FillFreeFormItem(TMP4Atom& atom, const std::string& order) {
  // Each 7-byte body is four zero bytes and three letters, which makes a 15-byte box with its
  // 8-byte header. The data box takes 16 bytes and its payload byte, 17 together. A part that
  // `order` does not name stays as it was.
  for (char part : order) {
    if (part == 'd') atom.SetAsInteger8(0x2A);
    if (part == 'm') atom.mean.Data = B({0, 0, 0, 0, 'c', 'o', 'm'});
    if (part == 'n') atom.name.Data = B({0, 0, 0, 0, 'k', 'e', 'y'});
  }
}

// The 27 bytes are 8 for the item's header, 16 for the front of the data box and 3 for the text,
// hence the sizes 0x1B outside and 0x13 (19) inside. The © of the name is the single byte 0xA9,
// not its two-byte UTF-8 form.
TEST(ItemLayoutTest, TitleItemIsTwentySevenBytes) {
  TMP4Tag tag;
  TMP4Atom& atom = *tag.AddAtom(u"©nam");
  ASSERT_TRUE(atom.SetAsText(u"abc"));
  EXPECT_EQ(atom.CalculateAtomSize(), 27u);
  EXPECT_EQ(Written(atom), B({0x00, 0x00, 0x00, 0x1B, 0xA9, 0x6E, 0x61, 0x6D, 0x00, 0x00, 0x00, 0x13, 0x64, 0x61,
                              0x74, 0x61, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}));
}

TEST(ItemLayoutTest, MeanNameAndDataBoxesKeepTheirOrderWhateverTheOrderTheyWereSet) {
  // The outer size is 8 + 15 + 15 + 17 = 55.
  const Bytes expected = Concat({B({0, 0, 0, 55, '-', '-', '-', '-'}),
                                 B({0, 0, 0, 15, 'm', 'e', 'a', 'n', 0, 0, 0, 0, 'c', 'o', 'm'}),
                                 B({0, 0, 0, 15, 'n', 'a', 'm', 'e', 0, 0, 0, 0, 'k', 'e', 'y'}),
                                 B({0, 0, 0, 17, 'd', 'a', 't', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0x2A})});
  // In these four orders each part is set first at least once and last at least once, so boxes
  // written in the order of the calls would fail.
  for (const std::string order : {"mnd", "dnm", "ndm", "dmn"}) {
    SCOPED_TRACE(order);
    TMP4Tag tag;
    TMP4Atom& atom = *tag.AddAtom(u"----");
    FillFreeFormItem(atom, order);
    EXPECT_EQ(atom.CalculateAtomSize(), 55u);
    EXPECT_EQ(Written(atom), expected);
  }
}

// The 16 bytes of an empty data box are its size, its name, the data type and the reserved bytes,
// four each. AddData alone therefore takes the item from 8 to 24 bytes.
TEST(ItemLayoutTest, EmptyItemIsItsHeaderAndEmptyPayloadIsASixteenByteDataBox) {
  TMP4Tag tag;
  TMP4Atom& atom = *tag.AddAtom(u"cpil");
  EXPECT_EQ(atom.CalculateAtomSize(), 8u);
  EXPECT_EQ(Written(atom), B({0, 0, 0, 8, 'c', 'p', 'i', 'l'}));

  ASSERT_NE(atom.AddData(), nullptr);
  EXPECT_EQ(atom.CalculateAtomSize(), 24u);
  EXPECT_EQ(Written(atom),
            B({0, 0, 0, 24, 'c', 'p', 'i', 'l', 0, 0, 0, 16, 'd', 'a', 't', 'a', 0, 0, 0, 0, 0, 0, 0, 0}));
}

// For these two boxes false also means that there was nothing to write, not just that the stream
// failed. An item without them still writes successfully, as the title item above does, so its
// Write cannot take every false from them as an error.
TEST(ItemLayoutTest, EmptyMeanOrNameBoxWritesNothing) {
  TMP4Atommean mean;
  TMP4Atomname name;
  TMemoryStream stream;
  EXPECT_FALSE(mean.Write(stream));
  EXPECT_FALSE(name.Write(stream));
  EXPECT_EQ(stream.Size(), 0);
}

// The reserved bytes are stored least significant first, while DataType goes out most significant
// first: 13 becomes 0, 0, 0, 13. Handling both fields alike would reverse one of them.
TEST(ItemLayoutTest, ReservedBytesAreWrittenBackAsRead) {
  TMP4Tag tag;
  TMP4Atom& atom = *tag.AddAtom(u"covr");
  TMP4AtomData& data = *atom.AddData();
  data.Reserved = 0x04030201;  // the file bytes 01 02 03 04, first one least significant
  data.DataType = 13;
  data.Data = B({0xFF, 0xD8});
  const Bytes box = B({0, 0, 0, 18, 'd', 'a', 't', 'a', 0, 0, 0, 13, 1, 2, 3, 4, 0xFF, 0xD8});
  EXPECT_EQ(Written(atom), Concat({B({0, 0, 0, 26, 'c', 'o', 'v', 'r'}), box}));

  // Neither setters nor Clear touch the reserved bytes.
  data.SetAsText(u"x");
  data.SetAsInteger16(1);
  data.Clear();
  EXPECT_EQ(data.Reserved, 0x04030201u);
}

// The integer readers and writers. A row with a setter starts from an entry
// holding text and the reserved bytes 01 02 03 04 and checks the payload it
// leaves; a row without one holds `payload` of `dataType` as read from a file.
// Every row then checks all getters of the item, which read its first entry
// only (a second entry stands behind it).
struct TSplit48 {
  // The value GetAsInteger48 returns, equal to high * 2^32 + low: high 2 and low 1 give
  // 0x200000001. For a payload of type 1 or 13 it is -1 instead, with both halves 0.
  std::int64_t value;
  std::uint32_t low;
  std::uint16_t high;
};

// The same split for GetAsInteger64, with two 32-bit halves. A payload of eight FF bytes also
// reads as -1, but its halves are 0xFFFFFFFF; the -1 for an unsuitable type comes with halves of
// 0.
struct TSplit64 {
  std::int64_t value;
  std::uint32_t low;
  std::uint32_t high;
};

// Rows are filled by position, so the order of the fields is part of the table: exchanging two
// integer fields may still compile and would check the wrong getter.
struct TIntegerCase {
  const char* what;
  // Given as nullptr in a row without a setter, which leaves the function empty; the test chooses
  // its branch by that.
  std::function<bool(TMP4Atom&)> set;
  Bytes payload;
  // After a setter this is the type it must leave, 0, even though the entry held text before.
  std::uint32_t dataType;
  // The first payload byte, or 0 if there is none or the type is 1 or 13.
  std::uint8_t int8;
  // The first two bytes, most significant first, with a missing one taken as a zero at the end:
  // the single byte 9C reads as 0x9C00, not 0x9C.
  std::uint16_t int16;
  // The odd one out: a payload of exactly four bytes is read most significant first, any other
  // length least significant first from its first four bytes. So 0, 0, 0, 5 gives 5, but 1, 2, 3,
  // 4, 5 gives 0x04030201.
  std::uint32_t int32;
  // The first six bytes, most significant first, filled up with zeros behind: 0, 0, 0, 5 gives
  // 0x50000.
  TSplit48 int48;
  // Works like the 48-bit reading but over eight bytes, so the same 0, 0, 0, 5 gives 0x500000000.
  TSplit64 int64;
  // GetAsInteger goes by the payload's length: 1, 2, 4, 6 and 8 bytes give the number stored,
  // other lengths 0. With type 1 or 13 the short payloads give 0 as well, but 6 or 8 bytes give
  // -1.
  std::int64_t integer;
  // Depends on the first byte alone, so 0, 0, 0, 5 is false although it reads as the integer 5.
  bool boolean;
  // The text itself for type 1, otherwise GetAsInteger in decimal. A result of -1 gives an empty
  // text, even where eight FF bytes really store -1; -2 is rendered normally.
  std::u16string text;
};

// Commas between the arguments of `call` stand inside its own parentheses, so the preprocessor
// still sees one macro argument.
#define SETTER(call) [](TMP4Atom& a) { return a.call; }

// One row traced: SetAsInteger16(258) stores 01 02. The 8-bit getter sees 01, the 16-bit one
// 0x0102 (258) and the 32-bit one 0x0201, as the payload is not four bytes long. The wider two put
// the bytes at the top, 0x010200000000 for 48 bits, and GetAsInteger finds two bytes and returns
// 258.
const TIntegerCase kIntegerCases[] = {
    // what, setter, payload, type, 8, 16, 32, {48, low, high}, {64, low, high}, GetAsInteger, bool, GetAsText
    {"SetAsInteger8 0x9C", SETTER(SetAsInteger8(0x9C)), B({0x9C}), 0, 0x9C, 0x9C00, 0x9C,
     {0x9C0000000000, 0, 0x9C00}, {Signed(0x9C00000000000000), 0, 0x9C000000}, 0x9C, true, u"156"},
    {"SetAsInteger16 258", SETTER(SetAsInteger16(258)), B({1, 2}), 0, 1, 0x0102, 0x0201,
     {0x010200000000, 0, 0x0102}, {0x0102000000000000, 0, 0x01020000}, 258, true, u"258"},
    {"SetAsInteger32 0x89ABCDEF", SETTER(SetAsInteger32(0x89ABCDEF)), B({0x89, 0xAB, 0xCD, 0xEF}), 0, 0x89, 0x89AB,
     0x89ABCDEF, {0x89ABCDEF0000, 0xCDEF0000, 0x89AB}, {Signed(0x89ABCDEF00000000), 0, 0x89ABCDEF}, 0x89ABCDEF, true,
     u"2309737967"},
    {"SetAsInteger48 low 1 high 2", SETTER(SetAsInteger48(std::uint32_t{1}, std::uint16_t{2})),
     B({0, 2, 0, 0, 0, 1}), 0, 0, 2, 0x0200, {0x000200000001, 1, 2}, {0x0002000000010000, 0x00010000, 0x00020000},
     0x200000001, false, u"8589934593"},
    {"SetAsInteger48 2^48+5", SETTER(SetAsInteger48(std::int64_t{(std::int64_t{1} << 48) + 5})),
     B({0, 0, 0, 0, 0, 5}), 0, 0, 0, 0, {5, 5, 0}, {0x50000, 0x50000, 0}, 5, false, u"5"},
    {"SetAsInteger48 drops bits 48-63", SETTER(SetAsInteger48(Signed(0xFFFF123456789ABC))),
     B({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), 0, 0x12, 0x1234, 0x78563412, {0x123456789ABC, 0x56789ABC, 0x1234},
     {0x123456789ABC0000, 0x9ABC0000, 0x12345678}, 0x123456789ABC, true, u"20015998343868"},
    {"SetAsInteger64 low 3 high 4", SETTER(SetAsInteger64(std::uint32_t{3}, std::uint32_t{4})),
     B({0, 0, 0, 4, 0, 0, 0, 3}), 0, 0, 0, 0x04000000, {0x40000, 0x40000, 0}, {0x400000003, 3, 4}, 0x400000003, false,
     u"17179869187"},
    {"SetAsInteger64 -2", SETTER(SetAsInteger64(std::int64_t{-2})), B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
     0, 0xFF, 0xFFFF, 0xFFFFFFFF, {0xFFFFFFFFFFFF, 0xFFFFFFFF, 0xFFFF}, {-2, 0xFFFFFFFE, 0xFFFFFFFF}, -2, true, u"-2"},
    {"SetAsBool true", SETTER(SetAsBool(true)), B({1}), 0, 1, 0x0100, 1, {0x010000000000, 0, 0x0100},
     {0x0100000000000000, 0, 0x01000000}, 1, true, u"1"},
    {"SetAsBool false", SETTER(SetAsBool(false)), B({0}), 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}, 0, false, u"0"},

    {"empty, type 0", nullptr, B({}), 0, 0, 0, 0, {0, 0, 0}, {0, 0, 0}, 0, false, u"0"},
    {"1 byte, type 0", nullptr, B({5}), 0, 5, 0x0500, 5, {0x050000000000, 0, 0x0500},
     {0x0500000000000000, 0, 0x05000000}, 5, true, u"5"},
    {"2 bytes, type 0", nullptr, B({1, 0}), 0, 1, 0x0100, 1, {0x010000000000, 0, 0x0100},
     {0x0100000000000000, 0, 0x01000000}, 256, true, u"256"},
    {"3 bytes, type 21", nullptr, B({1, 2, 3}), 21, 1, 0x0102, 0x030201, {0x010203000000, 0x03000000, 0x0102},
     {0x0102030000000000, 0, 0x01020300}, 0, true, u"0"},
    {"4 bytes, type 0", nullptr, B({0, 0, 0, 5}), 0, 0, 0, 5, {0x50000, 0x50000, 0}, {0x500000000, 0, 5}, 5, false,
     u"5"},
    {"5 bytes, type 0", nullptr, B({1, 2, 3, 4, 5}), 0, 1, 0x0102, 0x04030201, {0x010203040500, 0x03040500, 0x0102},
     {0x0102030405000000, 0x05000000, 0x01020304}, 0, true, u"0"},
    {"6 bytes, type 21", nullptr, B({0, 1, 0, 0, 0, 2}), 21, 0, 1, 0x0100, {0x100000002, 2, 1},
     {0x0001000000020000, 0x00020000, 0x00010000}, 0x100000002, false, u"4294967298"},
    {"7 bytes, type 0", nullptr, B({1, 2, 3, 4, 5, 6, 7}), 0, 1, 0x0102, 0x04030201,
     {0x010203040506, 0x03040506, 0x0102}, {0x0102030405060700, 0x05060700, 0x01020304}, 0, true, u"0"},
    {"8 bytes 05 00.., type 0", nullptr, B({5, 0, 0, 0, 0, 0, 0, 0}), 0, 5, 0x0500, 5, {0x050000000000, 0, 0x0500},
     {0x0500000000000000, 0, 0x05000000}, 0x0500000000000000, true, u"360287970189639680"},
    {"8 bytes all FF, type 0", nullptr, B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0, 0xFF, 0xFFFF,
     0xFFFFFFFF, {0xFFFFFFFFFFFF, 0xFFFFFFFF, 0xFFFF}, {-1, 0xFFFFFFFF, 0xFFFFFFFF}, -1, true, u""},
    {"9 bytes, type 0", nullptr, B({0, 0, 0, 0, 0, 0, 0, 1, 2}), 0, 0, 0, 0, {0, 0, 0}, {1, 1, 0}, 0, false, u"0"},

    {"4 bytes, type 1", nullptr, B({'a', 'b', 'c', 'd'}), 1, 0, 0, 0, {-1, 0, 0}, {-1, 0, 0}, 0, false, u"abcd"},
    {"6 bytes, type 1", nullptr, B({'a', 'b', 'c', 'd', 'e', 'f'}), 1, 0, 0, 0, {-1, 0, 0}, {-1, 0, 0}, -1, false,
     u"abcdef"},
    {"3 bytes, type 13", nullptr, B({0xFF, 0xD8, 0xFF}), 13, 0, 0, 0, {-1, 0, 0}, {-1, 0, 0}, 0, false, u"0"},
    {"6 bytes, type 13", nullptr, B({1, 2, 3, 4, 5, 6}), 13, 0, 0, 0, {-1, 0, 0}, {-1, 0, 0}, -1, false, u""},
    {"8 bytes, type 13", nullptr, B({0, 0, 0, 0, 0, 0, 0, 1}), 13, 0, 0, 0, {-1, 0, 0}, {-1, 0, 0}, -1, false, u""},
};

#undef SETTER

TEST(ItemIntegerTest, SettersAndGettersFollowTheTable) {
  for (const auto& c : kIntegerCases) {
    SCOPED_TRACE(c.what);
    TMP4Tag tag;
    TMP4Atom& atom = *tag.AddAtom(u"test");
    TMP4AtomData& first = *atom.AddData();
    TMP4AtomData& second = *atom.AddData();
    second.SetAsInteger8(7);
    if (c.set) {
      // Starting from text makes the setter prove that it replaces the type as well as the
      // payload.
      first.SetAsText(u"old text");
      first.Reserved = 0x04030201;
      EXPECT_TRUE(c.set(atom));
      EXPECT_EQ(first.Reserved, 0x04030201u);
    } else {
      // Filling the fields directly allows lengths and types that the setters in the table do not
      // produce, such as 3 bytes or type 21.
      first.Data = c.payload;
      first.DataType = c.dataType;
    }
    EXPECT_EQ(first.Data, c.payload);
    EXPECT_EQ(first.DataType, c.dataType);
    EXPECT_EQ(second.Data, B({7}));

    EXPECT_EQ(atom.GetAsInteger8(), c.int8);
    EXPECT_EQ(atom.GetAsInteger16(), c.int16);
    EXPECT_EQ(atom.GetAsInteger32(), c.int32);
    // Junk start values reveal a getter that leaves its output arguments untouched.
    std::uint32_t low = 0xDEADBEEF, high32 = 0xDEADBEEF;
    std::uint16_t high16 = 0xBEEF;
    EXPECT_EQ(atom.GetAsInteger48(low, high16), c.int48.value);
    EXPECT_EQ(low, c.int48.low);
    EXPECT_EQ(high16, c.int48.high);
    // The 48-bit getter has just overwritten `low`, so it needs junk again; `high32` has not been
    // used yet.
    low = 0xDEADBEEF;
    EXPECT_EQ(atom.GetAsInteger64(low, high32), c.int64.value);
    EXPECT_EQ(low, c.int64.low);
    EXPECT_EQ(high32, c.int64.high);
    EXPECT_EQ(atom.GetAsInteger(), c.integer);
    EXPECT_EQ(atom.GetAsBool(), c.boolean);
    EXPECT_EQ(atom.GetAsText(), c.text);
    EXPECT_EQ(first.Data, c.payload) << "a getter changed the payload";
  }
}

// An entry gives text only for the text type, so the 00 78 of 120 yields an empty string there.
// Code that wants numbers rendered has to ask the item.
TEST(ItemIntegerTest, EntryRendersOnlyTextWhileItemRendersNumbers) {
  TMP4Tag tag;
  TMP4Atom& atom = *tag.AddAtom(u"tmpo");
  atom.SetAsInteger16(120);
  EXPECT_EQ(atom.Datas[0]->GetAsText(), u"");
  EXPECT_EQ(atom.GetAsText(), u"120");
}

// With no entry the 48-bit and 64-bit getters return -1 and zero their outputs, while the others
// return 0. The text is empty here, unlike the "0" that an entry of type 0 without payload gives.
TEST(ItemAccessTest, ItemWithoutEntriesReadsAsDefaults) {
  TMP4Tag tag;
  const TMP4Atom& atom = *tag.AddAtom(u"test");
  EXPECT_EQ(atom.GetAsText(), u"");
  EXPECT_EQ(atom.GetAsInteger(), 0);
  EXPECT_EQ(atom.GetAsInteger8(), 0);
  EXPECT_EQ(atom.GetAsInteger16(), 0);
  EXPECT_EQ(atom.GetAsInteger32(), 0u);
  EXPECT_FALSE(atom.GetAsBool());
  std::uint32_t low = 9, high32 = 9;
  std::uint16_t high16 = 9;
  EXPECT_EQ(atom.GetAsInteger48(low, high16), -1);
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(high16, 0);
  low = 9;
  EXPECT_EQ(atom.GetAsInteger64(low, high32), -1);
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(high32, 0u);
  EXPECT_EQ(atom.Count(), 0);
}

// Setters of the item reach its first entry only. Later entries are filled through the pointer
// that AddData returns.
TEST(ItemAccessTest, SetterCreatesOneEntryOrChangesOnlyTheFirst) {
  TMP4Tag tag;
  TMP4Atom& atom = *tag.AddAtom(u"test");
  EXPECT_TRUE(atom.SetAsInteger32(1));
  ASSERT_EQ(atom.Count(), 1);
  EXPECT_EQ(atom.Datas[0]->Parent, &atom);
  EXPECT_EQ(atom.Datas[0]->Index, 0);

  atom.AddData()->SetAsText(u"second");
  atom.AddData()->SetAsText(u"third");
  EXPECT_TRUE(atom.SetAsText(u"first"));
  ASSERT_EQ(atom.Count(), 3);
  EXPECT_EQ(atom.Datas[0]->GetAsText(), u"first");
  EXPECT_EQ(atom.Datas[1]->GetAsText(), u"second");
  EXPECT_EQ(atom.Datas[2]->GetAsText(), u"third");
}

TEST(ItemTextTest, NonAsciiTextRoundTripsAsPlainUtf8) {
  struct Case {
    std::u16string text;
    Bytes payload;
  } cases[] = {
      {u"", B({})},
      {u"Crème brûlée", B({'C', 'r', 0xC3, 0xA8, 'm', 'e', ' ', 'b', 'r', 0xC3, 0xBB, 'l', 0xC3, 0xA9, 'e'})},
      {u"東京", B({0xE6, 0x9D, 0xB1, 0xE4, 0xBA, 0xAC})},
      {u"a\U0001F3AC", B({'a', 0xF0, 0x9F, 0x8E, 0xAC})},  // a surrogate pair in UTF-16
  };
  for (const auto& c : cases) {
    TMP4Tag tag;
    TMP4Atom& atom = *tag.AddAtom(u"©nam");
    ASSERT_TRUE(atom.SetAsText(c.text));
    // An exact comparison, so a byte order mark or a closing zero would fail. The pair for U+1F3AC
    // must become one four-byte sequence rather than three bytes for each half. Empty text still
    // creates an entry, with the text type and no payload.
    EXPECT_EQ(atom.Datas[0]->Data, c.payload);
    EXPECT_EQ(atom.Datas[0]->DataType, kDataTypeText);
    EXPECT_EQ(atom.GetAsText(), c.text);
  }
}

TEST(ItemTextTest, MalformedUtf8PayloadReadsWithReplacementCharacters) {
  struct Case {
    Bytes payload;
    std::u16string text;
  } cases[] = {
      {B({'a', 0xFF, 'b'}), u"a\uFFFDb"},
      {B({'T', 0xC3}), u"T\uFFFD"},              // cut inside a character
      {B({0xE6, 0x9D, 'x'}), u"\uFFFDx"},         // cut in the middle
      {B({0xF0, 0x9F, 0x8E, 0xAC, 0x80}), u"\U0001F3AC\uFFFD"},  // stray continuation byte after a pair
  };
  for (const auto& c : cases) {
    TMP4Tag tag;
    TMP4Atom& atom = *tag.AddAtom(u"©nam");
    TMP4AtomData& data = *atom.AddData();
    // The type has to be set by hand along with the raw bytes; without it the item would render
    // the payload as a number.
    data.DataType = kDataTypeText;
    data.Data = c.payload;
    EXPECT_EQ(atom.GetAsText(), c.text);
  }
}

// A, B, C with payloads 0, 1, 2: deleting each position in turn.
TEST(ItemDeletionTest, DeletingAnEntryCompactsAndRenumbers) {
  // The payloads equal the old positions, so the expected bytes name the entries that survive:
  // deleting index 1 leaves 0 and 2.
  struct Case {
    std::int32_t index;
    Bytes remaining;  // first payload byte of each remaining entry
  } cases[] = {{0, B({1, 2})}, {1, B({0, 2})}, {2, B({0, 1})}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    TMP4Tag tag;
    TMP4Atom& atom = *tag.AddAtom(u"test");
    for (int i = 0; i < 3; ++i) atom.AddData()->SetAsInteger8(static_cast<std::uint8_t>(i));
    EXPECT_TRUE(atom.DeleteData(c.index));
    // Stops here if the count is wrong, since the loop below would otherwise index past the end of
    // the list.
    ASSERT_EQ(atom.Count(), 2);
    for (std::int32_t i = 0; i < 2; ++i) {
      ASSERT_NE(atom.Datas[i], nullptr);
      EXPECT_EQ(atom.Datas[i]->Data[0], c.remaining[i]);
      EXPECT_EQ(atom.Datas[i]->Index, i);
      EXPECT_EQ(atom.Datas[i]->Parent, &atom);
    }
  }
}

// Valid indexes run from 0 to Count() - 1. The cases are an empty list, one below the range, and 2
// with two entries, just past the end.
TEST(ItemDeletionTest, OutOfRangeIndexChangesNothing) {
  TMP4Tag tag;
  TMP4Atom& atom = *tag.AddAtom(u"test");
  EXPECT_FALSE(atom.DeleteData(0));
  atom.AddData();
  atom.AddData();
  EXPECT_FALSE(atom.DeleteData(-1));
  EXPECT_FALSE(atom.DeleteData(2));
  EXPECT_EQ(atom.Count(), 2);
  atom.CompactAtomDataList();  // no gap: nothing to do
  EXPECT_EQ(atom.Count(), 2);
}

TEST(ItemDeletionTest, EntryDeletesItselfThroughItsItem) {
  TMP4Tag tag;
  TMP4Atom& atom = *tag.AddAtom(u"test");
  atom.AddData()->SetAsInteger8(0);
  TMP4AtomData* middle = atom.AddData();
  atom.AddData()->SetAsInteger8(2);
  // `middle` must be taken as gone after this call, so the checks go through the list only.
  EXPECT_TRUE(middle->Delete());
  ASSERT_EQ(atom.Count(), 2);
  EXPECT_EQ(atom.Datas[1]->Data, B({2}));
  EXPECT_EQ(atom.Datas[1]->Index, 1);
}

// Both boxes are members of the item, not list entries, so deleting one means emptying it. Empty
// ones are left out of the output, which shrinks from 55 to 55 - 15 - 15 = 25 bytes.
TEST(ItemDeletionTest, DeletingMeanAndNameOnlyEmptiesTheirBodies) {
  TMP4Tag tag;
  TMP4Atom& atom = *tag.AddAtom(u"----");
  FillFreeFormItem(atom, "mnd");
  EXPECT_TRUE(atom.Deletemean());
  EXPECT_TRUE(atom.Deletename());
  EXPECT_TRUE(atom.mean.Data.empty());
  EXPECT_TRUE(atom.name.Data.empty());
  EXPECT_EQ(Written(atom), B({0, 0, 0, 25, '-', '-', '-', '-', 0, 0, 0, 17, 'd', 'a', 't', 'a', 0, 0, 0, 0, 0, 0, 0,
                              0, 0x2A}));
}

TEST(ItemDeletionTest, ClearEmptiesButKeepsIdAndPlace) {
  TMP4Tag tag;
  // Puts the item under test at index 1, so that a Clear resetting Index to 0 would be noticed.
  tag.AddAtom(u"aaaa");
  TMP4Atom& atom = *tag.AddAtom(u"----");
  FillFreeFormItem(atom, "mnd");
  atom.Flags = 3;
  atom.Size = 55;
  atom.Clear();
  EXPECT_EQ(atom.Count(), 0);
  EXPECT_EQ(Written(atom), B({0, 0, 0, 8, '-', '-', '-', '-'}));
  EXPECT_EQ(atom.Flags, 3u);
  // Size is a stored field that does not follow the content: it still says 55 while the item now
  // writes 8 bytes. CalculateAtomSize gives the current size.
  EXPECT_EQ(atom.Size, 55u);
  EXPECT_EQ(atom.Index, 1);
  EXPECT_EQ(atom.Parent, &tag);
}

TEST(ItemAssignTest, CopyIsDeepAndWritesTheSameBytes) {
  TMP4Tag tag;
  TMP4Atom& source = *tag.AddAtom(u"----");
  FillFreeFormItem(source, "mnd");
  TMP4AtomData& picture = *source.AddData();
  picture.DataType = 13;
  picture.Reserved = 0x01020304;
  picture.Data = B({0xFF, 0xD8});
  source.Flags = 5;
  source.Size = 99;
  const Bytes sourceBytes = Written(source);

  TMP4Tag other;
  // Gives the copy another parent and another index than the source, so taking over either would
  // show.
  other.AddAtom(u"zzzz");
  TMP4Atom& copy = *other.AddAtom(u"yyyy");
  copy.SetAsText(u"to be replaced");
  EXPECT_TRUE(copy.Assign(&source));
  EXPECT_EQ(Written(copy), sourceBytes);
  EXPECT_EQ(copy.ID, source.ID);
  EXPECT_EQ(copy.Flags, 5u);
  // ID and Flags come from the source, but its Size of 99 does not.
  EXPECT_EQ(copy.Size, 0u);
  EXPECT_EQ(copy.Index, 1);
  EXPECT_EQ(copy.Parent, &other);
  ASSERT_EQ(copy.Count(), 2);
  for (std::int32_t i = 0; i < 2; ++i) {
    EXPECT_NE(copy.Datas[i].get(), source.Datas[i].get());
    EXPECT_EQ(copy.Datas[i]->Parent, &copy);
    EXPECT_EQ(copy.Datas[i]->Index, i);
  }
  EXPECT_EQ(copy.Datas[1]->Reserved, 0x01020304u);

  // Changing the copy's payload, its mean body and its list would alter the source's bytes if they
  // shared any of these.
  copy.SetAsText(u"changed");
  copy.mean.Data.push_back('x');
  copy.DeleteData(1);
  EXPECT_EQ(Written(source), sourceBytes);
}

// Null acts like Clear. The item keeps its own ID, whereas assigning from a real item takes over
// the source's.
TEST(ItemAssignTest, NullSourceEmptiesTheItemAndKeepsItsId) {
  TMP4Tag tag;
  TMP4Atom& atom = *tag.AddAtom(u"----");
  FillFreeFormItem(atom, "mnd");
  EXPECT_TRUE(atom.Assign(nullptr));
  EXPECT_EQ(Written(atom), B({0, 0, 0, 8, '-', '-', '-', '-'}));
}

// An Assign that emptied the target before reading the source would lose everything here. Item,
// entry and mean box are each tried, as each has an Assign to call.
TEST(ItemAssignTest, AssigningFromItselfKeepsEverything) {
  TMP4Tag tag;
  TMP4Atom& atom = *tag.AddAtom(u"----");
  FillFreeFormItem(atom, "mnd");
  const Bytes before = Written(atom);
  EXPECT_TRUE(atom.Assign(&atom));
  EXPECT_TRUE(atom.Datas[0]->Assign(atom.Datas[0].get()));
  EXPECT_TRUE(atom.mean.Assign(&atom.mean));
  EXPECT_EQ(Written(atom), before);
}

// Type, reserved bytes and payload are content and get copied; Parent and Index say where the
// entry stands and must stay, even though this source belongs to no item.
TEST(ItemAssignTest, EntryAssignKeepsItsPlace) {
  TMP4Tag tag;
  TMP4Atom& atom = *tag.AddAtom(u"test");
  atom.AddData();
  TMP4AtomData& target = *atom.AddData();
  TMP4AtomData source;
  source.DataType = 21;
  source.Reserved = 7;
  source.Data = B({1, 2});
  EXPECT_TRUE(target.Assign(&source));
  EXPECT_EQ(target.DataType, 21u);
  EXPECT_EQ(target.Reserved, 7u);
  EXPECT_EQ(target.Data, B({1, 2}));
  EXPECT_EQ(target.Parent, &atom);
  EXPECT_EQ(target.Index, 1);
  EXPECT_TRUE(target.Assign(nullptr));
  EXPECT_EQ(target.DataType, 0u);
  EXPECT_TRUE(target.Data.empty());
  EXPECT_EQ(target.Reserved, 7u);  // Clear leaves the reserved bytes
}

// Every byte budget short of the whole item: Write stops, reports false, raises
// nothing, and leaves what it wrote so far.
TEST(ItemWriteFailureTest, RefusedBytesReportFalse) {
  TMP4Tag tag;
  TMP4Atom& atom = *tag.AddAtom(u"----");
  FillFreeFormItem(atom, "mnd");
  // The second entry adds 16 + 6 = 22 bytes to the 55, so the budgets run from 0 to 76 and also
  // end inside a later data box.
  atom.AddData()->SetAsText(u"second");
  const Bytes whole = Written(atom);
  for (std::size_t budget = 0; budget < whole.size(); ++budget) {
    SCOPED_TRACE(budget);
    for (auto failure : {TFailingStream::TFailure::Refuse, TFailingStream::TFailure::Throw}) {
      TFailingStream stream(budget, failure);
      // Starts as true so that a Write that throws, and so never assigns, also fails the check for
      // false.
      bool result = true;
      EXPECT_NO_THROW(result = atom.Write(stream));
      EXPECT_FALSE(result);
      const Bytes& written = stream.Memory.Bytes;
      // Has to stop the test: if more bytes than the budget were written, the comparison below
      // could read past the end of `whole`.
      ASSERT_LE(written.size(), budget);
      EXPECT_TRUE(std::equal(written.begin(), written.end(), whole.begin()));
    }
  }
  // The boundary case: a budget of exactly the item's size is enough.
  TFailingStream exact(whole.size());
  EXPECT_TRUE(atom.Write(exact));
  EXPECT_EQ(exact.Memory.Bytes, whole);
}

// Calls each box writer directly, with the exception on its first and then its second stream
// write; both calls must happen within one box for the test to pass. The bodies have to be filled
// first, as an empty mean or name box returns false on any stream.
TEST(ItemWriteFailureTest, BoxWritersReportFalseToo) {
  TMP4Tag tag;
  TMP4Atom& atom = *tag.AddAtom(u"----");
  FillFreeFormItem(atom, "mnd");
  for (std::size_t call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    TFailingStream mean, name, data;
    mean.ThrowOnWriteCall(call);
    name.ThrowOnWriteCall(call);
    data.ThrowOnWriteCall(call);
    EXPECT_FALSE(atom.mean.Write(mean));
    EXPECT_FALSE(atom.name.Write(name));
    EXPECT_FALSE(atom.Datas[0]->Write(data));
  }
}

}  // namespace
