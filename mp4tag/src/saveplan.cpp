// The save's one decision: walking moov/udta/meta/ilst, choosing between
// writing in place and rewriting the path, and planning every byte of the result.
#include "saveplan.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

#include "boxheader.h"
#include "bufferedstream.h"
#include "chunkoffsets.h"
#include "itemlist.h"
#include "mp4tag/tag.h"

namespace mp4tag {

namespace {

// A `meta` box made here carries the handler box that readers require before they look at the list.
constexpr std::uint8_t kHandlerBox[] = {
    0x00, 0x00, 0x00, 0x21, 'h', 'd', 'l', 'r',  // size 33, type
    0,    0,    0,    0,                         // version and flags
    0,    0,    0,    0,                         // pre-defined
    'm',  'd',  'i',  'r',                       // handler type
    'a',  'p',  'p',  'l',  0,   0,   0,   0,   0, 0, 0, 0,  // reserved
    0,                                           // empty name
};
constexpr std::int64_t kCreatedMetaSize = 12 + sizeof kHandlerBox;  // header, version and flags, handler
constexpr std::int64_t kCreatedUdtaSize = 8;
constexpr std::int64_t kCreatedMoovSize = 8;
constexpr std::int64_t kEmptyFileFtypSize = 8;
// The block by which a moved media moves: the page size and the block of most file systems.
constexpr std::int64_t kMediaBlock = 4096;

struct TRange {
  std::int64_t Start = 0;
  std::int64_t End = 0;
  std::int64_t Length() const { return End > Start ? End - Start : 0; }
};

// What the walk learns of the path moov/udta/meta/ilst.
struct TWalkRecord {
  bool MoovFound = false;
  bool UdtaFound = false;
  bool MetaFound = false;
  bool IlstFound = false;
  bool FreeAfterMoov = false;
  bool MetaQuickTimeStyle = false;  // no version and flag bytes
  bool Damaged = false;
  TBoxHeader Moov, Udta, Meta;
  std::int64_t UdtaInsert = 0;  // where a new `udta` goes: behind the last child of `moov`
  std::int64_t MetaInsert = 0;  // where a new `meta` goes: behind the last child of `udta` but free/mdat
  std::int64_t ListPosition = 0;
  std::int64_t OldListSize = 0;
  std::int64_t FreeTotal = 0;
  std::int64_t RestStart = 0;  // where the file rest begins: behind `moov`, or behind the free box there
  // The tails behind the list, in the order they are written back.
  TRange MetaRest, UdtaRest, MoovRest, FileRest;
};

bool IsType(const TBoxHeader& box, const char16_t* type) { return SameAtomNameText(box.Type, type); }

class TWalker {
 public:
  explicit TWalker(TStream& stream) : stream_(stream), fileSize_(stream.Size()) {}

  TWalkRecord Walk() {
    bool beginsWithFtyp = false;
    for (std::int64_t position = 0; fileSize_ - position >= 8;) {
      stream_.SetPosition(position);
      TBoxHeader box = ReadBoxHeader(stream_);
      if (IsType(box, u"moov") && box.Size == 0 && box.HeaderLength == 8) {
        // The last box may run to the end of the file; it is walked with that size, and a rewrite writes it.
        // One followed by top-level boxes lost its size instead: moving them as its children would lose
        // the media's offsets.
        box.Size = fileSize_ - box.Position;
        if (!HoldsOnlyMoovChildren(box)) box.Size = 0;
      }
      if (IsType(box, u"moov") && !box.MakesProgress()) {
        record_.MoovFound = true;
        record_.Damaged = true;
        break;
      }
      if (!box.MakesProgress()) break;
      if (IsType(box, u"moov")) {
        WalkMoov(box);
        break;  // only the first `moov` is used; the rest of the file is its tail
      }
      if (position == 0) beginsWithFtyp = IsType(box, u"ftyp");
      if (beginsWithFtyp && box.End() > fileSize_) {
        // An MP4 file with a box running past its end before any `moov`: cut off, its `moov` lost with its end
        // or hidden behind the box's claim. (In a file of another format the "box" is any four bytes.)
        record_.Damaged = true;
        break;
      }
      position = box.End();
    }
    return record_;
  }

