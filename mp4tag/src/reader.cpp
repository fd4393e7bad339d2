// Loading: the walk down moov/udta/meta to the first ilst, and the items in it.
#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>

#include "boxheader.h"
#include "bufferedstream.h"
#include "mp4tag/encoding.h"
#include "itemlist.h"
#include "recovery.h"
#include "saveplan.h"
#include "mp4tag/tag.h"

namespace mp4tag {

namespace {

constexpr std::int64_t kHeaderLength = 8;

// The walk from the top level down to the item list, one box type looked for per level.
class TItemListWalk {
 public:
  TItemListWalk(TMP4Tag& tag, TStream& stream, TItemSink& items)
      : tag_(tag), stream_(stream), items_(items), fileSize_(stream.Size()) {}

  std::int32_t Run() {
    stream_.SetPosition(0);
    if (fileSize_ < kHeaderLength) return kResultNotMP4;
    if (!IsMP4File()) return kResultNotMP4;
    stream_.SetPosition(0);
    return WalkLevel(0).value_or(kResultNoItems);
  }

 private:
  // The levels by what they hold: the top level is 0.
  static constexpr std::size_t kUdtaLevel = 2;
  static constexpr std::size_t kMetaLevel = 3;

  // A file that begins with `ftyp`, or one whose top-level boxes hold a `moov`: QuickTime files predate
  // `ftyp` and may begin with any box (a preview's `pnot` and `PICT`, `uuid`, `wide`, `mdat`...).
  bool IsMP4File() {
    const TBoxHeader first = ReadBoxHeader(stream_);
    if (SameAtomNameText(first.Type, u"ftyp")) return true;
    for (TBoxHeader box = first;; box = ReadBoxHeader(stream_)) {
      if (SameAtomNameText(box.Type, u"moov")) return true;
      if (box.Size == 0 || !box.MakesProgress() || box.End() > fileSize_ - kHeaderLength) return false;
      stream_.SetPosition(box.End());
    }
  }

  // Reads boxes until the position reaches the end of the file; the level is not bounded by
  // the box it descends into. A result once the whole walk has ended.
  std::optional<std::int32_t> WalkLevel(std::size_t depth) {
    static const std::u16string kPath[] = {u"moov", u"udta", u"meta", u"ilst"};
    do {
      if (fileSize_ - stream_.Position() < kHeaderLength) return kResultNoItems;
      const TBoxHeader box = ReadBoxHeader(stream_);
      if (SameAtomNameText(box.Type, kPath[depth])) {
        if (depth == kMetaLevel) return ReadItems(box);
        if (depth == kUdtaLevel) ReadMetaLead(box);
        if (const auto result = WalkLevel(depth + 1)) return result;
      } else if (!Skip(box)) {
        return kResultNoItems;
      }
    } while (stream_.Position() < fileSize_);
    return std::nullopt;
  }

  // Skips the rest of a box; false when that ends the walk. A box smaller than its own header
  // (size 0 included) gives no way forward, and one running past the end of the file leaves
  // nothing behind it for any level.
  bool Skip(const TBoxHeader& box) {
    if (!box.MakesProgress() || box.Size > fileSize_ - box.Position) return false;
    SkipBox(stream_, box);
    return true;
  }

  // A full `meta` box has a version byte and three flag bytes before its children; one written
  // the QuickTime way has none.
  void ReadMetaLead(const TBoxHeader& meta) {
    const bool quickTimeStyle = IsQuickTimeStyleMeta(stream_, meta);
    stream_.SetPosition(meta.ContentStart());
    if (quickTimeStyle) return;
    std::uint8_t lead[4] = {};  // bytes the file no longer holds read as zeros
    stream_.Read(lead, sizeof lead);
    tag_.Version = lead[0];
    tag_.Flags = lead[1] | static_cast<std::uint32_t>(lead[2]) << 8 | static_cast<std::uint32_t>(lead[3]) << 16;
  }

  std::int32_t ReadItems(const TBoxHeader& ilst) {
    try {
      return ReadItemList(stream_, ilst.ContentStart(), ilst.End(), items_).AnyItem ? kResultOk : kResultNoItems;
    } catch (...) {
      tag_.LoadCutShort = true;  // the tag remembers it: what it holds is no list to save
      throw;
    }
  }

