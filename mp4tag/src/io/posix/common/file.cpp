// The calls the Linux and the portable POSIX back ends make the same way.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "io/file.h"
#include "io/posix/common/unix.h"
#include "mp4tag/errors.h"

namespace mp4tag::io {

std::string NameOf(const std::filesystem::path& path) { return path.string(); }

void Fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw EStreamError(what + " \"" + NameOf(path) + "\". " + std::strerror(error), error);
}

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

TFileInfo InfoFrom(const struct stat& info, std::uint64_t birthTime) {
  TFileInfo result;
  result.Identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), birthTime};
  result.Regular = S_ISREG(info.st_mode);
  result.Links = static_cast<std::uint64_t>(info.st_nlink);
  result.Permissions = static_cast<unsigned>(info.st_mode & 07777);
  result.Owner = static_cast<std::uint64_t>(info.st_uid);
  result.Group = static_cast<std::uint64_t>(info.st_gid);
  return result;
}

TEntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return TEntryKind::Regular;
  if (S_ISDIR(mode)) return TEntryKind::Directory;
  if (S_ISFIFO(mode)) return TEntryKind::Fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return TEntryKind::Device;
  if (S_ISSOCK(mode)) return TEntryKind::Socket;
  return TEntryKind::Unknown;
}

// What an open(2) of `path` that failed with `error` met. Where the error leaves open what the name stands for
// or who keeps us out (EACCES, ENXIO for a socket, ...), the failing open looks at the name once itself.
TOpenFailure FailedOpen(const std::filesystem::path& path, int error) {
  TOpenFailure failure = TOpenFailure::Of(error);
  if (error == ENOENT || error == EISDIR) {
    failure.Entry = error == ENOENT ? TEntryKind::Missing : TEntryKind::Directory;
    return failure;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) failure.Entry = TEntryKind::Missing;
    failure.PathNotSearchable = errno == EACCES;
    return failure;
  }
  failure.Entry = KindOf(info.st_mode);
  if (error == EACCES) {
    failure.Owner = static_cast<std::uint64_t>(info.st_uid);
    failure.OwnedByUs = info.st_uid == ::geteuid();
  }
  return failure;
}

// Raises the failure of an open.
[[noreturn]] void FailOpen(const std::filesystem::path& path, const TOpenFailure& failure) {
  std::string reason = std::strerror(failure.OsError);
  if (failure.Entry == TEntryKind::Directory) throw EStreamError(FolderNotFileText(NameOf(path)), failure);
  if (failure.Entry == TEntryKind::Fifo || failure.Entry == TEntryKind::Device || failure.Entry == TEntryKind::Socket)
    reason = "Not a regular file";
  else if (failure.OsError == EBUSY)
    reason = "The file is in use by another process";
  throw EStreamError("Cannot open file \"" + NameOf(path) + "\". " + reason, failure);
}

bool Contended(int error) { return error == EAGAIN || error == EACCES || error == EWOULDBLOCK; }

// Writers keep each other out; readers never keep a save out. Anyone who may read a file may also lock it
// (a POSIX record lock, flock, an open-file-description lock: a read lock over the whole file), and a read
// lock bars every write lock and every exclusive flock on that file. So a save first asks for the file's
// exclusive lock, which also keeps our loads from reading a save half done; where only readers hold the file,
// it takes the file's shared lock instead (which keeps out a later save asking for the exclusive one) and
// the writers' lock: the exclusive lock of ".mp4tag-writing-INODE" beside the file, a file the saving user
// alone may open, so that no reader can take its lock. The name holds the lock file only while it is locked:
// its holder removes it before letting go, and a taker checks that the name still holds the file it locked.
// Where that file cannot be made or opened (a folder we may not write, another user's lock file left by a
// save that was killed), the file counts as in use, as before.
//
// Takes the writers' lock of the file `path`, open as `info`; false with errno set when it cannot be had.
bool TakeWritersLock(const std::filesystem::path& path, const struct stat& info, int& lock,
                     std::filesystem::path& name) {
  char folder[PATH_MAX];
  if (::realpath(path.c_str(), folder) == nullptr) return false;
  name = std::filesystem::path(folder).parent_path() / (".mp4tag-writing-" + std::to_string(info.st_ino));
  for (;;) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat held {}, named {};
    int error = 0;
    if (::fstat(fd, &held) != 0)
      error = errno;
    else if (!S_ISREG(held.st_mode) || held.st_uid != ::geteuid())
      error = EACCES;  // not a lock file of ours: another user's, who may be saving
    else if (!LockFile(fd, false))
      error = errno;
    else if (::lstat(name.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      lock = fd;
      return true;
    }
    ::close(fd);
    if (error != 0) {
      errno = error;
      return false;
    }
    // Its holder removed it as we opened it: take the name anew.
  }
}

}  // namespace

