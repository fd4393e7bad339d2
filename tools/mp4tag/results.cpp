#include "results.h"

#include <cerrno>
#include <cstring>

#include "platform.h"
#include "mp4tag/stream.h"
#include "mp4tag/tag.h"

namespace mp4tagcli {

namespace {

std::string Utf8(const std::u16string& text) { return mp4tag::ToUtf8(text); }

// The directory a file's temporary files and new names go into.
std::filesystem::path DirectoryOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// Why a file could not be opened, from what the library's open met (`failure`); empty when that tells no more
// than the result code.
std::string CannotOpenReason(const mp4tag::TOpenFailure& failure, TAccess access) {
  using mp4tag::TEntryKind;
  const bool write = access == TAccess::ReadWrite;
  if (failure.OsError == EBUSY)  // a lock only the library sees, as it locks the way its back end does
    return write ? "cannot be opened: another program is using it (it holds a lock on the file)"
                 : "cannot be opened: another program is writing it (it holds a lock on the file)";
  switch (failure.Entry) {
    case TEntryKind::Missing: return "cannot be opened: no such file";
    case TEntryKind::Directory: return "cannot be opened: it is a directory";
    case TEntryKind::Fifo: return "cannot be opened: it is a FIFO (named pipe), not a regular file";
    case TEntryKind::Device: return "cannot be opened: it is a device, not a regular file";
    case TEntryKind::Socket: return "cannot be opened: it is a socket, not a regular file";
    case TEntryKind::Regular: break;
    case TEntryKind::Unknown:
      if (failure.PathNotSearchable)
        return "cannot be opened: a directory on its path may not be searched (permission denied)";
      if (failure.OsError != 0) return std::string("cannot be opened: ") + std::strerror(failure.OsError);
      return {};
  }
  if (failure.OsError != EACCES) return {};
  const std::string what = write ? "write" : "read";
  if (write && failure.ReadOnly) return "permission denied: the file is read-only";
  if (!failure.Owner) return write ? "permission denied: you may not write it" : "permission denied";
  if (!failure.OwnedByUs)
    return "permission denied: the file belongs to " + vantrelle::UserName(*failure.Owner) +
           ", who does not let you " + what + " it";
  return "permission denied: the file's mode does not let you " + what + " it";
}

}  // namespace

std::string LoadStatusText(std::int32_t code) { return Utf8(mp4tag::LoadResultText(code)); }

std::string LoadFailureText(std::int32_t code, const mp4tag::TOpenFailure& openFailure, TAccess access) {
  if (code == mp4tag::kResultCannotOpen) {
    const std::string reason = CannotOpenReason(openFailure, access);
    if (!reason.empty()) return reason;
    if (access == TAccess::ReadWrite) return Utf8(mp4tag::SaveResultText(code));
  }
  return Utf8(mp4tag::LoadResultText(code));
}

std::string SaveFailureText(std::int32_t code, const mp4tag::TOpenFailure& openFailure) {
  if (code == mp4tag::kResultCannotOpen) {
    const std::string reason = CannotOpenReason(openFailure, TAccess::ReadWrite);
    if (!reason.empty()) return reason;
  }
  return Utf8(mp4tag::SaveResultText(code));
}

std::string SaveErrorText(const std::exception& error, int savedErrno, const std::filesystem::path& path) {
  // The library's message names the file it failed on, which may be one of its temporary files: the user is
  // told what to do about it instead, and what became of the file.
  const auto* failed = dynamic_cast<const mp4tag::EStreamError*>(&error);
  const std::string outcome = failed != nullptr ? mp4tag::FileStateText(failed->State) : std::string();
  std::string reason;
  if (failed != nullptr && failed->Step == mp4tag::TFailedStep::MakeFileInFolder &&
      (failed->OsError == EACCES || failed->OsError == EPERM || failed->OsError == EROFS)) {
    reason = "the file has to be rewritten, which needs its directory " + vantrelle::Utf8Of(DirectoryOf(path)) +
             " to be writable";
  } else {
    reason = vantrelle::OutOfRoomReason(savedErrno);
  }
  if (reason.empty()) return error.what();
  return outcome.empty() ? reason : reason + "; " + outcome;
}

}  // namespace mp4tagcli
