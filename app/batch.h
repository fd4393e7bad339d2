// The batch core: naming, copying and stamping the copies of one source file.
// The window and the headless command both drive it; it knows nothing of Qt.
// File names are paths, kept as the bytes they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "mp4tag/tag.h"

namespace vantrelle {

// `Path` with its extension replaced by `Extension`: everything from the last
// "." of the last path component on, else nothing, gives way to it.
std::string ChangeFileExt(const std::string& Path, const std::string& Extension);

// `DirText` + `Separator` + a new GUID's text, with `Extension` put on by the
// change-extension rule; a new GUID is drawn until the name does not exist.
std::filesystem::path GetUniqueFileName(const std::filesystem::path& DirText, const std::u16string& Separator,
                                        const std::u16string& Extension);

// `Count` letters drawn uniformly from a-z and A-Z, the generator reseeded
// from the clock on every call.
std::u16string GetRandomString(std::int32_t Count);

// "Error while saving tag, error code: N".
std::u16string SaveErrorText(std::int32_t SaveResult);

// The one line a batch says of a source whose earlier save was interrupted: its
// copies hold it as it will be once that save is settled, and it is left as it is.
std::string SettledSourceText(const std::filesystem::path& SourceFileName);

// A source that cannot be stamped: missing, unreadable, not an MP4 file, or
// damaged. It is found before a copy is made; the message names the file, says
// why and what to do.
class ESourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A folder that cannot take the copies; the message names it and says why.
class EFolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A save that raised while a copy was stamped; the message names the copy and
// the reason. The copy is not kept.
class ESaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a pass reads from its caller; read again before every pass.
struct TPassInput {
  std::filesystem::path SourceFileName;
  std::u16string Title;
  std::u16string Extension;
  // The letters of "©day" and "©cmt" when given; empty, each pass draws them at random. Tests fix them to
  // compare the bytes of copies made on two systems.
  std::u16string FixedDay{};
  std::u16string FixedComment{};
};

// The folder the copies named after `DirText` land in: `DirText`'s parent, or
// the root itself at the root.
std::filesystem::path CopiesFolder(const std::filesystem::path& DirText);

// One pass: loads the source's items, sets "©nam" to the title (an empty
// title deletes it) and "©day" and "©cmt" to ten random letters each, and
// writes the stamped copy under a new name beside `DirText`, put into
// `NewFileName`. The copy appears only once it is whole and stamped. Returns
// kResultOk; kResultRolledBack when an earlier save of the source was
// interrupted and the copy holds the source as it will be once that save is
// settled (the source is not changed); or kResultCancelled when `Progress`
// stopped the copy (no file is then left). Raises ESourceError for a source that cannot be stamped and
// EFolderError for a folder that cannot take the copy, both before a copy is
// begun, and ESaveError when the save raises (no file left).
std::int32_t RunPass(const TPassInput& Input, const std::filesystem::path& DirText,
                     std::filesystem::path& NewFileName, const mp4tag::TProgress& Progress = {});

struct TBatchHooks {
  std::function<TPassInput()> ReadInput;
  // Called before each pass, numbered from 1; returning false ends the batch.
  std::function<bool(std::int32_t Pass, std::int32_t Count)> BeforePass;
  // Runs the work of a pass to its end; a window runs it on a worker thread
  // and keeps its events turning meanwhile. Unset, the work runs here.
  std::function<void(const std::function<void()>& Work)> RunWork;
  // Told how far the copy of a pass has got, on the thread of the work;
  // returning false cancels the copy, and the batch ends.
  mp4tag::TProgress Progress;
  // Told the name of each copy made.
  std::function<void(const std::filesystem::path& FileName)> AfterPass;
  // Told, on the caller's thread, a line worth showing beside the copies: SettledSourceText, once for each
  // source whose copies were made as it will be once an interrupted save is settled.
  std::function<void(const std::string& Line)> Note;
};

// The batch loop: as many passes as `CountText` says, which must be an
// integer (EConvertError otherwise); a count below 1 makes no pass. The
// input and the working directory are read for every pass on the caller's
// thread. Errors of a pass end the batch and pass to the caller.
void RunBatch(const std::u16string& CountText, std::filesystem::path& NewFileName, const TBatchHooks& Hooks);

}  // namespace vantrelle
