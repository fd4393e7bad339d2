// The command-line programs' OS layer on Windows: UTF-16 names, console control events for stopping.
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "tools/os/os.h"
#include "app/win32text.h"

namespace toolos {

using vantrelle::SystemReason;

namespace {

std::atomic<int> stopSignal{0};
std::atomic<bool> holding{false};

// Ctrl-C is SIGINT; Ctrl-Break, closing the console, logging off and shutting down ask to terminate.
BOOL WINAPI RecordStop(DWORD event) {
  stopSignal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
  return TRUE;
}

BOOL WINAPI HoldStop(DWORD event) {
  if (!holding) return FALSE;  // the next handler (or the default, which ends the process) acts
  if (stopSignal == 0) stopSignal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
  return TRUE;
}

}  // namespace

void IgnoreFileSizeLimit() {}  // Windows has no file-size limit per process

bool IsTerminal(std::FILE* Stream) { return _isatty(_fileno(Stream)) != 0; }

void RecordStopRequests() { SetConsoleCtrlHandler(RecordStop, TRUE); }

int StopRequest() { return stopSignal; }

TStopsHeldBack::TStopsHeldBack() {
  holding = true;
  SetConsoleCtrlHandler(HoldStop, TRUE);
}

TStopsHeldBack::~TStopsHeldBack() {
  SetConsoleCtrlHandler(HoldStop, FALSE);
  holding = false;
  if (stopSignal != 0) ExitProcess(STATUS_CONTROL_C_EXIT);
}

std::string CannotOpenReason(const std::filesystem::path& Path, bool Write) {
  const DWORD attributes = GetFileAttributesW(Path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "cannot be opened: no such file";
    return "cannot be opened: " + SystemReason(error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "cannot be opened: it is a directory";
  if (Write && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return "permission denied: the file is read-only";
  // Opened as the library opens it (others may read but not write): a refusal says who is in the way.
  const HANDLE handle = CreateFileW(Path.c_str(), Write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return {};
  }
  const DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
    return Write ? "cannot be opened: another program is using it" : "cannot be opened: another program is writing it";
  if (error == ERROR_ACCESS_DENIED) return Write ? "permission denied: you may not write it" : "permission denied";
  return "cannot be opened: " + SystemReason(error);
}

bool DirectoryTakesNewFiles(const std::filesystem::path& Directory) {
  // Access rules on Windows are too many to read off: a file is made, hidden and gone on close.
  for (unsigned attempt = 0;; ++attempt) {
    const std::filesystem::path probe =
        Directory / (L".mp4tag-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt));
    const HANDLE handle = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
}

std::string OutOfRoomReason(int Error) {
  switch (Error) {
    case EFBIG: return "the file would grow past the largest file the file system holds";
    case ENOSPC: return "there is no room left on the disk (or your disk quota is used up)";
    default: return {};
  }
}

std::string WriteNewFile(const std::filesystem::path& Path, const std::vector<std::uint8_t>& Bytes) {
  const HANDLE file = CreateFileW(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS ? "it exists already; not replaced" : SystemReason(error);
  }
  std::size_t done = 0;
  DWORD error = 0;
  while (done < Bytes.size()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(Bytes.size() - done, 1u << 30));
    if (!WriteFile(file, Bytes.data() + done, want, &put, nullptr) || put == 0) {
      error = GetLastError();
      break;
    }
    done += put;
  }
  CloseHandle(file);
  if (error != 0) {
    DeleteFileW(Path.c_str());  // half an image is no image
    return SystemReason(error);
  }
  return {};
}

}  // namespace toolos