 private:
  // Whether the children of `moov` hold no box that stands only at the top level of a file.
  bool HoldsOnlyMoovChildren(const TBoxHeader& moov) {
    for (std::int64_t position = moov.ContentStart(); moov.End() - position >= 8;) {
      stream_.SetPosition(position);
      const TBoxHeader child = ReadBoxHeader(stream_);
      for (const char16_t* type : {u"ftyp", u"moov", u"mdat", u"moof", u"mfra"})
        if (IsType(child, type)) return false;
      if (!child.MakesProgress()) return true;  // the walk of its children finds that damage
      position = child.End();
    }
    return true;
  }

  // The next child of a box ending at `end`. Fewer than 8 bytes left end the
  // level quietly (old QuickTime files close `udta` with 4 zero bytes); a
  // child that does not fit its parent makes the path unsafe to rewrite.
  std::optional<TBoxHeader> NextChild(std::int64_t position, std::int64_t end) {
    if (end - position < 8) return std::nullopt;
    stream_.SetPosition(position);
    TBoxHeader child = ReadBoxHeader(stream_);
    if (!child.MakesProgress() || child.End() > end) {
      record_.Damaged = true;
      return std::nullopt;
    }
    return child;
  }

  void WalkMoov(const TBoxHeader& moov) {
    TWalkRecord& r = record_;
    r.MoovFound = true;
    r.Moov = moov;
    if (moov.End() > fileSize_) {
      r.Damaged = true;
      return;
    }
    r.RestStart = moov.End();
    if (fileSize_ - moov.End() >= 8) {
      stream_.SetPosition(moov.End());
      const TBoxHeader next = ReadBoxHeader(stream_);
      if (IsType(next, u"free") && next.MakesProgress() && next.End() <= fileSize_) {
        r.FreeAfterMoov = true;
        r.FreeTotal = next.Size;
        r.RestStart = next.End();
      }
    }
    r.FileRest = {r.RestStart, fileSize_};
    r.UdtaInsert = moov.ContentStart();
    for (std::int64_t position = moov.ContentStart();;) {
      const auto child = NextChild(position, moov.End());
      if (!child) break;
      if (!r.UdtaFound && IsType(*child, u"udta")) {
        r.UdtaFound = true;
        r.Udta = *child;
        r.MoovRest = {child->End(), moov.End()};
        WalkUdta(*child);
      } else if (!r.UdtaFound) {
        r.UdtaInsert = child->End();
      }
      position = child->End();
    }
    if (!r.UdtaFound) r.MoovRest = {r.UdtaInsert, moov.End()};
  }

  void WalkUdta(const TBoxHeader& udta) {
    TWalkRecord& r = record_;
    r.MetaInsert = udta.ContentStart();
    for (std::int64_t position = udta.ContentStart();;) {
      const auto child = NextChild(position, udta.End());
      if (!child) break;
      if (!r.MetaFound && IsType(*child, u"meta")) {
        r.MetaFound = true;
        r.Meta = *child;
        r.UdtaRest = {child->End(), udta.End()};
        WalkMeta(*child);
      } else if (!r.MetaFound && !IsType(*child, u"free") && !IsType(*child, u"mdat")) {
        r.MetaInsert = child->End();
      }
      position = child->End();
    }
    // Free boxes behind the insertion point are kept behind the new `meta`.
    if (!r.MetaFound) r.UdtaRest = {r.MetaInsert, udta.End()};
  }

