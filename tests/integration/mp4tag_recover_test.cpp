// `mp4tag recover`: an interrupted save is rolled back (or its copy back completed), a journal of another
// file is never applied but named, and set aside when asked.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mp4tag/mp4tag.h"
#include "tests/support/faultsteps.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace mp4tag;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Dies right after inserting blocks into `file`: the journal stands beside it and the file is neither old nor new.
void InterruptASave(const fs::path& file) {
  ASSERT_TRUE(DiesAfterStep("insert", [&] {
    TMP4Tag tag;
    tag.LoadFromFile(file);
    tag.SetText(u"©nam", std::u16string(6000, u'T'));
    tag.SaveToFile(file);
  }));
  ASSERT_TRUE(fs::exists(UndoJournalPath(file)));
}

TEST(Mp4tagRecover, RollsBackAnInterruptedSaveAndSetsAForeignJournalAside) {
  TScratchDir scratch(BinaryDir());
  if (!BlockInsertsWork(scratch.Path()))
    GTEST_SKIP() << "the file system of " << scratch.Path() << " cannot insert blocks into files";
  const fs::path file = scratch / "clip.mp4", other = scratch / "other.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, file);
  CopyMediaFile(TMediaFileKind::FastStart, other);
  const auto before = ReadFileBytes(file);
  const std::string hash = StreamHash(file);

  InterruptASave(file);
  EXPECT_NE(ReadFileBytes(file), before);
  // The journal of clip.mp4 put beside other.mp4 under a journal name of other.mp4 must never be applied there.
  const fs::path journal = UndoJournalPath(file);
  std::string name = journal.filename().string();
  name.replace(name.find("clip.mp4"), 8, "other.mp4");
  const fs::path foreignJournal = scratch / name;
  fs::copy_file(journal, foreignJournal);
  const auto otherBefore = ReadFileBytes(other);

  const TProgramResult recovered = RunMp4tag({"recover", file.string()});
  EXPECT_EQ(recovered.ExitCode, 0) << recovered.Err;
  EXPECT_EQ(recovered.Out, file.string() + ": an interrupted save was rolled back; the file is as it was before it\n  " +
                               journal.string() +
                               ": the undo journal of a save, interrupted: the save was rolled back\n");
  EXPECT_EQ(ReadFileBytes(file), before);
  EXPECT_EQ(StreamHash(file), hash);
  EXPECT_FALSE(fs::exists(UndoJournalPath(file)));

  const TProgramResult again = RunMp4tag({"recover", file.string()});
  EXPECT_EQ(again.ExitCode, 0) << again.Err;
  EXPECT_EQ(again.Out, file.string() + ": nothing to recover\n");

  // Ours but made for another file: never applied, and set aside so that it takes no name a save needs.
  const TProgramResult foreign = RunMp4tag({"recover", other.string()});
  EXPECT_EQ(foreign.ExitCode, 0) << foreign.Err;
  EXPECT_TRUE(foreign.Out.starts_with(other.string() + ": left as it is; files beside it named as a save's were not "
                                      "applied (below says why)\n  " + foreignJournal.string() +
                                      ": named as the undo journal of a save; not applied: it was made for another "
                                      "file of this name; set aside as " +
                                      (scratch / ".other.mp4.mp4tag-set-aside-").string()))
      << foreign.Out;
  EXPECT_EQ(ReadFileBytes(other), otherBefore);
  EXPECT_FALSE(fs::exists(foreignJournal));

  // Another kind of entry under a slot name is only set aside when asked.
  const fs::path folder = scratch / ".other.mp4.mp4tag-new-0";
  fs::create_directory(folder);
  const TProgramResult leftAlone = RunMp4tag({"recover", other.string()});
  EXPECT_EQ(leftAlone.ExitCode, 0) << leftAlone.Err;
  EXPECT_NE(leftAlone.Out.find(folder.string() + ": named as the new file of a save that was stopped before it "
                               "replaced the old one; not applied: not a regular file\n"),
            std::string::npos)
      << leftAlone.Out;
  EXPECT_TRUE(fs::exists(folder));
  const TProgramResult setAside = RunMp4tag({"recover", "--set-aside", other.string()});
  EXPECT_EQ(setAside.ExitCode, 0) << setAside.Err;
  EXPECT_NE(setAside.Out.find("; set aside as " + (scratch / ".other.mp4.mp4tag-set-aside-").string()),
            std::string::npos)
      << setAside.Out;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(ReadFileBytes(other), otherBefore);
  const TProgramResult after = RunMp4tag({"recover", other.string()});
  EXPECT_EQ(after.ExitCode, 0) << after.Err;
  EXPECT_EQ(after.Out, other.string() + ": nothing to recover\n");
  // Left alone or set aside, it never stands in the way of a save.
  const TProgramResult set = RunMp4tag({"set", other.string(), "@nam=after"});
  EXPECT_EQ(set.ExitCode, 0) << set.Err;
}

