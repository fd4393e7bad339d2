// The batch core: naming, copying and stamping the copies of one source file.
// The window and the headless command both drive it; it knows nothing of Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vantrelle {

// Puts `Extension` on `FileName`: when the part after the last "/" holds a
// ".", everything from its last "." on is replaced; otherwise it is appended.
std::u16string ChangeFileExt(const std::u16string& FileName, const std::u16string& Extension);

// `DirText` + `Separator` + a new GUID's text, with `Extension` put on by
// ChangeFileExt; a new GUID is drawn until the name does not exist.
std::u16string GetUniqueFileName(const std::u16string& DirText, const std::u16string& Separator,
                                 const std::u16string& Extension);

// `Count` letters drawn uniformly from a-z and A-Z, the generator reseeded
// from the clock on every call.
std::u16string GetRandomString(std::int32_t Count);

// "Error while saving tag, error code: N".
std::u16string SaveErrorText(std::int32_t SaveResult);

// What a pass reads from its caller; read again before every pass.
struct TPassInput {
  std::u16string SourceFileName;
  std::u16string Title;
  std::u16string Extension;
};

// One pass: copies the source to a new name beside the working directory,
// put into `NewFileName` before the copy, and stamps the copy. Returns the
// result of SaveToFile. Raises ECopyError when the copy fails (nothing is
// then created) and lets an error raised by the save pass.
std::int32_t RunPass(const TPassInput& Input, std::u16string& NewFileName);

// Loads the items of `FileName`, sets "©nam" to `Title` (an empty title
// deletes it) and "©day" and "©cmt" to ten random letters each, and saves.
// Returns the result of SaveToFile.
std::int32_t StampCopy(const std::u16string& FileName, const std::u16string& Title);

struct TBatchHooks {
  std::function<TPassInput()> ReadInput;
  // Called before each pass, numbered from 1; returning false ends the batch.
  std::function<bool(std::int32_t Pass, std::int32_t Count)> BeforePass;
  std::function<void(const std::u16string& FileName, std::int32_t SaveResult)> AfterPass;
};

// The batch loop: as many passes as `CountText` says, which must be an
// integer (EConvertError otherwise); a count below 1 makes no pass. Errors of
// a pass end the batch and pass to the caller.
void RunBatch(const std::u16string& CountText, std::u16string& NewFileName, const TBatchHooks& Hooks);

}  // namespace vantrelle