  void WalkMeta(const TBoxHeader& meta) {
    TWalkRecord& r = record_;
    r.MetaQuickTimeStyle = IsQuickTimeStyleMeta(stream_, meta);
    const std::int64_t childrenStart = meta.ContentStart() + (r.MetaQuickTimeStyle ? 0 : 4);
    if (childrenStart > meta.End()) {
      r.Damaged = true;  // too small to hold its version and flag bytes
      return;
    }
    r.ListPosition = childrenStart;
    std::int64_t trailingFree = 0;
    std::int64_t freeBehindList = 0;
    bool onlyFreeBehindList = true;
    for (std::int64_t position = childrenStart;;) {
      const auto child = NextChild(position, meta.End());
      if (!child) break;
      const bool isFree = IsType(*child, u"free");
      if (!r.IlstFound && IsType(*child, u"ilst")) {
        r.IlstFound = true;
        r.ListPosition = child->Position;
        r.OldListSize = child->Size;
        r.MetaRest = {child->End(), meta.End()};
      } else if (r.IlstFound) {
        if (isFree)
          freeBehindList += child->Size;
        else
          onlyFreeBehindList = false;
      } else if (isFree && !r.FreeAfterMoov) {
        trailingFree += child->Size;
      } else {
        r.ListPosition = child->End();
        trailingFree = 0;
      }
      position = child->End();
    }
    if (r.Damaged) return;
    if (r.IlstFound) {
      // Free boxes count as room only when they are all that follows the list.
      if (!r.FreeAfterMoov && onlyFreeBehindList && freeBehindList == r.MetaRest.Length()) {
        r.FreeTotal = freeBehindList;
        r.MetaRest = {};
      }
    } else {
      if (!r.FreeAfterMoov) r.FreeTotal = trailingFree;
      r.MetaRest = {r.ListPosition + (r.FreeAfterMoov ? 0 : trailingFree), meta.End()};
    }
  }

  TStream& stream_;
  std::int64_t fileSize_;
  TWalkRecord record_;
};

bool HasTopLevelMdatFrom(TStream& stream, std::int64_t position) {
  const std::int64_t fileSize = stream.Size();
  while (fileSize - position >= 8) {
    stream.SetPosition(position);
    const TBoxHeader box = ReadBoxHeader(stream);
    if (IsType(box, u"mdat")) return true;
    if (!box.MakesProgress()) return false;
    position = box.End();
  }
  return false;
}

std::int64_t HeaderLengthFor(std::int64_t size) { return size > 0xFFFFFFFFLL ? 16 : 8; }

// Builds the pieces of the new file from left to right.
class TPieceList {
 public:
  // `edits` (in file order) change old bytes wherever the ranges taken hold them.
  TPieceList(std::vector<TPiece>& pieces, const std::vector<TByteEdit>& edits)
      : pieces_(pieces), edits_(edits) {}

  // The old file's bytes [start, start + length), with the edits inside them applied.
  void Source(std::int64_t start, std::int64_t length) {
    const std::int64_t end = start + length;
    for (const TByteEdit& edit : edits_) {
      if (edit.Start < start || edit.End > end) continue;
      SourceRange(start, edit.Start - start);
      Bytes(edit.Bytes);
      start = edit.End;
      ++applied_;
    }
    SourceRange(start, end - start);
  }
  // Whether every edit fell inside a range taken: each lies inside a box that a plan takes whole.
  bool AppliedEveryEdit() const { return applied_ == edits_.size(); }

  void Bytes(std::vector<std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (!pieces_.empty() && pieces_.back().Kind == TPiece::TKind::Bytes) {
      auto& last = pieces_.back().Bytes;
      last.insert(last.end(), bytes.begin(), bytes.end());
      return;
    }
    pieces_.push_back({TPiece::TKind::Bytes, 0, 0, std::move(bytes)});
  }
  void Zeros(std::int64_t length) {
    if (length > 0) pieces_.push_back({TPiece::TKind::Zeros, 0, length, {}});
  }

 private:
  void SourceRange(std::int64_t start, std::int64_t length) {
    if (length <= 0) return;
    if (!pieces_.empty() && pieces_.back().Kind == TPiece::TKind::Source &&
        pieces_.back().SourceStart + pieces_.back().Length == start) {
      pieces_.back().Length += length;
      return;
    }
    pieces_.push_back({TPiece::TKind::Source, start, length, {}});
  }

