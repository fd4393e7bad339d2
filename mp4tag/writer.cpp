// Saving the item list into a file: the walk that finds the room, the choice
// between writing in place and rewriting the path, and keeping the media
// offsets true afterwards.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <limits>
#include <optional>

#include "mp4tag/bigendian.h"
#include "mp4tag/boxheader.h"
#include "mp4tag/chunkoffsets.h"
#include "mp4tag/encoding.h"
#include "mp4tag/filepath.h"
#include "mp4tag/offsettables.h"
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
    for (std::int64_t position = 0; fileSize_ - position >= 8;) {
      stream_.SetPosition(position);
      const TBoxHeader box = ReadBoxHeader(stream_);
      if (!box.MakesProgress()) break;
      if (IsType(box, u"moov")) {
        WalkMoov(box);
        break;  // only the first `moov` is used; the rest of the file is its tail
      }
      position = box.End();
    }
    return record_;
  }

 private:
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

void WriteZeros(TStream& out, std::int64_t count) {
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, 1 << 20)));
  for (std::int64_t left = count; left > 0; left -= static_cast<std::int64_t>(zeros.size()))
    out.WriteBuffer(zeros.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, zeros.size())));
}

std::int64_t HeaderLengthFor(std::int64_t size) { return size > 0xFFFFFFFFLL ? 16 : 8; }

std::vector<std::uint8_t> ReadRange(TStream& stream, std::int64_t start, std::int64_t length) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  stream.SetPosition(start);
  stream.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

void WriteAt(TStream& stream, std::int64_t position, const std::vector<std::uint8_t>& bytes) {
  stream.SetPosition(position);
  stream.WriteBuffer(bytes.data(), bytes.size());
}

// The four temporary files that hold the tails during a rewrite.
class TTempFiles {
 public:
  static constexpr std::array<const char*, 4> kExtensions = {".metaAtomRest", ".udtaAtomRest", ".moovAtomRest",
                                                             ".rest"};

  explicit TTempFiles(const std::string& target) {
    try {
      for (const char* extension : kExtensions) Create(target, extension);
    } catch (...) {
      Delete();
      throw;
    }
  }
  ~TTempFiles() {
    if (!keep_) Delete();
  }
  TTempFiles(const TTempFiles&) = delete;
  TTempFiles& operator=(const TTempFiles&) = delete;

  TFileStream& operator[](std::size_t i) { return *streams_[i]; }
  // Leaves the files on disk and returns their names.
  std::string Keep() {
    keep_ = true;
    std::string names;
    for (const auto& name : names_) names += (names.empty() ? "" : ", ") + name;
    return names;
  }

 private:
  // Never the target, and never an existing file: that may hold the tail of an earlier failed save.
  void Create(const std::string& target, const char* extension) {
    for (int attempt = 0;; ++attempt) {
      std::string suffix;
      if (attempt > 0) suffix.append(".").append(std::to_string(attempt));
      suffix.append(extension);
      const std::string name = ChangeFileExt(target, suffix);
      if (name == target || FileExists(name)) continue;
      try {
        streams_.push_back(std::make_unique<TFileStream>(name, TFileMode::CreateNew));
        names_.push_back(name);
        return;
      } catch (const EStreamError&) {
        if (!FileExists(name) || attempt >= 100) throw;
      }
    }
  }

  void Delete() {
    streams_.clear();
    for (const auto& name : names_) DeleteFile(name);
    names_.clear();
  }

  std::vector<std::unique_ptr<TFileStream>> streams_;
  std::vector<std::string> names_;
  bool keep_ = false;
};

class TSaver {
 public:
  // `listSize` is that of the list to write: the tag's, or 8 for an empty list.
  TSaver(const TMP4Tag& tag, TFileStream& target, std::int64_t listSize, std::string tempBase)
      : tag_(tag), target_(target), newListSize_(listSize), tempBase_(std::move(tempBase)) {}

