#include "app/batch.h"

#include <atomic>
#include <exception>
#include <random>

#include "app/platform.h"
#include "mp4tag/encoding.h"
#include "mp4tag/strconv.h"
#include "mp4tag/tag.h"

namespace vantrelle {

std::string ChangeFileExt(const std::string& Path, const std::string& Extension) {
  // The last component starts after "/" on POSIX; after "\", "/" or a drive's ":" on Windows.
  const char* separators = std::filesystem::path::preferred_separator == '\\' ? "\\/:" : "/";
  const std::size_t slash = Path.find_last_of(separators);
  const std::size_t dot = Path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Path + Extension;
  return Path.substr(0, dot) + Extension;
}

std::filesystem::path GetUniqueFileName(const std::filesystem::path& DirText, const std::u16string& Separator,
                                        const std::u16string& Extension) {
  for (;;) {
    // The rule sees only what follows the directory text: a "." in the directory's last part
    // (/home/first.last) would otherwise cut the GUID off, and every try would give the same name.
    const std::string tail = ChangeFileExt(mp4tag::ToUtf8(Separator + NewGuidText()), mp4tag::ToUtf8(Extension));
    std::filesystem::path name = DirText;
    name += std::filesystem::path(std::u8string(tail.begin(), tail.end()));  // no separator between them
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

namespace {

[[noreturn]] void ThrowSaveError(const std::filesystem::path& copy, const std::exception& error) {
  const std::u8string name = copy.u8string();  // UTF-8 on every system, as the other messages are
  throw ESaveError("The copy \"" + std::string(name.begin(), name.end()) +
                   "\" could not be stamped and was not kept. " + error.what());
}

}  // namespace

std::int32_t RunPass(const TPassInput& Input, const std::filesystem::path& DirText,
                     std::filesystem::path& NewFileName, const mp4tag::TProgress& Progress) {
  mp4tag::TMP4Tag tag;
  // A source without items (or not an MP4 file) is stamped from an empty tag; the save decides what it can do.
  tag.LoadFromFile(Input.SourceFileName);
  tag.SetText(u"©nam", Input.Title);
  tag.SetText(u"©day", Input.FixedDay.empty() ? GetRandomString(10) : Input.FixedDay);
  tag.SetText(u"©cmt", Input.FixedComment.empty() ? GetRandomString(10) : Input.FixedComment);

  // A name can be taken between the existence test and the copy; the copy then refuses and a new name is drawn,
  // so a pass never stamps a file it did not make.
  std::int32_t result;
  do {
    NewFileName = GetUniqueFileName(DirText, u"-", Input.Extension);
    try {
      result = tag.SaveCopy(Input.SourceFileName, NewFileName, Progress);
    } catch (const std::exception& error) {
      ThrowSaveError(NewFileName, error);  // the copy only ever appears whole, so there is nothing to remove
    }
  } while (result == mp4tag::kResultTargetExists);
  if (result == mp4tag::kResultOk || result == mp4tag::kResultCancelled) return result;

  // A source that the one-pass copy cannot stamp (not an MP4 file, damaged, unreadable) is copied as it is and
  // saved into, which gives the copy on disk and the message such a source has always given.
  TCopyResult copied;
  while ((copied = CopyFileFailIfExists(Input.SourceFileName, NewFileName, Progress)) == TCopyResult::TargetExists)
    NewFileName = GetUniqueFileName(DirText, u"-", Input.Extension);
  if (copied == TCopyResult::Cancelled) return mp4tag::kResultCancelled;
  try {
    result = tag.SaveToFile(NewFileName);
  } catch (const std::exception& error) {
    std::error_code ignored;
    std::filesystem::remove(NewFileName, ignored);
    ThrowSaveError(NewFileName, error);
  }
  GiveSourceMode(Input.SourceFileName, NewFileName);
  return result;
}

void RunBatch(const std::u16string& CountText, std::filesystem::path& NewFileName, const TBatchHooks& Hooks) {
  // The text is read once by the caller but converted before every pass; a wide counter lets a count of
  // INT32_MAX end.
  for (std::int64_t pass = 1;; ++pass) {
    const std::int32_t count = mp4tag::StrToInt(CountText);
    if (pass > count) return;
    if (Hooks.BeforePass && !Hooks.BeforePass(static_cast<std::int32_t>(pass), count)) return;
    const TPassInput input = Hooks.ReadInput();
    const std::filesystem::path dirText = GetCurrentDir();
    std::int32_t result = 0;
    std::exception_ptr error;
    const std::function<void()> work = [&] {
      try {
        result = RunPass(input, dirText, NewFileName, Hooks.Progress);
      } catch (...) {
        error = std::current_exception();  // raised again on the caller's thread
      }
    };
    if (Hooks.RunWork) {
      Hooks.RunWork(work);
    } else {
      work();
    }
    if (error) std::rethrow_exception(error);
    if (result == mp4tag::kResultCancelled) return;
    if (Hooks.AfterPass) Hooks.AfterPass(NewFileName, result);
  }
}

}  // namespace vantrelle