  std::vector<TPiece>& pieces_;
  const std::vector<TByteEdit>& edits_;
  std::size_t applied_ = 0;
};

class TPlanner {
 public:
  TPlanner(const TMP4Tag& tag, bool emptyList, TStream& old, TSavePlan& plan)
      : tag_(tag), emptyList_(emptyList), old_(old), plan_(plan) {}

  std::int32_t Run() {
    plan_ = {};
    // A tag whose load was cut short holds half an item, whatever the file reads like now.
    if (!emptyList_ && tag_.LoadCutShort) return kResultListIncomplete;
    plan_.OldSize = old_.Size();
    const std::int64_t oldMdat = plan_.OldSize > 0 ? MdatPosition() : -1;
    const TWalkRecord record = plan_.OldSize > 0 ? TWalker(old_).Walk() : TWalkRecord{};
    if (record.Damaged) return kResultDamaged;
    if (plan_.OldSize > 0 && !record.MoovFound) return kResultNoMoov;
    // Replacing a list that cannot be read to its end would drop the items behind the damage.
    if (record.IlstFound && !ItemListReadsWhole(old_, record.ListPosition, record.ListPosition + record.OldListSize))
      return kResultListIncomplete;
    listSize_ = emptyList_ ? 8 : static_cast<std::int64_t>(tag_.CalculateSize());
    const std::int64_t room = record.OldListSize + record.FreeTotal - 8;
    std::int32_t result = kResultOk;
    if (record.MetaFound && !record.FreeAfterMoov && room >= listSize_ &&
        room - listSize_ <= static_cast<std::int64_t>(tag_.PaddingToWrite))
      PlanInPlace(record, room - listSize_);
    else
      result = PlanRewrite(record, oldMdat);
    if (result != kResultOk) return result;
    plan_.NewSize = 0;
    for (const TPiece& piece : plan_.Pieces) plan_.NewSize += piece.Size();
    return kResultOk;
  }

 private:
  std::int64_t MdatPosition() {
    old_.SetPosition(0);
    return FindMdatPosition(old_);
  }

  // The `ilst` box and the header of the padding box behind it; the padding's zeros are a piece of their own.
  void AddList(TPieceList& pieces, std::int64_t padding) const {
    TMemoryStream out;
    WriteAtomHeader(out, u"ilst", listSize_);
    if (!emptyList_) {
      // A list of a million items is not copied as it grows.
      out.Bytes.reserve(static_cast<std::size_t>(listSize_ + 16));
      for (const auto& atom : tag_.Atoms) atom->Write(out);
    }
    WriteAtomHeader(out, u"free", padding + 8);
    pieces.Bytes(std::move(out.Bytes));
  }

  std::vector<std::uint8_t> VersionAndFlags() const {
    return {tag_.Version, static_cast<std::uint8_t>(tag_.Flags), static_cast<std::uint8_t>(tag_.Flags >> 8),
            static_cast<std::uint8_t>(tag_.Flags >> 16)};
  }

  void PlanInPlace(const TWalkRecord& r, std::int64_t padding) {
    TPieceList pieces(plan_.Pieces, edits_);
    plan_.InPlace = true;
    plan_.FirstChange = r.ListPosition;
    const std::int64_t end = r.ListPosition + listSize_ + 8 + padding;
    pieces.Source(0, r.ListPosition);
    AddList(pieces, padding);
    pieces.Zeros(padding);
    pieces.Source(end, plan_.OldSize - end);
  }

