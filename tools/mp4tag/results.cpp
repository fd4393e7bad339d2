#include "tools/mp4tag/results.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mp4tag/tag.h"

namespace mp4tagcli {

namespace {

std::string Utf8(const std::u16string& text) { return mp4tag::ToUtf8(text); }

std::string UserName(uid_t uid) {
  if (const passwd* user = ::getpwuid(uid)) return user->pw_name;
  return "uid " + std::to_string(uid);
}

// The directory a file's temporary files and new names go into.
std::filesystem::path DirectoryOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// True when another process holds a lock on the file that keeps out the access asked for.
bool LockedByAnotherProgram(const std::filesystem::path& path, TAccess access) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = access == TAccess::Read ? F_RDLCK : F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

// The reason the library could not open the file, as far as the file system shows it; empty when it shows none.
std::string CannotOpenReason(const std::filesystem::path& path, TAccess access) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return "cannot be opened: no such file";
    if (errno == EACCES) return "cannot be opened: a directory on its path may not be searched (permission denied)";
    return std::string("cannot be opened: ") + std::strerror(errno);
  }
  if (S_ISDIR(info.st_mode)) return "cannot be opened: it is a directory";
  if (S_ISFIFO(info.st_mode)) return "cannot be opened: it is a FIFO (named pipe), not a regular file";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "cannot be opened: it is a device, not a regular file";
  if (S_ISSOCK(info.st_mode)) return "cannot be opened: it is a socket, not a regular file";
  const int wanted = access == TAccess::Read ? R_OK : R_OK | W_OK;
  if (::faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) != 0 && errno == EACCES) {
    const std::string what = access == TAccess::Read ? "read" : "write";
    if (info.st_uid != ::geteuid())
      return "permission denied: the file belongs to " + UserName(info.st_uid) + ", who does not let you " + what +
             " it";
    return "permission denied: the file's mode does not let you " + what + " it";
  }
  if (LockedByAnotherProgram(path, access))
    return access == TAccess::Read ? "cannot be opened: another program is writing it (it holds a lock on the file)"
                                   : "cannot be opened: another program is using it (it holds a lock on the file)";
  return {};
}

}  // namespace

std::string LoadStatusText(std::int32_t code) { return Utf8(mp4tag::LoadResultText(code)); }

std::string LoadFailureText(std::int32_t code, const std::filesystem::path& path, TAccess access) {
  if (code == mp4tag::kResultCannotOpen) {
    const std::string reason = CannotOpenReason(path, access);
    if (!reason.empty()) return reason;
    if (access == TAccess::ReadWrite) return Utf8(mp4tag::SaveResultText(code));
  }
  return Utf8(mp4tag::LoadResultText(code));
}

std::string SaveFailureText(std::int32_t code, const std::filesystem::path& path) {
  if (code == mp4tag::kResultCannotOpen) {
    const std::string reason = CannotOpenReason(path, TAccess::ReadWrite);
    if (!reason.empty()) return reason;
  }
  return Utf8(mp4tag::SaveResultText(code));
}

std::string SaveErrorText(const std::exception& error, int savedErrno, const std::filesystem::path& path) {
  // The library's message names the file it failed on, which may be one of its temporary files: the user is
  // told what to do about it instead.
  std::string text = error.what();
  const std::string outcome = text.find("; ") != std::string::npos ? text.substr(text.find("; ") + 2) : "";
  std::string reason;
  const std::filesystem::path directory = DirectoryOf(path);
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    reason = "the file has to be rewritten, which needs its directory " + directory.string() + " to be writable";
  else if (savedErrno == EFBIG)
    reason = "the file would grow past the largest file this process may write (see ulimit -f)";
  else if (savedErrno == ENOSPC)
    reason = "there is no room left on the disk";
  else if (savedErrno == EDQUOT)
    reason = "the disk quota is used up";
  if (reason.empty()) return text;
  return outcome.empty() ? reason : reason + "; " + outcome;
}

}  // namespace mp4tagcli