  std::int32_t Run() {
    const std::int64_t oldSize = target_.Size();
    const std::int64_t oldMdat = oldSize > 0 ? MdatPosition() : -1;
    const TWalkRecord record = oldSize > 0 ? TWalker(target_).Walk() : TWalkRecord{};
    if (oldSize > 0 && !record.MoovFound) return kResultNoMoov;
    if (record.Damaged) return kResultDamaged;
    const std::int64_t newListSize = newListSize_;
    const std::int64_t room = record.OldListSize + record.FreeTotal - 8;
    if (record.MetaFound && !record.FreeAfterMoov && room >= newListSize &&
        room - newListSize <= static_cast<std::int64_t>(tag_.PaddingToWrite))
      return WriteInPlace(record, newListSize, room - newListSize);
    return Rewrite(record, oldSize, oldMdat, newListSize);
  }

 private:
  std::int64_t MdatPosition() {
    target_.SetPosition(0);
    return FindMdatPosition(target_);
  }

  // The `ilst` box and the padding box behind it.
  void AppendList(TStream& out, std::int64_t listSize, std::int64_t padding) const {
    WriteAtomHeader(out, u"ilst", listSize);
    if (listSize > 8)
      for (const auto& atom : tag_.Atoms) atom->Write(out);
    WriteAtomHeader(out, u"free", padding + 8);
    WriteZeros(out, padding);
  }

  // Only the list and its padding box are written; nothing behind them moves.
  std::int32_t WriteInPlace(const TWalkRecord& record, std::int64_t listSize, std::int64_t padding) {
    TMemoryStream block;
    AppendList(block, listSize, padding);
    const auto old = ReadRange(target_, record.ListPosition, block.Size());
    try {
      WriteAt(target_, record.ListPosition, block.Bytes);
    } catch (const EStreamError& error) {
      try {
        WriteAt(target_, record.ListPosition, old);
      } catch (const EStreamError&) {
        throw EStreamError(std::string(error.what()) + "; the item list may be damaged");
      }
      throw EStreamError(std::string(error.what()) + "; the file was left as it was");
    }
    return kResultOk;
  }

