/*
 * Moves bytes for the tag code through one stream interface backed by memory, by a file
 * descriptor, or by a read-ahead view of another stream. The base class builds its all-or-nothing
 * helpers and CopyFrom on the virtual Read and Write, which may return short counts. Each stream
 * keeps a position that reads and writes advance, and a seek past the end is accepted. The
 * buffered view holds its own position and size, and moves the underlying stream only when it has
 * to touch it. A file stream is opened, checked and locked in its constructor, and its descriptor
 * is closed by the destructor.
 */
#include "mp4tag/stream.h"
#include "mp4tag/bufferedstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace mp4tag {

namespace {

std::string OsError(int error) { return std::strerror(error); }

}  // namespace

void TStream::ReadBuffer(void* buffer, std::size_t count) {
  if (Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
  if (Write(buffer, count) != count) throw EStreamError("Stream write error");
}

// Two file streams are first copied in the kernel, which advances both positions, so the loop
// below carries on exactly where that stopped. Any other pairing, a buffered view included, goes
// through the loop alone.
void TStream::CopyFrom(TStream& source, std::int64_t count) {
  auto* fileTarget = dynamic_cast<TFileStream*>(this);
  auto* fileSource = dynamic_cast<TFileStream*>(&source);
  if (fileTarget != nullptr && fileSource != nullptr) count -= fileTarget->CopyInKernel(*fileSource, count);
  constexpr std::size_t kChunk = 1 << 20;
  // The clamp gives an empty buffer when nothing is left or the count is negative. For 2.5 MiB
  // left, the buffer is 1 MiB and the loop moves 1, 1 and 0.5 MiB.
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
  // A seek may have put the position past the end, so this test must come before the subtraction
  // below.
  if (position_ >= size || count == 0) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - position_, static_cast<std::int64_t>(count)));
  std::memcpy(buffer, Bytes.data() + position_, n);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  const auto end = static_cast<std::size_t>(position_) + count;
  // Growing fills any gap with zeros: with 10 bytes held and the position at 15, writing 4 bytes
  // gives 19, of which bytes 10 to 14 are zero.
  if (end > Bytes.size()) Bytes.resize(end);
  std::memcpy(Bytes.data() + position_, buffer, count);
  position_ = static_cast<std::int64_t>(end);
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const std::int64_t base = origin == TSeekOrigin::Begin     ? 0
                            : origin == TSeekOrigin::Current ? position_
                                                             : Size();
  // The base is never negative, so adding a negative offset cannot overflow; a positive one is
  // compared with the room left instead of being added first. Throwing before the assignment keeps
  // the old position.
  if ((offset < 0 && base + offset < 0) ||
      (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset))
    throw EStreamError("Invalid stream position");
  position_ = base + offset;
  return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  // The position is not touched, so after a cut it may lie past the end, where Read returns 0.
  Bytes.resize(static_cast<std::size_t>(size));
}

// The size is taken once here and then follows only this view's own Write and SetSize. A block
// size of 0 becomes 1, which sends every non-empty read straight through.
TBufferedStream::TBufferedStream(TStream& base, std::size_t blockSize)
    : base_(base), size_(base.Size()), position_(base.Position()), blockSize_(std::max<std::size_t>(blockSize, 1)) {}

