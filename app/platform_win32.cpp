// The programs' OS services on Windows: UTF-16 names throughout, console control events for stopping.
#include <windows.h>

#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>

#include "platform.h"
#include "win32text.h"

namespace vantrelle {

std::u16string NewGuidText() {
  GUID guid{};
  const HRESULT result = CoCreateGuid(&guid);
  if (FAILED(result)) throw std::runtime_error("Cannot create a GUID. " + SystemReason(static_cast<DWORD>(result)));
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper case
  return std::u16string(text, text + 38);
}

std::string CannotCreateFilesIn(const std::filesystem::path& Dir) {
  // Access rules on Windows are too many to read off: a file is made, hidden and gone on close.
  for (unsigned attempt = 0;; ++attempt) {
    const std::filesystem::path probe =
        Dir / (L".vantrelle-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt));
    const HANDLE handle = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return {};
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return SystemReason(GetLastError());
  }
}

std::uint64_t PerformanceCounter() {
  LARGE_INTEGER frequency{}, now{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
  const auto perSecond = static_cast<std::uint64_t>(frequency.QuadPart);
  return ticks / perSecond * 1'000'000'000u + ticks % perSecond * 1'000'000'000u / perSecond;
}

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

std::vector<std::string> CommandLineArguments(int, char*[]) {
  // argv is in the ANSI code page, where a name outside it turns into other characters or "?"; the UTF-16
  // command line has every name as it is.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) throw std::runtime_error("Cannot read the command line. " + SystemReason(GetLastError()));
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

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

}  // namespace vantrelle