  std::int32_t Rewrite(const TWalkRecord& r, std::int64_t oldSize, std::int64_t oldMdat, std::int64_t listSize) {
    const bool moovNew = !r.MoovFound;  // only for an empty file
    const bool udtaNew = !r.UdtaFound;
    const bool metaNew = !r.MetaFound;
    const std::int64_t freeTotal = r.FreeAfterMoov ? 0 : r.FreeTotal;  // the box behind `moov` is dropped
    const auto padding = static_cast<std::int64_t>(tag_.PaddingToWrite);
    const std::int64_t growth = listSize - r.OldListSize - freeTotal + padding + 8;
    const std::int64_t metaSize = (metaNew ? kCreatedMetaSize : r.Meta.Size) + growth;
    const std::int64_t udtaSize = (udtaNew ? kCreatedUdtaSize : r.Udta.Size) + growth + (metaNew ? kCreatedMetaSize : 0);
    const std::int64_t moovSize = (moovNew ? kCreatedMoovSize : r.Moov.Size) + growth +
                                  (metaNew ? kCreatedMetaSize : 0) + (udtaNew ? kCreatedUdtaSize : 0);
    if (HeaderLengthFor(moovSize) != (moovNew ? 8 : r.Moov.HeaderLength) ||
        HeaderLengthFor(udtaSize) != (udtaNew ? 8 : r.Udta.HeaderLength) ||
        HeaderLengthFor(metaSize) != (metaNew ? 8 : r.Meta.HeaderLength))
      return kResultHeaderWouldGrow;

    const std::int64_t moovPos = moovNew ? kEmptyFileFtypSize : r.Moov.Position;
    const std::int64_t udtaPos = udtaNew ? (moovNew ? moovPos + 8 : r.UdtaInsert) : r.Udta.Position;
    const std::int64_t metaPos = metaNew ? (udtaNew ? udtaPos + 8 : r.MetaInsert) : r.Meta.Position;
    const std::int64_t tailStart = moovNew ? 0 : udtaNew ? udtaPos : metaNew ? metaPos : r.ListPosition;

    // Everything written, known before the first byte goes to the file.
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> headerPatches;
    auto patchHeader = [&](std::int64_t position, const char16_t* type, std::int64_t size, bool versionAndFlags) {
      TMemoryStream patch;
      WriteAtomHeader(patch, type, size);
      if (versionAndFlags) AppendVersionAndFlags(patch);
      headerPatches.emplace_back(position, std::move(patch.Bytes));
    };
    if (!moovNew) patchHeader(moovPos, u"moov", moovSize, false);
    if (!udtaNew) patchHeader(udtaPos, u"udta", udtaSize, false);
    if (!metaNew) patchHeader(metaPos, u"meta", metaSize, !r.MetaQuickTimeStyle);

    TMemoryStream tail;
    if (moovNew) {
      WriteAtomHeader(tail, u"ftyp", kEmptyFileFtypSize);
      WriteAtomHeader(tail, u"moov", moovSize);
    }
    if (udtaNew) WriteAtomHeader(tail, u"udta", udtaSize);
    if (metaNew) {
      WriteAtomHeader(tail, u"meta", metaSize);
      AppendVersionAndFlags(tail);
      tail.WriteBuffer(kHandlerBox, sizeof kHandlerBox);
    }
    AppendList(tail, listSize, padding);

    const TRange rests[] = {r.MetaRest, r.UdtaRest, r.MoovRest, r.FileRest};
    const TOffsetPlan plan = PlanOffsets(r, oldMdat, moovPos + moovSize);
    if (!plan.Fits) return kResultStcoPatchFailed;

    TTempFiles temps(tempBase_);
    for (std::size_t i = 0; i < std::size(rests); ++i) {
      if (rests[i].Length() == 0) continue;
      target_.SetPosition(rests[i].Start);
      temps[i].CopyFrom(target_, rests[i].Length());
    }
    // What the rests do not hold, kept to put the file back should writing fail.
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> saved;
    for (const auto& [position, bytes] : headerPatches)
      saved.emplace_back(position, ReadRange(target_, position, static_cast<std::int64_t>(bytes.size())));
    std::int64_t gapStart = tailStart;
    std::vector<TRange> sorted(std::begin(rests), std::end(rests));
    std::sort(sorted.begin(), sorted.end(), [](const TRange& a, const TRange& b) { return a.Start < b.Start; });
    for (const TRange& rest : sorted) {
      if (rest.Length() == 0) continue;
      if (rest.Start > gapStart) saved.emplace_back(gapStart, ReadRange(target_, gapStart, rest.Start - gapStart));
      gapStart = std::max(gapStart, rest.End);
    }
    if (oldSize > gapStart) saved.emplace_back(gapStart, ReadRange(target_, gapStart, oldSize - gapStart));

    try {
      for (const auto& [position, bytes] : headerPatches) WriteAt(target_, position, bytes);
      WriteAt(target_, tailStart, tail.Bytes);
      for (std::size_t i = 0; i < std::size(rests); ++i) {
        if (rests[i].Length() == 0) continue;
        temps[i].SetPosition(0);
        target_.CopyFrom(temps[i], rests[i].Length());
      }
      target_.SetSize(target_.Position());
    } catch (const EStreamError& error) {
      try {
        for (const auto& [position, bytes] : saved) WriteAt(target_, position, bytes);
        for (std::size_t i = 0; i < std::size(rests); ++i) {
          if (rests[i].Length() == 0) continue;
          temps[i].SetPosition(0);
          target_.SetPosition(rests[i].Start);
          target_.CopyFrom(temps[i], rests[i].Length());
        }
        target_.SetSize(oldSize);
      } catch (const EStreamError&) {
        throw EStreamError(std::string(error.what()) + "; the file could not be put back: its original tail is kept in " +
                           temps.Keep());
      }
      throw EStreamError(std::string(error.what()) + "; the file was left as it was");
    }
    return ShiftOffsets(plan, r.RestStart, oldMdat);
  }

  void AppendVersionAndFlags(TStream& out) const {
    const std::uint8_t bytes[4] = {tag_.Version, static_cast<std::uint8_t>(tag_.Flags),
                                   static_cast<std::uint8_t>(tag_.Flags >> 8), static_cast<std::uint8_t>(tag_.Flags >> 16)};
    out.WriteBuffer(bytes, sizeof bytes);
  }

  // How the media offsets follow the data behind `moov`, which moves by `Delta`.
  struct TOffsetPlan {
    bool Fits = true;
    std::int64_t Delta = 0;
    // Media data on both sides of `moov`: only the offsets into the moved part shift.
    bool BothSides = false;
  };

