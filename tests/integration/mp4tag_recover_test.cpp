// `mp4tag recover`: an interrupted save is rolled back, and a journal of another file is never applied.
#include <filesystem>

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
  // The journal of clip.mp4 put beside other.mp4 under its journal's name must never be applied there.
  fs::copy_file(UndoJournalPath(file), UndoJournalPath(other));
  const auto otherBefore = ReadFileBytes(other);

  const TProgramResult recovered = RunMp4tag({"recover", file.string()});
  EXPECT_EQ(recovered.ExitCode, 0) << recovered.Err;
  EXPECT_EQ(recovered.Out, file.string() + ": an interrupted save was rolled back; the file is as it was before it\n");
  EXPECT_EQ(ReadFileBytes(file), before);
  EXPECT_EQ(StreamHash(file), hash);
  EXPECT_FALSE(fs::exists(UndoJournalPath(file)));

  const TProgramResult again = RunMp4tag({"recover", file.string()});
  EXPECT_EQ(again.ExitCode, 0) << again.Err;
  EXPECT_EQ(again.Out, file.string() + ": nothing to recover\n");

  const TProgramResult foreign = RunMp4tag({"recover", other.string()});
  EXPECT_EQ(foreign.ExitCode, 1);
  EXPECT_NE(foreign.Err.find(SetAsideJournalPath(other).string()), std::string::npos) << foreign.Err;
  EXPECT_EQ(ReadFileBytes(other), otherBefore);
  EXPECT_FALSE(fs::exists(UndoJournalPath(other)));
  EXPECT_TRUE(fs::exists(SetAsideJournalPath(other)));
  // Set aside, it never stands in the way of a save.
  const TProgramResult set = RunMp4tag({"set", other.string(), "@nam=after"});
  EXPECT_EQ(set.ExitCode, 0) << set.Err;
}

}  // namespace
