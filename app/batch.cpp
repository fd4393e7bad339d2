#include "app/batch.h"

#include <atomic>
#include <random>

#include "app/platform.h"
#include "mp4tag/encoding.h"
#include "mp4tag/filepath.h"
#include "mp4tag/strconv.h"
#include "mp4tag/tag.h"

namespace vantrelle {

std::u16string ChangeFileExt(const std::u16string& FileName, const std::u16string& Extension) {
  return mp4tag::FromUtf8(mp4tag::ChangeFileExt(mp4tag::ToUtf8(FileName), mp4tag::ToUtf8(Extension)));
}

std::u16string GetUniqueFileName(const std::u16string& DirText, const std::u16string& Separator,
                                 const std::u16string& Extension) {
  for (;;) {
    // The rule sees only what follows the directory text: a "." in the directory's last part
    // (/home/first.last) would otherwise cut the GUID off, and every try would give the same name.
    const std::u16string name = DirText + ChangeFileExt(Separator + NewGuidText(), Extension);
    if (!FileExists(name)) return name;
  }
}

std::u16string GetRandomString(std::int32_t Count) {
  static constexpr char16_t kLetters[] = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // The call count joins the clock so that two calls between two ticks of a coarse clock still differ.
  static std::atomic<std::uint64_t> calls{0};
  const std::uint64_t now = PerformanceCounter();
  const std::uint64_t call = ++calls;
  std::seed_seq seed{static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(now >> 32),
                     static_cast<std::uint32_t>(call), static_cast<std::uint32_t>(call >> 32)};
  std::mt19937_64 generator(seed);
  std::uniform_int_distribution<int> index(0, 51);
  std::u16string text;
  while (static_cast<std::int32_t>(text.size()) < Count) text += kLetters[index(generator)];
  return text;
}

std::u16string SaveErrorText(std::int32_t SaveResult) {
  const std::string number = std::to_string(SaveResult);
  return u"Error while saving tag, error code: " + std::u16string(number.begin(), number.end());
}

std::int32_t StampCopy(const std::u16string& FileName, const std::u16string& Title) {
  mp4tag::TMP4Tag tag;
  // A copy without items (or not an MP4 file) is stamped from an empty tag; the save decides what it can do.
  tag.LoadFromFile(FileName);
  tag.SetText(u"©nam", Title);
  tag.SetText(u"©day", GetRandomString(10));
  tag.SetText(u"©cmt", GetRandomString(10));
  return tag.SaveToFile(FileName);
}

std::int32_t RunPass(const TPassInput& Input, std::u16string& NewFileName) {
  const std::u16string dirText = GetCurrentDir();
  // A name can be taken between the existence test and the copy; the copy then refuses and a new name is drawn,
  // so a pass never stamps a file it did not make.
  do {
    NewFileName = GetUniqueFileName(dirText, u"-", Input.Extension);
  } while (!CopyFileFailIfExists(Input.SourceFileName, NewFileName));
  return StampCopy(NewFileName, Input.Title);
}

void RunBatch(const std::u16string& CountText, std::u16string& NewFileName, const TBatchHooks& Hooks) {
  // The text is read once by the caller but converted before every pass; a wide counter lets a count of
  // INT32_MAX end.
  for (std::int64_t pass = 1;; ++pass) {
    const std::int32_t count = mp4tag::StrToInt(CountText);
    if (pass > count) return;
    if (Hooks.BeforePass && !Hooks.BeforePass(static_cast<std::int32_t>(pass), count)) return;
    const std::int32_t result = RunPass(Hooks.ReadInput(), NewFileName);
    if (Hooks.AfterPass) Hooks.AfterPass(NewFileName, result);
  }
}

}  // namespace vantrelle