  TOffsetPlan PlanOffsets(const TWalkRecord& r, std::int64_t oldMdat, std::int64_t newRestStart) {
    TOffsetPlan plan;
    if (!r.MoovFound) return plan;
    plan.Delta = newRestStart - r.RestStart;
    if (plan.Delta == 0) return plan;
    plan.BothSides = oldMdat >= 0 && oldMdat < r.Moov.Position && HasTopLevelMdatFrom(target_, r.RestStart);
    target_.SetPosition(0);
    const auto tables = FindOffsetTables(target_);
    if (plan.BothSides) {
      plan.Fits = OffsetsCanShift(target_, tables, TOffsetKind::Stco, r.RestStart, plan.Delta);
    } else if (oldMdat >= r.RestStart) {
      plan.Fits = OffsetsCanShift(target_, tables, TOffsetKind::Stco, 0, plan.Delta);
    }
    plan.Fits = plan.Fits && OffsetsCanShift(target_, tables, TOffsetKind::FragmentIndex, r.RestStart, plan.Delta);
    return plan;
  }

  std::int32_t ShiftOffsets(const TOffsetPlan& plan, std::int64_t oldRestStart, std::int64_t oldMdat) {
    if (plan.Delta == 0) return kResultOk;
    std::vector<TOffsetTable> tables;
    try {
      target_.SetPosition(0);
      tables = FindOffsetTables(target_);
      mp4tag::ShiftOffsets(target_, tables, TOffsetKind::TrackFragmentBase, oldRestStart, plan.Delta);
      mp4tag::ShiftOffsets(target_, tables, TOffsetKind::FragmentIndex, oldRestStart, plan.Delta);
    } catch (const EStreamError&) {
      return kResultStcoPatchFailed;
    }
    if (plan.BothSides) {
      const auto countsMatch = [&](TOffsetKind kind) {
        return std::all_of(tables.begin(), tables.end(),
                           [&](const TOffsetTable& t) { return t.Kind != kind || t.CountMatches; });
      };
      try {
        mp4tag::ShiftOffsets(target_, tables, TOffsetKind::Stco, oldRestStart, plan.Delta);
      } catch (const EStreamError&) {
        return kResultStcoPatchFailed;
      }
      if (!countsMatch(TOffsetKind::Stco)) return kResultStcoPatchFailed;
      try {
        mp4tag::ShiftOffsets(target_, tables, TOffsetKind::Co64, oldRestStart, plan.Delta);
      } catch (const EStreamError&) {
        return kResultCo64PatchFailed;
      }
      return countsMatch(TOffsetKind::Co64) ? kResultOk : kResultCo64PatchFailed;
    }
    const std::int64_t newMdat = MdatPosition();
    if (newMdat == oldMdat) return kResultOk;
    const std::int64_t shift = newMdat - oldMdat;
    target_.SetPosition(0);
    if (!PatchStcoOffsets(target_, static_cast<std::uint32_t>(shift))) return kResultStcoPatchFailed;
    target_.SetPosition(0);
    if (!PatchCo64Offsets(target_, shift)) return kResultCo64PatchFailed;
    return kResultOk;
  }

  const TMP4Tag& tag_;
  TFileStream& target_;
  std::int64_t newListSize_;
  std::string tempBase_;
};

std::unique_ptr<TFileStream> OpenTarget(const std::string& path) {
  // A new file is created exclusively, so a file that appears meanwhile is never emptied.
  return std::make_unique<TFileStream>(path, FileExists(path) ? TFileMode::OpenReadWrite : TFileMode::CreateNew);
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies the whole of `source` into `target` in the kernel, in steps, so that progress can be told and a
// cancel seen between them. False when cancelled.
bool CopyWithProgress(TFileStream& source, TFileStream& target, const TProgress& progress) {
  constexpr std::int64_t kStep = 64 << 20;
  const std::int64_t total = source.Size();
  source.SetPosition(0);
  target.SetPosition(0);
  for (std::int64_t done = 0; done < total;) {
    if (progress && !progress(done, total)) return false;
    const std::int64_t step = std::min(kStep, total - done);
    target.CopyFrom(source, step);
    done += step;
  }
  return !progress || progress(total, total);
}

}  // namespace

