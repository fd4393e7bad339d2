// The Linux back end: the kernel's own ways of copying, cloning, inserting and finding holes, unnamed files,
// open-file-description locks and birth times.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "io/file.h"
#include "io/posix/common/unix.h"

namespace mp4tag::io {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

bool Refused(int error) { return error == EOPNOTSUPP || error == EINVAL || error == ENOSYS || error == EXDEV; }

// An extended attribute in the user's namespace: only a user who may write the file can put it on or take it
// off, and a copy of the file that keeps attributes carries it along harmlessly.
constexpr char kUnsettledMark[] = "user.mp4tag.unsettled";

}  // namespace

bool LockFile(int fd, bool shared) {
  struct flock request {};
  request.l_type = shared ? F_RDLCK : F_WRLCK;
  request.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &request) == 0;
}

std::uint64_t BirthTime(int fd, const char* path) {
  struct statx info {};
  const int result = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &info)
                             : ::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info);
  if (result != 0 || (info.stx_mask & STATX_BTIME) == 0) return 0;
  return static_cast<std::uint64_t>(info.stx_btime.tv_sec) * 1000000000u + info.stx_btime.tv_nsec;
}

std::unique_ptr<TFile> TFile::CreateUnnamed(TChangeKey, const std::filesystem::path& Directory) {
  const int fd = ::open(Directory.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return nullptr;
    io::Fail("Cannot create a file in", Directory, errno);
  }
  return std::unique_ptr<TFile>(new TFile(Directory, fd, true));
}

bool TFile::Link(TChangeKey, const std::filesystem::path& Path) {
  // linkat never replaces an existing name, so a file that appeared meanwhile is kept.
  const std::string self = "/proc/self/fd/" + std::to_string(Fd(handle_));
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, Path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno == EEXIST) return false;
    io::Fail("Cannot create file", Path, errno);
  }
  path_ = Path;
  unnamed_ = false;
  return true;
}

void TFile::Flush(TChangeKey) {
  if (::fdatasync(Fd(handle_)) != 0) Fail("Cannot flush file", errno);
}

bool TFile::KeepAttributesOf(TChangeKey, const TFile& Other) {
  const int from = Fd(Other.handle_);
  const int to = Fd(handle_);
  struct stat info {};
  if (::fstat(from, &info) != 0) return false;
  bool kept = ::fchown(to, info.st_uid, info.st_gid) == 0;
  if (!kept) (void)::fchown(to, static_cast<uid_t>(-1), info.st_gid);
  kept = ::fchmod(to, info.st_mode & 07777) == 0 && kept;
  const ssize_t length = ::flistxattr(from, nullptr, 0);
  if (length <= 0) return kept && length == 0;
  std::string names(static_cast<std::size_t>(length), '\0');
  const ssize_t got = ::flistxattr(from, names.data(), names.size());
  if (got < 0) return false;
  names.resize(static_cast<std::size_t>(got));
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* name = names.c_str() + at;
    if (std::string_view(name) == kUnsettledMark) continue;  // the new file has nothing to settle
    const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
    std::string value(static_cast<std::size_t>(std::max<ssize_t>(size, 0)), '\0');
    const ssize_t read = size < 0 ? -1 : ::fgetxattr(from, name, value.data(), value.size());
    kept = read >= 0 && ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(read), 0) == 0 && kept;
  }
  return kept;
}

std::int64_t TFile::CopyRange(TChangeKey, TFile& Source, std::int64_t From, std::int64_t To, std::int64_t Length) {
  std::int64_t done = 0;
  while (done < Length) {
    loff_t in = From + done;
    loff_t out = To + done;
    const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(Length - done, std::int64_t{1} << 30));
    const ssize_t n = ::copy_file_range(Fd(Source.handle_), &in, Fd(handle_), &out, chunk, 0);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n == 0) break;  // the source ended: the caller's own copy reports the short read
    if (errno == EINTR) continue;
    if (Refused(errno)) break;  // files the kernel cannot copy between
    Fail("Cannot copy into file", errno);
  }
  return done;
}

bool TFile::CloneRange(TChangeKey, TFile& Source, std::int64_t From, std::int64_t To, std::int64_t Length) {
  struct file_clone_range range {};
  range.src_fd = Fd(Source.handle_);
  range.src_offset = static_cast<std::uint64_t>(From);
  range.src_length = static_cast<std::uint64_t>(Length);
  range.dest_offset = static_cast<std::uint64_t>(To);
  return ::ioctl(Fd(handle_), FICLONERANGE, &range) == 0;
}

bool TFile::InsertRange(TChangeKey, std::int64_t At, std::int64_t Length) {
  // The kernel lets an insert grow a file past the process's file-size limit; a write would not.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(Size() + Length) > limit.rlim_cur)
    return false;
  if (::fallocate(Fd(handle_), FALLOC_FL_INSERT_RANGE, At, Length) == 0) return true;
  if (Refused(errno)) return false;
  Fail("Cannot insert blocks into file", errno);
}

void TFile::CollapseRange(TChangeKey, std::int64_t At, std::int64_t Length) {
  if (::fallocate(Fd(handle_), FALLOC_FL_COLLAPSE_RANGE, At, Length) != 0)
    Fail("Cannot take the inserted blocks out of file", errno);
}

std::int64_t TFile::NextData(std::int64_t From) const {
  const off_t data = ::lseek(Fd(handle_), From, SEEK_DATA);
  if (data >= 0) return data;
  if (errno == ENXIO) return std::max(From, Size());  // nothing but a hole to the end
  return From;  // a file system that cannot tell: all of it is data
}

std::int64_t TFile::NextHole(std::int64_t From) const {
  const off_t hole = ::lseek(Fd(handle_), From, SEEK_HOLE);
  return hole >= 0 ? hole : std::max(From, Size());
}

bool TFile::Unsettled() const {
  if (::fgetxattr(Fd(handle_), kUnsettledMark, nullptr, 0) >= 0) return true;
  return errno != ENODATA;  // a file system that keeps no such marks, or one that cannot tell
}

bool TFile::MarkUnsettled(TChangeKey, bool Durable) {
  if (::fsetxattr(Fd(handle_), kUnsettledMark, "", 0, 0) != 0) return Unsettled();
  // fdatasync would leave an attribute behind.
  if (Durable && ::fsync(Fd(handle_)) != 0) Fail("Cannot flush file", errno);
  return true;
}

void TFile::TakeMarkOff(TChangeKey) { (void)::fremovexattr(Fd(handle_), kUnsettledMark); }

unsigned CurrentUmask() {
  // Read without changing it: setting and restoring it would race with other threads that create files.
  unsigned mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(status);
  }
  return mask;
}

}  // namespace mp4tag::io
