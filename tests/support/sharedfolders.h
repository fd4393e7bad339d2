// What tests of leftovers and power cuts need from the machine: file systems on loop-mounted images, power
// cuts on them, other users and a sticky shared folder. All of it needs root; each helper says why it
// cannot be had, so that a test can skip that part with the reason.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/media.h"
#include "tests/support/paths.h"

namespace testsupport {

enum class TFileSystem { Ext4, Xfs, Btrfs };

std::string FileSystemName(TFileSystem fileSystem);
inline void PrintTo(TFileSystem fileSystem, std::ostream* out) { *out << FileSystemName(fileSystem); }

// Why an image of `fileSystem` cannot be mounted here (not root, no loop device, mkfs missing); empty when
// it can.
std::string LoopImageUnavailable(TFileSystem fileSystem);

// A file system on a loop-mounted image file, unmounted and deleted when the object goes.
class TLoopImage {
 public:
  explicit TLoopImage(TFileSystem fileSystem, std::int64_t megabytes = 320);
  ~TLoopImage();
  TLoopImage(const TLoopImage&) = delete;
  TLoopImage& operator=(const TLoopImage&) = delete;

  const std::filesystem::path& Root() const { return mount_; }
  std::filesystem::path operator/(const std::string& name) const { return mount_ / name; }

  // Cuts the power: the file system stops at once and drops whatever is not on disk yet (xfs_io's shutdown
  // without a log flush; ext4 and XFS), then it is mounted again as after a restart. Every file of it must
  // be closed by then.
  void PowerCut();
  // Unmounts and mounts again: what a later session sees.
  void Remount();

 private:
  void Mount();

  TFileSystem fileSystem_;
  TScratchDir scratch_;
  std::filesystem::path image_, mount_;
  bool mounted_ = false;
};

// A folder that every user of the machine may search, outside the build tree (a clone may sit in a private
// home or a `mktemp -d` folder): what a test hands to another user lies in it. /var/tmp where every user
// reaches it (a disk, where blocks can be inserted, more often than the temporary folder), else the
// temporary folder. Throws when neither can be reached.
std::filesystem::path SharedScratchParent();

// A user of this machine for the tests, made on first use: "vantrelle-test1", "vantrelle-test2", ...
struct TTestUser {
  std::string Name;
  uid_t Uid = 0;
  gid_t Gid = 0;
};

// Why test users cannot be had here (not root, or useradd failed); empty when they can.
std::string TestUsersUnavailable();
// The test user `number` (1, 2, ...), made when missing. Throws when it cannot be made.
TTestUser TestUser(int number);

// Runs a program as `user` (its own uid and gid, no other groups).
TProgramResult RunAs(const TTestUser& user, const std::vector<std::string>& argv, const std::string& input = {});
// Runs the built `mp4tag` program as `user`, from a copy where every user reaches it.
TProgramResult RunMp4tagAs(const TTestUser& user, const std::vector<std::string>& arguments);
// Runs `job` in a child process as `user`, with the other groups `groups`, and returns what it returns
// (0..255); 255 when it threw.
int RunJobAs(const TTestUser& user, const std::vector<gid_t>& groups, const std::function<int()>& job);
inline int RunJobAs(const TTestUser& user, const std::function<int()>& job) { return RunJobAs(user, {}, job); }

// A folder that everyone may write to and no one may delete from but the owner of an entry (mode 1777, as
// /tmp), in `parent`; removed when the object goes.
class TStickyFolder {
 public:
  explicit TStickyFolder(const std::filesystem::path& parent);
  const std::filesystem::path& Path() const { return scratch_.Path(); }
  std::filesystem::path operator/(const std::string& name) const { return scratch_ / name; }

 private:
  TScratchDir scratch_;
};

// Gives `path` to `user` (owner and group) with the permission bits `mode`.
void GiveTo(const std::filesystem::path& path, const TTestUser& user, unsigned mode);

}  // namespace testsupport
