// Loading: the walk down moov/udta/meta to the first ilst, and the items in it.
#include <algorithm>
#include <exception>
#include <iterator>
#include <new>
#include <optional>

#include "mp4tag/bigendian.h"
#include "mp4tag/boxheader.h"
#include "mp4tag/encoding.h"
#include "mp4tag/journal.h"
#include "mp4tag/savefiles.h"
#include "mp4tag/tag.h"

namespace mp4tag {

namespace {

constexpr std::int64_t kHeaderLength = 8;

// The walk from the top level down to the item list, one box type looked for per level.
class TItemListWalk {
 public:
  TItemListWalk(TMP4Tag& tag, TStream& stream) : tag_(tag), stream_(stream), fileSize_(stream.Size()) {}

  std::int32_t Run() {
    stream_.SetPosition(0);
    if (fileSize_ < kHeaderLength) return kResultNotMP4;
    const TBoxHeader ftyp = ReadBoxHeader(stream_);
    if (!SameAtomNameText(ftyp.Type, u"ftyp")) return kResultNotMP4;
    if (!Skip(ftyp)) return kResultNoItems;
    return WalkLevel(0).value_or(kResultNoItems);
  }

 private:
  // The levels by what they hold: the top level is 0.
  static constexpr std::size_t kUdtaLevel = 2;
  static constexpr std::size_t kMetaLevel = 3;

