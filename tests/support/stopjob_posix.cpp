#include "tests/support/stopjob.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

constexpr int kDied = 86;  // the exit status of a child that died at its step

std::function<bool(const char*)> stopHere;  // set in the forked child before its hook

void DieHook(const char* step) {
  if (stopHere(step)) ::_exit(kDied);
}

}  // namespace

bool StopsAt(const std::function<bool(const char*)>& when, const std::function<void()>& job) {
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    stopHere = when;
    mp4tag::SetSkipFlushes(true);  // the child is killed, not the machine: its flushes prove nothing
    mp4tag::SetFaultHook(DieHook);
    try {
      job();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kDied))
      << "the child ended with status " << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == kDied;
}

}  // namespace testsupport
