#include "mp4tag/savefiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mp4tag/faults.h"
#include "mp4tag/planwriter.h"

namespace mp4tag {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PendingName(const std::string& path) {
  return DirectoryOf(path) + "/." + BaseNameOf(path) + ".mp4tag-new";
}

bool IsUnnamed(const TFileStream& scratch, const std::string& target) { return scratch.Path() != PendingName(target); }

namespace {

// A complete new file waiting to be copied into an old one that has other hard links.
std::string RedoName(const std::string& path, const struct stat& old) {
  return DirectoryOf(path) + "/." + BaseNameOf(path) + ".mp4tag-redo-" + std::to_string(old.st_dev) + "-" +
         std::to_string(old.st_ino);
}

}  // namespace

void RemoveIfRegular(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(path.c_str());
}

void SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  FaultPoint("sync");
  ::fsync(fd);
  ::close(fd);
}

struct stat StatOf(const TFileStream& file) {
  struct stat info {};
  if (::fstat(file.Handle(), &info) != 0)
    throw EStreamError("Cannot read the attributes of file \"" + file.Path() + "\". " + std::strerror(errno), errno);
  return info;
}

// The path of the file itself: a symbolic link stays a link, and the file it names is replaced.
std::string ResolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr)
    throw EStreamError("Cannot resolve the name \"" + path + "\". " + std::strerror(errno), errno);
  return resolved;
}

unsigned CurrentUmask() {
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 022;
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(status);
    return mask;
  }
  return 022;
}

void CopyBack(TFileStream& file, const std::string& real, TFileStream& scratch, std::int64_t size) {
  const std::string redo = RedoName(real, StatOf(file));
  RemoveIfRegular(redo);
  if (IsUnnamed(scratch, real)) {
    FaultPoint("link");
    const std::string self = "/proc/self/fd/" + std::to_string(scratch.Handle());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, redo.c_str(), AT_SYMLINK_FOLLOW) != 0)
      throw EStreamError("Cannot create file \"" + redo + "\". " + std::strerror(errno), errno);
  } else {
    FaultPoint("rename");
    if (::rename(scratch.Path().c_str(), redo.c_str()) != 0)
      throw EStreamError("Cannot rename file \"" + scratch.Path() + "\". " + std::strerror(errno), errno);
  }
  SyncDirectory(DirectoryOf(real));
  CopyFileRange(scratch, 0, file, 0, size);
  FaultPoint("truncate");
  file.SetSize(size);
  file.Sync();
  ::unlink(redo.c_str());
}

bool InterruptedSaveWaiting(const TFileStream& file) {
  struct stat info {};
  return ::lstat(RedoName(ResolvedPath(file.Path()), StatOf(file)).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void FinishInterruptedSave(TFileStream& File) {
  if (!InterruptedSaveWaiting(File)) return;
  const std::string real = ResolvedPath(File.Path());
  const std::string redo = RedoName(real, StatOf(File));
  TFileStream scratch(redo, TFileMode::OpenRead);
  const std::int64_t size = scratch.Size();
  CopyFileRange(scratch, 0, File, 0, size);
  File.SetSize(size);
  File.Sync();
  ::unlink(redo.c_str());
}

}  // namespace mp4tag
