/// @file
/// The errors the library raises when the file services fail, and what a failed save left of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "mp4tag/export.h"

namespace mp4tag {

/// What a failed save left of the file it saved.
enum class TFileState {
  Untouched,            ///< not changed
  RolledBack,           ///< changed, then put back as it was
  RollsBackOnNextOpen,  ///< changed; its next open (or RecoverFile) puts it back as it was
  CompletesOnNextOpen,  ///< partly overwritten by the new file; its next open (or RecoverFile) completes it
  ListMayBeDamaged,     ///< the list was being rewritten in place and could not be put back
  Saved,                ///< holds the new items: only the clean-up after the save failed (ECleanUpError)
};

/// What became of the file, as the end of a sentence ("the file was left as it was"); empty for Untouched.
MP4TAG_EXPORT std::string FileStateText(TFileState State);

/// What a failed open met at the name it was given.
enum class TEntryKind {
  Unknown,    ///< the open could not tell
  Missing,    ///< no such file
  Regular,    ///< a regular file
  Directory,  ///< a folder
  Fifo,       ///< a FIFO (named pipe)
  Device,     ///< a character or block device
  Socket,     ///< a socket
};

/// Why a file could not be opened, as its open met it: the back end that failed tells what it saw, so that
/// no one has to look at the file again afterwards (and meet what changed meanwhile).
struct TOpenFailure {
  int OsError = 0;                         ///< the errno value behind it (EBUSY: another program holds the lock)
  TEntryKind Entry = TEntryKind::Unknown;  ///< what the name stands for
  bool PathNotSearchable = false;          ///< a folder on the way to the name may not be searched
  bool ReadOnly = false;                   ///< the file's read-only attribute kept a write out (Windows)
  /// The owner of a file whose permissions kept the open out, where files have owners (POSIX).
  std::optional<std::uint64_t> Owner;
  bool OwnedByUs = false;  ///< that owner is the user this process acts as

  /// An open that failed with `osError` where it met `entry`.
  static TOpenFailure Of(int osError, TEntryKind entry = TEntryKind::Unknown) {
    TOpenFailure failure;
    failure.OsError = osError;
    failure.Entry = entry;
    return failure;
  }
};

/// The kind of step a failed save was taking, where it tells the user what to do.
enum class TFailedStep {
  Other,
  OpenFile,          ///< opening a file (EStreamError::Opening says what the open met)
  MakeFileInFolder,  ///< making a file in the file's folder: a new file, or a link or rename there
};

/// Raised by a stream that cannot be opened, read, written, moved or copied as asked, and by a save that
/// fails; the message names the file and the reason, and, for a save, what became of the file.
class MP4TAG_EXPORT EStreamError : public std::runtime_error {
 public:
  /// An error with its reason, where the operating system gave one its errno value, and the file's state.
  explicit EStreamError(const std::string& reason, int osError = 0, TFileState state = TFileState::Untouched)
      : std::runtime_error(Composed(reason, state)), OsError(osError), State(state), Reason(reason) {}
  /// A failed open, with what it met.
  EStreamError(const std::string& reason, const TOpenFailure& opening)
      : EStreamError(reason, opening.OsError) {
    Step = TFailedStep::OpenFile;
    Opening = opening;
  }
  /// The same failure, saying what became of the file.
  EStreamError WithState(TFileState state) const {
    EStreamError error(Reason, OsError, state);
    error.Step = Step;
    error.Opening = Opening;
    return error;
  }
  int OsError;       ///< the errno value behind it, or 0
  TFileState State;  ///< what became of the file
  std::string Reason;  ///< the message without what became of the file
  TFailedStep Step = TFailedStep::Other;  ///< the kind of step that failed
  TOpenFailure Opening;  ///< what a failed open met, also one that made a file; OsError 0 where no open failed

 private:
  static std::string Composed(const std::string& reason, TFileState state) {
    const std::string outcome = FileStateText(state);
    return outcome.empty() ? reason : reason + "; " + outcome;
  }
};

/// Raised by a save whose new file is whole and on disk when only its clean-up failed: removing what it made
/// beside the file, or flushing the folder after that. The message says what is left; a later save or
/// RecoverFile of the file removes it.
class MP4TAG_EXPORT ECleanUpError : public EStreamError {
 public:
  /// A clean-up failure with its message (what is left) and, where the operating system gave one, its errno value.
  explicit ECleanUpError(const std::string& message, int osError = 0) : EStreamError(message, osError) {
    State = TFileState::Saved;
  }
};

}  // namespace mp4tag