  // Reads boxes until the position reaches the end of the file; the level is not bounded by
  // the box it descends into. A result once the whole walk has ended.
  std::optional<std::int32_t> WalkLevel(std::size_t depth) {
    static const std::u16string kPath[] = {u"moov", u"udta", u"meta", u"ilst"};
    do {
      if (fileSize_ - stream_.Position() < kHeaderLength) return kResultNoItems;
      const TBoxHeader box = ReadBoxHeader(stream_);
      if (SameAtomNameText(box.Type, kPath[depth])) {
        if (depth == kMetaLevel) return ReadItemList(box);
        if (depth == kUdtaLevel) ReadMetaLead(box);
        if (const auto result = WalkLevel(depth + 1)) return result;
      } else {
        if (!Skip(box)) return kResultNoItems;
        // The meta level also stops when a box as large as the one just skipped would not fit behind it.
        if (depth == kMetaLevel && stream_.Position() + box.Size >= fileSize_) return std::nullopt;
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

  // Reads every item of the list. In a truncated file the list ends at the end of the file: an
  // item cut short there stays with what it got, one whose header is not whole is not read.
  // An item smaller than its own header ends the list like a box of size 0 ends the walk, so
  // a run of zeros cannot become millions of empty items.
  std::int32_t ReadItemList(const TBoxHeader& ilst) {
    const std::int64_t end = ilst.Position + std::min(ilst.Size, fileSize_ - ilst.Position);
    std::int32_t result = kResultNoItems;
    for (std::int64_t itemStart = stream_.Position(); itemStart < end; itemStart = stream_.Position()) {
      if (fileSize_ - itemStart < kHeaderLength) break;
      std::uint8_t size[4];
      stream_.ReadBuffer(size, sizeof size);
      stream_.Seek(-static_cast<std::int64_t>(sizeof size), TSeekOrigin::Current);
      if (ReadBigEndian32(size) < kHeaderLength) break;
      TMP4Atom* atom = tag_.AddAtom(u"");
      if (atom == nullptr) throw std::bad_alloc();
      tag_.ReadAtom(stream_, *atom);
      result = kResultOk;
      tag_.Loaded = true;
      // An item whose header could not even be read leaves nothing to go on from.
      if (stream_.Position() <= itemStart) break;
    }
    return result;
  }

  TMP4Tag& tag_;
  TStream& stream_;
  const std::int64_t fileSize_;
};

// Moves to the end of the stream: the file ends inside a box, so nothing behind it is to be read.
void GiveUpAtEnd(TStream& stream) { stream.Seek(0, TSeekOrigin::End); }

// Appends `count` bytes of the stream to `bytes`. False, at the end of the stream, when the
// stream holds fewer: a size the file cannot back allocates nothing.
bool AppendPayload(TStream& stream, std::vector<std::uint8_t>& bytes, std::int64_t count) {
  if (count > stream.Size() - stream.Position()) {
    GiveUpAtEnd(stream);
    return false;
  }
  const std::size_t kept = bytes.size();
  bytes.resize(kept + static_cast<std::size_t>(count));
  try {
    stream.ReadBuffer(bytes.data() + kept, static_cast<std::size_t>(count));
  } catch (...) {
    bytes.resize(kept);
    throw;
  }
  return true;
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

std::int32_t TMP4Tag::LoadFromStream(TStream& MP4Stream) {
  Clear();
  Loaded = false;
  try {
    return TItemListWalk(*this, MP4Stream).Run();
  } catch (const std::exception&) {
    return kResultReadError;
  }
}

bool TMP4Tag::ReadAtom(TStream& MP4Stream, TMP4Atom& MP4Atom) {
  bool result = false;
  try {
    const std::int64_t fileSize = MP4Stream.Size();
    const std::int64_t start = MP4Stream.Position();
    std::uint8_t header[kHeaderLength] = {};
    MP4Stream.Read(header, sizeof header);
    // At this level a size of 1 is just 1: items have no large size.
    MP4Atom.Size = ReadBigEndian32(header);
    std::copy(header + 4, header + 8, MP4Atom.ID.begin());
    const std::int64_t end = std::min(start + MP4Atom.Size, fileSize);

    while (MP4Stream.Position() < end) {
      std::uint8_t child[kHeaderLength] = {};
      if (MP4Stream.Read(child, sizeof child) < sizeof child) break;
      const std::uint32_t size = ReadBigEndian32(child);
      const TAtomName type{child[4], child[5], child[6], child[7]};
      const bool isMean = SameAtomNameText(type, u"mean");
      if (isMean || SameAtomNameText(type, u"name")) {
        const std::int64_t payload = size > kHeaderLength ? size - kHeaderLength : 0;
        if (!AppendPayload(MP4Stream, isMean ? MP4Atom.mean.Data : MP4Atom.name.Data, payload)) break;
      } else if (SameAtomNameText(type, u"data")) {
        MP4Stream.Seek(-kHeaderLength, TSeekOrigin::Current);
        TMP4AtomData* data = MP4Atom.AddData();
        if (data == nullptr) throw std::bad_alloc();
        // An entry that could not be read whole keeps what it got; the file ends inside it.
        if (!ReadAtomData(MP4Stream, *data)) return true;
      } else {
        // The move is unsigned 32-bit: a child smaller than its header sends it about 4 GiB on,
        // past this item; behind that the list cannot be followed, in a file of any size.
        const std::uint32_t move = size - 8u;
        const std::int64_t target = MP4Stream.Position() + move;
        MP4Stream.SetPosition(size < kHeaderLength ? std::max(target, fileSize) : target);
      }
      result = true;
    }
  } catch (const EStreamError&) {
  }
  return result;
}

bool TMP4Tag::ReadAtomData(TStream& MP4Stream, TMP4AtomData& MP4AtomData) {
  try {
    constexpr std::size_t kDataHeaderLength = 16;
    std::uint8_t header[kDataHeaderLength];
    if (MP4Stream.Read(header, sizeof header) < sizeof header) {
      GiveUpAtEnd(MP4Stream);
      return false;
    }
    const std::uint32_t size = ReadBigEndian32(header);
    MP4AtomData.DataType = ReadBigEndian32(header + 8);
    // Kept in file order: the first byte lands in the least significant place.
    MP4AtomData.Reserved = header[12] | static_cast<std::uint32_t>(header[13]) << 8 |
                           static_cast<std::uint32_t>(header[14]) << 16 | static_cast<std::uint32_t>(header[15]) << 24;
    return size <= kDataHeaderLength || AppendPayload(MP4Stream, MP4AtomData.Data, size - kDataHeaderLength);
  } catch (const EStreamError&) {
    return false;
  }
}

}  // namespace mp4tag
