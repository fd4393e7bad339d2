// The Windows back end: Win32 handles and UTF-16 names throughout (no narrow-character call), sharing modes
// that keep other writers out, a lock byte taken with LockFileEx, unnamed scratch files as hidden files that
// are deleted when their last handle goes, block cloning (FSCTL_DUPLICATE_EXTENTS_TO_FILE) where the volume
// has it, and no block inserts.
#include <windows.h>
#include <aclapi.h>
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "io/file.h"
#include "mp4tag/errors.h"

namespace mp4tag::io {

namespace {

HANDLE Win(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The lock lies far beyond the data of any file: Windows locks are mandatory, so a lock on the data itself
// would stop other programs (and our own second handles) from reading it; on this byte it keeps out only
// other saves, as the advisory locks of the POSIX back ends do.
constexpr std::uint64_t kLockByte = std::uint64_t{1} << 62;

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_DIRECTORY:
      return EISDIR;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTSUP;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr,
                      nullptr);
  return result;
}

std::string NameOf(const std::filesystem::path& path) { return Utf8(path.native()); }

// The system's own words for the error, in UTF-8, without the trailing line break.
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

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, DWORD error) {
  throw EStreamError(what + " \"" + NameOf(path) + "\". " + Reason(error), ErrnoOf(error));
}

// The name as the wide calls take it: "\" separators, and the \\?\ form where a full name is too long for
// the classic limit.
std::wstring Win32Name(const std::filesystem::path& path) {
  std::wstring name = path.native();
  std::replace(name.begin(), name.end(), L'/', L'\\');
  if (name.size() >= MAX_PATH - 12 && path.is_absolute() && !name.starts_with(L"\\\\")) name = L"\\\\?\\" + name;
  return name;
}

bool Lock(HANDLE handle, bool shared) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kLockByte);
  at.OffsetHigh = static_cast<DWORD>(kLockByte >> 32);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
  return LockFileEx(handle, flags, 0, 1, 0, &at) != 0;
}

TFileInfo InfoFrom(const BY_HANDLE_FILE_INFORMATION& info, bool regular) {
  TFileInfo result;
  // No birth time: any program may set a file's creation time (and Wine derives it from the change time, so
  // it moves with every write), while the file index already tells a reused one apart by its sequence number.
  result.Identity = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, 0};
  result.Regular = regular && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  result.Links = info.nNumberOfLinks;
  // The read-only attribute is all Windows has of permission bits.
  // Rights live in the ACL, not in mode bits: a writable file reads as its owner's to write, as a new one is.
  result.Permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
  return result;
}

// Block cloning's request, as documented; older mingw-w64 headers lack it.
constexpr DWORD kDuplicateExtentsToFile = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 209, METHOD_BUFFERED, FILE_WRITE_ACCESS);
struct TDuplicateExtents {
  HANDLE FileHandle;
  LARGE_INTEGER SourceFileOffset;
  LARGE_INTEGER TargetFileOffset;
  LARGE_INTEGER ByteCount;
};

bool SetDeleteOnClose(HANDLE handle, bool on) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = on ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Renames the open file by its handle; `replace` allows an existing target to be replaced.
bool RenameByHandle(HANDLE handle, const std::wstring& target, bool replace) {
  const std::size_t bytes = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
  std::string buffer(bytes, '\0');
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, target.data(), target.size() * sizeof(wchar_t));
  return SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(bytes)) != 0;
}

// Windows refuses to rename over a file that is open, and a save holds its target open and locked until the
// new file has taken its place. So the back end knows the files it holds open, and Rename lends the target's
// handles for the moment of the rename and takes them back on the new file.
struct THeldFile {
  std::intptr_t* Handle;  // the TFile's own handle
  DWORD Access;
  bool SharedLock;
};

std::mutex heldMutex;
std::vector<THeldFile> heldFiles;

void Hold(std::intptr_t* handle, DWORD access, bool sharedLock) {
  const std::lock_guard lock(heldMutex);
  heldFiles.push_back({handle, access, sharedLock});
}