std::size_t TBufferedStream::Read(void* buffer, std::size_t count) {
  if (count == 0 || position_ >= size_) return 0;
  const std::int64_t offset = position_ - blockStart_;
  // The block serves a request only if it holds all of it. With a 65536-byte block starting at 0,
  // a read of 8 at 65530 finds 6 bytes left, so a new block is loaded from 65530.
  const bool inBlock = offset >= 0 && offset < static_cast<std::int64_t>(block_.size()) &&
                       static_cast<std::int64_t>(count) <= static_cast<std::int64_t>(block_.size()) - offset;
  if (!inBlock) {
    // A request of a block or more gains nothing from buffering and goes directly into the
    // caller's buffer; the current block stays valid.
    if (count >= blockSize_) return ReadThrough(buffer, count);
    block_.resize(blockSize_);
    try {
      base_.SetPosition(position_);
      block_.resize(base_.Read(block_.data(), blockSize_));
      blockStart_ = position_;
    } catch (const EStreamError&) {
      // A fault further on in the block need not fail the bytes asked for.
      block_.clear();
      // The failed attempt may have moved the base stream, which ReadThrough positions afresh. If
      // the smaller read fails too, its exception reaches the caller.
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
  // Only the overlap of the written range and the block is patched. For a block covering 1000 to
  // 1999 and 100 bytes written at 1950, 50 bytes are copied to block offset 950. An empty block
  // gives no overlap.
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
  // Cut bytes must not be served from the block, nor come back if the stream is later extended.
  block_.clear();
}

TFileStream::TFileStream(const std::string& path, TFileMode mode) : path_(path) {
  int flags = O_CLOEXEC;
  short lock = F_WRLCK;
  switch (mode) {
    case TFileMode::OpenRead:
      flags |= O_RDONLY;
      lock = F_RDLCK;
      break;
    case TFileMode::OpenReadWrite:
      flags |= O_RDWR;
      break;
    case TFileMode::Create:
      flags |= O_RDWR | O_CREAT;
      break;
    case TFileMode::CreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
    case TFileMode::CreateUnnamed:
      // O_EXCL is left out because on Linux it would forbid giving an O_TMPFILE file a name later,
      // which Publish does.
      flags |= O_RDWR | O_TMPFILE;
      break;
  }
  if (path.empty()) throw EStreamError("Cannot open file \"\". No file name given");
  // Non-blocking, so a FIFO or a device cannot hang the open; only regular files are taken.
  // Scratch files can hold a private video's media: the owner's alone until they get the video's own mode.
  const bool scratch = mode == TFileMode::CreateUnnamed || mode == TFileMode::CreateNew;
  fd_ = ::open(path.c_str(), flags | O_NONBLOCK, scratch ? 0600 : 0666);
  if (fd_ < 0) Fail(mode == TFileMode::CreateUnnamed ? "Cannot create a file in" : "Cannot open file");
  struct stat info {};
  const bool statted = ::fstat(fd_, &info) == 0;
  if (!statted || !S_ISREG(info.st_mode) || ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
    // The reason is built before close, which may change errno. A directory gets this far when
    // opened read-only, since such an open succeeds.
    const std::string reason = !statted                    ? OsError(errno)
                               : S_ISDIR(info.st_mode)     ? OsError(EISDIR)
                               : !S_ISREG(info.st_mode)    ? std::string("Not a regular file")
                                                           : OsError(errno);
    ::close(fd_);
    fd_ = -1;
    throw EStreamError("Cannot open file \"" + path + "\". " + reason);
  }
  // The zeroed start and length make the lock cover the whole file, however far it grows;
  // open-file-description locks also require the zero process id.
  struct flock request {};
  request.l_type = lock;
  request.l_whence = SEEK_SET;
  if (::fcntl(fd_, F_OFD_SETLK, &request) != 0) {
    const int error = errno;
    ::close(fd_);
    // The destructor does not run when a constructor throws, so each failure path closes the
    // descriptor itself.
    fd_ = -1;
    throw EStreamError("Cannot open file \"" + path + "\". " +
                       (error == EAGAIN || error == EACCES ? std::string("The file is in use by another process")
                                                           : OsError(error)));
  }
  // Emptied only once the lock is ours, so a file in use is never cut.
  if (mode == TFileMode::Create && ::ftruncate(fd_, 0) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    throw EStreamError("Cannot create file \"" + path + "\". " + OsError(error));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

void TFileStream::Fail(const std::string& what) const {
  const int error = errno;  // before building the message can touch it
  throw EStreamError(what + " \"" + path_ + "\". " + OsError(error), error);
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  // One read call may return less than asked, so a short count from here means the end of the
  // file.
  while (done < count) {
    const ssize_t n = ::read(fd_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("Cannot read from file");
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // disk full or I/O error: the caller sees the short count
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::Begin ? SEEK_SET : origin == TSeekOrigin::Current ? SEEK_CUR : SEEK_END;
  const off_t position = ::lseek(fd_, offset, whence);
  if (position < 0) Fail("Cannot seek in file");
  return position;
}

std::int64_t TFileStream::CopyInKernel(TFileStream& source, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count) {
    const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(count - done, std::int64_t{1} << 30));
    // The null offsets make the kernel use and advance both descriptors' own positions, which
    // CopyFrom relies on to continue.
    const ssize_t n = ::copy_file_range(source.fd_, nullptr, fd_, nullptr, chunk, 0);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n == 0) break;  // the source ended: the caller's plain copy reports the short read
    if (errno == EINTR) continue;
    // Files the kernel cannot copy between: both positions are where the copy stopped.
    if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
    Fail("Cannot copy into file");
  }
  return done;
}

bool TFileStream::Publish(const std::string& path, unsigned mode) {
  // The permissions are set before the link, so the file never appears under its new name with the
  // scratch mode.
  if (::fchmod(fd_, mode & 07777) != 0) return false;
  // linkat never replaces an existing name, so a file that appeared meanwhile is kept.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  // Following the /proc link reaches the open file itself, which has no other path while unnamed.
  // On failure the stored path is unchanged.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  path_ = path;
  return true;
}

void TFileStream::Sync() {
  if (::fdatasync(fd_) != 0) Fail("Cannot flush file");
}

std::int64_t TFileStream::Size() {
  // Asking fstat rather than seeking to the end leaves the position alone.
  struct stat info {};
  if (::fstat(fd_, &info) != 0) Fail("Cannot read the size of file");
  return info.st_size;
}

void TFileStream::SetSize(std::int64_t size) {
  if (::ftruncate(fd_, size) != 0) Fail("Cannot set the size of file");
}

}  // namespace mp4tag
