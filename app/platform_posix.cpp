// The programs' OS services on Linux and other Unixes.
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "platform.h"

namespace vantrelle {

std::u16string NewGuidText() {
  std::array<std::uint8_t, 16> bytes{};
  // getrandom may hand over fewer bytes than asked, so each round fills on from `got`; a signal
  // that interrupts it only repeats the round.
  for (std::size_t got = 0; got < bytes.size();) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("Cannot create a GUID. ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  // The high half of byte 6 becomes 4 and the low half stays random: 0xAB turns into 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // The top two bits become 10, so 0xFF turns into 0xBF and this byte's first digit is 8, 9, A or
  // B.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string text = u"{";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes group the 32 digits as 8-4-4-4-12; with four hyphens and two
    // braces that makes 38 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += u'-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  text += u'}';
  return text;
}

std::string CannotCreateFilesIn(const std::filesystem::path& Dir) {
  // A file made and removed again: permission bits do not tell the whole story (a read-only file system, a
  // full inode table, a superuser's rights).
  std::string probe = (Dir / ".vantrelle-probe-XXXXXX").native();
  // mkstemp writes the name it chose over the X's in `probe`, so the unlink below removes that
  // very file.
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

std::uint64_t PerformanceCounter() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

namespace {

// A type that a signal handler may write while the program reads it.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void RecordStop(int signal) { stopSignal = signal; }

constexpr int kStopSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// One slot for the whole process, so two TStopsHeldBack must not overlap: the second would
// overwrite the mask the first has to restore.
sigset_t maskBeforeHolding;

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char* argv[]) { return {argv, argv + argc}; }

void IgnoreFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

bool IsTerminal(std::FILE* Stream) { return ::isatty(::fileno(Stream)) == 1; }

void RecordStopRequests() {
  struct sigaction action {};
  action.sa_handler = RecordStop;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls that can be restarted go on instead of failing with EINTR, so a stop
  // is noticed only by asking StopRequest().
  action.sa_flags = SA_RESTART;
  for (const int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

int StopRequest() { return stopSignal; }

TStopsHeldBack::TStopsHeldBack() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : kStopSignals) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, &maskBeforeHolding);
}

// A signal that arrived while blocked stayed pending and is delivered once the old mask lets it
// through.
TStopsHeldBack::~TStopsHeldBack() { pthread_sigmask(SIG_SETMASK, &maskBeforeHolding, nullptr); }

std::string UserName(std::uint64_t Id) {
  const auto uid = static_cast<uid_t>(Id);
  if (const passwd* user = ::getpwuid(uid)) return user->pw_name;
  return "uid " + std::to_string(uid);
}

std::string OutOfRoomReason(int Error) {
  switch (Error) {
    case EFBIG: return "the file would grow past the largest file this process may write (see ulimit -f)";
    case ENOSPC: return "there is no room left on the disk";
    case EDQUOT: return "the disk quota is used up";
    default: return {};
  }
}

std::string WriteNewFile(const std::filesystem::path& Path, const std::vector<std::uint8_t>& Bytes) {
  // O_EXCL makes the test for an existing name and the creation one step, so no other process can
  // slip a file in between.
  const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? "it exists already; not replaced" : std::strerror(errno);
  std::size_t done = 0;
  while (done < Bytes.size()) {
    const ssize_t n = ::write(fd, Bytes.data() + done, Bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Kept before close, which may set errno itself.
  const int writeError = done < Bytes.size() ? errno : 0;
  // close stands first in the condition so that it runs on every path; it can also report a write
  // error that came late.
  if (::close(fd) != 0 || writeError != 0) {
    const std::string reason = std::strerror(writeError != 0 ? writeError : errno);
    ::unlink(Path.c_str());  // half an image is no image
    return reason;
  }
  return {};
}

}  // namespace vantrelle
