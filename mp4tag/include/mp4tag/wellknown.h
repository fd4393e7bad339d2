/// @file
/// Tables of the well-known items whose payloads carry a coded meaning. The library's
/// getters and setters and the command-line tools read these same tables.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "mp4tag/atomname.h"
#include "mp4tag/export.h"

namespace mp4tag {

/// `stik`: the media kind, a number of kMediaKinds.
inline constexpr TAtomName kMediaKindAtom{'s', 't', 'i', 'k'};
/// `trkn`: track number and total, 16 bits each behind two zero bytes.
inline constexpr TAtomName kTrackAtom{'t', 'r', 'k', 'n'};
/// `disk`: disc number and total, laid out as kTrackAtom.
inline constexpr TAtomName kDiscAtom{'d', 'i', 's', 'k'};
/// `gnre`: a genre as its position in kGenreNames.
inline constexpr TAtomName kGenreAtom{'g', 'n', 'r', 'e'};
/// `©gen`: a genre as text.
inline constexpr TAtomName kGenreTextAtom{0xA9, 'g', 'e', 'n'};
/// `sfID`: the store country, a number of kPurchaseCountries.
inline constexpr TAtomName kPurchaseCountryAtom{'s', 'f', 'I', 'D'};
/// `rtng`: the content advisory, a number of kRatings.
inline constexpr TAtomName kRatingAtom{'r', 't', 'n', 'g'};

/// One media kind of `stik`.
struct TMediaKind {
  std::uint16_t Number;      ///< the value in the file
  std::u16string_view Name;  ///< its name
  bool Writable;             ///< false for a number that is read but never written: 0 reads as "Movie", but "Movie" is written as 9
};

/// The media kinds SetMediaType and GetMediaType know.
inline constexpr std::array<TMediaKind, 8> kMediaKinds{{
    {0, u"Movie", false},
    {1, u"Music", true},
    {2, u"Audiobook", true},
    {6, u"Music Video", true},
    {9, u"Movie", true},
    {10, u"TV Show", true},
    {11, u"Booklet", true},
    {14, u"Ringtone", true},
}};

/// The ID3 genres: a genre's number is its position; position 0 is the empty text.
inline constexpr auto kGenreNames = std::to_array<std::u16string_view>({
    u"", u"Blues", u"Classic Rock", u"Country", u"Dance", u"Disco", u"Funk", u"Grunge", u"Hip-Hop", u"Jazz", u"Metal",
    u"New Age", u"Oldies", u"Other", u"Pop", u"R&B", u"Rap", u"Reggae", u"Rock", u"Techno", u"Industrial",
    u"Alternative", u"Ska", u"Death Metal", u"Pranks", u"Soundtrack", u"Euro-Techno", u"Ambient", u"Trip-Hop",
    u"Vocal", u"Jazz+Funk", u"Fusion", u"Trance", u"Classical", u"Instrumental", u"Acid", u"House", u"Game",
    u"Sound Clip", u"Gospel", u"Noise", u"AlternRock", u"Bass", u"Soul", u"Punk", u"Space", u"Meditative",
    u"Instrumental Pop", u"Instrumental Rock", u"Ethnic", u"Gothic", u"Darkwave", u"Techno-Industrial", u"Electronic",
    u"Pop-Folk", u"Eurodance", u"Dream", u"Southern Rock", u"Comedy", u"Cult", u"Gangsta", u"Top 40",
    u"Christian Rap", u"Pop/Funk", u"Jungle", u"Native American", u"Cabaret", u"New Wave", u"Psychedelic", u"Rave",
    u"Showtunes", u"Trailer", u"Lo-Fi", u"Tribal", u"Acid Punk", u"Acid Jazz", u"Polka", u"Retro", u"Musical",
    u"Rock & Roll", u"Hard Rock", u"Folk", u"Folk-Rock", u"National Folk", u"Swing", u"Fast Fusion", u"Bebob",
    u"Latin", u"Revival", u"Celtic", u"Bluegrass", u"Avantgarde", u"Gothic Rock", u"Progressive Rock",
    u"Psychedelic Rock", u"Symphonic Rock", u"Slow Rock", u"Big Band", u"Chorus", u"Easy Listening", u"Acoustic",
    u"Humour", u"Speech", u"Chanson", u"Opera", u"Chamber Music", u"Sonata", u"Symphony", u"Booty Bass", u"Primus",
    u"Porn Groove", u"Satire", u"Slow Jam", u"Club", u"Tango", u"Samba", u"Folklore", u"Ballad", u"Power Ballad",
    u"Rhythmic Soul", u"Freestyle", u"Duet", u"Punk Rock", u"Drum Solo", u"A capella", u"Euro-House", u"Dance Hall",
    u"Goa", u"Drum & Bass", u"Club-House", u"Hardcore", u"Terror", u"Indie", u"BritPop", u"Negerpunk", u"Polsk Punk",
    u"Beat", u"Christian Gangsta Rap", u"Heavy Metal", u"Black Metal", u"Crossover", u"Contemporary Christian",
    u"Christian Rock", u"Merengue", u"Salsa", u"Trash Metal", u"Anime", u"JPop", u"SynthPop"
});
static_assert(kGenreNames.size() == 149);

/// One store country of `sfID`.
struct TPurchaseCountry {
  std::int32_t Number;       ///< the value in the file
  std::u16string_view Name;  ///< the country's name
};

/// The store countries SetPurchaseCountry and GetPurchaseCountry know.
inline constexpr std::array<TPurchaseCountry, 22> kPurchaseCountries{{
    {143441, u"United States"},
    {143442, u"France"},
    {143443, u"Germany"},
    {143444, u"United Kingdom"},
    {143445, u"Austria"},
    {143446, u"Belgium"},
    {143447, u"Finland"},
    {143448, u"Greece"},
    {143449, u"Ireland"},
    {143450, u"Italy"},
    {143451, u"Luxembourg"},
    {143452, u"Netherlands"},
    {143453, u"Portugal"},
    {143454, u"Spain"},
    {143455, u"Canada"},
    {143456, u"Sweden"},
    {143457, u"Norway"},
    {143458, u"Denmark"},
    {143459, u"Switzerland"},
    {143460, u"Australia"},
    {143461, u"New Zealand"},
    {143462, u"Japan"},
}};

/// One content advisory of `rtng`.
struct TRating {
  std::uint8_t Number;       ///< the value in the file
  std::u16string_view Name;  ///< its name
  bool Writable;             ///< false for a number that is read but never written: 4 is an older "explicit"
};

/// The content advisories iTunes writes in `rtng`.
inline constexpr std::array<TRating, 4> kRatings{{
    {0, u"none", true},
    {1, u"explicit", true},
    {2, u"clean", true},
    {4, u"explicit", false},
}};

/// What the value of a named item is, as a caller gives it in text.
enum class TItemValue {
  Text,        ///< UTF-8 text (data type 1)
  Integer,     ///< a signed integer (data type 21)
  Flag,        ///< 0 or 1, one byte (data type 21)
  NumberPair,  ///< a number and a total: `trkn`, `disk`
  Image,       ///< JPEG or PNG images: `covr`
  MediaKind,   ///< a name of kMediaKinds: `stik`
  Genre,       ///< a genre name, kept as its number in `gnre` when kGenreNames has it, else as `©gen` text
  Country,     ///< a name of kPurchaseCountries, or a number: `sfID`
  Rating,      ///< a name of kRatings, or a number: `rtng`
};

/// A name people use for an item.
struct TItemName {
  TAtomName Id;              ///< the item
  std::u16string_view Name;  ///< lower case, one word
  TItemValue Value;          ///< how its value is given
};

/// The names of the items players and taggers show; an id is shown by its first name and may have more
/// ("date", "year"). A name stands for one item, but "genre" for both items a genre may be kept in.
inline constexpr auto kItemNames = std::to_array<TItemName>({
    {{0xA9, 'n', 'a', 'm'}, u"title", TItemValue::Text},
    {{0xA9, 'A', 'R', 'T'}, u"artist", TItemValue::Text},
    {{'a', 'A', 'R', 'T'}, u"albumartist", TItemValue::Text},
    {{0xA9, 'a', 'l', 'b'}, u"album", TItemValue::Text},
    {{0xA9, 'd', 'a', 'y'}, u"date", TItemValue::Text},
    {{0xA9, 'd', 'a', 'y'}, u"year", TItemValue::Text},
    {{0xA9, 'c', 'm', 't'}, u"comment", TItemValue::Text},
    {kGenreAtom, u"genre", TItemValue::Genre},
    {kGenreTextAtom, u"genre", TItemValue::Genre},
    {{0xA9, 'w', 'r', 't'}, u"composer", TItemValue::Text},
    {kTrackAtom, u"track", TItemValue::NumberPair},
    {kDiscAtom, u"disc", TItemValue::NumberPair},
    {{'c', 'p', 'i', 'l'}, u"compilation", TItemValue::Flag},
    {{'t', 'm', 'p', 'o'}, u"tempo", TItemValue::Integer},
    {{0xA9, 'l', 'y', 'r'}, u"lyrics", TItemValue::Text},
    {{'c', 'o', 'v', 'r'}, u"cover", TItemValue::Image},
    {{'d', 'e', 's', 'c'}, u"description", TItemValue::Text},
    {{'l', 'd', 'e', 's'}, u"longdescription", TItemValue::Text},
    {{0xA9, 'g', 'r', 'p'}, u"grouping", TItemValue::Text},
    {{0xA9, 'w', 'r', 'k'}, u"work", TItemValue::Text},
    {{0xA9, 'm', 'v', 'n'}, u"movement", TItemValue::Text},
    {{'s', 'o', 'n', 'm'}, u"sorttitle", TItemValue::Text},
    {{'s', 'o', 'a', 'r'}, u"sortartist", TItemValue::Text},
    {{'s', 'o', 'a', 'a'}, u"sortalbumartist", TItemValue::Text},
    {{'s', 'o', 'a', 'l'}, u"sortalbum", TItemValue::Text},
    {{'s', 'o', 'c', 'o'}, u"sortcomposer", TItemValue::Text},
    {{'s', 'o', 's', 'n'}, u"sortshow", TItemValue::Text},
    {kMediaKindAtom, u"mediakind", TItemValue::MediaKind},
    {{'c', 'p', 'r', 't'}, u"copyright", TItemValue::Text},
    {{0xA9, 't', 'o', 'o'}, u"encoder", TItemValue::Text},
    {{0xA9, 'e', 'n', 'c'}, u"encodedby", TItemValue::Text},
    {{'t', 'v', 's', 'h'}, u"show", TItemValue::Text},
    {{'t', 'v', 'n', 'n'}, u"network", TItemValue::Text},
    {{'t', 'v', 'e', 'n'}, u"episodeid", TItemValue::Text},
    {{'t', 'v', 's', 'n'}, u"season", TItemValue::Integer},
    {{'t', 'v', 'e', 's'}, u"episode", TItemValue::Integer},
    {{'p', 'c', 's', 't'}, u"podcast", TItemValue::Flag},
    {{'c', 'a', 't', 'g'}, u"category", TItemValue::Text},
    {{'k', 'e', 'y', 'w'}, u"keywords", TItemValue::Text},
    {{'p', 'u', 'r', 'l'}, u"podcasturl", TItemValue::Text},
    {kRatingAtom, u"rating", TItemValue::Rating},
    {{'p', 'g', 'a', 'p'}, u"gapless", TItemValue::Flag},
    {{'h', 'd', 'v', 'd'}, u"hd", TItemValue::Flag},
    {kPurchaseCountryAtom, u"country", TItemValue::Country},
});

/// The name of a media kind number; empty when kMediaKinds has none.
MP4TAG_EXPORT std::u16string_view MediaKindName(std::uint16_t Number);
/// The name of a genre position; empty for 0 and above 148.
MP4TAG_EXPORT std::u16string_view GenreName(std::uint16_t Position);
/// The name of a store country number; empty when kPurchaseCountries has none.
MP4TAG_EXPORT std::u16string_view PurchaseCountryName(std::int32_t Number);
/// The name of a content advisory number; empty when kRatings has none.
MP4TAG_EXPORT std::u16string_view RatingName(std::uint8_t Number);

}  // namespace mp4tag
