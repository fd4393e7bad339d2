// Stopping a job on Windows. Without fork, a process started afresh could not take over the test's state (the
// job's closure, the files a loop has left so far), so a job that must die runs on a thread of its own. At its
// step the thread stops for good, unwinding nothing (no destructor, no clean-up, as with _exit), and the files
// it opened are closed as the end of a process closes them: their locks go, files marked delete-on-close
// vanish, unflushed data stays with the system as it would.
#include "tests/support/stopjob.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

std::function<bool(const char*)> stopHere;  // set before the hook is
HANDLE died = nullptr;                      // set by the job's thread when it has stopped at its step

void DieHook(const char* step) {
  if (!stopHere(step)) return;
  SetEvent(died);
  // Parked, never ended: the objects on its stack stay where the library's own lists may still point.
  for (;;) Sleep(INFINITE);
}

// The handles of this process now open, as the system's handle table lists them.
std::set<std::uintptr_t> OpenHandles() {
  // The system's layout of the list (SystemExtendedHandleInformation).
  struct TEntry {
    void* Object;
    std::uintptr_t Process;
    std::uintptr_t Handle;
    ULONG Access;
    USHORT CreatorBackTrace;
    USHORT Type;
    ULONG Attributes;
    ULONG Reserved;
  };
  struct TList {
    std::uintptr_t Count;
    std::uintptr_t Reserved;
    TEntry Entries[1];
  };
  constexpr auto kExtendedHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(64);
  constexpr NTSTATUS kLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
  std::vector<std::uint8_t> buffer(1 << 16);
  NTSTATUS status;
  ULONG needed = 0;
  while ((status = NtQuerySystemInformation(kExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()),
                                            &needed)) == kLengthMismatch)
    buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
  if (status != 0) throw std::runtime_error("cannot list the open handles: status " + std::to_string(status));
  const auto* list = reinterpret_cast<const TList*>(buffer.data());
  const std::uintptr_t self = GetCurrentProcessId();
  std::set<std::uintptr_t> open;
  for (std::uintptr_t i = 0; i < list->Count; ++i)
    if (list->Entries[i].Process == self) open.insert(list->Entries[i].Handle);
  return open;
}

// Closes the files opened since `before`, as the end of their process would. Their values stay taken by
// placeholders: a stopped job's objects still hold them, and must never name a file opened later.
void CloseFilesOpenedSince(const std::set<std::uintptr_t>& before) {
  std::set<std::uintptr_t> closed;
  for (const std::uintptr_t value : OpenHandles()) {
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (before.count(value) == 0 && GetFileType(handle) == FILE_TYPE_DISK && CloseHandle(handle))
      closed.insert(value);
  }
  std::set<std::uintptr_t> spare;
  for (int tries = 0; !closed.empty() && tries < 65536; ++tries) {
    const auto placeholder = reinterpret_cast<std::uintptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (placeholder == 0) break;
    if (closed.erase(placeholder) == 0) spare.insert(placeholder);
  }
  for (const std::uintptr_t value : spare) CloseHandle(reinterpret_cast<HANDLE>(value));
  if (!closed.empty()) throw std::runtime_error("the handles of a stopped job could not be kept from reuse");
}

DWORD WINAPI RunJob(void* job) {
  try {
    (*static_cast<const std::function<void()>*>(job))();
  } catch (...) {
    return 1;
  }
  return 0;
}

}  // namespace

bool StopsAt(const std::function<bool(const char*)>& when,
             const std::function<void()>& job) {
  const std::set<std::uintptr_t> before = OpenHandles();
  died = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stopHere = when;
  mp4tag::SetSkipFlushes(true);  // the job is stopped, not the machine: its flushes prove nothing
  mp4tag::SetFaultHook(DieHook);
  const HANDLE thread = CreateThread(nullptr, 0, RunJob, const_cast<std::function<void()>*>(&job), 0, nullptr);
  if (thread == nullptr) throw std::runtime_error("CreateThread failed: " + std::to_string(GetLastError()));
  const HANDLE ends[] = {thread, died};
  const DWORD end = WaitForMultipleObjects(2, ends, FALSE, INFINITE);
  mp4tag::SetFaultHook(nullptr);
  mp4tag::SetSkipFlushes(false);
  stopHere = nullptr;
  const bool stopped = end == WAIT_OBJECT_0 + 1;
  DWORD code = 0;
  if (!stopped) GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  CloseHandle(died);
  died = nullptr;
  if (stopped) CloseFilesOpenedSince(before);
  EXPECT_TRUE(stopped || code == 0) << "the job ended with an error";
  return stopped;
}

}  // namespace testsupport