TFile::TFile(const std::filesystem::path& Path, TMode Mode) : path_(Path), handle_(-1) {
  if (Path.empty())
    throw EStreamError("Cannot open file \"\". No file name given", TOpenFailure::Of(ENOENT, TEntryKind::Missing));
  // Non-blocking, so that a FIFO or a device cannot hang the open; on a regular file, the only kind kept open,
  // the flag changes nothing.
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (Mode) {
    case TMode::Read: flags |= O_RDONLY; break;
    case TMode::ReadWrite: flags |= O_RDWR; break;
    case TMode::Create: flags |= O_RDWR | O_CREAT; break;
    case TMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  // A scratch file can hold a private video's media: the owner's alone until it gets the video's own mode.
  const mode_t permissions = Mode == TMode::CreateNew ? 0600 : 0666;
  // Tried first without following a link at the end, which tells ResolvedName the name is the file's own. Systems
  // differ in the error a link gives (ELOOP, EMLINK, EFTYPE): any failure is tried again following links.
  int fd = ::open(Path.c_str(), flags | O_NOFOLLOW, permissions);
  openedThroughLink_ = fd < 0 && (flags & O_NOFOLLOW) == 0;
  if (openedThroughLink_) fd = ::open(Path.c_str(), flags, permissions);
  if (fd < 0) {
    FailOpen(Path, FailedOpen(Path, errno));
  }
  handle_ = fd;
  struct stat info {};
  int error = 0;
  TEntryKind entry = TEntryKind::Unknown;
  if (::fstat(fd, &info) != 0)
    error = errno;
  else if (entry = KindOf(info.st_mode); entry == TEntryKind::Directory)
    error = EISDIR;
  else if (entry != TEntryKind::Regular)
    error = EINVAL;
  if (error != 0) {
    ::close(fd);
    handle_ = -1;
    FailOpen(Path, TOpenFailure::Of(error, entry));
  }
  if (!LockFile(fd, Mode == TMode::Read)) {
    error = errno;
    // Only readers hold the file (its shared lock is ours): a save goes on under the writers' lock.
    if (Mode != TMode::Read && Contended(error) && LockFile(fd, true)) {
      int lock = -1;
      error = TakeWritersLock(Path, info, lock, writersLockName_) ? 0 : errno;
      writersLock_ = lock;
    }
  }
  if (error != 0) {
    ::close(fd);
    handle_ = -1;
    FailOpen(Path, TOpenFailure::Of(Contended(error) ? EBUSY : error, TEntryKind::Regular));
  }
  // Emptied only once the lock is ours, so a file in use is never cut.
  if (Mode == TMode::Create && ::ftruncate(fd, 0) != 0) {
    error = errno;
    Close();
    io::Fail("Cannot create file", Path, error);
  }
}

TFile::~TFile() { Close(); }

void TFile::Close() {
  // The writers' lock file goes while it is still locked, so that no one who opened it before takes it.
  if (writersLock_ >= 0) {
    ::unlink(writersLockName_.c_str());
    ::close(Fd(writersLock_));
    writersLock_ = -1;
  }
  if (handle_ >= 0) ::close(Fd(handle_));
  handle_ = -1;
}

void TFile::Fail(const char* What, int Error) const {
  io::Fail(unnamed_ ? OfNewFileInFolder(What) : std::string(What), path_, Error);
}

std::size_t TFile::ReadAt(std::int64_t Position, void* Buffer, std::size_t Count) {
  auto* bytes = static_cast<std::uint8_t*>(Buffer);
  std::size_t done = 0;
  while (done < Count) {
    const ssize_t n = ::pread(Fd(handle_), bytes + done, Count - done, static_cast<off_t>(Position) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("Cannot read from file", errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t TFile::WriteAt(TChangeKey, std::int64_t Position, const void* Buffer, std::size_t Count) {
  const auto* bytes = static_cast<const std::uint8_t*>(Buffer);
  std::size_t done = 0;
  while (done < Count) {
    const ssize_t n = ::pwrite(Fd(handle_), bytes + done, Count - done, static_cast<off_t>(Position) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != ENOSPC && errno != EFBIG && errno != EDQUOT) Fail("Cannot write to file", errno);
    if (n <= 0) break;  // disk full: the caller sees the short count
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::int64_t TFile::Size() const {
  struct stat info {};
  if (::fstat(Fd(handle_), &info) != 0) Fail("Cannot read the size of file", errno);
  return info.st_size;
}

void TFile::SetSize(TChangeKey, std::int64_t Size) {
  if (::ftruncate(Fd(handle_), Size) != 0) Fail("Cannot set the size of file", errno);
}

TFileInfo TFile::Info() const {
  struct stat info {};
  if (::fstat(Fd(handle_), &info) != 0) Fail("Cannot read the attributes of file", errno);
  return InfoFrom(info, BirthTime(Fd(handle_), nullptr));
}

void TFile::SetPermissions(TChangeKey, unsigned Bits) { (void)::fchmod(Fd(handle_), Bits & 07777); }

void TFile::SetGroup(TChangeKey, std::uint64_t Group) {
  (void)::fchown(Fd(handle_), static_cast<uid_t>(-1), static_cast<gid_t>(Group));
}

std::int64_t TFile::BlockSize() const {
  struct statvfs fs {};
  if (::fstatvfs(Fd(handle_), &fs) != 0) return 0;
  return static_cast<std::int64_t>(fs.f_bsize);
}

// Only a link in the last part can change the name or the folder an entry is found in: a link or ".." in the
// folder part resolves the same way for a name beside the file as for the file itself.
std::filesystem::path TFile::ResolvedName() const { return openedThroughLink_ ? Resolved(path_) : path_; }

bool Exists(const std::filesystem::path& Path) {
  struct stat info {};
  return ::lstat(Path.c_str(), &info) == 0;
}

std::optional<TFileInfo> InfoOf(const std::filesystem::path& Path) {
  struct stat info {};
  if (::lstat(Path.c_str(), &info) != 0) return std::nullopt;
  return InfoFrom(info, BirthTime(-1, Path.c_str()));
}

bool Remove(TChangeKey, const std::filesystem::path& Path) {
  if (::unlink(Path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  Fail("Cannot remove file", Path, errno);
}

void Rename(TChangeKey, const std::filesystem::path& From, const std::filesystem::path& To) {
  if (::rename(From.c_str(), To.c_str()) != 0) Fail("Cannot replace file", To, errno);
}

void FlushDirectory(TChangeKey, const std::filesystem::path& Directory) {
  const int fd = ::open(Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("Cannot open the folder", Directory, errno);
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // Some file systems cannot flush a directory at all; their names are as durable as they get.
  if (result != 0 && error != EINVAL && error != ENOTSUP) Fail("Cannot flush the folder", Directory, error);
}

std::filesystem::path Resolved(const std::filesystem::path& Path) {
  char resolved[PATH_MAX];
  if (::realpath(Path.c_str(), resolved) == nullptr) Fail("Cannot resolve the name", Path, errno);
  return resolved;
}

std::uint64_t CurrentUser() { return static_cast<std::uint64_t>(::geteuid()); }

}  // namespace mp4tag::io