void LetGo(std::intptr_t* handle) {
  const std::lock_guard lock(heldMutex);
  std::erase_if(heldFiles, [handle](const THeldFile& held) { return held.Handle == handle; });
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Renames with the target's handles lent; false with the error set when it still cannot.
bool RenameOverOurOwn(const std::wstring& from, const std::wstring& to) {
  const HANDLE probe = CreateFileW(to.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                   FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION target{};
  const bool known = GetFileInformationByHandle(probe, &target) != 0;
  CloseHandle(probe);
  if (!known) return false;
  const std::lock_guard lock(heldMutex);
  std::vector<THeldFile*> lent;
  for (THeldFile& held : heldFiles) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(Win(*held.Handle), &info) && SameFile(info, target)) lent.push_back(&held);
  }
  if (lent.empty()) return false;
  for (THeldFile* held : lent) {
    CloseHandle(Win(*held->Handle));
    *held->Handle = 0;
  }
  const bool moved = MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  const DWORD error = GetLastError();
  // Taken back on the new file (or on the old one, had the rename failed), with their locks.
  for (THeldFile* held : lent) {
    const HANDLE again = CreateFileW(to.c_str(), held->Access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (again == INVALID_HANDLE_VALUE) continue;  // the file's next call raises
    Lock(again, held->SharedLock);
    *held->Handle = reinterpret_cast<std::intptr_t>(again);
  }
  SetLastError(error);
  return moved;
}

}  // namespace

TFile::TFile(const std::filesystem::path& Path, TMode Mode) : path_(Path), handle_(0) {
  if (Path.empty())
    throw EStreamError("Cannot open file \"\". No file name given", TOpenFailure::Of(ENOENT, TEntryKind::Missing));
  // No DELETE access: other programs would have to share deletion to open the file at all.
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  // The library's own files (journals, new files waiting for their name) begin with "."; Windows hides
  // files by an attribute instead.
  const DWORD attributes = Path.filename().native().starts_with(L'.') ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
  switch (Mode) {
    case TMode::Read: break;
    case TMode::ReadWrite: access |= GENERIC_WRITE; break;
    case TMode::Create: access |= GENERIC_WRITE; disposition = OPEN_ALWAYS; break;
    case TMode::CreateNew: access |= GENERIC_WRITE; disposition = CREATE_NEW; break;
  }
  // Others may read but never write while we hold the file; FILE_SHARE_DELETE lets our own saves rename over
  // it. CREATE_NEW fails on any existing name, a symbolic link included, so it never follows one.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  const std::wstring name = Win32Name(Path);
  const HANDLE handle = CreateFileW(name.c_str(), access, share, nullptr, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // What the name stands for, looked at once by the failing open.
    const DWORD existing = GetFileAttributesW(name.c_str());
    TOpenFailure failure;
    if (existing == INVALID_FILE_ATTRIBUTES) {
      if (ErrnoOf(GetLastError()) == ENOENT) failure.Entry = TEntryKind::Missing;
    } else if ((existing & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      failure.Entry = TEntryKind::Directory;
      error = ERROR_DIRECTORY;
    } else {
      failure.Entry = TEntryKind::Regular;
      failure.ReadOnly = access != GENERIC_READ && (existing & FILE_ATTRIBUTE_READONLY) != 0;
    }
    failure.OsError = ErrnoOf(error);
    if (error == ERROR_SHARING_VIOLATION)
      throw EStreamError("Cannot open file \"" + NameOf(Path) + "\". The file is in use by another process", failure);
    if (error == ERROR_DIRECTORY) throw EStreamError(FolderNotFileText(NameOf(Path)), failure);
    throw EStreamError("Cannot open file \"" + NameOf(Path) + "\". " + Reason(error), failure);
  }
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  // Devices (CON, NUL, COM1), pipes and the like are no files to tag.
  if (const DWORD type = GetFileType(handle); type != FILE_TYPE_DISK) {
    CloseHandle(handle);
    handle_ = 0;
    const TEntryKind entry = type == FILE_TYPE_CHAR   ? TEntryKind::Device
                             : type == FILE_TYPE_PIPE ? TEntryKind::Fifo
                                                      : TEntryKind::Unknown;
    throw EStreamError("Cannot open file \"" + NameOf(Path) + "\". Not a regular file",
                       TOpenFailure::Of(EINVAL, entry));
  }
  // Writers keep each other out by the sharing mode: none of our handles lets another one write. The lock
  // byte keeps our loads from reading a save half done; a lock on it that another process holds, which
  // anyone who may read the file can take, never keeps a save out.
  const bool reading = Mode == TMode::Read;
  if (!Lock(handle, reading) && (reading || GetLastError() != ERROR_LOCK_VIOLATION)) {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    handle_ = 0;
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
      throw EStreamError("Cannot open file \"" + NameOf(Path) + "\". The file is in use by another process",
                         TOpenFailure::Of(EBUSY, TEntryKind::Regular));
    throw EStreamError("Cannot open file \"" + NameOf(Path) + "\". " + Reason(error),
                       TOpenFailure::Of(ErrnoOf(error), TEntryKind::Regular));
  }
  // Emptied only once the lock is ours, so a file in use is never cut.
  if (Mode == TMode::Create) {
    FILE_END_OF_FILE_INFO end{};
    if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end)) {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      handle_ = 0;
      io::Fail("Cannot create file", Path, error);
    }
  }
  Hold(&handle_, access, reading);
}

