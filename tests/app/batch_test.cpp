// The batch core without a window: names, GUIDs, random letters, the copy and the count rule.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>

#include "batch.h"
#include "platform.h"
#include "mp4tag/encoding.h"
#include "mp4tag/strconv.h"
#include "mp4tag/tag.h"
#include "tests/app/fixtures.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/paths.h"

namespace {

using mp4tag::ToUtf8;
using testsupport::TScratchDir;

// The stream is a temporary, so it is flushed and closed at the end of the statement, and the
// caller's next line can already read the whole file.
void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// The table fixes the rule: the text from the last dot of the last path part onwards is replaced,
// and with no such dot the extension is appended. So clip.tar.gz with .zip loses only .gz, and the
// dot in /videos.old stays. The extension goes on exactly as given: "mp4" yields clipmp4, and an
// empty one just strips.
TEST(ChangeFileExt, LooksForTheDotInTheLastPartOnly) {
  const struct {
    const char* name;
    const char* extension;
    const char* expected;
  } cases[] = {
      {"/videos/clip.avi", ".mp4", "/videos/clip.mp4"},
      {"/videos/clip", ".mp4", "/videos/clip.mp4"},
      {"/videos.old/clip", ".mp4", "/videos.old/clip.mp4"},
      {"/home/first.last-{0}", ".mov", "/home/first.mov"},  // why the batch keeps the directory out of the rule
      {"/videos/clip.tar.gz", ".zip", "/videos/clip.tar.zip"},
      {"/videos/clip", "mp4", "/videos/clipmp4"},
      {"/videos/clip.avi", "", "/videos/clip"},
      {"clip.avi", ".mp4", "clip.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(vantrelle::ChangeFileExt(c.name, c.extension), c.expected);
}

// Run over the whole name, ChangeFileExt would cut first.last-{GUID} at its first dot after the
// slash and lose the GUID, so every copy would get the same name. The directory is never created
// here; a name is formed from the path alone.
TEST(GetUniqueFileName, KeepsTheGuidBehindADottedDirectory) {
  const TScratchDir scratch;
  const std::filesystem::path dir = scratch / "first.last";
  const std::filesystem::path first = vantrelle::GetUniqueFileName(dir, u"-", u".mp4");
  const std::filesystem::path second = vantrelle::GetUniqueFileName(dir, u"-", u".mp4");
  for (const auto& name : {first, second}) {
    // The copy belongs beside the directory it is named after, not inside it.
    EXPECT_EQ(name.parent_path(), scratch.Path());
    EXPECT_TRUE(apptest::IsCopyName(name.filename().string(), "first.last", ".mp4")) << name;
  }
  // Both calls had the same arguments, so only the GUID can tell the two names apart.
  EXPECT_NE(first, second);
}

TEST(GetUniqueFileName, PutsTheExtensionOnAsTypedAndKeepsTheDirectorysBytes) {
  EXPECT_TRUE(apptest::IsCopyName(vantrelle::GetUniqueFileName("/nonexistent/clips", u"-", u"mp4"),
                                  "/nonexistent/clips", "mp4"));
  // With an empty extension nothing follows the GUID, so the name ends in its closing brace.
  EXPECT_TRUE(vantrelle::GetUniqueFileName("/nonexistent/clips", u"-", u"").native().ends_with("}"));
  // At the root the name lies in the root itself.
  EXPECT_TRUE(apptest::IsCopyName(vantrelle::GetUniqueFileName("/", u"-", u".mp4"), "/", ".mp4"));
  // A name that is no UTF-8 stays the bytes it is.
  EXPECT_TRUE(apptest::IsCopyName(vantrelle::GetUniqueFileName("/nonexistent/wd\xFF", u"-", u".mp4"),
                                  "/nonexistent/wd\xFF", ".mp4"));
}

TEST(NewGuidText, IsAVersion4GuidInUpperCase) {
  // The fixed 4 that opens the third group is the GUID's version, and 8, 9, A or B at the start of
  // the fourth is its variant. The pattern is static, so it is compiled once.
  static const std::regex form(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
  std::set<std::u16string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::u16string guid = vantrelle::NewGuidText();
    // 38 characters are 32 hex digits, 4 hyphens and 2 braces.
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_TRUE(std::regex_match(ToUtf8(guid), form)) << ToUtf8(guid);
    seen.insert(guid);
  }
  // A set drops repeats, so 100 entries after 100 calls mean that no GUID came twice.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(GetRandomString, HasTheLengthAskedForInLettersOnly) {
  for (const std::int32_t count : {1, 10, 37}) {
    const std::u16string text = vantrelle::GetRandomString(count);
    EXPECT_EQ(text.size(), static_cast<std::size_t>(count));
    // The letters helper only knows strings of ten, so lengths 1 and 37 are checked by size alone.
    if (count == 10) {
      EXPECT_TRUE(apptest::IsTenLetters(ToUtf8(text))) << ToUtf8(text);
    }
  }
  // With 52 equally likely letters, two strings of ten agree by chance about once in 10 to the
  // power of 17, so an equal pair means the generator repeats itself.
  EXPECT_NE(vantrelle::GetRandomString(10), vantrelle::GetRandomString(10));
}

TEST(GetRandomString, DrawsEveryLetterAboutEquallyOften) {
  constexpr int kPerLetter = 2000;
  const std::u16string text = vantrelle::GetRandomString(52 * kPerLetter);
  std::array<int, 52> counts{};
  for (const char16_t c : text) {
    // This has to be an ASSERT: the next line uses the character as an index, and something that
    // is no letter could point outside the 52 counters.
    ASSERT_TRUE((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'));
    // Lower case takes slots 0 to 25 and upper case 26 to 51, so 'C' lands in 28. One comparison
    // is enough because the lower-case codes lie above the upper-case ones.
    ++counts[c >= u'a' ? c - u'a' : 26 + (c - u'A')];
  }
  // About 45 letters each side of 2000 is one standard deviation; 300 is far outside chance.
  for (int i = 0; i < 52; ++i) EXPECT_NEAR(counts[i], kPerLetter, 300) << "letter " << i;
}

// The code is written as a signed decimal number, so a negative one keeps its minus sign. The
// refusal of a damaged source further down begins with this same text.
TEST(SaveErrorText, NamesTheCode) {
  EXPECT_EQ(ToUtf8(vantrelle::SaveErrorText(13)), "Error while saving tag, error code: 13");
  EXPECT_EQ(ToUtf8(vantrelle::SaveErrorText(-1)), "Error while saving tag, error code: -1");
}

TEST(Platform, AnyNameTakenExistsADanglingLinkIncluded) {
  const TScratchDir scratch;
  EXPECT_FALSE(vantrelle::FileExists(scratch / "free"));
  WriteFile(scratch / "taken", "mine");
  EXPECT_TRUE(vantrelle::FileExists(scratch / "taken"));
  // The link's target does not exist. A check that follows links would call this name free,
  // although a new file cannot be created under it without meeting the link.
  std::filesystem::create_symlink(scratch / "nowhere", scratch / "dangling");
  EXPECT_TRUE(vantrelle::FileExists(scratch / "dangling"));
}

// An empty answer means that the folder takes new files; otherwise the answer is the system's own
// text for the error.
TEST(Platform, TellsWhyAFolderTakesNoNewFiles) {
  const TScratchDir scratch;
  EXPECT_EQ(vantrelle::CannotCreateFilesIn(scratch.Path()), "");
  EXPECT_EQ(vantrelle::CannotCreateFilesIn(scratch / "no-such-folder"), std::strerror(ENOENT));
  // This file is also the single entry that the count at the end of the test expects.
  WriteFile(scratch / "file", "x");
  EXPECT_EQ(vantrelle::CannotCreateFilesIn(scratch / "file"), std::strerror(ENOTDIR));
  // The test leaves nothing behind in the folder it tried.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 1);
}

TEST(Platform, SetCurrentDirMovesTheWorkingDirectoryOrNamesTheFolder) {
  const TScratchDir scratch;
  // Declared after scratch, so it is destroyed first, while the scratch object still exists.
  const apptest::TWorkingDir restore(scratch.Path());
  std::filesystem::create_directory(scratch / "sub");
  vantrelle::SetCurrentDir(scratch / "sub");
  EXPECT_EQ(vantrelle::GetCurrentDir(), scratch / "sub");
  try {
    vantrelle::SetCurrentDir(scratch / "gone");
    // Reached only when the call returns instead of throwing; without this line a silent failure
    // would pass the test.
    ADD_FAILURE() << "no error";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.path1(), scratch / "gone");
  }
  // The failed change must leave the working directory where the last successful one put it.
  EXPECT_EQ(vantrelle::GetCurrentDir(), scratch / "sub");
}

// Copies lie beside the working directory, so /videos/clips gives /videos. The root has nothing
// above it and stands for itself, which agrees with the root case of GetUniqueFileName.
TEST(CopiesFolder, IsTheWorkingDirectorysParentOrTheRoot) {
  EXPECT_EQ(vantrelle::CopiesFolder("/videos/clips"), "/videos");
  EXPECT_EQ(vantrelle::CopiesFolder("/videos"), "/");
  EXPECT_EQ(vantrelle::CopiesFolder("/"), "/");
}

TEST(RunBatch, ConvertsTheCountStrictlyAndMakesNoPassBelowOne) {
  int reads = 0;
  std::filesystem::path newFileName = "unchanged";
  vantrelle::TBatchHooks hooks;
  // The counter shows whether a pass was begun. The input returned has an empty source, which a
  // real pass refuses with ESourceError, so a pass made by mistake would show up twice.
  hooks.ReadInput = [&] {
    ++reads;
    return vantrelle::TPassInput{};
  };
  // Both counts are valid integers, so nothing is thrown; there are simply no passes, and
  // newFileName keeps its old value.
  for (const char16_t* count : {u"0", u"-2"}) vantrelle::RunBatch(count, newFileName, hooks);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(newFileName, "unchanged");
  // The whole text must be a decimal number: blanks, trailing letters and a hex prefix are
  // refused, and 99999999999 exceeds the 32-bit maximum of 2147483647. The error comes before any
  // input is read.
  for (const char16_t* count : {u"abc", u"", u" 3", u"3x", u"0x10", u"99999999999"})
    EXPECT_THROW(vantrelle::RunBatch(count, newFileName, hooks), mp4tag::EConvertError) << ToUtf8(count);
  EXPECT_EQ(reads, 0);
}

TEST(RunBatch, StopsWhenBeforePassSaysSoAndStopsAtASourceError) {
  const TScratchDir scratch;
  std::filesystem::create_directory(scratch / "clips");
  // RunBatch takes no folder argument; it works from the current directory, so clips must be
  // current for copies to be named clips-... and land in scratch.
  const apptest::TWorkingDir workingDir(scratch / "clips");
  std::filesystem::path newFileName;
  std::vector<std::int32_t> passes;
  vantrelle::TBatchHooks hooks;
  hooks.ReadInput = [&] { return vantrelle::TPassInput{scratch / "missing.mp4", u"", u".mp4"}; };
  // Passes count from 1 and the hook gets the full count each time. The missing source makes pass
  // 1 throw, so passes 2 to 5 are never announced.
  hooks.BeforePass = [&](std::int32_t pass, std::int32_t count) {
    EXPECT_EQ(count, 5);
    passes.push_back(pass);
    return true;
  };
  hooks.AfterPass = [](const std::filesystem::path&) { ADD_FAILURE() << "a pass ended without a copy"; };
  EXPECT_THROW(vantrelle::RunBatch(u"5", newFileName, hooks), vantrelle::ESourceError);
  EXPECT_EQ(passes, std::vector<std::int32_t>{1});
  EXPECT_TRUE(apptest::FilesStartingWith(scratch.Path(), "clips-").empty());

  // Returning false ends the batch quietly. Had the pass gone ahead, the source that is still
  // missing would have thrown ESourceError here.
  hooks.BeforePass = [&](std::int32_t, std::int32_t) { return false; };
  vantrelle::RunBatch(u"5", newFileName, hooks);
  EXPECT_TRUE(apptest::FilesStartingWith(scratch.Path(), "clips-").empty());
}

// Passes on real files. The working directory is scratch/clips, so the copies land in scratch beside it.
class Pass : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(clips_); }
  std::filesystem::path MakeVideo() {
    const auto source = scratch_ / "source.mp4";
    apptest::MakeSourceVideo(source);
    return source;
  }
  std::filesystem::path MakeNotes() {
    const auto source = scratch_ / "notes.txt";
    WriteFile(source, "not a video\n");
    return source;
  }
  // This sees only names that begin with clips-. A leftover under another name escapes it, so the
  // tests that promise nothing is left compare the whole folder listing as well.
  std::vector<std::filesystem::path> Copies() const { return apptest::FilesStartingWith(scratch_.Path(), "clips-"); }

  TScratchDir scratch_;
  // Initialised from scratch_, so it must stay declared after it.
  const std::filesystem::path clips_ = scratch_ / "clips";
};

// Sets the process's umask until the object goes.
class TUmask {
 public:
  // umask sets the new mask and returns the old one in a single call, so the old value has to be
  // caught here.
  explicit TUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~TUmask() { ::umask(previous_); }
  // A copy would restore the mask a second time, possibly in the middle of another object's scope.
  TUmask(const TUmask&) = delete;
  TUmask& operator=(const TUmask&) = delete;

 private:
  mode_t previous_;
};

// The expected bits are the source's with the mask's bits cleared: 0644 under 077 gives 0600. A
// 0600 source stays private under the looser 022, and a 0444 source gives a read-only copy even
// though the copy has to be written and stamped first.
TEST_F(Pass, ACopyTakesTheSourcesPermissionBitsLessTheUmask) {
  const struct {
    std::filesystem::perms source;
    mode_t umask;
    std::filesystem::perms expected;
  } cases[] = {
      {std::filesystem::perms(0600), 022, std::filesystem::perms(0600)},
      {std::filesystem::perms(0644), 077, std::filesystem::perms(0600)},
      {std::filesystem::perms(0444), 022, std::filesystem::perms(0444)},
      {std::filesystem::perms(0640), 027, std::filesystem::perms(0640)},
  };
  const auto video = MakeVideo();
  for (const auto& c : cases) {
    std::filesystem::permissions(video, c.source);
    // Lives until the end of the loop turn, so it covers RunPass, and the next case starts from
    // the original mask.
    const TUmask umask(c.umask);
    std::filesystem::path copy;
    EXPECT_EQ(vantrelle::RunPass({video, u"T", u".mp4"}, clips_, copy), mp4tag::kResultOk);
    EXPECT_EQ(std::filesystem::status(copy).permissions(), c.expected) << std::oct << static_cast<int>(c.source);
  }
}

TEST_F(Pass, ACopyAppearsOnlyWholeAndACancelledPassLeavesNothing) {
  const auto video = MakeVideo();
  std::filesystem::path copy;
  // Without this count the check inside the callback would also pass if the callback were never
  // called.
  int calls = 0;
  EXPECT_EQ(vantrelle::RunPass({video, u"T", u".mp4"}, clips_, copy,
                               [&](std::int64_t, std::int64_t) {
                                 ++calls;
                                 EXPECT_TRUE(Copies().empty());  // nothing under the name while it is made
                                 return true;
                               }),
            mp4tag::kResultOk);
  EXPECT_GT(calls, 0);
  EXPECT_EQ(Copies(), std::vector<std::filesystem::path>{copy});
  // The finished copy has to go, or the check after the cancelled pass would find it.
  std::filesystem::remove(copy);

  // False from the progress callback cancels the pass, which is reported as a result code and not
  // as an exception.
  const auto stop = [](std::int64_t, std::int64_t) { return false; };
  EXPECT_EQ(vantrelle::RunPass({video, u"T", u".mp4"}, clips_, copy, stop), mp4tag::kResultCancelled);
  EXPECT_TRUE(Copies().empty());

  // The full listing also catches a temporary file under some other name, which Copies would miss.
  const std::set<std::filesystem::path> left(std::filesystem::directory_iterator(scratch_.Path()), {});
  EXPECT_EQ(left, (std::set<std::filesystem::path>{clips_, video}));
}

// Every source that cannot be stamped is refused before a copy is begun, with its name, the reason and what to
// do; nothing is left.
TEST_F(Pass, ASourceThatCannotBeStampedIsRefusedBeforeAnyCopy) {
  std::filesystem::create_directory(scratch_ / "folder");
  // The name says MP4 but there are no bytes, so the refusal has to come from the content and not
  // from the extension.
  WriteFile(scratch_ / "empty.mp4", "");
  using namespace testsupport;
  // The trak box claims 5000 bytes but holds 16, so it runs past the end of the moov box around
  // it.
  const TBytes damaged = File({Ftyp(), Box("moov", {Mvhd(), Box("trak").Zeros(16).Size(5000)})});
  WriteFile(scratch_ / "damaged.mp4", std::string(damaged.begin(), damaged.end()));
  const struct {
    std::filesystem::path source;
    // Fragments that must each occur somewhere in the message; their order is not checked.
    std::vector<std::string> says;
  } cases[] = {
      {scratch_ / "missing.mp4", {"\"" + (scratch_ / "missing.mp4").string() + "\" does not exist", "Choose"}},
      {"", {"No source file is chosen", "Choose"}},
      {scratch_ / "folder", {"\"" + (scratch_ / "folder").string() + "\" is a folder", "Choose"}},
      {MakeNotes(), {"\"" + (scratch_ / "notes.txt").string() + "\" cannot be stamped", "not an MP4", "No copy"}},
      {scratch_ / "empty.mp4", {"\"" + (scratch_ / "empty.mp4").string() + "\" cannot be stamped", "No copy"}},
      {scratch_ / "damaged.mp4",
       {"Error while saving tag, error code: 15", "\"" + (scratch_ / "damaged.mp4").string() + "\" cannot be stamped",
        "damaged", "No copy was made", "Choose"}},
  };
  for (const auto& c : cases) {
    std::filesystem::path copy;
    try {
      // The progress callback serves as an alarm: being called at all means that copying had
      // started before the source was refused.
      vantrelle::RunPass({c.source, u"T", u".mp4"}, clips_, copy, [&](std::int64_t, std::int64_t) {
        ADD_FAILURE() << "a copy was begun of " << c.source;
        return false;
      });
      ADD_FAILURE() << "no error for " << c.source;
    } catch (const vantrelle::ESourceError& error) {
      for (const std::string& part : c.says)
        EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
    }
  }
  EXPECT_TRUE(Copies().empty());
}

TEST_F(Pass, AFolderThatCannotTakeTheCopiesIsNamedWithTheReason) {
  // The copies of a working directory in /proc would land in the process's own /proc folder.
  const apptest::TWorkingDir inProc("/proc/self/fdinfo");
  // /proc/self is a link to the process's numbered folder, so the directory is read back instead
  // of reusing the path given above.
  const std::filesystem::path dir = vantrelle::GetCurrentDir();
  std::filesystem::path copy;
  try {
    vantrelle::RunPass({MakeVideo(), u"T", u".mp4"}, dir, copy);
    ADD_FAILURE() << "no error";
  } catch (const vantrelle::EFolderError& error) {
    const std::string message = error.what();
    // The reason is asked of CannotCreateFilesIn, so the test does not depend on which error /proc
    // gives.
    EXPECT_TRUE(message.starts_with("The copies cannot be made in the folder \"" + dir.parent_path().string() + "\": " +
                                    vantrelle::CannotCreateFilesIn(dir.parent_path())))
        << message;
  }
}

TEST_F(Pass, ASaveThatRaisesNamesTheCopyAndTheReasonAndLeavesNothing) {
  const auto video = MakeVideo();
  // No room for the copy: a file-size limit below the video's size, its signal ignored, gives EFBIG.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit limit = previous;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be put back without
  // special rights.
  limit.rlim_cur = std::filesystem::file_size(video) / 2;
  // By default this signal ends the process; once it is ignored, the write fails with EFBIG
  // instead.
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::filesystem::path copy;
  // Kept for later, because the limit holds for the whole test process and is lifted before any
  // check can write output.
  std::string message;
  try {
    vantrelle::RunPass({video, u"T", u".mp4"}, clips_, copy);
  } catch (const vantrelle::ESaveError& error) {
    message = error.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previousHandler);

  // RunPass fills in copy even when it fails, which is how the test knows the GUID in the message.
  EXPECT_TRUE(message.starts_with("The copy \"" + copy.native() + "\" could not be stamped and was not kept.")) << message;
  EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
  // The copy under way has no name yet: the folder it is made in is not called a file.
  EXPECT_EQ(message.find("file \"" + scratch_.Path().string() + "\""), std::string::npos) << message;
  EXPECT_TRUE(Copies().empty());
  const std::set<std::filesystem::path> left(std::filesystem::directory_iterator(scratch_.Path()), {});
  EXPECT_EQ(left, (std::set<std::filesystem::path>{clips_, video}));
}

TEST_F(Pass, AWorkingDirectoryThatIsNoUtf8GivesCopiesOfTheSameBytes) {
  const auto video = MakeVideo();
  // The byte FF never occurs in valid UTF-8, so any detour through text would change this name.
  const std::filesystem::path dir = scratch_ / "wd\xFF";
  std::filesystem::create_directory(dir);
  const apptest::TWorkingDir workingDir(dir);
  std::filesystem::path newFileName;
  std::vector<std::filesystem::path> made;
  vantrelle::TBatchHooks hooks;
  hooks.ReadInput = [&] { return vantrelle::TPassInput{video, u"Bytes", u".mp4"}; };
  hooks.AfterPass = [&](const std::filesystem::path& fileName) { made.push_back(fileName); };
  vantrelle::RunBatch(u"2", newFileName, hooks);

  const auto copies = apptest::FilesStartingWith(scratch_.Path(), "wd\xFF-");
  ASSERT_EQ(copies.size(), 2u);
  // Compared as sets because a directory listing need not follow the order in which the copies
  // were made.
  EXPECT_EQ(std::set<std::filesystem::path>(made.begin(), made.end()),
            std::set<std::filesystem::path>(copies.begin(), copies.end()));
  // After the batch, newFileName holds the name of the last copy.
  EXPECT_EQ(newFileName, made.back());
  for (const auto& copy : copies) {
    EXPECT_TRUE(apptest::IsCopyName(copy.filename(), "wd\xFF", ".mp4")) << copy;
    mp4tag::TMP4Tag tag;
    EXPECT_EQ(tag.LoadFromFile(copy), mp4tag::kResultOk);
    EXPECT_EQ(tag.GetText(u"©nam"), u"Bytes");
  }
  // U+FFFD is what a conversion to Unicode puts in place of a bad byte; a copy with that name
  // would have lost the original bytes.
  EXPECT_TRUE(apptest::FilesStartingWith(scratch_.Path(), "wd\uFFFD").empty());
}

}  // namespace
