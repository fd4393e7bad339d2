// The OS services of the batch core on Windows: UTF-16 names throughout.
#include <windows.h>

#include <objbase.h>

#include <stdexcept>
#include <string>

#include "app/platform.h"

namespace vantrelle {

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr,
                      nullptr);
  return result;
}

// The system's own words for the error, without the trailing line break.
std::string Reason(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::wstring reason = length > 0 ? std::wstring(text, length) : L"Error " + std::to_wstring(error);
  LocalFree(text);
  while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' '))
    reason.pop_back();
  return Utf8(reason);
}

}  // namespace

std::u16string NewGuidText() {
  GUID guid{};
  const HRESULT result = CoCreateGuid(&guid);
  if (FAILED(result)) throw std::runtime_error("Cannot create a GUID. " + Reason(static_cast<DWORD>(result)));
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
    if (GetLastError() != ERROR_FILE_EXISTS) return Reason(GetLastError());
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
