#include "app/platform.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "mp4tag/encoding.h"
#include "mp4tag/filepath.h"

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

// Copies everything from the current position of `in` to `out`; returns 0 or an errno value.
int CopyContent(int in, int out) {
  // In the kernel first, which lets copy-on-write filesystems share extents.
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
    return errno;
  }
  // Both positions have moved past what the kernel copied, so read/write goes on from there.
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      if (put == 0) return ENOSPC;
      done += put;
    }
  }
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

std::u16string GetCurrentDir() { return mp4tag::FromUtf8(std::filesystem::current_path().string()); }

bool FileExists(const std::u16string& FileName) { return mp4tag::FileExists(mp4tag::ToUtf8(FileName)); }

std::uint64_t PerformanceCounter() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

bool CopyFileFailIfExists(const std::u16string& Source, const std::u16string& Target) {
  const std::string source = mp4tag::ToUtf8(Source);
  const std::string target = mp4tag::ToUtf8(Target);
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

  TFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (out.Get() < 0) {
    if (errno == EEXIST) return false;
    throw failure(std::strerror(errno));
  }
  int error = CopyContent(in.Get(), out.Get());
  const int closeError = out.Close();
  if (error == 0) error = closeError;
  if (error != 0) {
    ::unlink(target.c_str());
    throw failure(std::strerror(error));
  }
  return true;
}

}  // namespace vantrelle
