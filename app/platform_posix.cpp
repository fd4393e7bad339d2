// The OS services of the batch core on Linux and other Unixes.
#include "app/platform.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace vantrelle {

namespace {

// Closes the descriptor it holds when it goes.
class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }
  // Closes now and returns 0 or the error close reported (late write errors show here).
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Copies `total` bytes from the start of `in` to `out` in steps, telling `progress` before each step and at the
// end. Returns 0, ECANCELED when `progress` asked to stop, or an errno value.
int CopyContent(int in, int out, std::int64_t total, const mp4tag::TProgress& progress) {
  // Small enough steps that a cancel is seen at once even on a slow disk.
  constexpr std::int64_t kStep = 1 << 20;
  std::vector<char> buffer;
  bool inKernel = true;  // copy_file_range lets copy-on-write filesystems share extents
  for (std::int64_t done = 0;;) {
    if (progress && !progress(done, total)) return ECANCELED;
    if (done >= total) return 0;
    const std::int64_t step = std::min(kStep, total - done);
    std::int64_t stepDone = 0;
    while (stepDone < step) {
      const auto want = static_cast<std::size_t>(step - stepDone);
      ssize_t n;
      if (inKernel) {
        n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
          inKernel = false;  // both positions are where the kernel stopped, so read/write goes on from there
          continue;
        }
      } else {
        if (buffer.empty()) buffer.resize(std::size_t{1} << 20);
        n = ::read(in, buffer.data(), std::min(want, buffer.size()));
        for (ssize_t put = 0; n > 0 && put < n;) {
          const ssize_t wrote = ::write(out, buffer.data() + put, static_cast<std::size_t>(n - put));
          if (wrote < 0 && errno == EINTR) continue;
          if (wrote <= 0) return wrote == 0 ? ENOSPC : errno;
          put += wrote;
        }
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;  // the source shrank under us
      stepDone += n;
    }
    done += step;
  }
}

// The umask, read without changing it (umask() would, for a moment, for every thread).
mode_t CurrentUmask() {
  mode_t mask = 022;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(status);
  }
  return mask;
}

}  // namespace

std::u16string NewGuidText() {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t got = 0; got < bytes.size();) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("Cannot create a GUID. ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string text = u"{";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += u'-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  text += u'}';
  return text;
}

std::string CannotCreateFilesIn(const std::filesystem::path& Dir) {
  if (::access(Dir.c_str(), W_OK | X_OK) == 0) return {};
  return std::strerror(errno);
}

std::uint64_t PerformanceCounter() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

TCopyResult CopyFileFailIfExists(const std::filesystem::path& Source, const std::filesystem::path& Target,
                                 const mp4tag::TProgress& Progress) {
  const std::string& source = Source.native();
  const std::string& target = Target.native();
  const auto failure = [&](const std::string& reason) {
    return ECopyError("Cannot copy \"" + source + "\" to \"" + target + "\". " + reason);
  };
  if (source.empty()) throw failure("No file name given");
  // The source is opened and checked before the target exists, so a bad source leaves nothing behind;
  // without blocking, so a FIFO cannot hang the window (reads of a regular file never block).
  TFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.Get() < 0) throw failure(std::strerror(errno));
  struct stat info {};
  if (::fstat(in.Get(), &info) != 0) throw failure(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw failure(S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "Not a regular file");

  // Owner-only until the caller gives the copy its mode: the copy must stay writable for its stamping.
  TFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.Get() < 0) {
    if (errno == EEXIST) return TCopyResult::TargetExists;
    throw failure(std::strerror(errno));
  }
  int error = CopyContent(in.Get(), out.Get(), info.st_size, Progress);
  const int closeError = out.Close();
  if (error == 0) error = closeError;
  if (error != 0) {
    ::unlink(target.c_str());
    if (error == ECANCELED) return TCopyResult::Cancelled;
    throw failure(std::strerror(error));
  }
  return TCopyResult::Copied;
}

void GiveSourceMode(const std::filesystem::path& Source, const std::filesystem::path& Target) {
  struct stat info {};
  if (::stat(Source.c_str(), &info) != 0) return;  // the copy stays owner-only, the safe side
  ::chmod(Target.c_str(), info.st_mode & 0777 & ~CurrentUmask());
}

}  // namespace vantrelle