  std::int32_t PlanRewrite(const TWalkRecord& r, std::int64_t oldMdat) {
    const bool moovNew = !r.MoovFound;  // only for an empty file
    const bool udtaNew = !r.UdtaFound;
    const bool metaNew = !r.MetaFound;
    const std::int64_t freeTotal = r.FreeAfterMoov ? 0 : r.FreeTotal;  // the box behind `moov` is dropped
    const std::int64_t created = (metaNew ? kCreatedMetaSize : 0) + (udtaNew ? kCreatedUdtaSize : 0);
    const std::int64_t moovPos = moovNew ? kEmptyFileFtypSize : r.Moov.Position;
    // Widened chunk-offset tables grow `moov`, which moves the media further and may take more offsets past
    // 4 GiB: planned again until no more tables need it. Each round widens more tables or is the last, and the
    // media never moves less than in the round before.
    std::int64_t padding = 0, growth = 0, metaSize = 0, udtaSize = 0, moovSize = 0;
    for (;;) {
      const std::int64_t widening = widening_;
      padding = RewritePadding(r, oldMdat, listSize_ - r.OldListSize - freeTotal + 8 + created + widening);
      growth = listSize_ - r.OldListSize - freeTotal + padding + 8;
      metaSize = (metaNew ? kCreatedMetaSize : r.Meta.Size) + growth;
      udtaSize = (udtaNew ? kCreatedUdtaSize : r.Udta.Size) + growth + (metaNew ? kCreatedMetaSize : 0);
      moovSize = (moovNew ? kCreatedMoovSize : r.Moov.Size) + growth + created + widening;
      if (HeaderLengthFor(moovSize) != (moovNew ? 8 : r.Moov.HeaderLength) ||
          HeaderLengthFor(udtaSize) != (udtaNew ? 8 : r.Udta.HeaderLength) ||
          HeaderLengthFor(metaSize) != (metaNew ? 8 : r.Meta.HeaderLength))
        return kResultHeaderWouldGrow;
      if (!r.MoovFound) break;
      const std::int32_t offsets = CheckOffsets(r, oldMdat, moovPos + moovSize - r.RestStart);
      if (offsets != kResultOk) return offsets;
      if (widening_ == widening) break;
    }
    if (r.MoovFound) {
      const std::int32_t offsets = PlanShifts(r, moovPos + moovSize - r.RestStart);
      if (offsets != kResultOk) return offsets;
    }

    const std::int64_t udtaPos = udtaNew ? (moovNew ? moovPos + 8 : r.UdtaInsert) : r.Udta.Position;
    const std::int64_t metaPos = metaNew ? (udtaNew ? udtaPos + 8 : r.MetaInsert) : r.Meta.Position;
    const std::int64_t tailStart = moovNew ? 0 : udtaNew ? udtaPos : metaNew ? metaPos : r.ListPosition;

    // In front of the tail only the path's headers change, each keeping its length, and the widened tables.
    TPieceList pieces(plan_.Pieces, edits_);
    std::int64_t position = 0;
    auto header = [&](std::int64_t at, const char16_t* type, std::int64_t size, bool versionAndFlags) {
      pieces.Source(position, at - position);
      TMemoryStream bytes;
      WriteAtomHeader(bytes, type, size);
      if (versionAndFlags) bytes.WriteBuffer(VersionAndFlags().data(), 4);
      position = at + bytes.Size();
      pieces.Bytes(std::move(bytes.Bytes));
    };
    if (!moovNew) header(moovPos, u"moov", moovSize, false);
    if (!udtaNew) header(udtaPos, u"udta", udtaSize, false);
    if (!metaNew) header(metaPos, u"meta", metaSize, !r.MetaQuickTimeStyle);
    pieces.Source(position, tailStart - position);
    plan_.FirstChange = std::min(moovNew ? 0 : moovPos, tailStart);

    TMemoryStream createdBoxes;
    if (moovNew) {
      WriteAtomHeader(createdBoxes, u"ftyp", kEmptyFileFtypSize);
      WriteAtomHeader(createdBoxes, u"moov", moovSize);
    }
    if (udtaNew) WriteAtomHeader(createdBoxes, u"udta", udtaSize);
    if (metaNew) {
      WriteAtomHeader(createdBoxes, u"meta", metaSize);
      createdBoxes.WriteBuffer(VersionAndFlags().data(), 4);
      createdBoxes.WriteBuffer(kHandlerBox, sizeof kHandlerBox);
    }
    pieces.Bytes(std::move(createdBoxes.Bytes));
    AddList(pieces, padding);
    pieces.Zeros(padding);
    for (const TRange& rest : {r.MetaRest, r.UdtaRest, r.MoovRest, r.FileRest}) pieces.Source(rest.Start, rest.Length());
    // A table the pieces did not take could not be widened where it stands.
    return pieces.AppliedEveryEdit() ? kResultOk : kResultStcoPatchFailed;
  }

