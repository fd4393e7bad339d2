// Byte streams: the one interface the reader and the writer move bytes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mp4tag {

// Raised by a stream that cannot be opened, read, written, moved or copied as asked.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TSeekOrigin { Begin, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to `count` bytes; fewer at the end of the stream, which is no error.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes up to `count` bytes and returns how many the stream took.
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  // Moves the position and returns it. A move past the end is allowed; a move
  // before the start raises EStreamError and leaves the position unchanged.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size() = 0;
  // Cuts or extends the stream to `size` bytes; the position stays.
  virtual void SetSize(std::int64_t size) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::Begin); }

  // Read and Write that raise EStreamError unless every byte moved.
  void ReadBuffer(void* buffer, std::size_t count);
  void WriteBuffer(const void* buffer, std::size_t count);
  // Copies `count` bytes from the current position of `source` to this stream's
  // position; raises EStreamError if fewer can be read or written.
  void CopyFrom(TStream& source, std::int64_t count);
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : Bytes(std::move(bytes)) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(Bytes.size()); }
  void SetSize(std::int64_t size) override;

  std::vector<std::uint8_t> Bytes;

 private:
  std::int64_t position_ = 0;
};

// A view of another stream that reads it ahead in blocks, so that walking
// many small boxes costs one read per block instead of one per header, and a
// move is free. Writes go straight through to the stream (and into the block).
// The view keeps its own position, starting at the stream's; the stream's own
// position is left wherever the view last read or wrote.
class TBufferedStream : public TStream {
 public:
  static constexpr std::size_t kDefaultBlockSize = 64 * 1024;

  explicit TBufferedStream(TStream& base, std::size_t blockSize = kDefaultBlockSize);

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return size_; }
  void SetSize(std::int64_t size) override;

 private:
  std::size_t ReadThrough(void* buffer, std::size_t count);

  TStream& base_;
  std::int64_t size_;
  std::int64_t position_;
  std::vector<std::uint8_t> block_;
  std::int64_t blockStart_ = 0;  // file position of block_[0]; block_ may be shorter than a block at the end
  std::size_t blockSize_;
};

enum class TFileMode {
  OpenRead,       // existing file; others may read it too (shared lock)
  OpenReadWrite,  // existing file; ours alone to write (exclusive lock)
  Create,         // created or emptied; ours alone to write (exclusive lock)
  CreateNew,      // must not exist yet; never follows a symbolic link (temporary files)
  CreateUnnamed,  // a file without a name in the directory `path`, readable by the owner alone; Publish names it
};

// A file stream over a POSIX descriptor. The sharing of each mode is an
// advisory open-file-description lock, taken without waiting: a file whose
// lock another process holds cannot be opened.
class TFileStream : public TStream {
 public:
  // `path` is UTF-8. Raises EStreamError naming the file and the OS error.
  TFileStream(const std::string& path, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;

  const std::string& Path() const { return path_; }
  int Handle() const { return fd_; }

  // Gives a CreateUnnamed file the name `path` (which must not exist: false
  // with errno EEXIST, and the file stays unnamed), with the permission bits
  // `mode` less the umask.
  bool Publish(const std::string& path, unsigned mode);
  // Puts the file's data on disk (fdatasync).
  void Sync();

  // Copies up to `count` bytes from `source`'s position to this one's in the
  // kernel (copy-on-write filesystems share the extents); returns how many.
  std::int64_t CopyInKernel(TFileStream& source, std::int64_t count);

 private:
  [[noreturn]] void Fail(const std::string& what) const;

  std::string path_;
  int fd_ = -1;
};

}  // namespace mp4tag
