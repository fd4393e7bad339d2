#include "mp4tag/offsettables.h"
#include "mp4tag/bufferedstream.h"

#include <algorithm>
#include <limits>

#include "mp4tag/bigendian.h"
#include "mp4tag/boxheader.h"

namespace mp4tag {

namespace {

// Boxes entered on the way to the tables, as (parent, child); "" is the top level.
struct TPathStep {
  const char16_t* Parent;
  const char16_t* Child;
};
constexpr TPathStep kContainers[] = {
    {u"", u"moov"},     {u"moov", u"trak"}, {u"trak", u"mdia"}, {u"mdia", u"minf"},
    {u"minf", u"stbl"}, {u"", u"moof"},     {u"moof", u"traf"}, {u"", u"mfra"},
};

bool Enters(const std::u16string& parent, const TAtomName& type) {
  return std::any_of(std::begin(kContainers), std::end(kContainers), [&](const TPathStep& step) {
    return parent == step.Parent && SameAtomNameText(type, step.Child);
  });
}

std::uint64_t FittingEntries(std::int64_t first, std::int64_t end, int stride) {
  return first < end ? static_cast<std::uint64_t>((end - first) / stride) : 0;
}

// A box with room for more fields than its 32-bit count can give disagrees with that count anyway.
std::uint32_t CappedCount(std::uint64_t entries) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(entries, std::numeric_limits<std::uint32_t>::max()));
}

// `end` is where the box ends within its parent and the file; a box that
// claims more than that has lost its entry count's trust.
void AddTable(TStream& stream, const std::u16string& parent, const TBoxHeader& box, std::int64_t end,
              TOffsetTables& tables) {
  const bool isChunkTable = SameAtomNameText(box.Type, u"stco") || SameAtomNameText(box.Type, u"co64");
  const bool isTrackFragmentHeader = SameAtomNameText(box.Type, u"tfhd");
  const bool isFragmentIndex = SameAtomNameText(box.Type, u"tfra");
  if (!((parent == u"stbl" && isChunkTable) || (parent == u"traf" && isTrackFragmentHeader) ||
        (parent == u"mfra" && isFragmentIndex)))
    return;
  std::uint8_t head[16] = {};
  const std::int64_t content = box.ContentStart();
  const auto have = std::clamp<std::int64_t>(end - content, 0, sizeof head);
  stream.SetPosition(content);
  stream.ReadBuffer(head, static_cast<std::size_t>(have));
  const std::uint32_t flags = ReadBigEndian32(head) & 0xFFFFFF;
  TOffsetTable table;
  if (isChunkTable) {
    const bool wide = SameAtomNameText(box.Type, u"co64");
    table.Kind = wide ? TOffsetKind::Co64 : TOffsetKind::Stco;
    table.Width = table.Stride = wide ? 8 : 4;
    table.FirstEntry = content + 8;
    const std::uint64_t fitting = FittingEntries(table.FirstEntry, end, table.Stride);
    table.Entries = CappedCount(fitting);
    // Only whole entries inside the box are shifted; anything else disagrees with the count.
    table.CountMatches = have >= 8 && box.End() == end && ReadBigEndian32(head + 4) == fitting &&
                         (end - table.FirstEntry) % table.Stride == 0;
  } else if (isTrackFragmentHeader) {
    if (!(flags & 0x000001) || have < 16) return;  // no explicit base data offset
    table.Kind = TOffsetKind::TrackFragmentBase;
    table.Width = table.Stride = 8;
    table.FirstEntry = content + 8;
    table.Entries = 1;
  } else {
    if (have < 16) return;
    const int timeWidth = head[0] == 1 ? 8 : 4;
    const std::uint32_t lengths = ReadBigEndian32(head + 8);
    table.Kind = TOffsetKind::FragmentIndex;
    table.Width = timeWidth;
    table.Stride = 2 * timeWidth + static_cast<int>(((lengths >> 4) & 3) + ((lengths >> 2) & 3) + (lengths & 3) + 3);
    table.FirstEntry = content + 16 + timeWidth;
    // The last entry's trailing numbers must fit too.
    const std::uint64_t fitting = FittingEntries(content + 16, end, table.Stride);
    table.Entries = CappedCount(fitting);
    table.CountMatches = ReadBigEndian32(head + 12) == fitting;
  }
  tables.push_back(table);
}

// Walks the boxes of one level; false once a box gives no way forward, which ends the whole walk.
bool WalkLevel(TStream& stream, const std::u16string& parent, std::int64_t start, std::int64_t end,
               TOffsetTables& tables) {
  for (std::int64_t position = start; end - position >= 8;) {
    stream.SetPosition(position);
    const TBoxHeader box = ReadBoxHeader(stream);
    if (!box.MakesProgress()) return false;
    const std::int64_t boxEnd = std::min(box.End(), end);
    if (Enters(parent, box.Type)) {
      if (!WalkLevel(stream, AtomNameToStr(box.Type), box.ContentStart(), boxEnd, tables)) return false;
    } else {
      AddTable(stream, parent, box, boxEnd, tables);
    }
    if (box.End() > end) break;  // it overruns its parent: nothing of that level is left behind it
    position = box.End();
  }
  return true;
}