std::unique_ptr<TFile> TFile::CreateUnnamed(TChangeKey, const std::filesystem::path& Directory) {
  // Windows has no unnamed files: a hidden one with a name of its own stands in, marked for deletion so that
  // it goes with its last handle even when the process dies; Link takes the mark off.
  static std::atomic<unsigned> counter{0};
  for (;;) {
    const std::wstring leaf = L".mp4tag-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter) + L".tmp";
    const std::filesystem::path path = Directory / leaf;
    const HANDLE handle =
        CreateFileW(Win32Name(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      io::Fail("Cannot create a file in", Directory, GetLastError());
    }
    if (!SetDeleteOnClose(handle, true)) {
      // A file system without delete dispositions: the caller makes a named scratch file instead.
      CloseHandle(handle);
      DeleteFileW(Win32Name(path).c_str());
      return nullptr;
    }
    return std::unique_ptr<TFile>(new TFile(Directory, reinterpret_cast<std::intptr_t>(handle), true));
  }
}

TFile::~TFile() { Close(); }

void TFile::Close() {
  LetGo(&handle_);
  if (handle_ != 0) CloseHandle(Win(handle_));
  handle_ = 0;
}

// Positioned transfers: the offset travels with each call, so the handle keeps no position of its own.
OVERLAPPED OverlappedAt(std::uint64_t at) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  return where;
}

// Here the error is the system's own code (GetLastError), not an errno value.
void TFile::Fail(const char* What, int Error) const {
  io::Fail(unnamed_ ? OfNewFileInFolder(What) : std::string(What), path_, static_cast<DWORD>(Error));
}

std::size_t TFile::ReadAt(std::int64_t Position, void* Buffer, std::size_t Count) {
  auto* bytes = static_cast<std::uint8_t*>(Buffer);
  std::size_t done = 0;
  while (done < Count) {
    const auto at = static_cast<std::uint64_t>(Position) + done;
    OVERLAPPED where = OverlappedAt(at);
    const auto want = static_cast<DWORD>(std::min<std::size_t>(Count - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(Win(handle_), bytes + done, want, &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      Fail("Cannot read from file", static_cast<int>(GetLastError()));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::size_t TFile::WriteAt(TChangeKey, std::int64_t Position, const void* Buffer, std::size_t Count) {
  const auto* bytes = static_cast<const std::uint8_t*>(Buffer);
  std::size_t done = 0;
  while (done < Count) {
    const auto at = static_cast<std::uint64_t>(Position) + done;
    OVERLAPPED where = OverlappedAt(at);
    const auto want = static_cast<DWORD>(std::min<std::size_t>(Count - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(Win(handle_), bytes + done, want, &put, &where)) {
      const DWORD error = GetLastError();
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == ERROR_FILE_TOO_LARGE) break;
      Fail("Cannot write to file", static_cast<int>(error));  // the caller sees a full disk as a short count
    }
    if (put == 0) break;
    done += put;
  }
  return done;
}

std::int64_t TFile::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Win(handle_), &size)) Fail("Cannot read the size of file", static_cast<int>(GetLastError()));
  return size.QuadPart;
}

void TFile::SetSize(TChangeKey, std::int64_t Size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = Size;
  if (!SetFileInformationByHandle(Win(handle_), FileEndOfFileInfo, &end, sizeof end))
    Fail("Cannot set the size of file", static_cast<int>(GetLastError()));
}

void TFile::Flush(TChangeKey) {
  if (!FlushFileBuffers(Win(handle_))) Fail("Cannot flush file", static_cast<int>(GetLastError()));
}

TFileInfo TFile::Info() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(Win(handle_), &info))
    Fail("Cannot read the attributes of file", static_cast<int>(GetLastError()));
  return InfoFrom(info, true);
}

