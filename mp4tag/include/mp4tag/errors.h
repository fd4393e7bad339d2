/// @file
/// The errors the library raises when the file services fail, and what a failed save left of the file.
#pragma once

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

/// Raised by a stream that cannot be opened, read, written, moved or copied as asked, and by a save that
/// fails; the message names the file and the reason, and, for a save, what became of the file.
class MP4TAG_EXPORT EStreamError : public std::runtime_error {
 public:
  /// An error with its reason, where the operating system gave one its errno value, and the file's state.
  explicit EStreamError(const std::string& reason, int osError = 0, TFileState state = TFileState::Untouched)
      : std::runtime_error(Composed(reason, state)), OsError(osError), State(state), Reason(reason) {}
  int OsError;       ///< the errno value behind it, or 0
  TFileState State;  ///< what became of the file
  std::string Reason;  ///< the message without what became of the file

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
