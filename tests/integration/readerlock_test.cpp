// A lock that anyone who may read a file can take (a POSIX record lock or a flock, shared, on a descriptor
// open for reading only) never keeps a save failing, while two saves still never run at once. The reader is
// another process, and another user where test users can be had (as root).
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "io/file.h"
#include "mp4tag/mp4tag.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"
#include "tests/support/sharedfolders.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

enum class TReaderLock { Record, Flock };

std::string NameOf(TReaderLock lock) { return lock == TReaderLock::Record ? "Record" : "Flock"; }

// A process that opens `file` for reading only and holds a shared lock over all of it until the object goes.
class THeldReaderLock {
 public:
  THeldReaderLock(const fs::path& file, TReaderLock kind, const std::optional<TTestUser>& user) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      bool locked = false;
      if (!user || (::setgroups(0, nullptr) == 0 && ::setresgid(user->Gid, user->Gid, user->Gid) == 0 &&
                    ::setresuid(user->Uid, user->Uid, user->Uid) == 0)) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && kind == TReaderLock::Record) {
          struct flock lock {};
          lock.l_type = F_RDLCK;
          lock.l_whence = SEEK_SET;  // from the first byte to beyond any end
          locked = ::fcntl(fd, F_SETLK, &lock) == 0;
        } else if (fd >= 0) {
          locked = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        }
      }
      const char answer = locked ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      char any = 0;
      (void)!::read(release[0], &any, 1);  // returns once the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char answer = 'n';
    if (child_ > 0 && ::read(ready[0], &answer, 1) == 1) locked_ = answer == 'y';
    ::close(ready[0]);
  }
  ~THeldReaderLock() {
    if (release_ >= 0) ::close(release_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  THeldReaderLock(const THeldReaderLock&) = delete;
  THeldReaderLock& operator=(const THeldReaderLock&) = delete;

  bool Locked() const { return locked_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

bool HasTitle(const fs::path& file, const std::string& title) {
  return MutagenItems(file)["\xC2\xA9nam"] == "[\"" + title + "\"]";
}

class ReaderLock : public ::testing::TestWithParam<TReaderLock> {
 protected:
  void SetUp() override {
    fs::permissions(scratch_.Path(), fs::perms(0755));
    CopyMediaFile(TMediaFileKind::FastStart, file_);
    fs::permissions(file_, fs::perms(0644));
    if (TestUsersUnavailable().empty()) reader_ = TestUser(2);
  }

  bool OnlyTheFileIsThere() const {
    for (const auto& entry : fs::directory_iterator(scratch_.Path()))
      if (entry.path() != file_) return false;
    return true;
  }

  TScratchDir scratch_{SharedScratchParent()};
  fs::path file_ = scratch_ / "v.m4a";
  std::optional<TTestUser> reader_;
};

TEST_P(ReaderLock, NeverKeepsASaveFailing) {
  const std::string hash = StreamHash(file_);
  const THeldReaderLock held(file_, GetParam(), reader_);
  ASSERT_TRUE(held.Locked());
  // A save in place, then one that rewrites the file to make room.
  for (const std::string& title : {std::string("Under a reader's lock"), std::string(6000, 'L')}) {
    const TProgramResult set = RunMp4tag({"set", file_.string(), "\xC2\xA9nam=" + title});
    EXPECT_EQ(set.ExitCode, 0) << set.Err;
    EXPECT_TRUE(HasTitle(file_, title));
  }
  EXPECT_EQ(StreamHash(file_), hash);
  EXPECT_TRUE(OnlyTheFileIsThere());
}

TEST_P(ReaderLock, LeavesSavesExcludingEachOther) {
  const THeldReaderLock held(file_, GetParam(), reader_);
  ASSERT_TRUE(held.Locked());
  {
    const mp4tag::io::TFile saving(file_, mp4tag::io::TOpenMode::ReadWrite);
    try {
      const mp4tag::io::TFile second(file_, mp4tag::io::TOpenMode::ReadWrite);
      ADD_FAILURE() << "a second save opened the file";
    } catch (const mp4tag::EStreamError& error) {
      EXPECT_EQ(error.OsError, EBUSY) << error.what();
    }
    const TProgramResult set = RunMp4tag({"set", file_.string(), "\xC2\xA9nam=meanwhile"});
    EXPECT_NE(set.ExitCode, 0);
    EXPECT_NE(set.Err.find("another program is using it"), std::string::npos) << set.Err;
  }
  EXPECT_TRUE(OnlyTheFileIsThere()) << "the writers' lock went with its save";
  const TProgramResult set = RunMp4tag({"set", file_.string(), "\xC2\xA9nam=afterwards"});
  EXPECT_EQ(set.ExitCode, 0) << set.Err;
  EXPECT_TRUE(HasTitle(file_, "afterwards"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReaderLock, ::testing::Values(TReaderLock::Record, TReaderLock::Flock),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
