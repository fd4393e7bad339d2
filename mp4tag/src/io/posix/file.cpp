// The portable POSIX back end (macOS, the BSDs): none of Linux's own calls. Copies go through plain reads and
// writes, scratch files get a name, and blocks are never inserted: the save takes another way.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "io/file.h"
#include "io/posix/common/unix.h"

namespace mp4tag::io {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

// flock locks belong to the open file, as open-file-description locks do on Linux.
bool LockFile(int fd, bool shared) { return ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0; }

std::uint64_t BirthTime(int, const char*) { return 0; }

std::unique_ptr<TFile> TFile::CreateUnnamed(TChangeKey, const std::filesystem::path&) { return nullptr; }

bool TFile::Link(TChangeKey, const std::filesystem::path&) { return false; }  // never unnamed here

void TFile::Flush(TChangeKey) {
  if (::fsync(Fd(handle_)) != 0) Fail("Cannot flush file", errno);
}

bool TFile::KeepAttributesOf(TChangeKey, const TFile& Other) {
  struct stat info {};
  if (::fstat(Fd(Other.handle_), &info) != 0) return false;
  bool kept = ::fchown(Fd(handle_), info.st_uid, info.st_gid) == 0;
  if (!kept) (void)::fchown(Fd(handle_), static_cast<uid_t>(-1), info.st_gid);
  return ::fchmod(Fd(handle_), info.st_mode & 07777) == 0 && kept;
}

std::int64_t TFile::CopyRange(TChangeKey, TFile&, std::int64_t, std::int64_t, std::int64_t) { return 0; }

bool TFile::CloneRange(TChangeKey, TFile&, std::int64_t, std::int64_t, std::int64_t) { return false; }

bool TFile::InsertRange(TChangeKey, std::int64_t, std::int64_t) { return false; }

void TFile::CollapseRange(TChangeKey, std::int64_t, std::int64_t) {
  Fail("Cannot take the inserted blocks out of file", ENOTSUP);
}

// SEEK_DATA and SEEK_HOLE are no Linux invention (Solaris, the BSDs, macOS have them); where they are missing,
// all of a file is data.
// No marks kept here: every load looks for leftovers.
bool TFile::Unsettled() const { return true; }
bool TFile::MarkUnsettled(TChangeKey, bool) { return true; }
void TFile::TakeMarkOff(TChangeKey) {}

std::int64_t TFile::NextData(std::int64_t From) const {
#ifdef SEEK_DATA
  const off_t data = ::lseek(Fd(handle_), From, SEEK_DATA);
  if (data >= 0) return data;
  if (errno == ENXIO) return std::max(From, Size());
#endif
  return From;
}

std::int64_t TFile::NextHole(std::int64_t From) const {
#ifdef SEEK_HOLE
  const off_t hole = ::lseek(Fd(handle_), From, SEEK_HOLE);
  if (hole >= 0) return hole;
#endif
  return std::max(From, Size());
}

unsigned CurrentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<unsigned>(mask);
}

}  // namespace mp4tag::io
