/*
 * Builds the surroundings for tests that need root by running system tools and by forking. The two
 * functions that explain what is unavailable are meant to be asked first, since the other helpers
 * throw when a tool fails. Images, sticky folders and the shared program copy each live in a
 * scratch directory opened up to other users, because one fresh from mkdtemp admits only its
 * owner. Programs change user through setpriv, while jobs inside the test change user in a forked
 * child.
 */
#include "tests/support/sharedfolders.h"

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// `command -v` is built into the shell, hence sh. The name is pasted in unquoted, so pass plain
// program names only.
bool OnPath(const std::string& program) { return RunProgram({"sh", "-c", "command -v " + program}).ExitCode == 0; }

const char* MkfsOf(TFileSystem fileSystem) {
  switch (fileSystem) {
    case TFileSystem::Ext4: return "mkfs.ext4";
    case TFileSystem::Xfs: return "mkfs.xfs";
    case TFileSystem::Btrfs: return "mkfs.btrfs";
  }
  return "";
}

void Run(const std::vector<std::string>& argv) { RunProgramOrThrow(argv); }

// Whether every user may search each folder from the root down to `folder`.
bool EveryoneReaches(const fs::path& folder) {
  std::error_code error;
  // Links are resolved first, so that the parents walked below are the real folders: /var/tmp is
  // checked as /var/tmp, /var and /.
  const fs::path real = fs::canonical(folder, error);
  if (error) return false;
  for (fs::path at = real;; at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & S_IXOTH) == 0) return false;
    // The root is its own parent, which ends the walk.
    if (at == at.parent_path()) return true;
  }
}

// The built program, copied once per test process into a folder that every user may search.
const fs::path& SharedMp4tagProgram() {
  // Initialised before `program`, whose initialiser copies into it; as a static it keeps the copy
  // until the process exits normally.
  static const TScratchDir folder(SharedScratchParent());
  static const fs::path program = [] {
    fs::permissions(folder.Path(), fs::perms(0755));
    const fs::path copy = folder / "mp4tag";
    fs::copy_file(Mp4tagProgram(), copy);
    fs::permissions(copy, fs::perms(0755));
    return copy;
  }();
  return program;
}

}  // namespace

fs::path SharedScratchParent() {
  for (const fs::path& candidate : {fs::path("/var/tmp"), fs::temp_directory_path()})
    if (EveryoneReaches(candidate)) return candidate;
  throw std::runtime_error("no folder that every user may search: neither /var/tmp nor " +
                           fs::temp_directory_path().string());
}

std::string FileSystemName(TFileSystem fileSystem) {
  switch (fileSystem) {
    case TFileSystem::Ext4: return "ext4";
    case TFileSystem::Xfs: return "xfs";
    case TFileSystem::Btrfs: return "btrfs";
  }
  return "?";
}

std::string LoopImageUnavailable(TFileSystem fileSystem) {
  if (::geteuid() != 0) return "loop-mounted images need root";
  if (!fs::exists("/dev/loop-control")) return "this machine has no loop devices";
  if (!OnPath(MkfsOf(fileSystem))) return std::string(MkfsOf(fileSystem)) + " is missing";
  // Ext4 needs xfs_io too, as PowerCut uses it for both; Btrfs is let through because PowerCut
  // refuses it anyway.
  if (fileSystem != TFileSystem::Btrfs && !OnPath("xfs_io")) return "xfs_io is missing (xfsprogs)";
  return {};
}

TLoopImage::TLoopImage(TFileSystem fileSystem, std::int64_t megabytes)
    : fileSystem_(fileSystem), scratch_(SharedScratchParent()) {
  fs::permissions(scratch_.Path(), fs::perms(0755));  // other users reach the mount through here
  image_ = scratch_ / "image";
  mount_ = scratch_ / "mount";
  fs::create_directory(mount_);
  // The image is a sparse file: it has its full size at once but takes up disk space only as
  // blocks are written.
  Run({"truncate", "-s", std::to_string(megabytes) + "M", image_.string()});
  switch (fileSystem) {
    case TFileSystem::Ext4: Run({"mkfs.ext4", "-q", "-F", image_.string()}); break;
    case TFileSystem::Xfs: Run({"mkfs.xfs", "-q", "-f", image_.string()}); break;
    case TFileSystem::Btrfs: Run({"mkfs.btrfs", "-q", "-f", image_.string()}); break;
  }
  Mount();
  // Only after mounting: the mode belongs to the root of the new file system, and set earlier it
  // would change the folder hidden beneath.
  fs::permissions(mount_, fs::perms(0755));
}

