// Loading: the walk down moov/udta/meta to the first ilst, and the items in it.
#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>

#include "mp4tag/boxheader.h"
#include "mp4tag/bufferedstream.h"
#include "mp4tag/encoding.h"
#include "mp4tag/itemlist.h"
#include "mp4tag/journal.h"
#include "mp4tag/partiallist.h"
#include "mp4tag/savefiles.h"
#include "mp4tag/tag.h"

namespace mp4tag {

namespace {

constexpr std::int64_t kHeaderLength = 8;

// The walk from the top level down to the item list, one box type looked for per level.
class TItemListWalk {
 public:
  TItemListWalk(TMP4Tag& tag, TStream& stream, TKeptItems* kept)
      : tag_(tag), stream_(stream), kept_(kept), fileSize_(stream.Size()) {}

  std::int32_t Run() {
    stream_.SetPosition(0);
    if (fileSize_ < kHeaderLength) return kResultNotMP4;
    const TBoxHeader first = ReadBoxHeader(stream_);
    if (!BeginsMP4File(first.Type)) return kResultNotMP4;
    stream_.SetPosition(0);
    return WalkLevel(0).value_or(kResultNoItems);
  }

 private:
  // The levels by what they hold: the top level is 0.
  static constexpr std::size_t kUdtaLevel = 2;
  static constexpr std::size_t kMetaLevel = 3;

  // QuickTime files predate `ftyp`: theirs begin with one of the other boxes of a movie file.
  static bool BeginsMP4File(const TAtomName& type) {
    static const char16_t* const kFirstBoxes[] = {u"ftyp", u"wide", u"free", u"skip", u"mdat", u"moov"};
    return std::any_of(std::begin(kFirstBoxes), std::end(kFirstBoxes),
                       [&](const char16_t* first) { return SameAtomNameText(type, first); });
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
    return ReadItemList(stream_, ilst.ContentStart(), ilst.End(), &tag_, kept_).AnyItem ? kResultOk : kResultNoItems;
  }

  TMP4Tag& tag_;
  TStream& stream_;
  TKeptItems* kept_;
  const std::int64_t fileSize_;
};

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
  Clear();
  Loaded = false;
  this->FileName = FromUtf8(FileName.native());
  std::optional<TFileStream> stream;
  try {
    stream.emplace(FileName.native(), TFileMode::OpenRead);
    if (InterruptedSaveWaiting(*stream) || UndoJournalWaiting(*stream)) {
      stream.reset();  // its lock would keep the recovery out
      if (const std::int32_t recovered = RecoverFile(FileName); recovered != kResultOk) return recovered;
      stream.emplace(FileName.native(), TFileMode::OpenRead);
    }
  } catch (const EStreamError&) {
    return kResultCannotOpen;
  }
  return LoadFromStream(*stream);
}

std::int32_t LoadItemList(TMP4Tag& Tag, TStream& MP4Stream, TKeptItems* Kept) {
  Tag.Clear();
  Tag.Loaded = false;
  try {
    TBufferedStream view(MP4Stream);
    return TItemListWalk(Tag, view, Kept).Run();
  } catch (const std::exception&) {
    return kResultReadError;
  }
}

std::int32_t TMP4Tag::LoadFromStream(TStream& MP4Stream) { return LoadItemList(*this, MP4Stream, nullptr); }

bool TMP4Tag::ReadAtom(TStream& MP4Stream, TMP4Atom& MP4Atom) {
  bool whole = true;
  return ReadItem(MP4Stream, &MP4Atom, whole);
}

bool TMP4Tag::ReadAtomData(TStream& MP4Stream, TMP4AtomData& MP4AtomData) {
  bool whole = true;
  return ReadItemData(MP4Stream, &MP4AtomData, whole);
}

}  // namespace mp4tag
