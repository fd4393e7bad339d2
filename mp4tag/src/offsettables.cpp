#include "offsettables.h"
#include "bufferedstream.h"

#include <algorithm>
#include <limits>

#include "bigendian.h"
#include "boxheader.h"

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

// Calls `visit(tableIndex, fieldBytes, width)` for every offset field of the kind; `visit` returns whether it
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
      if (visit(t, window.At(field), table.Width)) window.Changed(field, table.Width);
    }
  }
  window.Flush();
}

// Turns chosen stco tables into co64 tables, walking the sample-table path of one `moov`.
class TTableWidener {
 public:
  TTableWidener(TStream& stream, const std::vector<std::int64_t>& firstEntries, std::int64_t from, std::int64_t delta)
      : stream_(stream),
        firstEntries_(firstEntries),
        from_(static_cast<std::uint64_t>(std::max<std::int64_t>(from, 0))),
        delta_(delta) {}

  std::optional<std::vector<TByteEdit>> Widen(std::int64_t moovPosition) {
    stream_.SetPosition(moovPosition);
    const TBoxHeader moov = ReadBoxHeader(stream_);
    std::int64_t growth = 0;
    if (!moov.MakesProgress() || !WidenLevel(u"moov", moov.ContentStart(), moov.End(), growth)) return std::nullopt;
    // A chosen table the walk did not reach stands behind a damaged box: nothing can grow around it.
    if (widened_ != firstEntries_.size()) return std::nullopt;
    std::sort(edits_.begin(), edits_.end(), [](const TByteEdit& a, const TByteEdit& b) { return a.Start < b.Start; });
    return std::move(edits_);
  }

 private:
  // Adds to `growth` how much the boxes of one level grow; false when one of them cannot.
  bool WidenLevel(const std::u16string& parent, std::int64_t start, std::int64_t end, std::int64_t& growth) {
    for (std::int64_t position = start; end - position >= 8;) {
      stream_.SetPosition(position);
      const TBoxHeader box = ReadBoxHeader(stream_);
      if (!box.MakesProgress() || box.End() > end) break;
      if (parent == u"stbl" && SameAtomNameText(box.Type, u"stco") && Chosen(box.ContentStart() + 8)) {
        if (!WidenTable(box, growth)) return false;
      } else if (Enters(parent, box.Type)) {
        std::int64_t inner = 0;
        if (!WidenLevel(AtomNameToStr(box.Type), box.ContentStart(), box.End(), inner)) return false;
        if (inner > 0 && !Grow(box, inner)) return false;
        growth += inner;
      }
      position = box.End();
    }
    return true;
  }

  bool Chosen(std::int64_t firstEntry) const {
    return std::binary_search(firstEntries_.begin(), firstEntries_.end(), firstEntry);
  }

  // The chosen tables' counts agree with their sizes: their boxes hold whole entries and nothing else.
  bool WidenTable(const TBoxHeader& stco, std::int64_t& growth) {
    const std::int64_t entries = (stco.End() - stco.ContentStart() - 8) / 4;
    const std::int64_t size = stco.Size + 4 * entries;
    if (stco.HeaderLength == 8 && size > 0xFFFFFFFFLL) return false;
    std::vector<std::uint8_t> old(static_cast<std::size_t>(8 + 4 * entries));
    stream_.SetPosition(stco.ContentStart());
    stream_.ReadBuffer(old.data(), old.size());
    TByteEdit edit{stco.Position, stco.End(), {}};
    edit.Bytes.resize(static_cast<std::size_t>(size));
    std::uint8_t* out = edit.Bytes.data();
    if (stco.HeaderLength == 8) {
      WriteBigEndian32(out, static_cast<std::uint32_t>(size));
    } else {
      WriteBigEndian32(out, 1);
      WriteBigEndian64(out + 8, static_cast<std::uint64_t>(size));
    }
    std::copy_n("co64", 4, out + 4);
    out += stco.HeaderLength;
    std::copy_n(old.data(), 8, out);  // version, flags and entry count stay
    for (std::int64_t k = 0; k < entries; ++k) {
      const std::uint64_t value = ReadBigEndian32(old.data() + 8 + 4 * k);
      WriteBigEndian64(out + 8 + 8 * k, value >= from_ ? value + static_cast<std::uint64_t>(delta_) : value);
    }
    edits_.push_back(std::move(edit));
    growth += 4 * entries;
    ++widened_;
    return true;
  }

