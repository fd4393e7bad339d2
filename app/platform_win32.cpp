// The OS services of the batch core on Windows: UTF-16 names throughout.
#include <windows.h>

#include <objbase.h>

#include <string>
#include <vector>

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

// Closes the handle it holds when it goes.
class THandle {
 public:
  explicit THandle(HANDLE handle) : handle_(handle) {}
  ~THandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes now; false when closing failed (a late write error shows here).
  bool Close() {
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// Copies `total` bytes from `in` to `out` in steps, telling `progress` before each step and at the end.
// Returns 0, ERROR_REQUEST_ABORTED when `progress` asked to stop, or the system's error code.
DWORD CopyContent(HANDLE in, HANDLE out, std::int64_t total, const mp4tag::TProgress& progress) {
  // Small enough steps that a cancel is seen at once even on a slow disk.
  constexpr DWORD kStep = 1 << 20;
  std::vector<char> buffer(kStep);
  for (std::int64_t done = 0;;) {
    if (progress && !progress(done, total)) return ERROR_REQUEST_ABORTED;
    if (done >= total) return 0;
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), kStep, &got, nullptr)) return GetLastError();
    if (got == 0) return ERROR_HANDLE_EOF;  // the source shrank under us
    DWORD put = 0;
    if (!WriteFile(out, buffer.data(), got, &put, nullptr)) return GetLastError();
    if (put != got) return ERROR_DISK_FULL;
    done += got;
  }
}

void SetReadOnly(const std::filesystem::path& file, bool readOnly) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  const DWORD wanted = readOnly ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (wanted != attributes) SetFileAttributesW(file.c_str(), wanted);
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

TCopyResult CopyFileFailIfExists(const std::filesystem::path& Source, const std::filesystem::path& Target,
                                 const mp4tag::TProgress& Progress) {
  const auto failure = [&](const std::string& reason) {
    return ECopyError("Cannot copy \"" + Utf8(Source.native()) + "\" to \"" + Utf8(Target.native()) + "\". " +
                      reason);
  };
  if (Source.empty()) throw failure("No file name given");
  // The source is opened and checked before the target exists, so a bad source leaves nothing behind.
  THandle in(CreateFileW(Source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.Valid()) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(Source.c_str());
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    throw failure(Reason(folder ? ERROR_DIRECTORY : error));
  }
  LARGE_INTEGER size{};
  if (GetFileType(in.Get()) != FILE_TYPE_DISK) throw failure("Not a regular file");
  if (!GetFileSizeEx(in.Get(), &size)) throw failure(Reason(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  GetFileInformationByHandle(in.Get(), &info);
  // The source's attributes but read-only: the copy must stay writable for its stamping (GiveSourceMode
  // puts that back).
  const DWORD attributes =
      info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  THandle out(CreateFileW(Target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.Valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return TCopyResult::TargetExists;
    throw failure(Reason(error));
  }
  DWORD error = CopyContent(in.Get(), out.Get(), size.QuadPart, Progress);
  if (!out.Close() && error == 0) error = GetLastError();
  if (error != 0) {
    DeleteFileW(Target.c_str());
    if (error == ERROR_REQUEST_ABORTED) return TCopyResult::Cancelled;
    throw failure(Reason(error));
  }
  return TCopyResult::Copied;
}

void GiveSourceMode(const std::filesystem::path& Source, const std::filesystem::path& Target) {
  const DWORD attributes = GetFileAttributesW(Source.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) SetReadOnly(Target, (attributes & FILE_ATTRIBUTE_READONLY) != 0);
}

}  // namespace vantrelle
