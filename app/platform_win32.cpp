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

// The library gives Windows files no owner ids (TFileInfo::Owner is 0), so none is ever asked for by name.
std::string UserName(std::uint64_t Id) { return "uid " + std::to_string(Id); }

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