  TMP4Tag& tag_;
  TStream& stream_;
  TItemSink& items_;
  const std::int64_t fileSize_;
};

// The walk over an open stream, with the result codes of LoadFromStream.
std::int32_t WalkStream(TMP4Tag& tag, TStream& stream, TItemSink& items) {
  try {
    TBufferedStream view(stream);
    return TItemListWalk(tag, view, items).Run();
  } catch (const std::exception&) {
    return kResultReadError;
  }
}

// Opens a file to load it. Where an interrupted save of ours waits beside it, `settled` reads the file as it
// will be once that save is rolled back (or its copy-back finished); the file itself is never written.
std::int32_t OpenForLoading(const std::filesystem::path& fileName, std::optional<TFileStream>& stream,
                            std::unique_ptr<TStream>& settled, TOpenFailure& openFailure) {
  try {
    stream.emplace(fileName, TFileMode::OpenRead);
    settled = SettledView(*stream);
  } catch (const EStreamError& error) {
    // Past the open, the file is a regular one: only a file system that fails to read says more.
    openFailure = error.Opening.OsError != 0 ? error.Opening
                                                      : TOpenFailure::Of(error.OsError, TEntryKind::Regular);
    return kResultCannotOpen;
  }
  return kResultOk;
}

// A load of what waits to be settled says so: the caller learns that the file is not yet what it read.
std::int32_t SettledResult(std::int32_t loaded, const std::unique_ptr<TStream>& settled) {
  return settled && (loaded == kResultOk || loaded == kResultNoItems) ? kResultRolledBack : loaded;
}

// Loads `tag` from `fileName`; with `probe`, then plans its save over what the load read into `planned`.
std::int32_t LoadFile(TMP4Tag& tag, const std::filesystem::path& fileName, const TMP4Tag* probe,
                      std::int32_t* planned) {
  tag.Clear();
  tag.Loaded = false;
  tag.FileName = FromUtf8(fileName.string());
  std::optional<TFileStream> stream;
  std::unique_ptr<TStream> settled;
  tag.OpenFailure = {};
  if (const std::int32_t opened = OpenForLoading(fileName, stream, settled, tag.OpenFailure); opened != kResultOk)
    return opened;
  // One read-ahead view for both walks: a small file is read once.
  TBufferedStream view(settled ? *settled : static_cast<TStream&>(*stream));
  const std::int32_t loaded = SettledResult(tag.LoadFromStream(view), settled);
  if (probe != nullptr) *planned = PlanSave(*probe, view);
  return loaded;
}

}  // namespace

std::int32_t TMP4Tag::LoadFromFile(const std::u16string& FileName) {
  std::string path;
  if (!ToUtf8Exact(FileName, path)) {
    Clear();
    Loaded = false;
    this->FileName = FileName;
    return kResultCannotOpen;
  }
  return LoadFromFile(std::filesystem::path(path));
}

std::int32_t TMP4Tag::LoadFromFile(const std::filesystem::path& FileName) {
  return LoadFile(*this, FileName, nullptr, nullptr);
}

std::int32_t LoadAndPlanSave(TMP4Tag& Tag, const std::filesystem::path& FileName, const TMP4Tag& Probe,
                             std::int32_t& Planned) {
  Planned = kResultCannotOpen;
  return LoadFile(Tag, FileName, &Probe, &Planned);
}

std::int32_t LoadItemList(TMP4Tag& Tag, TStream& MP4Stream, TItemSink& Items) {
  Tag.Clear();
  Tag.Loaded = false;
  return WalkStream(Tag, MP4Stream, Items);
}

std::int32_t TMP4Tag::LoadFromStream(TStream& MP4Stream) {
  TTagItemSink items(*this);
  return LoadItemList(*this, MP4Stream, items);
}

bool TMP4Tag::ReadAtom(TStream& MP4Stream, TMP4Atom& MP4Atom) {
  bool whole = true;
  return ReadItem(MP4Stream, &MP4Atom, whole);
}

bool TMP4Tag::ReadAtomData(TStream& MP4Stream, TMP4AtomData& MP4AtomData) {
  bool whole = true;
  return ReadItemData(MP4Stream, &MP4AtomData, whole);
}

}  // namespace mp4tag