// -P: the file rolled back keeps the modification time it had before recover ran.
TEST(Mp4tagRecover, KeepTimeKeepsTheModificationTime) {
  TScratchDir scratch(BinaryDir());
  if (!BlockInsertsWork(scratch.Path()))
    GTEST_SKIP() << "the file system of " << scratch.Path() << " cannot insert blocks into files";
  const fs::path file = scratch / "clip.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, file);
  const auto before = ReadFileBytes(file);
  InterruptASave(file);
  const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(file, old);

  const TProgramResult recovered = RunMp4tag({"recover", "-P", file.string()});
  EXPECT_EQ(recovered.ExitCode, 0) << recovered.Err;
  EXPECT_TRUE(recovered.Out.starts_with(file.string() + ": an interrupted save was rolled back")) << recovered.Out;
  EXPECT_EQ(ReadFileBytes(file), before);
  EXPECT_EQ(fs::last_write_time(file), old);
}

// A save into a file with another hard link, killed while its new file was copied in: recover completes it.
TEST(Mp4tagRecover, CompletesAnInterruptedCopyBack) {
  TScratchDir scratch(BinaryDir());
  const fs::path file = scratch / "clip.mp4", link = scratch / "link.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, file);
  fs::create_hard_link(file, link);
  const std::string hash = StreamHash(file);
  const auto save = [&] {
    TMP4Tag tag;
    tag.LoadFromFile(file);
    tag.SetText(u"©nam", std::u16string(6000, u'T'));
    tag.SaveToFile(file);
  };
  {
    TNoUndoJournals copyBack;  // neither a block insert nor a rewrite of the end: a new file, copied back
    const auto before = ReadFileBytes(file);
    const std::vector<std::string> steps = StepsOf(save);
    WriteFileBytes(file, before);
    // Killed as the new file was being copied in: the step in front of the cut to the new size.
    const int cut = static_cast<int>(steps.rend() - std::find(steps.rbegin(), steps.rend(), "truncate"));
    ASSERT_TRUE(DiesAtStep(cut - 1, save));
  }
  fs::path redo;
  for (const auto& entry : fs::directory_iterator(scratch.Path()))
    if (entry.path().filename().string().starts_with(".clip.mp4.mp4tag-redo-")) redo = entry.path();
  ASSERT_FALSE(redo.empty());

  const TProgramResult recovered = RunMp4tag({"recover", file.string()});
  EXPECT_EQ(recovered.ExitCode, 0) << recovered.Err;
  EXPECT_EQ(recovered.Out, file.string() + ": an interrupted save was completed; the file is the saved one\n  " +
                               redo.string() +
                               ": the new file of a save, waiting to be copied into the file, interrupted: the copy "
                               "was completed\n");
  EXPECT_FALSE(fs::exists(redo));
  EXPECT_EQ(StreamHash(file), hash);
  EXPECT_EQ(ReadFileBytes(link), ReadFileBytes(file));
  TMP4Tag tag;
  EXPECT_EQ(tag.LoadFromFile(file), kResultOk);
  EXPECT_EQ(tag.GetText(u"©nam"), std::u16string(6000, u'T'));
}

}  // namespace
