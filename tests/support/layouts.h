// The byte-built file layouts a save tells apart, in one place: where `moov` stands beside the media, and
// what its path to the item list holds. Every chunk offset points into the media, which tells its place
// (MediaData), so media that moved to a wrong place shows.
//
//   FastStart()                                            the usual file: moov, then the media
//   FastStart({.Room = 4088})                              room for a longer list behind it
//   MoovAtEnd({.List = TListPlace::NoUdta})                no udta yet
//   MoovInTheMiddle({.Media = 64})                         little media behind moov
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "tests/support/boxbuilder.h"

namespace testsupport {

// The bytes of the media behind or in front of moov, unless a fill gives others.
inline constexpr std::size_t kLayoutMedia = 20000;

// Where the item list stands in `moov`.
enum class TListPlace {
  BehindTheTrack,     // moov { mvhd, trak, udta { meta { hdlr, ilst, [free] } } }
  InFrontOfTheTrack,  // moov { mvhd, udta { meta { hdlr, ilst, [free] } }, trak }
  MetaWithoutList,    // moov { mvhd, trak, udta { meta { hdlr, [free] } } }
  UdtaWithoutMeta,    // moov { mvhd, trak, udta { name } }
  NoUdta,             // moov { mvhd, trak }
};

// What a layout holds besides its shape.
struct TLayoutFill {
  std::vector<TBox> Items = {TextItem("©nam", "x")};  // the list's items, 25 bytes by default
  std::optional<std::size_t> Room = std::nullopt;      // zeros of a free box behind the list; none when not given
  TListPlace List = TListPlace::BehindTheTrack;
  bool Co64 = false;                                   // the chunk offsets in a co64 table instead of stco
  std::optional<std::size_t> FreeBehindMoov = std::nullopt;  // zeros of a top-level free box right behind moov
  std::size_t Media = kLayoutMedia;                    // the bytes of the last mdat
  // Size field 0, as the last box may have; where moov is not the last box, a size lost.
  bool MoovRunsToTheEnd = false;
};

// ftyp, moov, [free], mdat: moov in front of the media (faststart).
TBytes FastStart(const TLayoutFill& fill = {});
// ftyp, mdat, moov, [free]: moov behind the media.
TBytes MoovAtEnd(const TLayoutFill& fill = {});
// ftyp, mdat, moov, [free], mdat: media on both sides of moov, the track's offsets into both. The media in front
// (4000 bytes) is far less than moov and the default media behind it, and far more than moov alone.
TBytes MoovInTheMiddle(const TLayoutFill& fill = {});
// ftyp, moov (no track), [free], moof { traf { tfhd with the media's base offset } }, mdat, mfra { tfra }.
TBytes Fragmented(const TLayoutFill& fill = {});
// ftyp, moov (no track), [free]: a file without media.
TBytes NoMedia(const TLayoutFill& fill = {});

struct TNamedLayout {
  const char* Name;
  TBytes (*Build)(const TLayoutFill& fill);
};

inline constexpr TNamedLayout kLayouts[] = {{"faststart", FastStart},
                                           {"moov_at_end", MoovAtEnd},
                                           {"moov_in_the_middle", MoovInTheMiddle},
                                           {"fragmented", Fragmented},
                                           {"no_media", NoMedia}};

}  // namespace testsupport
