// The file-I/O seam: every call the library makes into the operating system, and nothing else. A back end
// (io/linux, io/posix, io/windows) implements it; nothing above it includes an OS header.
//
// Paths are std::filesystem::path: UTF-8 bytes on POSIX, UTF-16 on Windows. Failures raise EStreamError
// whose message names the file and the OS's reason, and whose OsError is a <cerrno> value (a back end maps
// its own codes to the nearest one). Calls that a back end or a file system may refuse say so below and
// return null, false or 0 then: the caller takes a slower way that gives the same bytes.
//
// TFile (an open regular file; positions are absolute, the file keeps no position of its own)
//   TFile(path, mode)     opens an existing file (TOpenMode) or, with a key, makes one (TCreateMode): a regular
//                         file, never a device, FIFO or directory, without blocking.
//                         Read takes a shared lock, the others an exclusive one, without waiting; a file whose
//                         lock another process holds cannot be opened ("The file is in use by another
//                         process", OsError EBUSY on every back end). Writers always keep each other out, but
//                         a reader's lock, which anyone who may read the file can take, never keeps a writer
//                         out: the writer then shares the file with the readers (see the back ends).
//                         Create empties the file only once the lock is ours. CreateNew fails when the name exists, never follows a symbolic link, and
//                         makes the file the owner's alone.
//   CreateUnnamed(dir)    a new file in `dir` with no name yet, the owner's alone; it vanishes with its last
//                         handle unless Link names it. May refuse (null): the caller then makes a named scratch
//                         file with CreateNew.
//   ReadAt, WriteAt       whole transfers, retried after interruptions. ReadAt returns fewer bytes only at the
//                         end of the file; WriteAt returns fewer only when the disk is full.
//   Size, SetSize         the length; SetSize cuts or extends (with zeros).
//   Flush                 the file's data and size are on disk when it returns; failure raises.
//   Info                  identity (same file: equal identities), links, permission bits, owner.
//   Link(path)            names an unnamed file; false when `path` exists (nothing is replaced).
//   KeepAttributesOf(f)   owner, group, permission bits and extended attributes of `f`, as far as this process
//                         may set them: false when any of them could not be set.
//   SetPermissions(bits)  the permission bits (07777), best effort.
//   SetGroup(group)       the group, in the terms of TFileInfo::Group, best effort: a user may give a file of
//                         theirs only a group they belong to.
//   CopyRange             the kernel copies; returns how many bytes it took from the start of the range (0
//                         where it cannot: the caller copies the rest through ReadAt/WriteAt). Holes of the
//                         source read as zeros.
//   CloneRange            shares the source's extents (reflink); all or nothing; may refuse (false) for any
//                         reason: other file system, unaligned range, unsupported.
//   InsertRange           inserts `length` zero bytes at `at` (whole blocks of the file system); may refuse
//                         (false), also where the grown file would pass the process's size limit.
//   CollapseRange         takes out what InsertRange put in; raises where it cannot (only called after an
//                         insert succeeded on the same file).
//   NextData, NextHole    the next byte at or after `from` that is data / in a hole (the size when none);
//                         a back end that cannot tell says all of the file is data.
//   BlockSize             the file system's block size, 0 when unknown.
//   Unsettled             whether the file carries the mark that a save of ours which leaves an undo journal or a
//                         redo file puts on it before it changes a byte, and takes off once none is left; true
//                         where the mark cannot be kept (the file system, the back end) or read: a load that
//                         finds no mark need not look for leftovers.
//   MarkUnsettled         puts that mark on, on disk when it returns if `Durable`; false, having changed nothing
//                         else, where a load would then still not see it. TakeMarkOff takes it off, best effort.
//   ResolvedName          a path to the file that ends in the name Resolved gives it, its folder part left as
//                         given where that costs less (POSIX: the path opened, unless its last part was a
//                         symbolic link); raises where Resolved does.
//
// The calls that change something take a TChangeKey: the library makes them through fileops.h only.
//
// Calls on names
//   Exists           any directory entry, a dangling symbolic link included.
//   InfoOf           what Info gives, of the entry itself (a link is not followed); null when there is none.
//   Remove           removes a name (never what a link points at); false when there was none.
//   Rename           atomically replaces `to` by `from`.
//   FlushDirectory   makes the names in a directory durable; failure raises.
//   Resolved         the path with every symbolic link resolved; raises when the file is missing.
//   CurrentUmask     the permission bits a new file does not get (0 where there is no such thing).
//   CurrentUser      the user this process acts as, in the terms of TFileInfo::Owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace mp4tag::fileops {
class TKeys;
}