bool TFile::Link(TChangeKey, const std::filesystem::path& Path) {
  const HANDLE handle = Win(handle_);
  if (!SetDeleteOnClose(handle, false)) io::Fail("Cannot create file", Path, GetLastError());
  if (!RenameByHandle(handle, Win32Name(Path), false)) {
    const DWORD error = GetLastError();
    SetDeleteOnClose(handle, true);
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    io::Fail("Cannot create file", Path, error);
  }
  // Under a name of its own (not one of the library's "." names) the scratch file is no longer hidden; the
  // attributes it took from another file stay.
  FILE_BASIC_INFO basic{};
  if (!Path.filename().native().starts_with(L'.') &&
      GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    FILE_BASIC_INFO shown{};  // zero times are left as they are
    shown.FileAttributes = basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN};
    if (shown.FileAttributes == 0) shown.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(handle, FileBasicInfo, &shown, sizeof shown);
  }
  path_ = Path;
  unnamed_ = false;
  return true;
}

namespace {

// Whether `fresh`, a new file in the same folder, carries the rights `old` has: the same owner and the same
// access list (rights set on the old file itself, or inherited from a folder it came from, would differ).
bool SameRights(HANDLE old, HANDLE fresh) {
  PSID owners[2] = {};
  PACL lists[2] = {};
  PSECURITY_DESCRIPTOR security[2] = {};
  const HANDLE files[2] = {old, fresh};
  bool read = true;
  for (int i = 0; i < 2; ++i)
    read = read && GetSecurityInfo(files[i], SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                   &owners[i], nullptr, &lists[i], nullptr, &security[i]) == ERROR_SUCCESS;
  const bool same = read && EqualSid(owners[0], owners[1]) && lists[0] != nullptr && lists[1] != nullptr &&
                    lists[0]->AclSize == lists[1]->AclSize && std::memcmp(lists[0], lists[1], lists[0]->AclSize) == 0;
  for (PSECURITY_DESCRIPTOR descriptor : security) LocalFree(descriptor);
  return same;
}

// Whether the file holds data besides its main stream (alternate data streams), which a new file would lack.
bool HasOtherStreams(HANDLE file) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  if (!GetFileInformationByHandleEx(file, FileStreamInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) {
    // None at all, or a file system without streams (FAT, Wine's); anything else unknown counts as some.
    const DWORD error = GetLastError();
    return error != ERROR_HANDLE_EOF && error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_PARAMETER &&
           error != ERROR_NOT_SUPPORTED;
  }
  for (std::size_t at = 0;;) {
    const auto* stream = reinterpret_cast<const FILE_STREAM_INFO*>(buffer.data() + at);
    const std::wstring name(stream->StreamName, stream->StreamNameLength / sizeof(wchar_t));
    if (name != L"::$DATA") return true;
    if (stream->NextEntryOffset == 0) return false;
    at += stream->NextEntryOffset;
  }
}

}  // namespace

bool TFile::KeepAttributesOf(TChangeKey, const TFile& Other) {
  // What a rename would drop (an owner of its own, rights set on the file, other data streams) cannot be
  // given to the new file: the caller then copies the bytes into the old one instead.
  if (!SameRights(Win(Other.handle_), Win(handle_)) || HasOtherStreams(Win(Other.handle_))) return false;
  // Read-only, hidden, system, archive and the like; the rights come from the folder, as for any new file.
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(Win(Other.handle_), FileBasicInfo, &basic, sizeof basic)) return false;
  FILE_BASIC_INFO keep{};  // zero times are left as they are
  keep.FileAttributes = basic.FileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (keep.FileAttributes == 0) keep.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(Win(handle_), FileBasicInfo, &keep, sizeof keep) != 0;
}

// Windows files have no group of the kind TFileInfo::Group counts.
void TFile::SetGroup(TChangeKey, std::uint64_t) {}

void TFile::SetPermissions(TChangeKey, unsigned Bits) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(Win(handle_), FileBasicInfo, &basic, sizeof basic)) return;
  FILE_BASIC_INFO keep{};
  keep.FileAttributes = (Bits & 0222) != 0 ? basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY}
                                           : basic.FileAttributes | FILE_ATTRIBUTE_READONLY;
  if (keep.FileAttributes == 0) keep.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(Win(handle_), FileBasicInfo, &keep, sizeof keep);
}

// Windows has no kernel copy between two open handles: the caller copies through ReadAt and WriteAt.
std::int64_t TFile::CopyRange(TChangeKey, TFile&, std::int64_t, std::int64_t, std::int64_t) { return 0; }

