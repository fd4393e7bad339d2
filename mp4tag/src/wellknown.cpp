/*
 * Gives names and number pairs to items that hold plain numbers: media kind, track, disc, genre
 * and purchase country. Getters read through the tag's typed getters and look the number up in a
 * table; setters go the other way. A number the table lacks gives an empty view, and the getter
 * then returns empty text, turns to another item or shows the number.
 */
#include "mp4tag/wellknown.h"

#include <algorithm>
#include <string>

#include "mp4tag/encoding.h"
#include "mp4tag/strconv.h"
#include "mp4tag/tag.h"

namespace mp4tag {

namespace {

// The number and total of "trkn" and "disk" share payload bytes 2 to 5; 0 when unreadable.
std::uint32_t ReadNumberPair(const TMP4Tag& tag, const TAtomName& id) {
  std::uint32_t lowDWord = 0;
  std::uint16_t hiWord = 0;
  return tag.GetInteger48(id, lowDWord, hiWord) < 0 ? 0 : lowDWord;
}

// Genre names match ignoring the case of a to z only, so the match never depends on a locale.
char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c; }

// Names of different length never match, and characters outside a to z are compared exactly.
bool SameGenreName(std::u16string_view a, std::u16string_view b) {
  return std::ranges::equal(a, b, [](char16_t x, char16_t y) { return UpperAscii(x) == UpperAscii(y); });
}

}  // namespace

std::u16string_view MediaKindName(std::uint16_t Number) {
  for (const TMediaKind& kind : kMediaKinds) {
    if (kind.Number == Number) return kind.Name;
  }
  return {};
}

// Position is the index in the table, which is also the number SetGenre stores, so the table's
// order must not change.
std::u16string_view GenreName(std::uint16_t Position) {
  return Position < kGenreNames.size() ? kGenreNames[Position] : std::u16string_view();
}

std::u16string_view PurchaseCountryName(std::int32_t Number) {
  for (const TPurchaseCountry& country : kPurchaseCountries) {
    if (country.Number == Number) return country.Name;
  }
  return {};
}

std::u16string_view RatingName(std::uint8_t Number) {
  for (const TRating& rating : kRatings) {
    if (rating.Number == Number) return rating.Name;
  }
  return {};
}

std::u16string TMP4Tag::GetMediaType() const {
  // A missing item would read as 0, which names a kind.
  if (FindAtom(kMediaKindAtom) == nullptr) return {};
  return std::u16string(MediaKindName(GetInteger16(kMediaKindAtom)));
}

// The name must match exactly, case included, and a kind not marked Writable is refused even
// though GetMediaType would return its name.
bool TMP4Tag::SetMediaType(const std::u16string& Media) {
  for (const TMediaKind& kind : kMediaKinds) {
    if (kind.Writable && kind.Name == Media) return SetInteger16(kMediaKindAtom, kind.Number);
  }
  return false;
}

// Track 3 of 12 arrives as 0x0003000C: the upper half is 3, and the cast in GetTotalTracks keeps
// the lower half, 12.
std::uint16_t TMP4Tag::GetTrack() const { return static_cast<std::uint16_t>(ReadNumberPair(*this, kTrackAtom) >> 16); }

std::uint16_t TMP4Tag::GetTotalTracks() const { return static_cast<std::uint16_t>(ReadNumberPair(*this, kTrackAtom)); }

std::uint16_t TMP4Tag::GetDisc() const { return static_cast<std::uint16_t>(ReadNumberPair(*this, kDiscAtom) >> 16); }

std::uint16_t TMP4Tag::GetTotalDiscs() const { return static_cast<std::uint16_t>(ReadNumberPair(*this, kDiscAtom)); }

bool TMP4Tag::SetTrack(std::uint16_t Track, std::uint16_t TotalTracks) {
  if (Track == 0 && TotalTracks == 0) {
    DeleteAtom(kTrackAtom);
    return true;
  }
  // Track 3 of 12 becomes the bytes 00 00 00 03 00 0C 00 00, so bytes 2 to 5 hold what
  // ReadNumberPair reads.
  return SetInteger64(kTrackAtom, std::uint32_t{TotalTracks} << 16, std::uint32_t{Track});
}

bool TMP4Tag::SetDisc(std::uint16_t Disc, std::uint16_t TotalDiscs) {
  if (Disc == 0 && TotalDiscs == 0) {
    DeleteAtom(kDiscAtom);
    return true;
  }
  // Two bytes shorter than the track payload: disc 2 of 3 becomes 00 00 00 02 00 03.
  return SetInteger48(kDiscAtom, (std::uint32_t{Disc} << 16) | TotalDiscs, std::uint16_t{0});
}

std::u16string TMP4Tag::GetGenre() const {
  const std::u16string_view name = GenreName(GetInteger16(kGenreAtom));
  // A number with a name wins over the text item. A missing number reads as position 0, so the
  // text is reached then only if the table's entry 0 is empty.
  return name.empty() ? GetText(kGenreTextAtom) : std::u16string(name);
}

bool TMP4Tag::SetGenre(const std::u16string& Genre) {
  const auto found =
      std::ranges::find_if(kGenreNames, [&](std::u16string_view name) { return SameGenreName(name, Genre); });
  if (found == kGenreNames.end()) return SetText(kGenreTextAtom, Genre);
  return SetInteger16(kGenreAtom, static_cast<std::uint16_t>(found - kGenreNames.begin()));
}

std::u16string TMP4Tag::GetPurchaseCountry() const {
  // The low 32 bits, taken as signed.
  const auto number = static_cast<std::int32_t>(GetInteger(kPurchaseCountryAtom));
  if (number == 0) return {};
  const std::u16string_view name = PurchaseCountryName(number);
  // A number without a name is shown in decimal, which SetPurchaseCountry can parse back.
  return name.empty() ? FromUtf8(std::to_string(number)) : std::u16string(name);
}

bool TMP4Tag::SetPurchaseCountry(const std::u16string& Country) {
  std::int32_t number = 0;
  const auto found = std::ranges::find_if(kPurchaseCountries,
                                          [&](const TPurchaseCountry& country) { return country.Name == Country; });
  if (found != kPurchaseCountries.end()) {
    number = found->Number;
  } else if (!TryStrToInt(Country, number)) {
    // Text that is neither a known name nor a number is stored as 0, which GetPurchaseCountry
    // reads back as empty.
    number = 0;
  }
  return SetInteger32(kPurchaseCountryAtom, static_cast<std::uint32_t>(number));
}

}  // namespace mp4tag
