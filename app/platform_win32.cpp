// The OS services of the batch core on Windows: UTF-16 names throughout.
#include <windows.h>

#include <objbase.h>

#include <stdexcept>
#include <string>

#include "app/platform.h"
#include "app/win32text.h"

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

}  // namespace vantrelle
