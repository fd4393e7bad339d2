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

// Why `path` could not be opened, from the OS's reason the library gave (`openError`) and what the file is.
std::string CannotOpenReason(int openError, const std::filesystem::path& path, TAccess access) {
  const bool write = access == TAccess::ReadWrite;
  if (openError == EBUSY)  // a lock only the library sees, as it locks the way its back end does
    return write ? "cannot be opened: another program is using it (it holds a lock on the file)"
                 : "cannot be opened: another program is writing it (it holds a lock on the file)";
  return vantrelle::CannotOpenReason(path, write);
}

}  // namespace

std::string LoadStatusText(std::int32_t code) { return Utf8(mp4tag::LoadResultText(code)); }

std::string LoadFailureText(std::int32_t code, int openError, const std::filesystem::path& path, TAccess access) {
  if (code == mp4tag::kResultCannotOpen) {
    const std::string reason = CannotOpenReason(openError, path, access);
    if (!reason.empty()) return reason;
    if (access == TAccess::ReadWrite) return Utf8(mp4tag::SaveResultText(code));
  }
  return Utf8(mp4tag::LoadResultText(code));
}

std::string SaveFailureText(std::int32_t code, int openError, const std::filesystem::path& path) {
  if (code == mp4tag::kResultCannotOpen) {
    const std::string reason = CannotOpenReason(openError, path, TAccess::ReadWrite);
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
  const std::filesystem::path directory = DirectoryOf(path);
  if (!vantrelle::CannotCreateFilesIn(directory).empty()) {
    reason = "the file has to be rewritten, which needs its directory " + vantrelle::Utf8Of(directory) +
             " to be writable";
  } else {
    reason = vantrelle::OutOfRoomReason(savedErrno);
  }
  if (reason.empty()) return error.what();
  return outcome.empty() ? reason : reason + "; " + outcome;
}

}  // namespace mp4tagcli
