// A source whose save was killed half way: the window's batch core and vantrelle-batch copy it as it will be
// once that save is settled, say so in one line, and leave the source and what stands beside it untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "batch.h"
#include "mp4tag/mp4tag.h"
#include "tests/app/fixtures.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/faultsteps.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TBytes;

constexpr char kTitle[] = "Settled title";

// Every file in `dir` with its bytes.
std::map<fs::path, TBytes> FilesIn(const fs::path& dir) {
  std::map<fs::path, TBytes> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path()] = testsupport::ReadFileBytes(entry.path());
  return files;
}

// The items of `file` but the three a copy is stamped with, each as written.
std::vector<TBytes> UnstampedItems(const fs::path& file) {
  mp4tag::TMP4Tag tag;
  EXPECT_EQ(tag.LoadFromFile(file), mp4tag::kResultOk) << file;
  std::vector<TBytes> items;
  for (const auto& atom : tag.Atoms) {
    if (mp4tag::SameAtomNameText(atom->ID, u"©nam") || mp4tag::SameAtomNameText(atom->ID, u"©day") ||
        mp4tag::SameAtomNameText(atom->ID, u"©cmt"))
      continue;
    mp4tag::TMemoryStream out;
    atom->Write(out);
    items.push_back(out.Bytes);
  }
  return items;
}

class InterruptedSource : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(clips_);
    apptest::MakeSourceVideo(source_);
    original_ = testsupport::ReadFileBytes(source_);
    KillASaveHalfWay();
  }

  // Kills a save of the source at the first step that leaves it changed with the save still to be settled.
  void KillASaveHalfWay() {
    // Without block inserts the longer list is written at the end of the file where it stands, under the
    // undo journal, on every file system.
    const testsupport::TNoBlockInserts endRewrite;
    const auto save = [&] {
      mp4tag::TMP4Tag tag;
      tag.LoadFromFile(source_);
      tag.SetText(u"©nam", std::u16string(3000, u'k'));
      tag.SaveToFile(source_);
    };
    for (int step = 1; testsupport::DiesAtStep(step, save); ++step) {
      mp4tag::TMP4Tag tag;
      if (tag.LoadFromFile(source_) == mp4tag::kResultRolledBack && testsupport::ReadFileBytes(source_) != original_)
        return;
      // Back to the original for the next step, nothing of the killed save left.
      mp4tag::RecoverFile(source_);
      testsupport::WriteFileBytes(source_, original_);
      ASSERT_EQ(FilesIn(scratch_.Path()).size(), 1u);
    }
    FAIL() << "no step of the save left the source waiting to be settled";
  }

  // Checks the copies against the source once settled, then settles it.
  void ExpectCopiesOfTheSettledSource(const std::vector<fs::path>& copies) {
    ASSERT_EQ(mp4tag::RecoverFile(source_), mp4tag::kResultRolledBack);
    const std::vector<TBytes> settledItems = UnstampedItems(source_);
    EXPECT_FALSE(settledItems.empty());
    std::set<std::string> randomValues;
    for (const fs::path& copy : copies) {
      apptest::ExpectStampedCopy(copy, source_, "clips", ".mp4", kTitle, randomValues);
      EXPECT_EQ(UnstampedItems(copy), settledItems) << copy;
    }
  }

  std::vector<fs::path> Copies() const { return apptest::FilesStartingWith(scratch_.Path(), "clips-"); }

  testsupport::TScratchDir scratch_{testsupport::BinaryDir()};
  const fs::path clips_ = scratch_ / "clips";
  const fs::path source_ = scratch_ / "source.mp4";
  TBytes original_;
};

TEST_F(InterruptedSource, TheBatchCoreCopiesItAsSettledAndSaysSoOnce) {
  const auto before = FilesIn(scratch_.Path());
  ASSERT_GT(before.size(), 1u) << "the killed save's journal stands beside the source";

  std::vector<fs::path> made;
  std::vector<std::string> notes;
  vantrelle::TBatchHooks hooks;
  hooks.ReadInput = [&] { return vantrelle::TPassInput{source_, mp4tag::FromUtf8(kTitle), u".mp4"}; };
  hooks.AfterPass = [&](const fs::path& fileName) { made.push_back(fileName); };
  hooks.Note = [&](const std::string& line) { notes.push_back(line); };
  fs::path newFileName;
  {
    const apptest::TWorkingDir workingDir(clips_);
    vantrelle::RunBatch(u"2", newFileName, hooks);
  }

  EXPECT_EQ(notes, std::vector<std::string>{vantrelle::SettledSourceText(source_)});
  EXPECT_EQ(notes[0].find('\n'), std::string::npos);
  std::sort(made.begin(), made.end());
  ASSERT_EQ(made, Copies());
  ASSERT_EQ(made.size(), 2u);
  auto after = FilesIn(scratch_.Path());
  for (const fs::path& copy : made) after.erase(copy);
  EXPECT_TRUE(after == before) << "the source and its leftovers are untouched";
  ExpectCopiesOfTheSettledSource(made);
}

TEST_F(InterruptedSource, VantrelleBatchCopiesItAsSettledAndSaysSoInOneLine) {
  const auto before = FilesIn(scratch_.Path());
  const auto run = testsupport::RunProgram(
      {"env", "-C", clips_.string(), VANTRELLE_BATCH_PROGRAM, "--count", "2", "--title", kTitle, source_.string()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Err, "vantrelle-batch: " + vantrelle::SettledSourceText(source_) + "\n");

  const auto copies = Copies();
  ASSERT_EQ(copies.size(), 2u);
  const auto lines = testsupport::SplitLines(run.Out);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{copies[0].string(), copies[1].string()}));
  auto after = FilesIn(scratch_.Path());
  for (const fs::path& copy : copies) after.erase(copy);
  EXPECT_TRUE(after == before) << "the source and its leftovers are untouched";
  ExpectCopiesOfTheSettledSource(copies);
}

}  // namespace
