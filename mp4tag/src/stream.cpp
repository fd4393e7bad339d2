/*
 * Moves bytes between callers and memory, files or another stream, each stream keeping its own
 * position and advancing it by what was transferred. Read and Write may transfer less than asked;
 * ReadBuffer and WriteBuffer turn that into an exception, and CopyFrom builds on them. The
 * buffered stream serves small reads from one block of its base but writes straight through, so it
 * has nothing to flush. It takes the base's size once, when constructed, so while it is in use the
 * base should be resized only through it.
 */
#include "mp4tag/stream.h"
#include "bufferedstream.h"
#include "fileops.h"
#include "filestream.h"
#include "io/file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace mp4tag {

namespace {

// A memory stream holds what the address space holds: in a 32-bit program a position or size past 4 GiB is
// refused, where a cast would cut it short and write over the first bytes.
std::size_t MemoryIndex(std::int64_t value) {
  if (static_cast<std::uint64_t>(value) > std::numeric_limits<std::size_t>::max())
    throw EStreamError("Invalid stream size");
  return static_cast<std::size_t>(value);
}

}  // namespace

// For callers that need all count bytes: a short read throws, and by then the position has moved
// past the bytes that did arrive.
void TStream::ReadBuffer(void* buffer, std::size_t count) {
  if (Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
  if (Write(buffer, count) != count) throw EStreamError("Stream write error");
}

void TStream::CopyFrom(TStream& source, std::int64_t count) {
  auto* fileTarget = dynamic_cast<TFileStream*>(this);
  auto* fileSource = dynamic_cast<TFileStream*>(&source);
  if (fileTarget != nullptr && fileSource != nullptr && count > 0) {
    const std::int64_t from = fileSource->Position();
    const std::int64_t to = fileTarget->Position();
    // Both positions are moved on by what CopyRange managed, and the loop below copies whatever it
    // left through memory.
    const std::int64_t copied = fileops::CopyRange(FileOf(*fileTarget), FileOf(*fileSource), from, to, count);
    fileSource->SetPosition(from + copied);
    fileTarget->SetPosition(to + copied);
    count -= copied;
  }
  constexpr std::size_t kChunk = 1 << 20;
  // The smaller of count and 1 MiB, so a 10-byte copy allocates 10 bytes; a zero or negative count
  // allocates and copies nothing.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, kChunk)));
  while (count > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count, kChunk));
    source.ReadBuffer(buffer.data(), chunk);
    WriteBuffer(buffer.data(), chunk);
    count -= static_cast<std::int64_t>(chunk);
  }
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  const auto size = static_cast<std::int64_t>(Bytes.size());
  // The position may lie past the end after a Seek or a shrinking SetSize; that reads as the end
  // of the stream, not as an error.
  if (position_ >= size || count == 0) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - position_, static_cast<std::int64_t>(count)));
  std::memcpy(buffer, Bytes.data() + position_, n);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  const std::size_t start = MemoryIndex(position_);
  // Tested by subtraction, since start + count could wrap round to a small end and the copy would
  // then run outside Bytes.
  if (count > std::numeric_limits<std::size_t>::max() - start) throw EStreamError("Invalid stream size");
  const std::size_t end = start + count;
  // Resizing fills any gap with zeros: 2 bytes written at position 10 of a 4-byte stream make it
  // 12 bytes long, with bytes 4 to 9 zero.
  if (end > Bytes.size()) Bytes.resize(end);
  std::memcpy(Bytes.data() + start, buffer, count);
  position_ = static_cast<std::int64_t>(end);
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == TSeekOrigin::Begin     ? 0
                            : origin == TSeekOrigin::Current ? position_
                                                             : Size();
  // base is never negative, so adding a negative offset cannot overflow; a positive one is
  // compared with the room left before it is added. Positions past the end are allowed.
  if ((offset < 0 && base + offset < 0) ||
      (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset))
    throw EStreamError("Invalid stream position");
  position_ = base + offset;
  return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  Bytes.resize(MemoryIndex(size));
}

// A base that is itself buffered would hold the same bytes twice, so baseBuffered_ makes Read pass
// each request straight on. A block size of 0 becomes 1.
TBufferedStream::TBufferedStream(TStream& base, std::size_t blockSize)
    : base_(base),
      baseBuffered_(dynamic_cast<TBufferedStream*>(&base) != nullptr),
      size_(base.Size()),
      position_(base.Position()),
      blockSize_(std::max<std::size_t>(blockSize, 1)) {}