std::uint64_t ReadField(const std::uint8_t* bytes, int width) { return ReadBigEndian(bytes, static_cast<std::size_t>(width)); }

std::int64_t TableEnd(const TOffsetTable& table) {
  return table.FirstEntry + static_cast<std::int64_t>(table.Entries - 1) * table.Stride + table.Width;
}

// A stretch of the file held in memory, written back (the part that changed) when it moves on.
class TFieldWindow {
 public:
  explicit TFieldWindow(TStream& stream) : stream_(stream) {}

  bool Holds(std::int64_t position, int width) const {
    return position >= start_ && position + width <= start_ + static_cast<std::int64_t>(bytes_.size());
  }
  std::uint8_t* At(std::int64_t position) { return bytes_.data() + (position - start_); }

  void MoveTo(std::int64_t start, std::int64_t end) {
    Flush();
    bytes_.resize(static_cast<std::size_t>(end - start));
    start_ = start;
    stream_.SetPosition(start);
    stream_.ReadBuffer(bytes_.data(), bytes_.size());
  }

  void Changed(std::int64_t position, int width) {
    changedFrom_ = std::min(changedFrom_, position);
    changedTo_ = std::max(changedTo_, position + width);
  }

  void Flush() {
    if (changedFrom_ < changedTo_) {
      stream_.SetPosition(changedFrom_);
      stream_.WriteBuffer(At(changedFrom_), static_cast<std::size_t>(changedTo_ - changedFrom_));
    }
    changedFrom_ = std::numeric_limits<std::int64_t>::max();
    changedTo_ = 0;
  }

 private:
  TStream& stream_;
  std::vector<std::uint8_t> bytes_;
  std::int64_t start_ = 0;
  std::int64_t changedFrom_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t changedTo_ = 0;
};

// Calls `visit(fieldBytes, width)` for every offset field of the kind; `visit` returns whether it
// changed the field. The fields are reached through a window of up to a megabyte that covers
// every table starting in it, so many small tables cost a few large reads and writes, not one each.
template <typename Visit>
void ForEachField(TStream& stream, const TOffsetTables& tables, TOffsetKind kind, Visit visit) {
  constexpr std::int64_t kWindowBytes = 1 << 20;
  TFieldWindow window(stream);
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const TOffsetTable& table = tables[t];
    if (table.Kind != kind) continue;
    for (std::uint64_t i = 0; i < table.Entries; ++i) {
      const std::int64_t field = table.FirstEntry + static_cast<std::int64_t>(i) * table.Stride;
      if (!window.Holds(field, table.Width)) {
        // Only as far as the fields go, so tables far apart do not read what lies between them.
        const std::int64_t limit = field + kWindowBytes;
        std::int64_t end = std::min(limit, TableEnd(table));
        for (std::size_t u = t + 1; u < tables.size() && tables[u].FirstEntry < limit; ++u) {
          if (tables[u].Kind == kind && tables[u].Entries > 0)
            end = std::max(end, std::min(limit, TableEnd(tables[u])));
        }
        window.MoveTo(field, std::max(end, field + table.Width));
      }
      if (visit(window.At(field), table.Width)) window.Changed(field, table.Width);
    }
  }
  window.Flush();
}

}  // namespace

TOffsetTables FindOffsetTables(TStream& MP4Stream) {
  TOffsetTables tables;
  TBufferedStream view(MP4Stream);
  WalkLevel(view, u"", 0, view.Size(), tables);
  return tables;
}

bool OffsetsCanShift(TStream& MP4Stream, const TOffsetTables& Tables, TOffsetKind Kind, std::int64_t From,
                     std::int64_t Delta) {
  bool fits = true;
  ForEachField(MP4Stream, Tables, Kind, [&](std::uint8_t* field, int width) {
    const std::uint64_t value = ReadField(field, width);
    if (value < static_cast<std::uint64_t>(std::max<std::int64_t>(From, 0))) return false;
    const std::uint64_t limit = width == 4 ? 0xFFFFFFFFull : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (Delta < 0 ? value < static_cast<std::uint64_t>(-Delta) : value > limit - static_cast<std::uint64_t>(Delta))
      fits = false;
    return false;
  });
  return fits;
}

void ShiftOffsets(TStream& MP4Stream, const TOffsetTables& Tables, TOffsetKind Kind, std::int64_t From,
                  std::int64_t Delta) {
  ForEachField(MP4Stream, Tables, Kind, [&](std::uint8_t* field, int width) {
    const std::uint64_t value = ReadField(field, width);
    if (value < static_cast<std::uint64_t>(std::max<std::int64_t>(From, 0))) return false;
    WriteBigEndian(field, value + static_cast<std::uint64_t>(Delta), static_cast<std::size_t>(width));
    return true;
  });
}

}  // namespace mp4tag