  // The padding of a rewrite whose `moov` grows by `growth` bytes besides the padding. Where the media behind
  // `moov` moves, the largest padding up to PaddingToWrite that moves it by whole blocks of kMediaBlock bytes,
  // so that the media can keep its blocks (inserted in front of it, or cloned); else, and where no such
  // padding exists, PaddingToWrite. It depends on the file and the tag alone: every way of saving and every
  // file system get the same bytes.
  std::int64_t RewritePadding(const TWalkRecord& r, std::int64_t oldMdat, std::int64_t growth) {
    const auto asked = static_cast<std::int64_t>(tag_.PaddingToWrite);
    if (!r.MoovFound || (oldMdat < r.RestStart && !HasTopLevelMdatFrom(old_, r.RestStart))) return asked;
    // The move with the padding asked for; a free box that stood behind `moov` is dropped.
    const std::int64_t move = r.Moov.End() + growth + asked - r.RestStart;
    const std::int64_t past = (move % kMediaBlock + kMediaBlock) % kMediaBlock;
    return past <= asked ? asked - past : asked;
  }

  // Reads the offset tables and what the move of the data behind `moov` asks of them, once.
  void ReadOffsetTables(const TWalkRecord& r, std::int64_t oldMdat) {
    if (tablesRead_) return;
    tablesRead_ = true;
    old_.SetPosition(0);
    plan_.Tables = FindOffsetTables(old_);
    const bool bothSides = oldMdat >= 0 && oldMdat < r.Moov.Position && HasTopLevelMdatFrom(old_, r.RestStart);
    // Media data on both sides of `moov`: only the offsets into the moved part shift. Otherwise every chunk
    // offset follows the first `mdat` when it stands behind `moov`.
    if (bothSides)
      chunkFrom_ = r.RestStart;
    else if (oldMdat >= r.RestStart)
      chunkFrom_ = 0;
    if (chunkFrom_) stcoSpans_ = OffsetSpans(old_, plan_.Tables, TOffsetKind::Stco, *chunkFrom_);
    widen_.assign(plan_.Tables.size(), false);
  }

  // Whether the offsets can follow data behind `moov` that moves by `delta`. Every check runs here, before
  // anything is written. A 32-bit table of `moov` whose offsets would pass 4 GiB is marked to be widened.
  std::int32_t CheckOffsets(const TWalkRecord& r, std::int64_t oldMdat, std::int64_t delta) {
    if (delta == 0) return kResultOk;
    ReadOffsetTables(r, oldMdat);
    const TOffsetTables& tables = plan_.Tables;
    if (chunkFrom_) {
      const auto countsMatch = [&](TOffsetKind kind) {
        return std::all_of(tables.begin(), tables.end(),
                           [&](const TOffsetTable& t) { return t.Kind != kind || t.CountMatches; });
      };
      if (!countsMatch(TOffsetKind::Stco)) return kResultStcoPatchFailed;
      for (std::size_t t = 0; t < tables.size(); ++t) {
        if (tables[t].Kind != TOffsetKind::Stco || widen_[t] || SpanCanShift(stcoSpans_[t], 4, delta)) continue;
        const bool inMoov = tables[t].FirstEntry > r.Moov.Position && tables[t].FirstEntry < r.Moov.End();
        if (delta < 0 || !inMoov) return kResultStcoPatchFailed;
        widen_[t] = true;
        widening_ += WideningGrowth(tables[t]);
      }
      if (!countsMatch(TOffsetKind::Co64)) return kResultCo64PatchFailed;
    }
    // A fragment index with more entries than its count can give (tens of gigabytes) is not trusted to be shifted.
    const bool indexOverflows = std::any_of(tables.begin(), tables.end(), [](const TOffsetTable& t) {
      return t.Kind == TOffsetKind::FragmentIndex && !t.CountMatches &&
             t.Entries == std::numeric_limits<std::uint32_t>::max();
    });
    if (indexOverflows || !OffsetsCanShift(old_, tables, TOffsetKind::FragmentIndex, r.RestStart, delta))
      return kResultStcoPatchFailed;
    return kResultOk;
  }

