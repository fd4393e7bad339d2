#include "mp4tag/partiallist.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "mp4tag/bigendian.h"
#include "mp4tag/itemlist.h"
#include "mp4tag/tag.h"

namespace mp4tag {

namespace {

constexpr std::int64_t kHeaderLength = 8;
constexpr std::int64_t kDataHeaderLength = 16;
constexpr std::size_t kAddedItem = std::numeric_limits<std::size_t>::max();

// The end of the item at `start` when TMP4Atom::Write gives back exactly the bytes that stand there: the item
// reads whole, and holds at most one non-empty `mean`, then at most one non-empty `name`, then `data` boxes,
// and nothing else. Only headers are read.
std::optional<std::int64_t> EndIfWrittenBackAsItStands(TStream& stream, std::int64_t start) {
  const std::int64_t fileSize = stream.Size();
  std::uint8_t header[kHeaderLength];
  stream.SetPosition(start);
  if (stream.Read(header, sizeof header) < sizeof header) return std::nullopt;
  const std::int64_t end = start + ReadBigEndian32(header);
  if (end - start < kHeaderLength || end > fileSize) return std::nullopt;
  enum { kNothing, kMean, kName, kData } last = kNothing;
  for (std::int64_t at = start + kHeaderLength; at < end;) {
    if (end - at < kHeaderLength) return std::nullopt;
    stream.SetPosition(at);
    if (stream.Read(header, sizeof header) < sizeof header) return std::nullopt;
    const std::int64_t size = ReadBigEndian32(header);
    const TAtomName type{header[4], header[5], header[6], header[7]};
    if (size > end - at) return std::nullopt;
    if (SameAtomNameText(type, u"mean") && last == kNothing && size > kHeaderLength)
      last = kMean;
    else if (SameAtomNameText(type, u"name") && last < kName && size > kHeaderLength)
      last = kName;
    else if (SameAtomNameText(type, u"data") && size >= kDataHeaderLength)
      last = kData;
    else
      return std::nullopt;
    at += size;
  }
  return end;
}

}  // namespace

TMP4Atom& TKeptItems::NextItem() {
  TMP4Atom& atom = intoTag_.NextItem();
  ++heldRead_;
  return atom;
}

bool TKeptItems::TakeUnread(TStream& MP4Stream, const TAtomName& ID, bool& Whole) {
  if (wanted_(ID)) return false;
  tag_.Loaded = true;
  ++count_;
  const std::int64_t start = MP4Stream.Position();
  const auto startsRun = [&](bool bytes) {
    return runs_.empty() || runs_.back().HeldBefore != heldRead_ || runs_.back().Bytes.empty() != !bytes;
  };
  if (const auto end = EndIfWrittenBackAsItStands(MP4Stream, start)) {
    MP4Stream.SetPosition(*end);
    if (startsRun(false) || runs_.back().Start + runs_.back().Length != start)
      runs_.push_back({start, 0, {}, heldRead_});
    runs_.back().Length += *end - start;
    return true;
  }
  // Rare: such an item is saved as it would be had it been loaded, so it is read and held as those bytes.
  MP4Stream.SetPosition(start);
  TMP4Atom item;
  ReadItem(MP4Stream, &item, Whole);
  if (startsRun(true)) runs_.push_back({0, 0, {}, heldRead_});
  TMemoryStream run(std::move(runs_.back().Bytes));
  run.Bytes.reserve(run.Bytes.size() + item.CalculateAtomSize());  // an item of a million boxes is not regrown
  run.Seek(0, TSeekOrigin::End);
  item.Write(run);
  runs_.back().Bytes = std::move(run.Bytes);
  return true;
}

void TKeptItems::NoteHeld() {
  held_.clear();
  held_.reserve(tag_.Atoms.size());
  for (std::size_t i = 0; i < tag_.Atoms.size(); ++i) held_.push_back({tag_.Atoms[i].get(), tag_.Atoms[i]->Size, i});
  std::sort(held_.begin(), held_.end(), [](const THeld& a, const THeld& b) { return a.Atom < b.Atom; });
}

std::size_t TKeptItems::LoadedIndex(const TMP4Atom& Atom) const {
  const auto found = std::lower_bound(held_.begin(), held_.end(), &Atom,
                                      [](const THeld& held, const TMP4Atom* atom) { return held.Atom < atom; });
  return found != held_.end() && found->Atom == &Atom && found->Size == Atom.Size ? found->Index : kAddedItem;
}

std::vector<TPiece> TKeptItems::ListItems() && {
  std::vector<TPiece> pieces;
  TMemoryStream items;  // held items since the last run
  const auto endItems = [&] {
    if (items.Bytes.empty()) return;
    pieces.push_back({TPiece::TKind::Bytes, 0, 0, std::move(items.Bytes)});
    items.Bytes.clear();
    items.SetPosition(0);
  };
  std::size_t next = 0;
  const auto runsBefore = [&](std::size_t index) {
    for (; next < runs_.size() && runs_[next].HeldBefore <= index; ++next) {
      TRun& run = runs_[next];
      if (run.Bytes.empty()) {
        endItems();
        pieces.push_back({TPiece::TKind::Source, run.Start, run.Length, {}});
      } else if (items.Bytes.empty()) {
        items.Bytes = std::move(run.Bytes);  // an item of millions of boxes is not copied once more
        items.Seek(0, TSeekOrigin::End);
      } else {
        items.WriteBuffer(run.Bytes.data(), run.Bytes.size());
      }
    }
  };
  for (const auto& atom : tag_.Atoms) {
    runsBefore(LoadedIndex(*atom));
    atom->Write(items);
  }
  runsBefore(kAddedItem);
  endItems();
  return pieces;
}

}  // namespace mp4tag
