#include "itemlist.h"
#include "bufferedstream.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "bigendian.h"
#include "boxheader.h"
#include "mp4tag/tag.h"

namespace mp4tag {

namespace {

constexpr std::int64_t kHeaderLength = 8;
constexpr std::int64_t kDataHeaderLength = 16;
constexpr TAtomName kMean{'m', 'e', 'a', 'n'};
constexpr TAtomName kName{'n', 'a', 'm', 'e'};
constexpr TAtomName kData{'d', 'a', 't', 'a'};

// Moves to the end of the stream: the file ends inside a box, so nothing behind it is to be read.
void GiveUpAtEnd(TStream& stream) { stream.Seek(0, TSeekOrigin::End); }

// Appends `count` bytes of the stream to `bytes` (or moves over them when `bytes` is null). False,
// at the end of the stream, when the stream holds fewer: a size the file cannot back allocates nothing.
bool AppendPayload(TStream& stream, std::vector<std::uint8_t>* bytes, std::int64_t count) {
  if (count > stream.Size() - stream.Position()) {
    GiveUpAtEnd(stream);
    return false;
  }
  if (bytes == nullptr) {
    stream.Seek(count, TSeekOrigin::Current);
    return true;
  }
  const std::size_t kept = bytes->size();
  bytes->resize(kept + static_cast<std::size_t>(count));
  try {
    stream.ReadBuffer(bytes->data() + kept, static_cast<std::size_t>(count));
  } catch (...) {
    bytes->resize(kept);
    throw;
  }
  return true;
}

// ReadItemData without catching: an error the stream raises (the end of the file is none) passes on.
bool ReadItemDataOrRaise(TStream& MP4Stream, TMP4AtomData* Data, bool& Whole) {
  std::uint8_t header[kDataHeaderLength];
  if (MP4Stream.Read(header, sizeof header) < sizeof header) {
    GiveUpAtEnd(MP4Stream);
    Whole = false;
    return false;
  }
  const std::uint32_t size = ReadBigEndian32(header);
  if (Data != nullptr) {
    Data->DataType = ReadBigEndian32(header + 8);
    // Kept in file order: the first byte lands in the least significant place.
    Data->Reserved = header[12] | static_cast<std::uint32_t>(header[13]) << 8 |
                     static_cast<std::uint32_t>(header[14]) << 16 | static_cast<std::uint32_t>(header[15]) << 24;
  }
  if (size <= kDataHeaderLength) return true;
  if (AppendPayload(MP4Stream, Data == nullptr ? nullptr : &Data->Data, size - kDataHeaderLength)) return true;
  Whole = false;
  return false;
}

// ReadItem without catching; `Handled` turns true once a child was handled. An error the stream raises
// passes on: a list read on behind it would hold an item cut short.
void ReadItemOrRaise(TStream& MP4Stream, TMP4Atom* Atom, bool& Whole, bool& Handled) {
  const std::int64_t fileSize = MP4Stream.Size();
  const std::int64_t start = MP4Stream.Position();
  std::uint8_t header[kHeaderLength] = {};
  if (MP4Stream.Read(header, sizeof header) < sizeof header) Whole = false;
  // At this level a size of 1 is just 1: items have no large size. An item smaller than its
  // header has no children, and the list goes on behind its header.
  const std::uint32_t size = ReadBigEndian32(header);
  if (Atom != nullptr) {
    Atom->Size = size;
    std::copy(header + 4, header + 8, Atom->ID.begin());
  }
  if (size < kHeaderLength) Whole = false;
  const std::int64_t itemEnd = start + size;
  const std::int64_t end = std::min(itemEnd, fileSize);

  while (MP4Stream.Position() < end) {
    const std::int64_t childStart = MP4Stream.Position();
    std::uint8_t child[kHeaderLength] = {};
    if (MP4Stream.Read(child, sizeof child) < sizeof child) {
      Whole = false;
      break;
    }
    const std::uint32_t childSize = ReadBigEndian32(child);
    const TAtomName type{child[4], child[5], child[6], child[7]};
    const bool isMean = SameAtomName(type, kMean);
    const bool isData = SameAtomName(type, kData);
    if (childSize < (isData ? kDataHeaderLength : kHeaderLength)) Whole = false;
    if (isMean || SameAtomName(type, kName)) {
      const std::int64_t payload = childSize > kHeaderLength ? childSize - kHeaderLength : 0;
      std::vector<std::uint8_t>* body = Atom == nullptr ? nullptr : isMean ? &Atom->mean.Data : &Atom->name.Data;
      if (!AppendPayload(MP4Stream, body, payload)) {
        Whole = false;
        break;
      }
    } else if (isData) {
      MP4Stream.Seek(-kHeaderLength, TSeekOrigin::Current);
      TMP4AtomData* data = nullptr;
      if (Atom != nullptr) {
        data = Atom->AddData();
        if (data == nullptr) throw std::bad_alloc();
      }
      // An entry that could not be read whole keeps what it got; the file ends inside it.
      if (!ReadItemDataOrRaise(MP4Stream, data, Whole)) {
        Handled = true;
        return;
      }
    } else if (childSize < kHeaderLength) {
      // A broken child gives no way to the next one: it ends its item, not the list.
      MP4Stream.SetPosition(itemEnd);
    } else {
      MP4Stream.Seek(childSize - kHeaderLength, TSeekOrigin::Current);
    }
    Handled = true;
    if (MP4Stream.Position() > itemEnd || MP4Stream.Position() != childStart + childSize) Whole = false;
  }
  if (MP4Stream.Position() != itemEnd) Whole = false;
}

TItemListRead ReadList(TStream& MP4Stream, std::int64_t ContentStart, std::int64_t End, TItemSink* Sink) {
  TItemListRead read;
  const std::int64_t fileSize = MP4Stream.Size();
  // In a truncated file the list ends at the end of the file: an item cut short there stays with
  // what it got, one whose header is not whole is not read.
  const std::int64_t end = std::min(End, fileSize);
  if (End > fileSize) read.Whole = false;
  MP4Stream.SetPosition(ContentStart);
  for (std::int64_t itemStart = ContentStart; itemStart < end; itemStart = MP4Stream.Position()) {
    if (fileSize - itemStart < kHeaderLength) {
      read.Whole = false;
      break;
    }
    // Eight zero bytes are a hole or padding, never an item: read as items, a sparse hole
    // of gigabytes would become hundreds of millions of them.
    std::uint8_t header[kHeaderLength];
    MP4Stream.ReadBuffer(header, sizeof header);
    MP4Stream.Seek(-kHeaderLength, TSeekOrigin::Current);
    if (std::all_of(std::begin(header), std::end(header), [](std::uint8_t byte) { return byte == 0; })) {
      read.Whole = false;
      break;
    }
    TMP4Atom* atom = Sink == nullptr ? nullptr : &Sink->NextItem();
    bool handled = false;
    ReadItemOrRaise(MP4Stream, atom, read.Whole, handled);
    read.AnyItem = true;
    const bool goOn = atom == nullptr || Sink->ItemRead(*atom);
    // An item whose header could not even be read leaves nothing to go on from.
    if (MP4Stream.Position() <= itemStart) {
      read.Whole = false;
      break;
    }
    if (!goOn) break;
  }
  if (MP4Stream.Position() != End) read.Whole = false;
  return read;
}

}  // namespace

TMP4Atom& TTagItemSink::NextItem() {
  TMP4Atom* atom = tag_.AddAtom(TAtomName{});
  if (atom == nullptr) throw std::bad_alloc();
  return *atom;
}

bool TTagItemSink::ItemRead(TMP4Atom&) {
  tag_.Loaded = true;
  return true;
}

TItemListRead ReadItemList(TStream& MP4Stream, std::int64_t ContentStart, std::int64_t End, TItemSink& Sink) {
  return ReadList(MP4Stream, ContentStart, End, &Sink);
}

TItemListRead ReadItemList(TStream& MP4Stream, std::int64_t ContentStart, std::int64_t End, TMP4Tag* Tag) {
  if (Tag == nullptr) return ReadList(MP4Stream, ContentStart, End, nullptr);
  TTagItemSink sink(*Tag);
  return ReadList(MP4Stream, ContentStart, End, &sink);
}

bool ReadItem(TStream& MP4Stream, TMP4Atom* Atom, bool& Whole) {
  bool handled = false;
  try {
    ReadItemOrRaise(MP4Stream, Atom, Whole, handled);
  } catch (const EStreamError&) {
    Whole = false;
  }
  return handled;
}

bool ReadItemData(TStream& MP4Stream, TMP4AtomData* Data, bool& Whole) {
  try {
    return ReadItemDataOrRaise(MP4Stream, Data, Whole);
  } catch (const EStreamError&) {
    Whole = false;
    return false;
  }
}

bool ItemListReadsWhole(TStream& MP4Stream, std::int64_t Start, std::int64_t End) {
  try {
    TBufferedStream view(MP4Stream);
    view.SetPosition(Start);
    const TBoxHeader ilst = ReadBoxHeader(view);
    if (!ilst.MakesProgress() || ilst.End() != End) return false;
    return ReadItemList(view, ilst.ContentStart(), End, nullptr).Whole;
  } catch (const EStreamError&) {
    return false;
  }
}

}  // namespace mp4tag
