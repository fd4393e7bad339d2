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

#include "app/batch.h"
#include "app/platform.h"
#include "mp4tag/encoding.h"
#include "mp4tag/strconv.h"
#include "mp4tag/tag.h"
#include "tests/app/fixtures.h"
#include "tests/support/paths.h"

namespace {

using mp4tag::ToUtf8;
using testsupport::TScratchDir;

void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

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

TEST(GetUniqueFileName, KeepsTheGuidBehindADottedDirectory) {
  const TScratchDir scratch;
  const std::filesystem::path dir = scratch / "first.last";
  const std::filesystem::path first = vantrelle::GetUniqueFileName(dir, u"-", u".mp4");
  const std::filesystem::path second = vantrelle::GetUniqueFileName(dir, u"-", u".mp4");
  for (const auto& name : {first, second}) {
    EXPECT_EQ(name.parent_path(), scratch.Path());
    EXPECT_TRUE(apptest::IsCopyName(name.filename().string(), "first.last", ".mp4")) << name;
  }
  EXPECT_NE(first, second);
}

TEST(GetUniqueFileName, PutsTheExtensionOnAsTypedAndKeepsTheDirectorysBytes) {
  EXPECT_TRUE(apptest::IsCopyName(vantrelle::GetUniqueFileName("/nonexistent/clips", u"-", u"mp4"),
                                  "/nonexistent/clips", "mp4"));
  EXPECT_TRUE(vantrelle::GetUniqueFileName("/nonexistent/clips", u"-", u"").native().ends_with("}"));
  // At the root the name lies in the root itself.
  EXPECT_TRUE(apptest::IsCopyName(vantrelle::GetUniqueFileName("/", u"-", u".mp4"), "/", ".mp4"));
  // A name that is no UTF-8 stays the bytes it is.
  EXPECT_TRUE(apptest::IsCopyName(vantrelle::GetUniqueFileName("/nonexistent/wd\xFF", u"-", u".mp4"),
                                  "/nonexistent/wd\xFF", ".mp4"));
}

TEST(NewGuidText, IsAVersion4GuidInUpperCase) {
  static const std::regex form(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
  std::set<std::u16string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::u16string guid = vantrelle::NewGuidText();
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_TRUE(std::regex_match(ToUtf8(guid), form)) << ToUtf8(guid);
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(GetRandomString, HasTheLengthAskedForInLettersOnly) {
  for (const std::int32_t count : {1, 10, 37}) {
    const std::u16string text = vantrelle::GetRandomString(count);
    EXPECT_EQ(text.size(), static_cast<std::size_t>(count));
    if (count == 10) {
      EXPECT_TRUE(apptest::IsTenLetters(ToUtf8(text))) << ToUtf8(text);
    }
  }
  EXPECT_NE(vantrelle::GetRandomString(10), vantrelle::GetRandomString(10));
}

TEST(GetRandomString, DrawsEveryLetterAboutEquallyOften) {
  constexpr int kPerLetter = 2000;
  const std::u16string text = vantrelle::GetRandomString(52 * kPerLetter);
  std::array<int, 52> counts{};
  for (const char16_t c : text) {
    ASSERT_TRUE((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'));
    ++counts[c >= u'a' ? c - u'a' : 26 + (c - u'A')];
  }
  // About 45 letters each side of 2000 is one standard deviation; 300 is far outside chance.
  for (int i = 0; i < 52; ++i) EXPECT_NEAR(counts[i], kPerLetter, 300) << "letter " << i;
}

TEST(SaveErrorText, NamesTheCode) {
  EXPECT_EQ(ToUtf8(vantrelle::SaveErrorText(13)), "Error while saving tag, error code: 13");
  EXPECT_EQ(ToUtf8(vantrelle::SaveErrorText(-1)), "Error while saving tag, error code: -1");
}

TEST(CopyFileFailIfExists, CopiesIntoANewFileOnly) {
  using vantrelle::TCopyResult;
  const TScratchDir scratch;
  const std::string bytes((5 << 19) + 7, 'v');  // more than two steps of the copy, the last one short
  WriteFile(scratch / "source", bytes);
  std::vector<std::int64_t> told;
  ASSERT_EQ(vantrelle::CopyFileFailIfExists(scratch / "source", scratch / "copy",
                                            [&](std::int64_t done, std::int64_t total) {
                                              EXPECT_EQ(total, static_cast<std::int64_t>(bytes.size()));
                                              told.push_back(done);
                                              return true;
                                            }),
            TCopyResult::Copied);
  EXPECT_EQ(apptest::ReadFileText(scratch / "copy"), bytes);
  EXPECT_EQ(told, (std::vector<std::int64_t>{0, 1 << 20, 2 << 20, (5 << 19) + 7}));

  WriteFile(scratch / "taken", "mine");
  EXPECT_EQ(vantrelle::CopyFileFailIfExists(scratch / "source", scratch / "taken"), TCopyResult::TargetExists);
  EXPECT_EQ(apptest::ReadFileText(scratch / "taken"), "mine");

  std::filesystem::create_symlink(scratch / "nowhere", scratch / "dangling");
  EXPECT_TRUE(vantrelle::FileExists(scratch / "dangling"));
  EXPECT_EQ(vantrelle::CopyFileFailIfExists(scratch / "source", scratch / "dangling"), TCopyResult::TargetExists);
  EXPECT_FALSE(std::filesystem::exists(scratch / "nowhere"));
}

TEST(CopyFileFailIfExists, ACancelledCopyLeavesNothing) {
  const TScratchDir scratch;
  WriteFile(scratch / "source", std::string(5 << 19, 'v'));
  for (const int cancelAt : {1, 2, 4}) {  // before any byte, in the middle, once all were copied
    int calls = 0;
    EXPECT_EQ(vantrelle::CopyFileFailIfExists(scratch / "source", scratch / "copy",
                                              [&](std::int64_t, std::int64_t) { return ++calls < cancelAt; }),
              vantrelle::TCopyResult::Cancelled);
    EXPECT_EQ(calls, cancelAt);
    EXPECT_FALSE(std::filesystem::exists(scratch / "copy")) << cancelAt;
  }
}

TEST(CopyFileFailIfExists, FailsWithTheSourceAndTheReasonAndLeavesNothing) {
  const TScratchDir scratch;
  WriteFile(scratch / "source", "bytes");
  std::filesystem::create_directory(scratch / "folder");
  const struct {
    std::string source;
    std::string target;
    std::string reason;
  } cases[] = {
      {(scratch / "missing").string(), (scratch / "copy").string(), "No such file or directory"},
      {"", (scratch / "copy").string(), "No file name given"},
      {(scratch / "folder").string(), (scratch / "copy").string(), "Is a directory"},
      {(scratch / "source").string(), (scratch / "no-such-dir" / "copy").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    try {
      vantrelle::CopyFileFailIfExists(c.source, c.target);
      ADD_FAILURE() << "no error for " << c.source;
    } catch (const vantrelle::ECopyError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("\"" + c.source + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
    EXPECT_FALSE(std::filesystem::exists(c.target)) << c.target;
  }
}

TEST(RunBatch, ConvertsTheCountStrictlyAndMakesNoPassBelowOne) {
  int reads = 0;
  std::filesystem::path newFileName = "unchanged";
  vantrelle::TBatchHooks hooks;
  hooks.ReadInput = [&] {
    ++reads;
    return vantrelle::TPassInput{};
  };
  for (const char16_t* count : {u"0", u"-2"}) vantrelle::RunBatch(count, newFileName, hooks);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(newFileName, "unchanged");
  for (const char16_t* count : {u"abc", u"", u" 3", u"3x", u"0x10", u"99999999999"})
    EXPECT_THROW(vantrelle::RunBatch(count, newFileName, hooks), mp4tag::EConvertError) << ToUtf8(count);
  EXPECT_EQ(reads, 0);
}

TEST(RunBatch, StopsWhenBeforePassSaysSoAndStopsAtACopyError) {
  const TScratchDir scratch;
  std::filesystem::create_directory(scratch / "clips");
  const apptest::TWorkingDir workingDir(scratch / "clips");
  std::filesystem::path newFileName;
  std::vector<std::int32_t> passes;
  vantrelle::TBatchHooks hooks;
  hooks.ReadInput = [&] { return vantrelle::TPassInput{scratch / "missing.mp4", u"", u".mp4"}; };
  hooks.BeforePass = [&](std::int32_t pass, std::int32_t count) {
    EXPECT_EQ(count, 5);
    passes.push_back(pass);
    return true;
  };
  hooks.AfterPass = [](const std::filesystem::path&, std::int32_t) { ADD_FAILURE() << "a pass ended without a copy"; };
  EXPECT_THROW(vantrelle::RunBatch(u"5", newFileName, hooks), vantrelle::ECopyError);
  EXPECT_EQ(passes, std::vector<std::int32_t>{1});
  EXPECT_TRUE(apptest::FilesStartingWith(scratch.Path(), "clips-").empty());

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
  std::vector<std::filesystem::path> Copies() const { return apptest::FilesStartingWith(scratch_.Path(), "clips-"); }

  TScratchDir scratch_;
  const std::filesystem::path clips_ = scratch_ / "clips";
};

// Sets the process's umask until the object goes.
class TUmask {
 public:
  explicit TUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~TUmask() { ::umask(previous_); }
  TUmask(const TUmask&) = delete;
  TUmask& operator=(const TUmask&) = delete;

 private:
  mode_t previous_;
};

TEST_F(Pass, ACopyTakesTheSourcesPermissionBitsLessTheUmask) {
  const struct {
    bool video;  // a video is copied in one pass; other files are copied, then saved into
    std::filesystem::perms source;
    mode_t umask;
    std::filesystem::perms expected;
  } cases[] = {
      {true, std::filesystem::perms(0600), 022, std::filesystem::perms(0600)},
      {true, std::filesystem::perms(0644), 077, std::filesystem::perms(0600)},
      {true, std::filesystem::perms(0444), 022, std::filesystem::perms(0444)},
      {false, std::filesystem::perms(0640), 027, std::filesystem::perms(0640)},
      {false, std::filesystem::perms(0604), 022, std::filesystem::perms(0604)},
  };
  const auto video = MakeVideo();
  const auto notes = MakeNotes();
  for (const auto& c : cases) {
    const auto& source = c.video ? video : notes;
    std::filesystem::permissions(source, c.source);
    const TUmask umask(c.umask);
    std::filesystem::path copy;
    const std::int32_t result = vantrelle::RunPass({source, u"T", u".mp4"}, clips_, copy);
    EXPECT_EQ(result, c.video ? mp4tag::kResultOk : mp4tag::kResultNoMoov);
    EXPECT_EQ(std::filesystem::status(copy).permissions(), c.expected)
        << (c.video ? "video " : "notes ") << std::oct << static_cast<int>(c.source);
  }
}

TEST_F(Pass, ACopyAppearsOnlyWholeAndACancelledPassLeavesNothing) {
  const auto video = MakeVideo();
  std::filesystem::path copy;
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
  std::filesystem::remove(copy);

  const auto stop = [](std::int64_t, std::int64_t) { return false; };
  EXPECT_EQ(vantrelle::RunPass({video, u"T", u".mp4"}, clips_, copy, stop), mp4tag::kResultCancelled);
  EXPECT_TRUE(Copies().empty());

  // A file that is copied, then saved into, is cancelled once its copy can be seen, and is removed.
  const auto stopOnceSeen = [this](std::int64_t, std::int64_t) { return Copies().empty(); };
  EXPECT_EQ(vantrelle::RunPass({MakeNotes(), u"T", u".mp4"}, clips_, copy, stopOnceSeen), mp4tag::kResultCancelled);
  EXPECT_TRUE(Copies().empty());

  const std::set<std::filesystem::path> left(std::filesystem::directory_iterator(scratch_.Path()), {});
  EXPECT_EQ(left, (std::set<std::filesystem::path>{clips_, video, scratch_ / "notes.txt"}));
}

TEST_F(Pass, ASaveThatRaisesNamesTheCopyAndTheReasonAndLeavesNothing) {
  const auto video = MakeVideo();
  // No room for the copy: a file-size limit below the video's size, its signal ignored, gives EFBIG.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit limit = previous;
  limit.rlim_cur = std::filesystem::file_size(video) / 2;
  const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::filesystem::path copy;
  std::string message;
  try {
    vantrelle::RunPass({video, u"T", u".mp4"}, clips_, copy);
  } catch (const vantrelle::ESaveError& error) {
    message = error.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previousHandler);

  EXPECT_TRUE(message.starts_with("The copy \"" + copy.native() + "\" could not be stamped and was not kept.")) << message;
  EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
  EXPECT_TRUE(Copies().empty());
  const std::set<std::filesystem::path> left(std::filesystem::directory_iterator(scratch_.Path()), {});
  EXPECT_EQ(left, (std::set<std::filesystem::path>{clips_, video}));
}

TEST_F(Pass, AWorkingDirectoryThatIsNoUtf8GivesCopiesOfTheSameBytes) {
  const auto video = MakeVideo();
  const std::filesystem::path dir = scratch_ / "wd\xFF";
  std::filesystem::create_directory(dir);
  const apptest::TWorkingDir workingDir(dir);
  std::filesystem::path newFileName;
  std::vector<std::filesystem::path> made;
  vantrelle::TBatchHooks hooks;
  hooks.ReadInput = [&] { return vantrelle::TPassInput{video, u"Bytes", u".mp4"}; };
  hooks.AfterPass = [&](const std::filesystem::path& fileName, std::int32_t result) {
    EXPECT_EQ(result, mp4tag::kResultOk);
    made.push_back(fileName);
  };
  vantrelle::RunBatch(u"2", newFileName, hooks);

  const auto copies = apptest::FilesStartingWith(scratch_.Path(), "wd\xFF-");
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(std::set<std::filesystem::path>(made.begin(), made.end()),
            std::set<std::filesystem::path>(copies.begin(), copies.end()));
  EXPECT_EQ(newFileName, made.back());
  for (const auto& copy : copies) {
    EXPECT_TRUE(apptest::IsCopyName(copy.filename(), "wd\xFF", ".mp4")) << copy;
    mp4tag::TMP4Tag tag;
    EXPECT_EQ(tag.LoadFromFile(copy), mp4tag::kResultOk);
    EXPECT_EQ(tag.GetText(u"©nam"), u"Bytes");
  }
  EXPECT_TRUE(apptest::FilesStartingWith(scratch_.Path(), "wd\uFFFD").empty());
}

}  // namespace