  // The shifts for data behind `moov` that moves by `delta`, once CheckOffsets has allowed them, and the
  // edits that widen the tables it marked.
  std::int32_t PlanShifts(const TWalkRecord& r, std::int64_t delta) {
    if (delta == 0) return kResultOk;
    if (chunkFrom_) {
      plan_.Shifts.push_back({TOffsetKind::Stco, *chunkFrom_, delta});
      plan_.Shifts.push_back({TOffsetKind::Co64, *chunkFrom_, delta});
    }
    plan_.Shifts.push_back({TOffsetKind::TrackFragmentBase, r.RestStart, delta});
    plan_.Shifts.push_back({TOffsetKind::FragmentIndex, r.RestStart, delta});
    if (widening_ > 0) {
      std::vector<std::int64_t> firstEntries;
      for (std::size_t t = 0; t < plan_.Tables.size(); ++t)
        if (widen_[t]) firstEntries.push_back(plan_.Tables[t].FirstEntry);
      auto edits = WidenChunkTables(old_, r.Moov.Position, firstEntries, *chunkFrom_, delta);
      if (!edits) return kResultStcoPatchFailed;
      edits_ = std::move(*edits);
    }
    // Widened tables are written whole; tables without fields, and those no shift touches, need not be visited
    // while the file is written.
    TOffsetTables kept;
    for (std::size_t t = 0; t < plan_.Tables.size(); ++t) {
      const TOffsetTable& table = plan_.Tables[t];
      const bool shifted = std::any_of(plan_.Shifts.begin(), plan_.Shifts.end(),
                                       [&](const TOffsetShift& s) { return s.Kind == table.Kind; });
      if (!widen_[t] && table.Entries > 0 && shifted) kept.push_back(table);
    }
    plan_.Tables = std::move(kept);
    return kResultOk;
  }

  const TMP4Tag& tag_;
  bool emptyList_;
  TStream& old_;
  TSavePlan& plan_;
  std::int64_t listSize_ = 0;
  // The offset tables as read for a save that moves the media: where the chunk offsets that move begin,
  // the span of each stco table's moving offsets, and the stco tables to widen with the bytes that adds.
  bool tablesRead_ = false;
  std::optional<std::int64_t> chunkFrom_;
  std::vector<TOffsetSpan> stcoSpans_;
  std::vector<bool> widen_;
  std::int64_t widening_ = 0;
  std::vector<TByteEdit> edits_;
};

}  // namespace

std::uint64_t ListBoxSize(std::uint64_t ItemBytes) {
  std::uint64_t size = ItemBytes;
  if (size > 0) size += 8;
  if (size > 0xFFFFFFFFull) size += 8;  // the large size of a 16-byte header
  return size;
}

std::int32_t MakeSavePlan(const TMP4Tag& Tag, bool EmptyList, TStream& Old, TSavePlan& Plan) {
  // The walks read many small headers: through a read-ahead view they cost a read per block, not per box.
  TBufferedStream view(Old);
  return TPlanner(Tag, EmptyList, view, Plan).Run();
}

std::int32_t PlanSave(const TMP4Tag& Tag, TStream& Old) {
  if (Tag.CalculateSize() == 0) return kResultNothingToSave;
  try {
    TSavePlan plan;
    return MakeSavePlan(Tag, false, Old, plan);
  } catch (const EStreamError&) {
    return kResultCannotOpen;
  }
}

}  // namespace mp4tag