TLoopImage::~TLoopImage() {
  if (mounted_) {
    // A busy mount is detached lazily. This has to come before scratch_ is destroyed, which
    // deletes the folder holding the mount point.
    if (RunProgram({"umount", mount_.string()}).ExitCode != 0) RunProgram({"umount", "-l", mount_.string()});
  }
}

void TLoopImage::Mount() {
  Run({"mount", "-o", "loop", image_.string(), mount_.string()});
  mounted_ = true;
}

void TLoopImage::Remount() {
  Run({"umount", mount_.string()});
  // Cleared between the two steps, so that the destructor does not unmount again if Mount throws.
  mounted_ = false;
  Mount();
}

void TLoopImage::PowerCut() {
  if (fileSystem_ == TFileSystem::Btrfs) throw std::logic_error("btrfs cannot be shut down from outside");
  Run({"xfs_io", "-x", "-c", "shutdown", mount_.string()});
  // A file system that was shut down stays mounted but unusable; only a new mount runs its journal
  // recovery.
  Run({"umount", mount_.string()});
  mounted_ = false;
  Mount();
}

std::string TestUsersUnavailable() {
  if (::geteuid() != 0) return "other users can be made and taken on only by root";
  if (!OnPath("useradd") || !OnPath("setpriv")) return "useradd or setpriv is missing";
  return {};
}

TTestUser TestUser(int number) {
  const std::string name = "vantrelle-test" + std::to_string(number);
  // A user left by an earlier run is reused. The second lookup below also catches a useradd that
  // reported success without a visible entry.
  if (::getpwnam(name.c_str()) == nullptr)
    Run({"useradd", "--system", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", name});
  const struct passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr) throw std::runtime_error("the test user " + name + " cannot be made");
  return {name, entry->pw_uid, entry->pw_gid};
}

TProgramResult RunAs(const TTestUser& user, const std::vector<std::string>& argv, const std::string& input) {
  // The `--` ends setpriv's own options, so that options in `argv` reach the program.
  std::vector<std::string> command{"setpriv", "--reuid=" + std::to_string(user.Uid),
                                   "--regid=" + std::to_string(user.Gid), "--clear-groups", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return RunProgram(command, input);
}

TProgramResult RunMp4tagAs(const TTestUser& user, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{SharedMp4tagProgram().string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunAs(user, argv);
}

int RunJobAs(const TTestUser& user, const std::vector<gid_t>& groups, const std::function<int()>& job) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  if (child == 0) {
    // Stays 255 if the identity cannot be taken on, so the job never runs as root by mistake. A
    // caller cannot tell this from a job that threw.
    int result = 255;
    // The order matters: groups and gid need root's rights, which setresuid gives up last. Setting
    // the real, effective and saved ids leaves no way back.
    if (::setgroups(groups.size(), groups.data()) == 0 && ::setresgid(user.Gid, user.Gid, user.Gid) == 0 &&
        ::setresuid(user.Uid, user.Uid, user.Uid) == 0) {
      try {
        result = job();
      } catch (...) {
        result = 255;
      }
    }
    ::_exit(result);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // An exit status keeps only eight bits, so a job returning 256 reads as 0. A child killed by
  // signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TStickyFolder::TStickyFolder(const fs::path& parent) : scratch_(parent) {
  // Set by chmod because the umask does not apply to it.
  if (::chmod(scratch_.Path().c_str(), 01777) != 0)
    throw std::runtime_error("chmod " + scratch_.Path().string() + ": " + std::strerror(errno));
}

void GiveTo(const fs::path& path, const TTestUser& user, unsigned mode) {
  // The owner changes first, since a chown may clear set-id bits that `mode` asks for. A link is
  // itself given away but skips chmod, which would follow it to its target.
  if (::lchown(path.c_str(), user.Uid, user.Gid) != 0 || (!fs::is_symlink(path) && ::chmod(path.c_str(), mode) != 0))
    throw std::runtime_error("cannot give " + path.string() + " to " + user.Name + ": " + std::strerror(errno));
}

}  // namespace testsupport
