// The batch core without a window: names, GUIDs, random letters, the copy and the count rule.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <regex>
#include <set>

#include "app/batch.h"
#include "app/platform.h"
#include "mp4tag/encoding.h"
#include "mp4tag/strconv.h"
#include "tests/app/fixtures.h"
#include "tests/support/paths.h"

namespace {

using mp4tag::FromUtf8;
using mp4tag::ToUtf8;
using testsupport::TScratchDir;

void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(ChangeFileExt, LooksForTheDotInTheLastPartOnly) {
  const struct {
    const char16_t* name;
    const char16_t* extension;
    const char16_t* expected;
  } cases[] = {
      {u"/videos/clip.avi", u".mp4", u"/videos/clip.mp4"},
      {u"/videos/clip", u".mp4", u"/videos/clip.mp4"},
      {u"/videos.old/clip", u".mp4", u"/videos.old/clip.mp4"},
      {u"/home/first.last-{0}", u".mov", u"/home/first.mov"},  // why the batch keeps the directory out of the rule
      {u"/videos/clip.tar.gz", u".zip", u"/videos/clip.tar.zip"},
      {u"/videos/clip", u"mp4", u"/videos/clipmp4"},
      {u"/videos/clip.avi", u"", u"/videos/clip"},
      {u"clip.avi", u".mp4", u"clip.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(vantrelle::ChangeFileExt(c.name, c.extension)), ToUtf8(c.expected));
}

TEST(GetUniqueFileName, KeepsTheGuidBehindADottedDirectory) {
  const TScratchDir scratch;
  const std::string dir = (scratch / "first.last").string();
  const std::u16string first = vantrelle::GetUniqueFileName(FromUtf8(dir), u"-", u".mp4");
  const std::u16string second = vantrelle::GetUniqueFileName(FromUtf8(dir), u"-", u".mp4");
  const std::string parent = scratch.Path().string() + "/";
  for (const auto& name : {first, second}) {
    ASSERT_TRUE(ToUtf8(name).starts_with(parent)) << ToUtf8(name);
    EXPECT_TRUE(apptest::IsCopyName(ToUtf8(name).substr(parent.size()), "first.last", ".mp4")) << ToUtf8(name);
  }
  EXPECT_NE(first, second);
}

TEST(GetUniqueFileName, PutsTheExtensionOnAsTyped) {
  EXPECT_TRUE(apptest::IsCopyName(ToUtf8(vantrelle::GetUniqueFileName(u"/nonexistent/clips", u"-", u"mp4")),
                                  "/nonexistent/clips", "mp4"));
  EXPECT_TRUE(ToUtf8(vantrelle::GetUniqueFileName(u"/nonexistent/clips", u"-", u"")).ends_with("}"));
  // At the root the name lies in the root itself.
  EXPECT_TRUE(apptest::IsCopyName(ToUtf8(vantrelle::GetUniqueFileName(u"/", u"-", u".mp4")), "/", ".mp4"));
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
  const TScratchDir scratch;
  const std::string bytes(3 << 20, 'v');  // more than one read/write chunk
  WriteFile(scratch / "source", bytes);
  ASSERT_TRUE(vantrelle::CopyFileFailIfExists(FromUtf8((scratch / "source").string()),
                                              FromUtf8((scratch / "copy").string())));
  EXPECT_EQ(apptest::ReadFileText(scratch / "copy"), bytes);

  WriteFile(scratch / "taken", "mine");
  EXPECT_FALSE(vantrelle::CopyFileFailIfExists(FromUtf8((scratch / "source").string()),
                                               FromUtf8((scratch / "taken").string())));
  EXPECT_EQ(apptest::ReadFileText(scratch / "taken"), "mine");

  std::filesystem::create_symlink(scratch / "nowhere", scratch / "dangling");
  EXPECT_TRUE(vantrelle::FileExists(FromUtf8((scratch / "dangling").string())));
  EXPECT_FALSE(vantrelle::CopyFileFailIfExists(FromUtf8((scratch / "source").string()),
                                               FromUtf8((scratch / "dangling").string())));
  EXPECT_FALSE(std::filesystem::exists(scratch / "nowhere"));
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
      vantrelle::CopyFileFailIfExists(FromUtf8(c.source), FromUtf8(c.target));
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
  std::u16string newFileName = u"unchanged";
  vantrelle::TBatchHooks hooks;
  hooks.ReadInput = [&] {
    ++reads;
    return vantrelle::TPassInput{};
  };
  for (const char16_t* count : {u"0", u"-2"}) vantrelle::RunBatch(count, newFileName, hooks);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(newFileName, u"unchanged");
  for (const char16_t* count : {u"abc", u"", u" 3", u"3x", u"0x10", u"99999999999"})
    EXPECT_THROW(vantrelle::RunBatch(count, newFileName, hooks), mp4tag::EConvertError) << ToUtf8(count);
  EXPECT_EQ(reads, 0);
}

TEST(RunBatch, StopsWhenBeforePassSaysSoAndStopsAtACopyError) {
  const TScratchDir scratch;
  std::filesystem::create_directory(scratch / "clips");
  const apptest::TWorkingDir workingDir(scratch / "clips");
  std::u16string newFileName;
  std::vector<std::int32_t> passes;
  vantrelle::TBatchHooks hooks;
  hooks.ReadInput = [&] { return vantrelle::TPassInput{FromUtf8((scratch / "missing.mp4").string()), u"", u".mp4"}; };
  hooks.BeforePass = [&](std::int32_t pass, std::int32_t count) {
    EXPECT_EQ(count, 5);
    passes.push_back(pass);
    return true;
  };
  hooks.AfterPass = [](const std::u16string&, std::int32_t) { ADD_FAILURE() << "a pass ended without a copy"; };
  EXPECT_THROW(vantrelle::RunBatch(u"5", newFileName, hooks), vantrelle::ECopyError);
  EXPECT_EQ(passes, std::vector<std::int32_t>{1});
  EXPECT_TRUE(apptest::FilesStartingWith(scratch.Path(), "clips-").empty());

  hooks.BeforePass = [&](std::int32_t, std::int32_t) { return false; };
  vantrelle::RunBatch(u"5", newFileName, hooks);
  EXPECT_TRUE(apptest::FilesStartingWith(scratch.Path(), "clips-").empty());
}

}  // namespace