  // A new size field for `box`, grown by `growth`.
  bool Grow(const TBoxHeader& box, std::int64_t growth) {
    const std::int64_t size = box.Size + growth;
    if (box.HeaderLength == 8) {
      if (size > 0xFFFFFFFFLL) return false;
      TByteEdit edit{box.Position, box.Position + 4, std::vector<std::uint8_t>(4)};
      WriteBigEndian32(edit.Bytes.data(), static_cast<std::uint32_t>(size));
      edits_.push_back(std::move(edit));
    } else {
      TByteEdit edit{box.Position + 8, box.Position + 16, std::vector<std::uint8_t>(8)};
      WriteBigEndian64(edit.Bytes.data(), static_cast<std::uint64_t>(size));
      edits_.push_back(std::move(edit));
    }
    return true;
  }

  TStream& stream_;
  const std::vector<std::int64_t>& firstEntries_;
  std::uint64_t from_;
  std::int64_t delta_;
  std::vector<TByteEdit> edits_;
  std::size_t widened_ = 0;
};

}  // namespace

TOffsetTables FindOffsetTables(TStream& MP4Stream) {
  TOffsetTables tables;
  TBufferedStream view(MP4Stream);
  WalkLevel(view, u"", 0, view.Size(), tables);
  return tables;
}

std::vector<TOffsetSpan> OffsetSpans(TStream& MP4Stream, const TOffsetTables& Tables, TOffsetKind Kind,
                                     std::int64_t From) {
  std::vector<TOffsetSpan> spans(Tables.size());
  ForEachField(MP4Stream, Tables, Kind, [&](std::size_t table, std::uint8_t* field, int width) {
    const std::uint64_t value = ReadField(field, width);
    if (value >= static_cast<std::uint64_t>(std::max<std::int64_t>(From, 0))) {
      spans[table].Lowest = std::min(spans[table].Lowest, value);
      spans[table].Highest = std::max(spans[table].Highest, value);
    }
    return false;
  });
  return spans;
}

bool SpanCanShift(const TOffsetSpan& Span, int Width, std::int64_t Delta) {
  if (Span.Empty()) return true;
  const std::uint64_t limit =
      Width == 4 ? 0xFFFFFFFFull : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return Delta < 0 ? Span.Lowest >= static_cast<std::uint64_t>(-Delta)
                   : Span.Highest <= limit - static_cast<std::uint64_t>(Delta);
}

bool OffsetsCanShift(TStream& MP4Stream, const TOffsetTables& Tables, TOffsetKind Kind, std::int64_t From,
                     std::int64_t Delta) {
  const std::vector<TOffsetSpan> spans = OffsetSpans(MP4Stream, Tables, Kind, From);
  for (std::size_t t = 0; t < Tables.size(); ++t)
    if (!SpanCanShift(spans[t], Tables[t].Width, Delta)) return false;
  return true;
}

void ShiftOffsets(TStream& MP4Stream, const TOffsetTables& Tables, TOffsetKind Kind, std::int64_t From,
                  std::int64_t Delta) {
  ForEachField(MP4Stream, Tables, Kind, [&](std::size_t, std::uint8_t* field, int width) {
    const std::uint64_t value = ReadField(field, width);
    if (value < static_cast<std::uint64_t>(std::max<std::int64_t>(From, 0))) return false;
    WriteBigEndian(field, value + static_cast<std::uint64_t>(Delta), static_cast<std::size_t>(width));
    return true;
  });
}

std::optional<std::vector<TByteEdit>> WidenChunkTables(TStream& MP4Stream, std::int64_t MoovPosition,
                                                       const std::vector<std::int64_t>& FirstEntries,
                                                       std::int64_t From, std::int64_t Delta) {
  return TTableWidener(MP4Stream, FirstEntries, From, Delta).Widen(MoovPosition);
}

}  // namespace mp4tag
