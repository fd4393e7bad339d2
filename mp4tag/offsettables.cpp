#include "mp4tag/offsettables.h"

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

// `end` is where the box ends within its parent and the file; a box that
// claims more than that has lost its entry count's trust.
void AddTable(TStream& stream, const std::u16string& parent, const TBoxHeader& box, std::int64_t end,
              std::vector<TOffsetTable>& tables) {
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
    table.Entries = FittingEntries(table.FirstEntry, end, table.Stride);
    // Only whole entries inside the box are shifted; anything else disagrees with the count.
    table.CountMatches = have >= 8 && box.End() == end && ReadBigEndian32(head + 4) == table.Entries &&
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
    table.Entries = FittingEntries(content + 16, end, table.Stride);
    table.CountMatches = ReadBigEndian32(head + 12) == table.Entries;
  }
  tables.push_back(table);
}

// Walks the boxes of one level; false once a box gives no way forward, which ends the whole walk.
bool WalkLevel(TStream& stream, const std::u16string& parent, std::int64_t start, std::int64_t end,
               std::vector<TOffsetTable>& tables) {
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

// Calls `visit(fieldBytes)` for every offset field of the kind, a block of
// entries at a time; `visit` returns whether it changed the field.
template <typename Visit>
void ForEachField(TStream& stream, const std::vector<TOffsetTable>& tables, TOffsetKind kind, Visit visit) {
  constexpr std::uint64_t kBlockBytes = 1 << 20;
  std::vector<std::uint8_t> block;
  for (const TOffsetTable& table : tables) {
    if (table.Kind != kind) continue;
    const std::uint64_t perBlock = std::max<std::uint64_t>(1, kBlockBytes / static_cast<std::uint64_t>(table.Stride));
    for (std::uint64_t done = 0; done < table.Entries;) {
      const std::uint64_t count = std::min(perBlock, table.Entries - done);
      // The last field needs only its own width, not a whole stride.
      const std::size_t bytes = static_cast<std::size_t>((count - 1) * table.Stride + table.Width);
      const std::int64_t start = table.FirstEntry + static_cast<std::int64_t>(done) * table.Stride;
      block.resize(bytes);
      stream.SetPosition(start);
      stream.ReadBuffer(block.data(), bytes);
      bool changed = false;
      for (std::uint64_t i = 0; i < count; ++i) changed |= visit(block.data() + i * table.Stride, table.Width);
      if (changed) {
        stream.SetPosition(start);
        stream.WriteBuffer(block.data(), bytes);
      }
      done += count;
    }
  }
}

}  // namespace

std::vector<TOffsetTable> FindOffsetTables(TStream& MP4Stream) {
  std::vector<TOffsetTable> tables;
  WalkLevel(MP4Stream, u"", 0, MP4Stream.Size(), tables);
  return tables;
}

bool OffsetsCanShift(TStream& MP4Stream, const std::vector<TOffsetTable>& Tables, TOffsetKind Kind, std::int64_t From,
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

void ShiftOffsets(TStream& MP4Stream, const std::vector<TOffsetTable>& Tables, TOffsetKind Kind, std::int64_t From,
                  std::int64_t Delta) {
  ForEachField(MP4Stream, Tables, Kind, [&](std::uint8_t* field, int width) {
    const std::uint64_t value = ReadField(field, width);
    if (value < static_cast<std::uint64_t>(std::max<std::int64_t>(From, 0))) return false;
    WriteBigEndian(field, value + static_cast<std::uint64_t>(Delta), static_cast<std::size_t>(width));
    return true;
  });
}

}  // namespace mp4tag