std::size_t TBufferedStream::Read(void* buffer, std::size_t count) {
  if (count == 0 || position_ >= size_) return 0;
  if (baseBuffered_) return ReadThrough(buffer, count);
  const std::int64_t offset = position_ - blockStart_;
  // The whole request must lie in the block. With 4096 bytes held from 0, a read of 10 at 4090
  // does not, and the block is loaded afresh from 4090.
  const bool inBlock = offset >= 0 && offset < static_cast<std::int64_t>(block_.size()) &&
                       static_cast<std::int64_t>(count) <= static_cast<std::int64_t>(block_.size()) - offset;
  if (!inBlock) {
    if (count >= blockSize_) return ReadThrough(buffer, count);
    // No more than the stream holds from here: a small file costs no block of zeros each walk.
    const auto ahead =
        static_cast<std::size_t>(std::min(static_cast<std::int64_t>(blockSize_), size_ - position_));
    block_.resize(ahead);
    try {
      base_.SetPosition(position_);
      // Cut to what came, so the zeros from the first resize are never handed out as data.
      block_.resize(base_.Read(block_.data(), ahead));
      blockStart_ = position_;
    } catch (const EStreamError&) {
      // A fault further on in the block need not fail the bytes asked for.
      block_.clear();
      return ReadThrough(buffer, count);
    }
    if (block_.empty()) return 0;
  }
  const auto start = static_cast<std::size_t>(position_ - blockStart_);
  const std::size_t n = std::min(count, block_.size() - start);
  std::memcpy(buffer, block_.data() + start, n);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

// Sets the base's position each time, because reads served from the block move only position_ and
// leave the base elsewhere.
std::size_t TBufferedStream::ReadThrough(void* buffer, std::size_t count) {
  base_.SetPosition(position_);
  const std::size_t n = base_.Read(buffer, count);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

std::size_t TBufferedStream::Write(const void* buffer, std::size_t count) {
  base_.SetPosition(position_);
  const std::size_t n = base_.Write(buffer, count);
  // Bytes of the block that were just overwritten read as written.
  const std::int64_t from = std::max(position_, blockStart_);
  // Where the written range and the block overlap: 20 bytes written at 140 over a block of 50 from
  // 100 refresh bytes 140 to 149. An empty block gives no overlap.
  const std::int64_t to =
      std::min(position_ + static_cast<std::int64_t>(n), blockStart_ + static_cast<std::int64_t>(block_.size()));
  if (from < to)
    std::memcpy(block_.data() + (from - blockStart_), static_cast<const std::uint8_t*>(buffer) + (from - position_),
                static_cast<std::size_t>(to - from));
  position_ += static_cast<std::int64_t>(n);
  size_ = std::max(size_, position_);
  return n;
}

std::int64_t TBufferedStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? position_ : size_;
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset))
    throw EStreamError("Invalid stream position");
  position_ = base + offset;
  return position_;
}

void TBufferedStream::SetSize(std::int64_t size) {
  base_.SetSize(size);
  size_ = size;
  // The block may hold bytes that the new size cuts off, or stop short of a new end, so the next
  // read loads it again.
  block_.clear();
}

TFileStream::TFileStream(const std::filesystem::path& path, TFileMode mode) {
  std::unique_ptr<io::TFile> file;
  switch (mode) {
    case TFileMode::OpenRead: file = std::make_unique<io::TFile>(path, io::TOpenMode::Read); break;
    case TFileMode::OpenReadWrite: file = std::make_unique<io::TFile>(path, io::TOpenMode::ReadWrite); break;
    case TFileMode::Create: file = fileops::Create(path, io::TCreateMode::Create); break;
    case TFileMode::CreateNew: file = fileops::Create(path, io::TCreateMode::CreateNew); break;
  }
  file_ = std::make_unique<TOpenFile>(TOpenFile{std::move(file)});
}

TFileStream::TFileStream(std::unique_ptr<TOpenFile> file) : file_(std::move(file)) {}

TFileStream::~TFileStream() = default;

const std::filesystem::path& TFileStream::Path() const { return file_->File->Path(); }

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  const std::size_t n = file_->File->ReadAt(position_, buffer, count);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
  const std::size_t n = fileops::WriteAt(*file_->File, position_, buffer, count);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // The end is asked of the file at each such seek, not taken from a remembered size as in
  // TBufferedStream.
  const std::int64_t base = origin == TSeekOrigin::Begin     ? 0
                            : origin == TSeekOrigin::Current ? position_
                                                             : file_->File->Size();
  if ((offset < 0 && base + offset < 0) || (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset))
    throw EStreamError("Cannot seek in file \"" + file_->File->Path().string() + "\". Invalid argument", EINVAL);
  position_ = base + offset;
  return position_;
}

std::int64_t TFileStream::Size() { return file_->File->Size(); }

void TFileStream::SetSize(std::int64_t size) { fileops::SetSize(*file_->File, size); }

}  // namespace mp4tag
