#include "batch.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <random>

#include "platform.h"
#include "mp4tag/encoding.h"
#include "mp4tag/strconv.h"
#include "mp4tag/tag.h"

namespace vantrelle {

using mp4tag::ToUtf8;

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

std::string SettledSourceText(const std::filesystem::path& SourceFileName) {
  return "An earlier save of the source file \"" + SourceFileName.string() +
         "\" was interrupted: the copies hold the file as it will be once that save is settled, and the source is "
         "left as it is.";
}

std::filesystem::path CopiesFolder(const std::filesystem::path& DirText) {
  std::filesystem::path name = DirText;
  name += "-";
  return name.parent_path();
}

namespace {

std::string Quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// What to do about a source refused with `code`: only a file that is no video is another file to choose.
std::string SourceAdvice(std::int32_t code) {
  switch (code) {
    case mp4tag::kResultNotMP4:
    case mp4tag::kResultNoMoov: return " Choose an MP4, MOV or M4A video.";
    case mp4tag::kResultReadError:
    case mp4tag::kResultDamaged:
    case mp4tag::kResultListIncomplete:
      return " Choose another video, or let a video tool write this one anew (remuxing it), which may repair it.";
    default: return " Choose another video.";
  }
}

// Loads the source's items into `tag`, or raises ESourceError saying why the source cannot be stamped. A source
// whose earlier save was interrupted loads as it will be once settled (kResultRolledBack); the copy is made of
// that, as the library copies it, and the source is not changed.
std::int32_t LoadSource(const std::filesystem::path& source, mp4tag::TMP4Tag& tag) {
  if (source.empty()) throw ESourceError("No source file is chosen. Choose the video to copy.");
  const std::int32_t loaded = tag.LoadFromFile(source);
  if (loaded == mp4tag::kResultOk || loaded == mp4tag::kResultNoItems || loaded == mp4tag::kResultRolledBack)
    return loaded;
  std::string why = ToUtf8(mp4tag::LoadResultText(loaded));
  if (loaded == mp4tag::kResultCannotOpen) {
    // The OS's reason, as the library's open met it.
    const mp4tag::TOpenFailure& failure = tag.OpenFailure;
    if (failure.Entry == mp4tag::TEntryKind::Missing)
      throw ESourceError("The source file " + Quoted(source) + " does not exist. Choose an existing video file.");
    if (failure.Entry == mp4tag::TEntryKind::Directory)
      throw ESourceError("The source " + Quoted(source) + " is a folder, not a video file. Choose a video file.");
    if (failure.OsError != 0) why = std::strerror(failure.OsError);
    throw ESourceError("The source file " + Quoted(source) + " cannot be read: " + why +
                       " No copy was made. Choose a file you can read.");
  }
  throw ESourceError("The source file " + Quoted(source) + " cannot be stamped: " + why + " No copy was made." +
                     SourceAdvice(loaded));
}

}  // namespace

std::int32_t RunPass(const TPassInput& Input, const std::filesystem::path& DirText,
                     std::filesystem::path& NewFileName, const mp4tag::TProgress& Progress) {
  mp4tag::TMP4Tag tag;
  const std::int32_t loaded = LoadSource(Input.SourceFileName, tag);
  const std::filesystem::path folder = CopiesFolder(DirText);
  if (const std::string why = CannotCreateFilesIn(folder); !why.empty())
    throw EFolderError("The copies cannot be made in the folder " + Quoted(folder) + ": " + why +
                       ". They go beside the working directory " + Quoted(DirText) +
                       "; choose a source in a folder whose parent folder you can write to.");
  tag.SetText(u"©nam", Input.Title);
  tag.SetText(u"©day", Input.FixedDay.empty() ? GetRandomString(10) : Input.FixedDay);
  tag.SetText(u"©cmt", Input.FixedComment.empty() ? GetRandomString(10) : Input.FixedComment);

  // A name can be taken between the existence test and the save; the save then refuses and a new name is
  // drawn, so a pass never writes into a file it did not make.
  std::int32_t result;
  do {
    NewFileName = GetUniqueFileName(DirText, u"-", Input.Extension);
    try {
      result = tag.SaveCopy(Input.SourceFileName, NewFileName, Progress);
    } catch (const std::exception& error) {
      // The copy only ever appears whole, so there is nothing to remove.
      throw ESaveError("The copy " + Quoted(NewFileName) + " could not be stamped and was not kept. " + error.what());
    }
  } while (result == mp4tag::kResultTargetExists);
  if (result == mp4tag::kResultOk && loaded == mp4tag::kResultRolledBack) return mp4tag::kResultRolledBack;
  if (result == mp4tag::kResultOk || result == mp4tag::kResultCancelled) return result;
  // The save plans everything before it writes, so a source it cannot stamp leaves no copy.
  throw ESourceError(ToUtf8(SaveErrorText(result)) + ". The source file " + Quoted(Input.SourceFileName) +
                     " cannot be stamped: " + ToUtf8(mp4tag::SaveResultText(result)) + " No copy was made." +
                     SourceAdvice(result));
}

void RunBatch(const std::u16string& CountText, std::filesystem::path& NewFileName, const TBatchHooks& Hooks) {
  // The text is read once by the caller but converted before every pass; a wide counter lets a count of
  // INT32_MAX end.
  std::filesystem::path notedSource;  // a source copied as settled is said once, not for every copy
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
    if (result == mp4tag::kResultRolledBack && input.SourceFileName != notedSource) {
      notedSource = input.SourceFileName;
      if (Hooks.Note) Hooks.Note(SettledSourceText(input.SourceFileName));
    }
    if (Hooks.AfterPass) Hooks.AfterPass(NewFileName);
  }
}

}  // namespace vantrelle
