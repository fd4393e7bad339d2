#include "tests/support/layouts.h"

#include <array>
#include <functional>

namespace testsupport {

namespace {

using TMediaStarts = std::array<std::uint64_t, 2>;  // where the payload of the first and the second mdat starts

// Three chunk offsets spread over a media payload.
std::vector<std::uint64_t> Spread(std::uint64_t start, std::size_t length) {
  return {start, start + length / 5, start + length * 19 / 20};
}

TBox Udta(const TLayoutFill& fill) {
  if (fill.List == TListPlace::UdtaWithoutMeta) return Box("udta", {Box("name").Text("clip")});
  TBox meta = Meta({Handler()});
  if (fill.List != TListPlace::MetaWithoutList) {
    TBox ilst("ilst");
    for (const TBox& item : fill.Items) ilst.Add(item);
    meta.Add(ilst);
  }
  if (fill.Room) meta.Add(Box("free").Zeros(*fill.Room));
  return Box("udta", {meta});
}

// mvhd, the path to the list, and a track whose chunk offsets are `offsets` unless there are none.
TBox Moov(const TLayoutFill& fill, const std::vector<std::uint64_t>& offsets) {
  TBox moov("moov", {Mvhd()});
  const bool udta = fill.List != TListPlace::NoUdta;
  if (udta && fill.List == TListPlace::InFrontOfTheTrack) moov.Add(Udta(fill));
  if (!offsets.empty()) moov.Add(MediaTrak(offsets, fill.Co64));
  if (udta && fill.List != TListPlace::InFrontOfTheTrack) moov.Add(Udta(fill));
  if (fill.MoovRunsToTheEnd) moov.Size(0);
  return moov;
}

// `moov` and the free box behind it, if any.
std::vector<TBox> MoovAndFree(const TLayoutFill& fill, const std::vector<std::uint64_t>& offsets) {
  std::vector<TBox> boxes{Moov(fill, offsets)};
  if (fill.FreeBehindMoov) boxes.push_back(Box("free").Zeros(*fill.FreeBehindMoov));
  return boxes;
}

// Builds the top-level boxes twice: once to learn where the payloads of the media start, then with offsets
// into them (every offset field has the same width whatever it holds).
TBytes WithMediaStarts(const std::function<std::vector<TBox>(const TMediaStarts&)>& build) {
  TMediaStarts starts{};
  std::size_t found = 0, position = 0;
  for (const TBox& box : build(starts)) {
    const TBytes bytes = box.Bytes();
    if (found < starts.size() && Type("mdat") == mp4tag::TAtomName{bytes[4], bytes[5], bytes[6], bytes[7]})
      starts[found++] = position + 8;
    position += box.Length();
  }
  TBytes file;
  for (const TBox& box : build(starts)) {
    const TBytes bytes = box.Bytes();
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  return file;
}

std::vector<TBox> Joined(std::vector<TBox> front, const std::vector<TBox>& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

}  // namespace

TBytes FastStart(const TLayoutFill& fill) {
  return WithMediaStarts([&](const TMediaStarts& media) {
    return Joined(Joined({Ftyp()}, MoovAndFree(fill, Spread(media[0], fill.Media))), {MediaData(fill.Media)});
  });
}

TBytes MoovAtEnd(const TLayoutFill& fill) {
  return WithMediaStarts([&](const TMediaStarts& media) {
    return Joined({Ftyp(), MediaData(fill.Media)}, MoovAndFree(fill, Spread(media[0], fill.Media)));
  });
}

TBytes MoovInTheMiddle(const TLayoutFill& fill) {
  return WithMediaStarts([&](const TMediaStarts& media) {
    constexpr std::size_t kInFront = 4000;
    std::vector<std::uint64_t> offsets = Spread(media[0], kInFront);
    for (const std::uint64_t behind : Spread(media[1], fill.Media)) offsets.push_back(behind);
    return Joined(Joined({Ftyp(), MediaData(kInFront)}, MoovAndFree(fill, offsets)), {MediaData(fill.Media)});
  });
}

TBytes Fragmented(const TLayoutFill& fill) {
  return WithMediaStarts([&](const TMediaStarts& media) {
    const TBox moof = Box("moof", {Box("traf", {FullBox("tfhd", 0, 0x000001).U32(1).U64(media[0])})});
    const std::uint64_t moofAt = media[0] - 8 - moof.Length();
    const TBox mfra =
        Box("mfra", {FullBox("tfra", 1, 0).U32(1).U32(0).U32(1).U64(0).U64(moofAt).U8(1).U8(1).U8(1)});
    return Joined(Joined({Ftyp()}, MoovAndFree(fill, {})), {moof, MediaData(fill.Media), mfra});
  });
}

TBytes NoMedia(const TLayoutFill& fill) {
  return WithMediaStarts([&](const TMediaStarts&) { return Joined({Ftyp()}, MoovAndFree(fill, {})); });
}

}  // namespace testsupport
