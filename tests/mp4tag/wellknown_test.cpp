/*
 * Checks the accessors that turn stored numbers into names and back: media kind, track and disc
 * numbers, genre and purchase country. Reading tests plant raw entries, including short, long and
 * wrongly typed ones, and check what the getters make of them. Writing tests call a setter,
 * compare the stored type and bytes, then usually read the value back. The name tables are checked
 * both at chosen positions and by round trips over the genre and country lists. The last tests
 * establish that a setter leaves neighbouring entries and items alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mp4tag/encoding.h"
#include "mp4tag/tag.h"
#include "mp4tag/wellknown.h"

namespace mp4tag {
namespace {

using Bytes = std::vector<std::uint8_t>;

const TAtomName kTitle{0xA9, 'n', 'a', 'm'};

// One data entry reduced to its type number and payload bytes. It serves both as input to plant in
// a tag and as the result read back from one.
struct TRawEntry {
  std::uint32_t type;
  Bytes payload;
};

// Appends an item holding exactly the given entry, as a file could hold it.
void AddRaw(TMP4Tag& tag, const TAtomName& id, const TRawEntry& entry) {
  // AddAtom appends even when the id is already present, so calling this twice with one id gives
  // two items, which the duplicate tests depend on.
  TMP4AtomData* data = tag.AddAtom(id)->AddData();
  data->DataType = entry.type;
  data->Data = entry.payload;
}

// A tag with an unrelated item in front, so that position and count changes show.
void AddTitle(TMP4Tag& tag) { ASSERT_TRUE(tag.SetText(kTitle, u"title")); }

// The first entry of the first item with the id, which every setter here writes.
std::optional<TRawEntry> StoredEntry(const TMP4Tag& tag, const TAtomName& id) {
  const TMP4Atom* atom = tag.FindAtom(id);
  // A missing item and an item without entries give the same empty result. Callers must check it
  // before using the payload.
  if (atom == nullptr || atom->Datas.empty()) return std::nullopt;
  // Returns copies, so the result stays usable after the tag is changed.
  return TRawEntry{atom->Datas.front()->DataType, atom->Datas.front()->Data};
}

// Converts UTF-16 text to bytes that can be streamed into test failure messages.
std::string Utf8(std::u16string_view text) { return ToUtf8(std::u16string(text)); }

TEST(WellKnownTablesTest, GenreListHoldsTheNamedPositions) {
  // Position 0 is an empty name, so 149 positions hold 148 genres. This is an ASSERT because the
  // lines below index the table up to 148.
  ASSERT_EQ(kGenreNames.size(), 149u);
  EXPECT_EQ(kGenreNames[0], u"");
  const std::pair<std::uint16_t, std::u16string_view> named[] = {
      {1, u"Blues"},         {2, u"Classic Rock"}, {18, u"Rock"},        {41, u"AlternRock"},
      {68, u"Psychedelic"},  {79, u"Rock & Roll"}, {86, u"Bebob"},       {91, u"Avantgarde"},
      {101, u"Humour"},      {124, u"A capella"},  {126, u"Dance Hall"}, {128, u"Drum & Bass"},
      {129, u"Club-House"},  {133, u"BritPop"},    {134, u"Negerpunk"},  {145, u"Trash Metal"},
      {147, u"JPop"},        {148, u"SynthPop"},
  };
  for (const auto& [position, name] : named) EXPECT_EQ(kGenreNames[position], name) << position;
}

TEST(WellKnownTablesTest, NameLookups) {
  EXPECT_EQ(MediaKindName(0), u"Movie");
  // Two numbers, 0 and 9, read as "Movie"; a setter therefore has to choose one of them, and the
  // storing test expects 9.
  EXPECT_EQ(MediaKindName(9), u"Movie");
  EXPECT_EQ(MediaKindName(14), u"Ringtone");
  EXPECT_EQ(MediaKindName(3), u"");
  EXPECT_EQ(GenreName(0), u"");
  EXPECT_EQ(GenreName(18), u"Rock");
  EXPECT_EQ(GenreName(148), u"SynthPop");
  // 149 is the first position past the end of the table. It and the largest 16-bit number must
  // give an empty name instead of reading beyond the table.
  EXPECT_EQ(GenreName(149), u"");
  EXPECT_EQ(GenreName(0xFFFF), u"");
  EXPECT_EQ(PurchaseCountryName(143441), u"United States");
  EXPECT_EQ(PurchaseCountryName(143462), u"Japan");
  // The listed countries run from 143441 to 143462, so 143440 and 143463 test the numbers just
  // outside.
  EXPECT_EQ(PurchaseCountryName(143440), u"");
  EXPECT_EQ(PurchaseCountryName(143463), u"");
  EXPECT_EQ(PurchaseCountryName(0), u"");
}

// Every listed name, whatever its case, stores its own position and reads back as listed.
TEST(WellKnownTablesTest, EveryGenreRoundTrips) {
  // Starts at 1 because position 0 has no name. Two entries differing only in case would fail
  // here, as the same text could not store two positions.
  for (std::uint16_t position = 1; position < kGenreNames.size(); ++position) {
    std::u16string lower(kGenreNames[position]);
    for (char16_t& c : lower) {
      // Lowers ASCII letters only; signs such as '&' and '-' in the names pass through unchanged.
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
    }
    TMP4Tag tag;
    ASSERT_TRUE(tag.SetGenre(lower));
    EXPECT_EQ(tag.GetInteger16(kGenreAtom), position) << Utf8(lower);
    EXPECT_EQ(tag.GetGenre(), kGenreNames[position]);
    // A listed name must be kept as a number alone, with no text item beside it.
    EXPECT_EQ(tag.FindAtom(kGenreTextAtom), nullptr);
  }
}

TEST(WellKnownTablesTest, EveryCountryRoundTrips) {
  for (const TPurchaseCountry& country : kPurchaseCountries) {
    // A new tag for each country, so that no number from an earlier round can satisfy the check.
    TMP4Tag tag;
    ASSERT_TRUE(tag.SetPurchaseCountry(std::u16string(country.Name)));
    EXPECT_EQ(tag.GetInteger32(kPurchaseCountryAtom), static_cast<std::uint32_t>(country.Number));
    EXPECT_EQ(tag.GetPurchaseCountry(), country.Name);
  }
}

TEST(MediaTypeTest, ReadsTheKindOfTheStoredNumber) {
  // The kind is a 16-bit number taken from the first two bytes, high byte first. In the four-byte
  // row 00 02 00 09 that gives 2, "Audiobook", and the 9 is not looked at. A missing item gives an
  // empty name, while text, which reads as 0, gives "Movie": absence and zero are different
  // results.
  struct Case {
    const char* what;
    std::optional<TRawEntry> stik;
    std::u16string name;
  } cases[] = {
      {"missing item", std::nullopt, u""},
      {"0", TRawEntry{0, {0x00, 0x00}}, u"Movie"},
      {"9", TRawEntry{0, {0x00, 0x09}}, u"Movie"},
      {"1", TRawEntry{0, {0x00, 0x01}}, u"Music"},
      {"14", TRawEntry{0, {0x00, 0x0E}}, u"Ringtone"},
      {"3 is no kind", TRawEntry{0, {0x00, 0x03}}, u""},
      {"one byte is the high byte: 2560", TRawEntry{0, {0x0A}}, u""},
      {"type 21 reads as an integer", TRawEntry{21, {0x00, 0x0A}}, u"TV Show"},
      {"four bytes: only the first two count", TRawEntry{0, {0x00, 0x02, 0x00, 0x09}}, u"Audiobook"},
      {"text reads as 0", TRawEntry{1, {'9'}}, u"Movie"},
  };
  for (const auto& c : cases) {
    TMP4Tag tag;
    if (c.stik) AddRaw(tag, kMediaKindAtom, *c.stik);
    EXPECT_EQ(tag.GetMediaType(), c.name) << c.what;
  }
  TMP4Tag tag;
  // Shows why the one-byte row has no name: 0x0A fills the high byte, giving 0x0A00, which is 2560
  // and not 10.
  AddRaw(tag, kMediaKindAtom, {0, {0x0A}});
  EXPECT_EQ(tag.GetInteger16(kMediaKindAtom), 2560);
}

TEST(MediaTypeTest, StoresTheKindNumber) {
  // The kind is written as two bytes. "Movie" goes out as 9, although 0 would read back as the
  // same name.
  struct Case {
    std::u16string name;
    Bytes payload;
  } cases[] = {
      {u"Movie", {0x00, 0x09}},       {u"Music", {0x00, 0x01}},   {u"Audiobook", {0x00, 0x02}},
      {u"Music Video", {0x00, 0x06}}, {u"TV Show", {0x00, 0x0A}}, {u"Booklet", {0x00, 0x0B}},
      {u"Ringtone", {0x00, 0x0E}},
  };
  for (const auto& c : cases) {
    TMP4Tag tag;
    AddTitle(tag);
    ASSERT_TRUE(tag.SetMediaType(c.name)) << Utf8(c.name);
    ASSERT_EQ(tag.Count(), 2);
    // The new item must come after the title, not in front of it.
    EXPECT_EQ(tag.Atoms[1]->ID, kMediaKindAtom);
    const auto stored = StoredEntry(tag, kMediaKindAtom);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, 0u);
    EXPECT_EQ(stored->payload, c.payload) << Utf8(c.name);
    EXPECT_EQ(tag.GetMediaType(), c.name);
  }
}

TEST(MediaTypeTest, RefusesUnknownNamesAndChangesNothing) {
  // Names must match exactly, so other letter case, a trailing space, empty text and a number
  // written as digits are all refused.
  for (const std::u16string name : {u"movie", u"MUSIC", u"Podcast", u"", u"Movie ", u"9"}) {
    TMP4Tag empty;
    EXPECT_FALSE(empty.SetMediaType(name)) << Utf8(name);
    EXPECT_EQ(empty.Count(), 0);

    TMP4Tag tag;
    // Repeats the refusal over an existing value, since a setter that created or cleared the item
    // before looking up the name would still return false.
    AddRaw(tag, kMediaKindAtom, {0, {0x00, 0x02}});
    EXPECT_FALSE(tag.SetMediaType(name));
    EXPECT_EQ(tag.Count(), 1);
    EXPECT_EQ(StoredEntry(tag, kMediaKindAtom)->payload, (Bytes{0x00, 0x02}));
  }
}

// Selects which of the two number/total pairs a case works on, so that tracks and discs can share
// the test code.
enum class TPair { Track, Disc };

std::uint16_t GetNumber(const TMP4Tag& tag, TPair pair) {
  return pair == TPair::Track ? tag.GetTrack() : tag.GetDisc();
}

std::uint16_t GetTotal(const TMP4Tag& tag, TPair pair) {
  return pair == TPair::Track ? tag.GetTotalTracks() : tag.GetTotalDiscs();
}

TEST(TrackDiscTest, StoresNumberAndTotal) {
  // The number sits in bytes 2 and 3 and the total in bytes 4 and 5, high byte first: 3 of 12 is
  // 00 00 00 03 00 0C. Tracks add two zero bytes for a length of 8, and discs stop at 6. One zero
  // value is still stored; only both zero removes the item.
  struct Case {
    TPair pair;
    std::uint16_t number, total;
    std::optional<Bytes> payload;  // none: the item is deleted
  } cases[] = {
      {TPair::Track, 3, 12, Bytes{0x00, 0x00, 0x00, 0x03, 0x00, 0x0C, 0x00, 0x00}},
      {TPair::Track, 0, 12, Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00}},
      {TPair::Track, 7, 0, Bytes{0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00}},
      {TPair::Track, 0xFFFF, 0xFFFF, Bytes{0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {TPair::Track, 0, 0, std::nullopt},
      {TPair::Disc, 1, 2, Bytes{0x00, 0x00, 0x00, 0x01, 0x00, 0x02}},
      {TPair::Disc, 0, 2, Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x02}},
      {TPair::Disc, 5, 0, Bytes{0x00, 0x00, 0x00, 0x05, 0x00, 0x00}},
      {TPair::Disc, 0xFFFF, 0xFFFF, Bytes{0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
      {TPair::Disc, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const TAtomName id = c.pair == TPair::Track ? kTrackAtom : kDiscAtom;
    auto set = [&](TMP4Tag& tag, std::uint16_t number, std::uint16_t total) {
      return c.pair == TPair::Track ? tag.SetTrack(number, total) : tag.SetDisc(number, total);
    };
    SCOPED_TRACE(testing::Message() << (c.pair == TPair::Track ? "trkn " : "disk ") << c.number << "/" << c.total);

    // Once on a tag without the item, once over an earlier value.
    TMP4Tag fresh;
    AddTitle(fresh);
    EXPECT_TRUE(set(fresh, c.number, c.total));
    TMP4Tag reset;
    AddTitle(reset);
    // Uses 9 of 9, which no row contains, so an old value left in place cannot pass for the new
    // one.
    ASSERT_TRUE(set(reset, 9, 9));
    EXPECT_TRUE(set(reset, c.number, c.total));

    for (const TMP4Tag* tag : {&fresh, &reset}) {
      EXPECT_EQ(GetNumber(*tag, c.pair), c.number);
      EXPECT_EQ(GetTotal(*tag, c.pair), c.total);
      if (!c.payload) {
        // Only the title remains. The getters have already returned 0 and 0 for the deleted item,
        // which matches the row.
        EXPECT_EQ(tag->Count(), 1);
        EXPECT_EQ(tag->FindAtom(id), nullptr);
        continue;
      }
      ASSERT_EQ(tag->Count(), 2);
      const auto stored = StoredEntry(*tag, id);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->type, 0u);
      EXPECT_EQ(stored->payload, *c.payload);
    }
  }
}

TEST(TrackDiscTest, ReadsBytesTwoToFiveOfAnIntegerPayload) {
  // Any payload length is accepted. With 00 00 00 03 the total lies past the end and reads as 0,
  // while the number is still 3. The entry type matters too: 0 and 21 are read as integers, but in
  // the text and picture rows the same kind of bytes give 0 for both values.
  struct Case {
    const char* what;
    std::optional<TRawEntry> entry;
    std::uint16_t number, total;
  } cases[] = {
      {"missing item", std::nullopt, 0, 0},
      {"8 bytes", TRawEntry{0, {0x00, 0x00, 0x00, 0x03, 0x00, 0x0C, 0x00, 0x00}}, 3, 12},
      {"last two bytes play no part", TRawEntry{0, {0x00, 0x00, 0x00, 0x03, 0x00, 0x0C, 0xFF, 0xFF}}, 3, 12},
      {"first two bytes are ignored", TRawEntry{0, {0xFF, 0xFF, 0x00, 0x02, 0x00, 0x03}}, 2, 3},
      {"type 21", TRawEntry{21, {0x00, 0x00, 0x00, 0x04, 0x00, 0x05}}, 4, 5},
      {"short payload: missing bytes are zero", TRawEntry{0, {0x00, 0x00, 0x00, 0x03}}, 3, 0},
      {"empty payload", TRawEntry{0, {}}, 0, 0},
      {"text", TRawEntry{1, {0x00, 0x00, 0x00, 0x03, 0x00, 0x0C, 0x00, 0x00}}, 0, 0},
      {"a picture type", TRawEntry{13, {0x00, 0x00, 0x00, 0x03, 0x00, 0x0C}}, 0, 0},
  };
  for (const auto& c : cases) {
    // Each row runs for both ids, so discs are also read from 8 bytes and tracks from 6; the
    // getters must not insist on the length their setter writes.
    for (const TPair pair : {TPair::Track, TPair::Disc}) {
      TMP4Tag tag;
      if (c.entry) AddRaw(tag, pair == TPair::Track ? kTrackAtom : kDiscAtom, *c.entry);
      EXPECT_EQ(GetNumber(tag, pair), c.number) << c.what;
      EXPECT_EQ(GetTotal(tag, pair), c.total) << c.what;
    }
  }
  TMP4Tag noEntries;
  // An item that exists without any entry has to read as zero too.
  noEntries.AddAtom(kTrackAtom);
  EXPECT_EQ(noEntries.GetTrack(), 0);
  EXPECT_EQ(noEntries.GetTotalTracks(), 0);
}

TEST(GenreTest, ListedNamesStoreTheirPositionOthersTheText) {
  // Lookup ignores letter case but not spaces: "rock" finds position 18, stored as 00 12, while
  // "Rock " finds nothing and is kept as text. Reading back gives the spelling of the table, not
  // the caller's. Empty text matches the empty name at position 0, so it stores 0 instead of a
  // text item.
  struct Case {
    std::u16string genre;
    std::optional<Bytes> gnre;            // payload of "gnre", none when absent
    std::optional<std::u16string> text;  // "©gen", none when absent
    std::u16string readBack;
  } cases[] = {
      {u"rock", Bytes{0x00, 0x12}, std::nullopt, u"Rock"},
      {u"ROCK", Bytes{0x00, 0x12}, std::nullopt, u"Rock"},
      {u"Blues", Bytes{0x00, 0x01}, std::nullopt, u"Blues"},
      {u"synthpop", Bytes{0x00, 0x94}, std::nullopt, u"SynthPop"},
      {u"rock & roll", Bytes{0x00, 0x4F}, std::nullopt, u"Rock & Roll"},
      {u"", Bytes{0x00, 0x00}, std::nullopt, u""},
      {u"Vaporwave", std::nullopt, u"Vaporwave", u"Vaporwave"},
      {u"Rock ", std::nullopt, u"Rock ", u"Rock "},
      {u"Électronic", std::nullopt, u"Électronic", u"Électronic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.genre));
    TMP4Tag tag;
    ASSERT_TRUE(tag.SetGenre(c.genre));
    const auto gnre = StoredEntry(tag, kGenreAtom);
    // Presence is compared before the contents, so that a missing or an unexpected item fails and
    // neither optional is read while empty.
    ASSERT_EQ(gnre.has_value(), c.gnre.has_value());
    if (gnre) {
      EXPECT_EQ(gnre->type, 0u);
      EXPECT_EQ(gnre->payload, *c.gnre);
    }
    const auto text = StoredEntry(tag, kGenreTextAtom);
    ASSERT_EQ(text.has_value(), c.text.has_value());
    if (text) {
      EXPECT_EQ(text->type, 1u);
      EXPECT_EQ(tag.GetText(kGenreTextAtom), *c.text);
    }
    EXPECT_EQ(tag.GetGenre(), c.readBack);
  }
}

TEST(GenreTest, FallsBackToTheTextWhenTheNumberNamesNoGenre) {
  const std::u16string custom = u"Custom";
  // The number wins only when it names a genre, that is from 1 to 148. With 0, 149 or 65535 the
  // text is used, or an empty result if there is none. A number stored as text does not count, and
  // a single byte 0x12 reads as 0x1200, or 4608, which is beyond the table.
  struct Case {
    const char* what;
    std::optional<TRawEntry> gnre;
    bool withText;
    std::u16string genre;
  } cases[] = {
      {"number preferred", TRawEntry{0, {0x00, 0x12}}, true, u"Rock"},
      {"148", TRawEntry{0, {0x00, 0x94}}, true, u"SynthPop"},
      {"0", TRawEntry{0, {0x00, 0x00}}, true, custom},
      {"149", TRawEntry{0, {0x00, 0x95}}, true, custom},
      {"65535", TRawEntry{0, {0xFF, 0xFF}}, true, custom},
      {"149 without text", TRawEntry{0, {0x00, 0x95}}, false, u""},
      {"no number", std::nullopt, true, custom},
      {"nothing", std::nullopt, false, u""},
      {"number as text", TRawEntry{1, {'1', '8'}}, true, custom},
      {"one byte is the high byte", TRawEntry{0, {0x12}}, true, custom},
  };
  for (const auto& c : cases) {
    TMP4Tag tag;
    if (c.withText) {
      ASSERT_TRUE(tag.SetText(kGenreTextAtom, custom));
    }
    // Added after the text item, so when the number wins it does so by preference and not by
    // coming first in the list.
    if (c.gnre) AddRaw(tag, kGenreAtom, *c.gnre);
    EXPECT_EQ(tag.GetGenre(), c.genre) << c.what;
  }
}

TEST(GenreTest, SetsOnlyOneOfTheTwoItems) {
  TMP4Tag tag;
  ASSERT_TRUE(tag.SetGenre(u"Vaporwave"));
  ASSERT_TRUE(tag.SetGenre(u"Rock"));
  // Storing a number does not remove the earlier text. It stays in the tag, hidden behind the
  // number for as long as that names a genre.
  EXPECT_EQ(tag.GetText(kGenreTextAtom), u"Vaporwave");
  EXPECT_EQ(tag.GetGenre(), u"Rock");

  // An unlisted name leaves the number, which still wins.
  ASSERT_TRUE(tag.SetGenre(u"Chillwave"));
  EXPECT_EQ(tag.GetInteger16(kGenreAtom), 18);
  EXPECT_EQ(tag.GetText(kGenreTextAtom), u"Chillwave");
  EXPECT_EQ(tag.GetGenre(), u"Rock");

  // Empty text stores position 0 and so lets the text through.
  ASSERT_TRUE(tag.SetGenre(u""));
  EXPECT_EQ(tag.GetInteger16(kGenreAtom), 0);
  EXPECT_EQ(tag.GetGenre(), u"Chillwave");
  // Four calls have left one item of each id: the later ones changed the existing items and added
  // none.
  EXPECT_EQ(tag.Count(), 2);
}

TEST(PurchaseCountryTest, StoresTheNumberOfANameOrOfIntegerText) {
  // The text is tried as an exact country name, then as a signed 32-bit decimal number, and
  // otherwise 0 is stored. "143455" gives 00 02 30 5F and reads back as "Canada"; "143440" is
  // stored as well but has no name, so it reads back as its digits. Negative numbers use two's
  // complement, so -5 is FF FF FF FB. Zero reads back as empty text.
  struct Case {
    std::u16string country;
    Bytes payload;
    std::u16string readBack;
  } cases[] = {
      {u"Japan", {0x00, 0x02, 0x30, 0x66}, u"Japan"},
      {u"United States", {0x00, 0x02, 0x30, 0x51}, u"United States"},
      {u"japan", {0x00, 0x00, 0x00, 0x00}, u""},
      {u"UNITED STATES", {0x00, 0x00, 0x00, 0x00}, u""},
      {u"143455", {0x00, 0x02, 0x30, 0x5F}, u"Canada"},
      {u"+143455", {0x00, 0x02, 0x30, 0x5F}, u"Canada"},
      {u"143440", {0x00, 0x02, 0x30, 0x50}, u"143440"},
      {u"143463", {0x00, 0x02, 0x30, 0x67}, u"143463"},
      {u"12345", {0x00, 0x00, 0x30, 0x39}, u"12345"},
      {u"-5", {0xFF, 0xFF, 0xFF, 0xFB}, u"-5"},
      {u"2147483647", {0x7F, 0xFF, 0xFF, 0xFF}, u"2147483647"},
      {u"-2147483648", {0x80, 0x00, 0x00, 0x00}, u"-2147483648"},
      {u"0", {0x00, 0x00, 0x00, 0x00}, u""},
      // Not a 32-bit decimal integer: 0 is stored.
      {u"2147483648", {0x00, 0x00, 0x00, 0x00}, u""},
      {u"-2147483649", {0x00, 0x00, 0x00, 0x00}, u""},
      {u"0x10", {0x00, 0x00, 0x00, 0x00}, u""},
      {u" 5", {0x00, 0x00, 0x00, 0x00}, u""},
      {u"5 ", {0x00, 0x00, 0x00, 0x00}, u""},
      {u"1.5", {0x00, 0x00, 0x00, 0x00}, u""},
      {u"-", {0x00, 0x00, 0x00, 0x00}, u""},
      {u"", {0x00, 0x00, 0x00, 0x00}, u""},
      {u"١٢", {0x00, 0x00, 0x00, 0x00}, u""},  // digits of another script
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.country));
    TMP4Tag tag;
    AddTitle(tag);
    // Text that cannot be understood still returns true and writes 0, unlike the media kind
    // setter, which refuses and changes nothing.
    ASSERT_TRUE(tag.SetPurchaseCountry(c.country));
    ASSERT_EQ(tag.Count(), 2);
    const auto stored = StoredEntry(tag, kPurchaseCountryAtom);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, 0u);
    EXPECT_EQ(stored->payload, c.payload);
    EXPECT_EQ(tag.GetPurchaseCountry(), c.readBack);
  }
}

TEST(PurchaseCountryTest, ReadsTheLowThirtyTwoBitsAsSigned) {
  // Of an 8-byte integer only the low half counts: 00 00 00 01 00 02 30 66 gives 0x00023066, which
  // is 143462, "Japan". Payloads of 2 bytes are accepted, and 3 bytes read as 0. Text is not
  // parsed: the 8-byte row yields -1, shown as a number, and the 4-byte row yields 0, shown as
  // empty.
  struct Case {
    const char* what;
    std::optional<TRawEntry> sfID;
    std::u16string country;
  } cases[] = {
      {"missing item", std::nullopt, u""},
      {"first", TRawEntry{0, {0x00, 0x02, 0x30, 0x51}}, u"United States"},
      {"last", TRawEntry{0, {0x00, 0x02, 0x30, 0x66}}, u"Japan"},
      {"type 21", TRawEntry{21, {0x00, 0x02, 0x30, 0x5F}}, u"Canada"},
      {"8 bytes", TRawEntry{0, {0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x30, 0x66}}, u"Japan"},
      {"2 bytes", TRawEntry{0, {0x01, 0x00}}, u"256"},
      {"negative", TRawEntry{0, {0xFF, 0xFF, 0xFF, 0xFE}}, u"-2"},
      {"3 bytes read as 0", TRawEntry{0, {0x00, 0x02, 0x30}}, u""},
      {"8-byte text reads as -1", TRawEntry{1, {'1', '4', '3', '4', '4', '1', ' ', ' '}}, u"-1"},
      {"4-byte text reads as 0", TRawEntry{1, {'J', 'a', 'p', 'n'}}, u""},
  };
  for (const auto& c : cases) {
    TMP4Tag tag;
    if (c.sfID) AddRaw(tag, kPurchaseCountryAtom, *c.sfID);
    EXPECT_EQ(tag.GetPurchaseCountry(), c.country) << c.what;
  }
}

// The setters change only the first entry of the first item with the id: the other entries, `mean`,
// `name`, the entry's reserved bytes, a second item with the id and the item's place all stay.
TEST(WellKnownItemsTest, SettersTouchOnlyTheFirstEntryOfTheFirstItem) {
  // Genre appears twice because its setter writes one of two ids, depending on whether the name is
  // listed. Each row names the id its call is expected to write.
  struct Case {
    const char* what;
    TAtomName id;
    std::function<bool(TMP4Tag&)> set;
  } cases[] = {
      {"stik", kMediaKindAtom, [](TMP4Tag& t) { return t.SetMediaType(u"TV Show"); }},
      {"trkn", kTrackAtom, [](TMP4Tag& t) { return t.SetTrack(3, 12); }},
      {"disk", kDiscAtom, [](TMP4Tag& t) { return t.SetDisc(1, 2); }},
      {"gnre", kGenreAtom, [](TMP4Tag& t) { return t.SetGenre(u"Rock"); }},
      {"©gen", kGenreTextAtom, [](TMP4Tag& t) { return t.SetGenre(u"Vaporwave"); }},
      {"sfID", kPurchaseCountryAtom, [](TMP4Tag& t) { return t.SetPurchaseCountry(u"Japan"); }},
  };
  const Bytes mean{0, 0, 0, 0, 'c', 'o', 'm'};
  const Bytes name{0, 0, 0, 0, 'x', 'y', 'z'};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMP4Tag tag;
    AddTitle(tag);
    TMP4Atom* first = tag.AddAtom(c.id);
    first->mean.Data = mean;
    first->name.Data = name;
    // This pointer is used again after a second entry is added and after the setter has run, so
    // the test also needs the entry to stay at its address and be changed in place.
    TMP4AtomData* entry = first->AddData();
    entry->DataType = 1;
    entry->Data = {'o', 'l', 'd'};
    // Four different bytes, so that clearing or reordering them would show.
    entry->Reserved = 0x04030201;
    TMP4AtomData* second = first->AddData();
    second->DataType = 21;
    second->Data = {0x01, 0x02};
    // A second item with the same id, which must keep its text to prove that the setter stopped at
    // the first.
    AddRaw(tag, c.id, {1, {'k', 'e', 'e', 'p'}});

    ASSERT_TRUE(c.set(tag));
    ASSERT_EQ(tag.Count(), 3);
    // The same object must still stand at position 1; deleting the item and appending a new one
    // would lose its place and its other contents.
    EXPECT_EQ(tag.Atoms[1].get(), first);
    EXPECT_EQ(first->mean.Data, mean);
    EXPECT_EQ(first->name.Data, name);
    ASSERT_EQ(first->Count(), 2);
    // Guards against a setter that passes the other checks by doing nothing.
    EXPECT_NE(entry->Data, (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(entry->Reserved, 0x04030201u);
    EXPECT_EQ(second->DataType, 21u);
    EXPECT_EQ(second->Data, (Bytes{0x01, 0x02}));
    EXPECT_EQ(tag.Atoms[2]->GetAsText(), u"keep");
  }
}

// Both zero deletes only the first item with the id.
TEST(WellKnownItemsTest, ClearingTrackOrDiscDeletesOnlyTheFirstItem) {
  for (const TPair pair : {TPair::Track, TPair::Disc}) {
    const TAtomName id = pair == TPair::Track ? kTrackAtom : kDiscAtom;
    TMP4Tag tag;
    // The title stands between the two items, so the checks can tell which one went: afterwards
    // the title is at position 0 and the second item at position 1.
    AddRaw(tag, id, {0, {0x00, 0x00, 0x00, 0x01, 0x00, 0x02}});
    AddTitle(tag);
    AddRaw(tag, id, {0, {0x00, 0x00, 0x00, 0x07, 0x00, 0x08}});
    EXPECT_TRUE(pair == TPair::Track ? tag.SetTrack(0, 0) : tag.SetDisc(0, 0));
    ASSERT_EQ(tag.Count(), 2);
    EXPECT_EQ(tag.Atoms[0]->ID, kTitle);
    EXPECT_EQ(tag.Atoms[1]->Index, 1);
    // With the first item gone the second becomes the first match. The getters therefore return 7
    // and 8, not 0, even though the values were just cleared.
    EXPECT_EQ(GetNumber(tag, pair), 7);
    EXPECT_EQ(GetTotal(tag, pair), 8);
  }
}

}  // namespace
}  // namespace mp4tag