namespace mp4tag::io {

// Taken by every call that changes a file or a folder. Only the file operations (fileops.h) make one, and they
// pass each change's fault point first.
class TChangeKey {
  friend class fileops::TKeys;
  TChangeKey() = default;
};

enum class TOpenMode {
  Read,       // existing file, shared lock
  ReadWrite,  // existing file, exclusive lock
};

// Making a file changes its folder: only the file operations do it.
enum class TCreateMode {
  Create,     // created or emptied, exclusive lock
  CreateNew,  // must not exist yet, never through a symbolic link, the owner's alone, exclusive lock
};

struct TFileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t BirthTime = 0;  // nanoseconds where the file system keeps it, else 0: tells a reused inode apart
  bool operator==(const TFileIdentity&) const = default;
};

struct TFileInfo {
  TFileIdentity Identity;
  bool Regular = false;
  std::uint64_t Links = 1;
  unsigned Permissions = 0;  // 07777
  std::uint64_t Owner = 0;   // 0 where there are no owners
  std::uint64_t Group = 0;   // 0 where there are no groups
};

class TFile {
 public:
  TFile(const std::filesystem::path& Path, TOpenMode Mode)
      : TFile(Path, Mode == TOpenMode::Read ? TMode::Read : TMode::ReadWrite) {}
  TFile(TChangeKey, const std::filesystem::path& Path, TCreateMode Mode)
      : TFile(Path, Mode == TCreateMode::Create ? TMode::Create : TMode::CreateNew) {}
  static std::unique_ptr<TFile> CreateUnnamed(TChangeKey, const std::filesystem::path& Directory);
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // The name given or linked; the directory while unnamed.
  const std::filesystem::path& Path() const { return path_; }
  bool Unnamed() const { return unnamed_; }

  std::size_t ReadAt(std::int64_t Position, void* Buffer, std::size_t Count);
  std::size_t WriteAt(TChangeKey, std::int64_t Position, const void* Buffer, std::size_t Count);
  std::int64_t Size() const;
  void SetSize(TChangeKey, std::int64_t Size);
  void Flush(TChangeKey);
  TFileInfo Info() const;

  bool Link(TChangeKey, const std::filesystem::path& Path);
  bool KeepAttributesOf(TChangeKey, const TFile& Other);
  void SetPermissions(TChangeKey, unsigned Bits);
  void SetGroup(TChangeKey, std::uint64_t Group);

  std::int64_t CopyRange(TChangeKey, TFile& Source, std::int64_t From, std::int64_t To, std::int64_t Length);
  bool CloneRange(TChangeKey, TFile& Source, std::int64_t From, std::int64_t To, std::int64_t Length);
  bool InsertRange(TChangeKey, std::int64_t At, std::int64_t Length);
  void CollapseRange(TChangeKey, std::int64_t At, std::int64_t Length);
  std::int64_t NextData(std::int64_t From) const;
  std::int64_t NextHole(std::int64_t From) const;
  std::int64_t BlockSize() const;
  bool Unsettled() const;
  bool MarkUnsettled(TChangeKey, bool Durable);
  void TakeMarkOff(TChangeKey);
  std::filesystem::path ResolvedName() const;

 private:
  enum class TMode { Read, ReadWrite, Create, CreateNew };
  TFile(const std::filesystem::path& Path, TMode Mode);  // each back end opens its own way
  TFile(std::filesystem::path Path, std::intptr_t Handle, bool Unnamed)
      : path_(std::move(Path)), handle_(Handle), unnamed_(Unnamed) {}
  [[noreturn]] void Fail(const char* What, int Error) const;
  void Close();

  std::filesystem::path path_;
  std::intptr_t handle_;  // a descriptor, or a HANDLE
  bool unnamed_ = false;
  bool openedThroughLink_ = true;  // POSIX: false once an open that follows no link at the end succeeded
  // POSIX: a save that only readers let have the file's shared lock holds the writers' lock file instead.
  std::intptr_t writersLock_ = -1;
  std::filesystem::path writersLockName_;
};

// What failed, said of an unnamed file, whose path is its folder: "Cannot write to file" becomes "Cannot write
// to a new file in the folder", so that the folder named behind it is not taken for the file.
inline std::string OfNewFileInFolder(const std::string& What) {
  return What.ends_with(" file") ? What.substr(0, What.size() - 4) + "a new file in the folder" : What;
}

// The message of a folder opened as a file.
inline std::string FolderNotFileText(const std::string& Name) {
  return "Cannot open \"" + Name + "\". It is a folder, not a file";
}

bool Exists(const std::filesystem::path& Path);
std::optional<TFileInfo> InfoOf(const std::filesystem::path& Path);
bool Remove(TChangeKey, const std::filesystem::path& Path);
void Rename(TChangeKey, const std::filesystem::path& From, const std::filesystem::path& To);
void FlushDirectory(TChangeKey, const std::filesystem::path& Directory);
std::filesystem::path Resolved(const std::filesystem::path& Path);
unsigned CurrentUmask();
std::uint64_t CurrentUser();

}  // namespace mp4tag::io
