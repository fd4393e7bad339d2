#include "mp4tag/chunkoffsets.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "mp4tag/bigendian.h"
#include "mp4tag/boxheader.h"

namespace mp4tag {

namespace {

// A box smaller than its own header (size 0 included, and a header that could not be read at
// all) gives no way forward: it ends the walk.
bool EndsWalk(const TBoxHeader& box) { return box.Size <= 0 || !box.MakesProgress(); }

// Where a box ends, or the end of the file when it claims more than the file holds.
std::int64_t EndWithinFile(const TBoxHeader& box, std::int64_t fileSize) {
  return box.Position + std::min(box.Size, fileSize - box.Position);
}

// The boxes entered on the way down to the sample tables, one per level below the top.
const std::u16string kTablePath[] = {u"moov", u"trak", u"mdia", u"minf", u"stbl"};

// Shifts every entry of one kind of chunk-offset table, modulo 2^(8 * width).
class TOffsetPatcher {
 public:
  TOffsetPatcher(TStream& stream, const std::u16string& tableType, std::size_t width, std::uint64_t shift)
      : stream_(stream), tableType_(tableType), width_(width), shift_(shift), fileSize_(stream.Size()) {}

  // False when a table did not hold exactly its entry count. Stream errors pass on.
  bool Run() {
    WalkLevel(0, fileSize_);
    return result_;
  }

 private:
  // Walks the boxes from the position up to `end`; false once the whole walk has ended.
  bool WalkLevel(std::size_t depth, std::int64_t end) {
    while (stream_.Position() < end) {
      const TBoxHeader box = ReadBoxHeader(stream_);
      if (EndsWalk(box)) return false;
      if (depth < std::size(kTablePath) && SameAtomNameText(box.Type, kTablePath[depth])) {
        // Children are bounded by their own box and the file, not by the level above.
        if (!WalkLevel(depth + 1, EndWithinFile(box, fileSize_))) return false;
      } else if (depth == std::size(kTablePath) && SameAtomNameText(box.Type, tableType_)) {
        PatchTable(box);
      } else if (box.Size > fileSize_ - box.Position) {
        return false;  // skipping it leaves the file, and with it every level
      } else {
        SkipBox(stream_, box);
      }
    }
    return true;
  }

  // Reads the table in blocks, so a million entries cost a few hundred reads and writes.
  void PatchTable(const TBoxHeader& table) {
    constexpr std::int64_t kBlockBytes = 64 * 1024;  // a whole number of entries of either width
    constexpr std::int64_t kLeadBytes = 8;           // version, flags, entry count
    // A table that claims more than the file holds has its entries shifted as far as the file goes.
    const std::int64_t tableEnd = EndWithinFile(table, fileSize_);
    if (table.Size > fileSize_ - table.Position) result_ = false;
    const std::int64_t entriesStart = table.ContentStart() + kLeadBytes;
    if (entriesStart > tableEnd) {
      result_ = false;  // too small to hold an entry count
      stream_.SetPosition(tableEnd);
      return;
    }
    std::uint8_t lead[kLeadBytes];
    stream_.ReadBuffer(lead, sizeof lead);
    const std::uint32_t entryCount = ReadBigEndian32(lead + 4);

    const auto width = static_cast<std::int64_t>(width_);
    const std::int64_t entries = (tableEnd - entriesStart) / width;
    // A partial entry at the end would reach into the next box: it is left alone.
    if ((tableEnd - entriesStart) % width != 0 || static_cast<std::uint64_t>(entries) != entryCount) result_ = false;

    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(entries * width, kBlockBytes)));
    for (std::int64_t left = entries * width; left > 0;) {
      const auto count = static_cast<std::size_t>(std::min(left, kBlockBytes));
      stream_.ReadBuffer(block.data(), count);
      for (std::size_t at = 0; at < count; at += width_)
        WriteBigEndian(block.data() + at, ReadBigEndian(block.data() + at, width_) + shift_, width_);
      stream_.Seek(-static_cast<std::int64_t>(count), TSeekOrigin::Current);
      stream_.WriteBuffer(block.data(), count);
      left -= static_cast<std::int64_t>(count);
    }
    stream_.SetPosition(tableEnd);
  }

  TStream& stream_;
  std::u16string tableType_;
  std::size_t width_;
  std::uint64_t shift_;
  std::int64_t fileSize_;
  bool result_ = true;
};

bool PatchOffsets(TStream& MP4Stream, const std::u16string& tableType, std::size_t width, std::uint64_t shift) {
  try {
    return TOffsetPatcher(MP4Stream, tableType, width, shift).Run();
  } catch (const EStreamError&) {
    return false;
  }
}

}  // namespace

std::int64_t FindMdatPosition(TStream& MP4Stream) {
  try {
    const std::int64_t fileSize = MP4Stream.Size();
    while (MP4Stream.Position() < fileSize) {
      const TBoxHeader box = ReadBoxHeader(MP4Stream);
      if (SameAtomNameText(box.Type, u"mdat")) return box.Position;
      if (EndsWalk(box) || box.Size > fileSize - box.Position) break;
      SkipBox(MP4Stream, box);
    }
  } catch (const EStreamError&) {
  }
  return -1;
}

bool PatchStcoOffsets(TStream& MP4Stream, std::uint32_t Shift) { return PatchOffsets(MP4Stream, u"stco", 4, Shift); }

bool PatchCo64Offsets(TStream& MP4Stream, std::int64_t Shift) {
  return PatchOffsets(MP4Stream, u"co64", 8, static_cast<std::uint64_t>(Shift));
}

}  // namespace mp4tag