bool TFile::CloneRange(TChangeKey Key, TFile& Source, std::int64_t From, std::int64_t To, std::int64_t Length) {
  // Block cloning (ReFS, Dev Drive): the target must already reach over the range, and the range must be
  // whole clusters (the last one may end at the source's end). Anything else refuses, and the caller copies.
  if (Length <= 0) return Length == 0;
  const std::int64_t oldSize = Size();
  if (To + Length > oldSize) SetSize(Key, To + Length);
  TDuplicateExtents extents{};
  extents.FileHandle = Win(Source.handle_);
  extents.SourceFileOffset.QuadPart = From;
  extents.TargetFileOffset.QuadPart = To;
  extents.ByteCount.QuadPart = Length;
  DWORD returned = 0;
  if (DeviceIoControl(Win(handle_), kDuplicateExtentsToFile, &extents, sizeof extents, nullptr, 0, &returned,
                      nullptr))
    return true;
  if (To + Length > oldSize) SetSize(Key, oldSize);
  return false;
}

// No file system of Windows inserts blocks into a file: the save takes another way.
bool TFile::InsertRange(TChangeKey, std::int64_t, std::int64_t) { return false; }

void TFile::CollapseRange(TChangeKey, std::int64_t, std::int64_t) {
  Fail("Cannot take the inserted blocks out of file", ERROR_NOT_SUPPORTED);
}

// No marks kept here: every load looks for leftovers.
bool TFile::Unsettled() const { return true; }
bool TFile::MarkUnsettled(TChangeKey, bool) { return true; }
void TFile::TakeMarkOff(TChangeKey) {}

// Every byte counts as data: sparse files are copied whole.
std::int64_t TFile::NextData(std::int64_t From) const { return From; }

std::int64_t TFile::NextHole(std::int64_t From) const { return std::max(From, Size()); }

std::int64_t TFile::BlockSize() const {
  const std::wstring name = Win32Name(path_);  // the folder of an unnamed file is on the same volume
  wchar_t volume[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(name.c_str(), volume, MAX_PATH + 1)) return 0;
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceW(volume, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) return 0;
  return static_cast<std::int64_t>(sectorsPerCluster) * bytesPerSector;
}

bool Exists(const std::filesystem::path& Path) {
  // The attributes of the entry itself: a dangling symbolic link exists too.
  return GetFileAttributesW(Win32Name(Path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<TFileInfo> InfoOf(const std::filesystem::path& Path) {
  const HANDLE handle = CreateFileW(Win32Name(Path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool got = GetFileInformationByHandle(handle, &info) != 0;
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  if (!got) return std::nullopt;
  return InfoFrom(info, disk);
}

bool Remove(TChangeKey, const std::filesystem::path& Path) {
  if (DeleteFileW(Win32Name(Path).c_str())) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  Fail("Cannot remove file", Path, error);
}

void Rename(TChangeKey, const std::filesystem::path& From, const std::filesystem::path& To) {
  // Written through, so that the new name is on disk when this returns.
  const std::wstring from = Win32Name(From), to = Win32Name(To);
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return;
  const DWORD error = GetLastError();
  if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && RenameOverOurOwn(from, to)) return;
  Fail("Cannot replace file", To, error);
}

// Renames are written through and files flushed by their handles; NTFS keeps its names in its journal.
void FlushDirectory(TChangeKey, const std::filesystem::path&) {}

std::filesystem::path Resolved(const std::filesystem::path& Path) {
  const HANDLE handle =
      CreateFileW(Win32Name(Path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Fail("Cannot resolve the name", Path, GetLastError());
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
  if (length >= name.size()) {
    name.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
  }
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (length == 0) Fail("Cannot resolve the name", Path, error);
  name.resize(length);
  // \\?\C:\dir\file is C:\dir\file, and \\?\UNC\server\share is \\server\share.
  if (name.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + name.substr(8);
  if (name.starts_with(L"\\\\?\\")) return name.substr(4);
  return name;
}

// Only the final name tells a short (8.3) name or another case from the file's own name.
std::filesystem::path TFile::ResolvedName() const { return Resolved(path_); }

unsigned CurrentUmask() { return 0; }

// Files carry no owner in TFileInfo here (0), so neither does the process.
std::uint64_t CurrentUser() { return 0; }

}  // namespace mp4tag::io
