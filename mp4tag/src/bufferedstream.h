// A read-ahead view of a stream, for walks over many small boxes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mp4tag/stream.h"

namespace mp4tag {

// A view of another stream that reads it ahead in blocks, so that walking
// many small boxes costs one read per block instead of one per header, and a
// move is free. Writes go straight through to the stream (and into the block).
// The view keeps its own position, starting at the stream's; the stream's own
// position is left wherever the view last read or wrote. A view of a view reads
// through it, so that walks nested in one another hold and read each block once.
class TBufferedStream : public TStream {
 public:
  static constexpr std::size_t kDefaultBlockSize = 64 * 1024;

  explicit TBufferedStream(TStream& base, std::size_t blockSize = kDefaultBlockSize);
  // A view is made of a stream, never copied from another view (a view of a view takes it as a TStream&).
  TBufferedStream(const TBufferedStream&) = delete;
  TBufferedStream& operator=(const TBufferedStream&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return size_; }
  void SetSize(std::int64_t size) override;

 private:
  std::size_t ReadThrough(void* buffer, std::size_t count);

  TStream& base_;
  bool baseBuffered_;
  std::int64_t size_;
  std::int64_t position_;
  std::vector<std::uint8_t> block_;
  std::int64_t blockStart_ = 0;  // file position of block_[0]; block_ may be shorter than a block at the end
  std::size_t blockSize_;
};

}  // namespace mp4tag
