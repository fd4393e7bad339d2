/// @file
/// Byte streams: the one interface the reader and the writer move bytes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mp4tag/errors.h"
#include "mp4tag/export.h"

namespace mp4tag {

/// Where TStream::Seek counts from.
enum class TSeekOrigin {
  Begin,    ///< the start of the stream
  Current,  ///< the current position
  End,      ///< the end of the stream
};

/// A byte stream with a position: a file (TFileStream) or memory (TMemoryStream).
class MP4TAG_EXPORT TStream {
 public:
  /// Closes the stream.
  virtual ~TStream() = default;

  /// Reads up to `count` bytes; fewer at the end of the stream, which is no error.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  /// Writes up to `count` bytes and returns how many the stream took.
  virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
  /// Moves the position and returns it. A move past the end is allowed; a move
  /// before the start raises EStreamError and leaves the position unchanged.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  /// The length of the stream in bytes.
  virtual std::int64_t Size() = 0;
  /// Cuts or extends the stream to `size` bytes; the position stays.
  virtual void SetSize(std::int64_t size) = 0;

  /// The current position.
  std::int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  /// Moves to `position`, counted from the start.
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::Begin); }

  /// Read that raises EStreamError unless every byte was read.
  void ReadBuffer(void* buffer, std::size_t count);
  /// Write that raises EStreamError unless every byte was written.
  void WriteBuffer(const void* buffer, std::size_t count);
  /// Copies `count` bytes from the current position of `source` to this stream's
  /// position; raises EStreamError if fewer can be read or written.
  void CopyFrom(TStream& source, std::int64_t count);
};

/// A stream over a growable block of memory.
class MP4TAG_EXPORT TMemoryStream : public TStream {
 public:
  /// An empty stream.
  TMemoryStream() = default;
  /// A stream over `bytes`, at position 0.
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : Bytes(std::move(bytes)) {}

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(Bytes.size()); }
  void SetSize(std::int64_t size) override;

  /// The stream's bytes.
  std::vector<std::uint8_t> Bytes;

 private:
  std::int64_t position_ = 0;
};

/// How TFileStream opens its file.
enum class TFileMode {
  OpenRead,       ///< existing file; others may read it too (shared lock)
  OpenReadWrite,  ///< existing file; ours alone to write (exclusive lock)
  Create,         ///< created or emptied; ours alone to write (exclusive lock)
  CreateNew,      ///< must not exist yet; never follows a symbolic link; the owner's alone (scratch files)
};

/// A stream over a file. The sharing of each mode is a lock taken without waiting: a file whose lock another
/// process holds cannot be opened (EStreamError with OsError EBUSY). Only regular files are opened.
class MP4TAG_EXPORT TFileStream : public TStream {
 public:
  /// Opens `path`. Raises EStreamError naming the file and the OS error.
  TFileStream(const std::filesystem::path& path, TFileMode mode);
  /// Closes the file, which releases its lock.
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;

  /// The file's name as given (or as it was linked).
  const std::filesystem::path& Path() const;

 private:
  friend struct TFileStreamAccess;  // the library's own way to the open file
  struct TOpenFile;
  explicit TFileStream(std::unique_ptr<TOpenFile> file);
  std::unique_ptr<TOpenFile> file_;
  std::int64_t position_ = 0;
};

}  // namespace mp4tag