void WritePadding(TStream& MP4Stream, std::int32_t Count) { WriteZeros(MP4Stream, Count); }

std::uint64_t TMP4Tag::CalculateSize() const {
  std::uint64_t size = 0;
  for (const auto& atom : Atoms) size += atom->CalculateAtomSize();
  if (size > 0) size += 8;
  if (size > 0xFFFFFFFFull) size += 8;
  return size;
}

std::int32_t TMP4Tag::SaveToFile(const std::u16string& FileName) {
  std::string path;
  if (!ToUtf8Exact(FileName, path)) {
    if (CalculateSize() == 0) return kResultNothingToSave;
    Loaded = false;
    this->FileName = FileName;
    return kResultCannotOpen;
  }
  return SaveToFile(std::filesystem::path(path));
}

std::int32_t TMP4Tag::SaveToFile(const std::filesystem::path& FileName) {
  const auto listSize = static_cast<std::int64_t>(CalculateSize());
  if (listSize == 0) return kResultNothingToSave;
  Loaded = false;
  this->FileName = FromUtf8(FileName.native());
  std::unique_ptr<TFileStream> target;
  try {
    target = OpenTarget(FileName.native());
  } catch (const EStreamError&) {
    return kResultCannotOpen;
  }
  return TSaver(*this, *target, listSize, FileName.native()).Run();
}

std::int32_t TMP4Tag::RemoveItemList(const std::filesystem::path& FileName) {
  std::unique_ptr<TFileStream> target;
  try {
    if (!FileExists(FileName.native())) return kResultCannotOpen;
    target = OpenTarget(FileName.native());
  } catch (const EStreamError&) {
    return kResultCannotOpen;
  }
  if (target->Size() == 0) return kResultNoMoov;
  return TSaver(*this, *target, 8, FileName.native()).Run();
}

std::int32_t TMP4Tag::UpdateFile(const std::filesystem::path& FileName, const std::function<bool(TMP4Tag&)>& Change) {
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(FileName.native(), TFileMode::OpenReadWrite);
  } catch (const EStreamError&) {
    Clear();
    Loaded = false;
    this->FileName = FromUtf8(FileName.native());
    return kResultCannotOpen;
  }
  const std::int32_t loaded = LoadFromStream(*file);
  this->FileName = FromUtf8(FileName.native());
  if (loaded != kResultOk && loaded != kResultNoItems) return loaded;
  if (!Change(*this)) return loaded;
  const auto listSize = static_cast<std::int64_t>(CalculateSize());
  if (listSize == 0) return kResultNothingToSave;
  Loaded = false;
  return TSaver(*this, *file, listSize, FileName.native()).Run();
}

std::int32_t TMP4Tag::SaveCopy(const std::filesystem::path& SourceFileName, const std::filesystem::path& TargetFileName,
                               const TProgress& Progress) {
  const auto listSize = static_cast<std::int64_t>(CalculateSize());
  if (listSize == 0) return kResultNothingToSave;
  const std::string& target = TargetFileName.native();
  if (FileExists(target)) return kResultTargetExists;
  Loaded = false;
  this->FileName = FromUtf8(target);
  std::unique_ptr<TFileStream> source;
  std::unique_ptr<TFileStream> copy;
  try {
    source = std::make_unique<TFileStream>(SourceFileName.native(), TFileMode::OpenRead);
    copy = std::make_unique<TFileStream>(DirectoryOf(target), TFileMode::CreateUnnamed);
  } catch (const EStreamError&) {
    return kResultCannotOpen;
  }
  if (!CopyWithProgress(*source, *copy, Progress)) return kResultCancelled;
  const std::int32_t result = TSaver(*this, *copy, listSize, target).Run();
  if (result != kResultOk) return result;
  struct stat info {};
  if (::fstat(source->Handle(), &info) != 0) info.st_mode = 0666;
  if (!copy->Publish(target, info.st_mode)) return errno == EEXIST ? kResultTargetExists : kResultCannotOpen;
  return kResultOk;
}

}  // namespace mp4tag
