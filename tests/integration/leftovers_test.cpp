// The files a save leaves beside a video are acted on only when they are ours and fit the file as it is:
// planted, squatted or stale ones never change the video and never block a save; a load never writes.
// The parts that need another user run as root (they make test users) and skip otherwise.
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "faults.h"
#include "mp4tag/mp4tag.h"
#include "tests/support/faultsteps.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"
#include "tests/support/sharedfolders.h"

using namespace mp4tag;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const char kLongTitle[] = "a title far too long for the room ffmpeg leaves behind its item list, so that the save "
                          "has to make room: ";

std::string LongTitle() { return kLongTitle + std::string(5000, 'T'); }

// The names beside `file` that a save of it may leave: ".NAME.mp4tag-...".
std::vector<fs::path> LeftoversOf(const fs::path& file) {
  std::vector<fs::path> found;
  const std::string prefix = "." + file.filename().string() + ".mp4tag-";
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  return found;
}

// The undo journal an interrupted save of `file` left (the test fails unless there is exactly one).
fs::path JournalOf(const fs::path& file) {
  std::vector<fs::path> journals;
  for (const fs::path& leftover : LeftoversOf(file))
    if (leftover.filename().string().find(".mp4tag-undo") != std::string::npos) journals.push_back(leftover);
  EXPECT_EQ(journals.size(), 1u);
  return journals.empty() ? fs::path() : journals.front();
}

// Kills a save of `file` right after it inserted blocks: the journal stands beside it and the file is
// neither old nor new.
void InterruptASave(const fs::path& file) {
  ASSERT_TRUE(DiesAfterStep("insert", [&] {
    TMP4Tag tag;
    tag.LoadFromFile(file);
    tag.SetText(u"©nam", FromUtf8(LongTitle()));
    tag.SaveToFile(file);
  }));
}

// Whether mutagen reads `title` as the file's one title.
bool HasTitle(const fs::path& file, const std::string& title) {
  return MutagenItems(file)["\xC2\xA9nam"] == "[\"" + title + "\"]";
}

bool InsertsWork(const fs::path& directory) { return BlockInsertsWork(directory); }

// Every name a save of `file` may leave a leftover under: four slots of each kind.
std::vector<fs::path> SlotNames(const fs::path& file) {
  std::vector<fs::path> names;
  for (const char* kind : {"undo", "redo", "new"})
    for (int slot = 0; slot < 4; ++slot)
      names.push_back(file.parent_path() /
                      ("." + file.filename().string() + ".mp4tag-" + kind + "-" + std::to_string(slot)));
  return names;
}

// ---- Reading reads ---------------------------------------------------------------------------------

TEST(Leftovers, ALoadNeverWritesAndReadsTheFileAsItWillBeOnceRolledBack) {
  TScratchDir scratch(BinaryDir());
  if (!InsertsWork(scratch.Path())) GTEST_SKIP() << scratch.Path() << " cannot insert blocks into files";
  const fs::path file = scratch / "clip.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, file);
  MutagenAddRichItems(file);
  const auto before = ReadFileBytes(file);
  const auto itemsBefore = MutagenItems(file);
  InterruptASave(file);
  const auto halfSaved = ReadFileBytes(file);
  ASSERT_NE(halfSaved, before);
  const fs::path journal = JournalOf(file);

  // However the file is named, the journal is found beside the file itself.
  const TScratchDir elsewhere(BinaryDir());
  fs::create_symlink(file, elsewhere / "link.mp4");
  for (const fs::path& name : {file, fs::relative(file), elsewhere / "link.mp4"}) {
    SCOPED_TRACE(name);
    TMP4Tag tag;
    const std::int32_t loaded = tag.LoadFromFile(name);
    EXPECT_EQ(loaded, kResultRolledBack) << "the load says that a save was interrupted";
    EXPECT_GT(tag.Count(), 5) << "the items of the file as it is once rolled back";
    EXPECT_EQ(ToUtf8(tag.GetText(u"©nam")), kMediaTitle);
    EXPECT_EQ(ReadFileBytes(file), halfSaved) << "a load never writes";
    EXPECT_TRUE(fs::exists(journal));
  }
  EXPECT_EQ(LeftoversOf(file), std::vector<fs::path>{journal}) << "a load makes no file";

  const TProgramResult shown = RunMp4tag({"show", file.string()});
  EXPECT_EQ(shown.ExitCode, 0) << shown.Err;
  EXPECT_NE(shown.Out.find(kMediaTitle), std::string::npos) << shown.Out;
  EXPECT_NE((shown.Out + shown.Err).find("interrupted"), std::string::npos) << shown.Out << shown.Err;
  EXPECT_EQ(ReadFileBytes(file), halfSaved);

  // The next save rolls back first, then saves.
  const TProgramResult set = RunMp4tag({"set", file.string(), "\xC2\xA9" "cmt=after"});
  EXPECT_EQ(set.ExitCode, 0) << set.Err;
  EXPECT_TRUE(LeftoversOf(file).empty());
  auto itemsAfter = MutagenItems(file);
  EXPECT_EQ(itemsAfter["\xC2\xA9" "cmt"], "[\"after\"]");
  itemsAfter.erase("\xC2\xA9" "cmt");
  auto expected = itemsBefore;
  expected.erase("\xC2\xA9" "cmt");
  EXPECT_EQ(itemsAfter, expected);
}

// ---- The mark that sends a load looking --------------------------------------------------------------

constexpr char kUnsettledMark[] = "user.mp4tag.unsettled";

bool Marked(const fs::path& file) { return ::getxattr(file.c_str(), kUnsettledMark, nullptr, 0) >= 0; }

// A save that leaves a journal or a redo file marks the file first, and a load looks beside a file only when
// it carries that mark: the mark must be on for as long as anything beside the file may change how it reads.
TEST(Leftovers, AFileCarriesTheMarkThatSendsALoadLookingOnlyWhileSomethingBesideItWaits) {
  TScratchDir scratch(BinaryDir());
  if (!InsertsWork(scratch.Path())) GTEST_SKIP() << scratch.Path() << " cannot insert blocks into files";
  const fs::path file = scratch / "clip.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, file);
  if (::setxattr(file.c_str(), kUnsettledMark, "", 0, 0) != 0) GTEST_SKIP() << "no user attributes here";
  ::removexattr(file.c_str(), kUnsettledMark);
  const auto saveTitle = [&](const std::string& title) {
    TMP4Tag tag;
    tag.LoadFromFile(file);
    tag.SetText(u"©nam", FromUtf8(title));
    EXPECT_EQ(tag.SaveToFile(file), kResultOk);
    return tag.LastSave.Route;
  };

  // A finished save takes it off again.
  EXPECT_EQ(saveTitle(LongTitle()), TSaveRoute::BlockInsert);
  EXPECT_FALSE(Marked(file));

  // An interrupted one leaves it on, with its journal.
  CopyMediaFile(TMediaFileKind::FastStart, file);
  InterruptASave(file);
  EXPECT_TRUE(Marked(file));
  const fs::path journal = JournalOf(file);

  // Without it (a copy that did not keep attributes), a load reads the file as it stands; a recover still
  // looks, and marks the file before it changes a byte.
  ASSERT_EQ(::removexattr(file.c_str(), kUnsettledMark), 0);
  {
    TMP4Tag tag;
    EXPECT_NE(tag.LoadFromFile(file), kResultRolledBack);
  }
  ASSERT_TRUE(DiesAfterStep("mark", [&] { RecoverFile(file); }));
  EXPECT_TRUE(Marked(file));
  {
    TMP4Tag tag;
    EXPECT_EQ(tag.LoadFromFile(file), kResultRolledBack);
    EXPECT_EQ(ToUtf8(tag.GetText(u"©nam")), kMediaTitle);
  }
  EXPECT_EQ(RecoverFile(file), kResultRolledBack);
  EXPECT_FALSE(Marked(file));
  EXPECT_TRUE(LeftoversOf(file).empty());

  // An entry under a name of ours that is left alone keeps loads looking until it is gone.
  fs::create_directory(journal);
  EXPECT_EQ(saveTitle(LongTitle() + "again"), TSaveRoute::BlockInsert);
  EXPECT_TRUE(Marked(file));
  {
    TMP4Tag tag;
    EXPECT_EQ(tag.LoadFromFile(file), kResultOk);
    EXPECT_EQ(ToUtf8(tag.GetText(u"©nam")), LongTitle() + "again");
  }
  fs::remove(journal);
  EXPECT_EQ(RecoverFile(file), kResultOk);
  EXPECT_FALSE(Marked(file));
}

// ---- Stale leftovers of ours ----------------------------------------------------------------------

// A save of the file killed between its last flush and the removal of what it left: the undo journal of a
// block insert, or the redo file of a copy back into a file with another hard link.
struct TFinishedSave {
  std::string Name;
  bool HardLinked = false;
};

void PrintTo(const TFinishedSave& save, std::ostream* out) { *out << save.Name; }

class LeftBehindAFinishedSave : public ::testing::TestWithParam<TFinishedSave> {};

TEST_P(LeftBehindAFinishedSave, NeverUndoesALaterEditOfAnotherTool) {
  TScratchDir scratch(BinaryDir());
  if (!InsertsWork(scratch.Path())) GTEST_SKIP() << scratch.Path() << " cannot insert blocks into files";
  const fs::path file = scratch / "clip.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, file);
  if (GetParam().HardLinked) fs::create_hard_link(file, scratch / "link.mp4");
  std::optional<TNoUndoJournals> copyBack;
  if (GetParam().HardLinked) copyBack.emplace();
  const auto save = [&] {
    TMP4Tag tag;
    tag.LoadFromFile(file);
    tag.SetText(u"©nam", FromUtf8(LongTitle()));
    tag.SaveToFile(file);
  };
  // Killed at the save's last removal.
  const auto original = ReadFileBytes(file);
  const std::vector<std::string> steps = StepsOf(save);
  const auto removal = std::find(steps.rbegin(), steps.rend(), "unlink");
  ASSERT_NE(removal, steps.rend());
  const int last = static_cast<int>(steps.rend() - removal);
  WriteFileBytes(file, original);
  ASSERT_TRUE(DiesAtStep(last, save));
  copyBack.reset();
  ASSERT_EQ(LeftoversOf(file).size(), 1u);
  MutagenSet(file, R"({"©nam": ["mutagen's title"]})");
  const auto edited = ReadFileBytes(file);

  const TProgramResult shown = RunMp4tag({"show", file.string()});
  EXPECT_EQ(shown.ExitCode, 0) << shown.Err;
  EXPECT_NE(shown.Out.find("mutagen's title"), std::string::npos) << shown.Out;
  EXPECT_EQ(ReadFileBytes(file), edited);

  const TProgramResult set = RunMp4tag({"set", file.string(), "\xC2\xA9" "cmt=kept"});
  EXPECT_EQ(set.ExitCode, 0) << set.Err;
  EXPECT_TRUE(HasTitle(file, "mutagen's title"));
}

INSTANTIATE_TEST_SUITE_P(Saves, LeftBehindAFinishedSave,
                         ::testing::Values(TFinishedSave{"undo_journal", false}, TFinishedSave{"redo_file", true}),
                         [](const auto& info) { return info.param.Name; });

// ---- Squatted names never block ---------------------------------------------------------------------

struct TSquatter {
  std::string Name;
  std::function<void(const fs::path& at, const fs::path& other)> Make;
};

void PrintTo(const TSquatter& squatter, std::ostream* out) { *out << squatter.Name; }

class SquattedNames : public ::testing::TestWithParam<TSquatter> {};

TEST_P(SquattedNames, NeitherBlockNorChangeALoadASaveOrARecover) {
  TScratchDir scratch(BinaryDir());
  const fs::path file = scratch / "clip.mp4", other = scratch / "other.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, file);
  CopyMediaFile(TMediaFileKind::FastStart, other);
  const std::string hash = StreamHash(file);
  for (const fs::path& name : SlotNames(file)) GetParam().Make(name, other);  // every slot taken
  const auto before = ReadFileBytes(file);

  const TProgramResult shown = RunMp4tag({"show", file.string()});
  EXPECT_EQ(shown.ExitCode, 0) << shown.Err;
  EXPECT_EQ(ReadFileBytes(file), before);
  const TProgramResult recovered = RunMp4tag({"recover", file.string()});
  EXPECT_EQ(recovered.ExitCode, 0) << recovered.Err;
  EXPECT_EQ(ReadFileBytes(file), before);
  {
    TNoUndoJournals renameOnly;  // the new file beside the old one, then a rename
    TMP4Tag tag;
    EXPECT_EQ(tag.UpdateFile(file, [](TMP4Tag& t) { return t.SetText(u"©nam", FromUtf8(LongTitle())); }),
              kResultOk);
  }
  EXPECT_EQ(StreamHash(file), hash);
  const TProgramResult set = RunMp4tag({"set", file.string(), "\xC2\xA9nam=" + LongTitle() + "x"});
  EXPECT_EQ(set.ExitCode, 0) << set.Err;
  EXPECT_TRUE(HasTitle(file, LongTitle() + "x"));
  EXPECT_EQ(StreamHash(file), hash);
}

std::vector<std::uint8_t> Junk() { return std::vector<std::uint8_t>(300, 0x5A); }

INSTANTIATE_TEST_SUITE_P(
    Leftovers, SquattedNames,
    ::testing::Values(
        TSquatter{"fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
        TSquatter{"symlink", [](const fs::path& at, const fs::path& other) { fs::create_symlink(other, at); }},
        TSquatter{"junk", [](const fs::path& at, const fs::path&) { WriteFileBytes(at, Junk()); }},
        TSquatter{"directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
        TSquatter{"another_files_journal",
                  [](const fs::path& at, const fs::path& other) {
                    if (UndoJournalPath(other).empty()) InterruptASave(other);
                    const fs::path journal = JournalOf(other);
                    if (!journal.empty()) fs::copy_file(journal, at);
                  }}),
    [](const auto& info) { return info.param.Name; });

// ---- Another user's files in a shared folder ---------------------------------------------------------

class SharedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = TestUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
    owner_ = TestUser(1);
    other_ = TestUser(2);
    folder_.emplace(scratch_.Path());
    fs::permissions(scratch_.Path(), fs::perms(0755));
    file_ = *folder_ / "v.mp4";
    CopyMediaFile(TMediaFileKind::FastStart, file_);
    GiveTo(file_, owner_, 0600);
  }

  // Plants `bytes` at `name` beside the file as the other user's.
  fs::path Plant(const std::string& name, const std::vector<std::uint8_t>& bytes, unsigned mode = 0644) {
    const fs::path planted = *folder_ / name;
    WriteFileBytes(planted, bytes);
    GiveTo(planted, other_, mode);
    return planted;
  }

  // Shows, sets and recovers the file as its owner; none of them may apply what was planted.
  void ExpectOwnerWorksUntouchedBy(const fs::path& planted) {
    const auto before = ReadFileBytes(file_);
    const auto plantedBytes = ReadFileBytes(planted);
    const std::string hash = StreamHash(file_);
    const TProgramResult shown = RunMp4tagAs(owner_, {"show", file_.string()});
    EXPECT_EQ(shown.ExitCode, 0) << shown.Err;
    EXPECT_NE(shown.Out.find(kMediaTitle), std::string::npos) << shown.Out;
    EXPECT_EQ(ReadFileBytes(file_), before);
    const TProgramResult recovered = RunMp4tagAs(owner_, {"recover", file_.string()});
    EXPECT_EQ(recovered.ExitCode, 0) << recovered.Err;
    EXPECT_NE(recovered.Out.find(planted.string()), std::string::npos) << recovered.Out;
    EXPECT_EQ(ReadFileBytes(file_), before);
    const TProgramResult set = RunMp4tagAs(owner_, {"set", file_.string(), "\xC2\xA9nam=" + LongTitle()});
    EXPECT_EQ(set.ExitCode, 0) << set.Err;
    EXPECT_TRUE(HasTitle(file_, LongTitle()));
    EXPECT_EQ(StreamHash(file_), hash);
    EXPECT_EQ(ReadFileBytes(planted), plantedBytes) << "the other user's file stays as it is";
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, owner_.Uid);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }

  TScratchDir scratch_{SharedScratchParent()};
  std::optional<TStickyFolder> folder_;
  TTestUser owner_, other_;
  fs::path file_;
};

TEST_F(SharedFolder, ARedoFilePlantedByAnotherUserIsNeverApplied) {
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  ExpectOwnerWorksUntouchedBy(Plant(".v.mp4.mp4tag-redo-0", ReadFileBytes(MediaFile(TMediaFileKind::MoovAtEnd))));
}

TEST_F(SharedFolder, AnUndoJournalPlantedByAnotherUserIsNeverApplied) {
  if (!InsertsWork(folder_->Path())) GTEST_SKIP() << folder_->Path() << " cannot insert blocks into files";
  // A journal that fits the file in every field but its owner: the other user made it from a copy of an
  // interrupted save of this very file (its identity comes from statx, its checksum is anyone's to compute).
  const auto before = ReadFileBytes(file_);
  InterruptASave(file_);
  const fs::path journal = JournalOf(file_);
  ASSERT_FALSE(journal.empty());
  const auto journalBytes = ReadFileBytes(journal);
  fs::remove(journal);
  WriteFileBytes(file_, before);
  MutagenSet(file_, R"({"©cmt": ["the owner's own comment"]})");
  ExpectOwnerWorksUntouchedBy(Plant(journal.filename().string(), journalBytes));
  EXPECT_EQ(MutagenItems(file_)["\xC2\xA9" "cmt"], "[\"the owner's own comment\"]");
}

TEST_F(SharedFolder, AnotherUserSquattingTheNamesOfASaveBlocksNothing) {
  for (const fs::path& name : SlotNames(file_)) {
    if (name.filename().string().find("-redo-") == std::string::npos) {
      Plant(name.filename().string(), Junk(), 0644);
      continue;
    }
    ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
    GiveTo(name, other_, 0666);
  }
  ExpectOwnerWorksUntouchedBy(*folder_ / ".v.mp4.mp4tag-undo-0");
  const int renamed = RunJobAs(owner_, [&] {
    TNoUndoJournals renameOnly;
    TMP4Tag tag;
    return tag.UpdateFile(file_, [](TMP4Tag& t) { return t.SetText(u"©nam", u"by rename"); });
  });
  EXPECT_EQ(renamed, kResultOk);
}

TEST_F(SharedFolder, AReaderWithoutWriteAccessReadsAFileWhoseSaveWasInterrupted) {
  if (!InsertsWork(folder_->Path())) GTEST_SKIP() << folder_->Path() << " cannot insert blocks into files";
  GiveTo(file_, owner_, 0644);
  const int interrupted = RunJobAs(owner_, [&] {
    InterruptASave(file_);
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  ASSERT_EQ(interrupted, 0);
  const auto halfSaved = ReadFileBytes(file_);
  const TProgramResult shown = RunMp4tagAs(other_, {"show", file_.string()});
  EXPECT_EQ(shown.ExitCode, 0) << shown.Err;
  EXPECT_NE(shown.Out.find(kMediaTitle), std::string::npos) << shown.Out;
  EXPECT_EQ(ReadFileBytes(file_), halfSaved);
}

TEST_F(SharedFolder, AGroupMembersRewriteKeepsTheOwnerAndTheMode) {
  // The other user is in the owner's group and may write the file, not change its owner.
  GiveTo(file_, owner_, 0664);
  const int saved = RunJobAs(other_, {owner_.Gid}, [&] {
    TNoUndoJournals renameOnly;
    TMP4Tag tag;
    return tag.UpdateFile(file_, [](TMP4Tag& t) { return t.SetText(u"©nam", FromUtf8(LongTitle())); });
  });
  EXPECT_EQ(saved, kResultOk);
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, owner_.Uid);
  EXPECT_EQ(info.st_gid, owner_.Gid);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  EXPECT_TRUE(HasTitle(file_, LongTitle()));
}

TEST_F(SharedFolder, AGroupMembersInterruptedSaveIsRolledBackByTheirNextSave) {
  if (!InsertsWork(folder_->Path())) GTEST_SKIP() << folder_->Path() << " cannot insert blocks into files";
  GiveTo(file_, owner_, 0664);
  const auto before = ReadFileBytes(file_);
  const int interrupted = RunJobAs(other_, {owner_.Gid}, [&] {
    InterruptASave(file_);
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  ASSERT_EQ(interrupted, 0);
  ASSERT_FALSE(JournalOf(file_).empty());
  // The owner's load does not take the group member's journal, and leaves it for them.
  const TProgramResult shown = RunMp4tagAs(owner_, {"show", file_.string()});
  EXPECT_FALSE(JournalOf(file_).empty()) << shown.Out << shown.Err;
  const int recovered = RunJobAs(other_, {owner_.Gid}, [&] { return RecoverFile(file_); });
  EXPECT_EQ(recovered, kResultRolledBack);
  EXPECT_EQ(ReadFileBytes(file_), before);
  EXPECT_TRUE(LeftoversOf(file_).empty());
}

// ---- An interrupted save of a group member or of the owner, met by the owner -------------------------

enum class TLeftKind { Journal, Redo };
enum class TLeftBy { GroupMember, Owner };
enum class TOwnerDoes { Show, Recover, Set };

struct TLeftCase {
  TLeftKind Kind;
  TLeftBy By;
  TOwnerDoes Does;
};

void PrintTo(const TLeftCase& c, std::ostream* out) {
  *out << (c.Kind == TLeftKind::Journal ? "journal" : "redo") << "_by_"
       << (c.By == TLeftBy::GroupMember ? "group_member" : "owner") << "_then_owner_"
       << (c.Does == TOwnerDoes::Show ? "shows" : c.Does == TOwnerDoes::Recover ? "recovers" : "sets");
}

class InterruptedThenOwner : public SharedFolder, public ::testing::WithParamInterface<TLeftCase> {
 protected:
  // A save of a long title killed part way as `by`: after the blocks went in (journal), or as the new file
  // was being copied in (redo, into a file with another hard link).
  void Interrupt(TLeftBy by) {
    const auto save = [&] {
      TMP4Tag tag;
      tag.LoadFromFile(file_);
      tag.SetText(u"©nam", FromUtf8(LongTitle()));
      tag.SaveToFile(file_);
    };
    const auto job = [&] {
      if (GetParam().Kind == TLeftKind::Journal) {
        InterruptASave(file_);
      } else {
        TNoUndoJournals copyBack;
        const auto before = ReadFileBytes(file_);
        const std::vector<std::string> steps = StepsOf(save);
        WriteFileBytes(file_, before);
        const auto cut = std::find(steps.rbegin(), steps.rend(), "truncate");
        EXPECT_NE(cut, steps.rend());
        EXPECT_TRUE(DiesAtStep(static_cast<int>(steps.rend() - cut) - 1, save));  // as the copy goes in
      }
      return ::testing::Test::HasFailure() ? 1 : 0;
    };
    ASSERT_EQ(by == TLeftBy::GroupMember ? RunJobAs(other_, {owner_.Gid}, job) : RunJobAs(owner_, job), 0);
  }

  std::vector<fs::path> Waiting() const {
    std::vector<fs::path> waiting;
    for (const fs::path& leftover : LeftoversOf(file_))
      if (leftover.filename().string().find("set-aside") == std::string::npos) waiting.push_back(leftover);
    return waiting;
  }
};

TEST_P(InterruptedThenOwner, TheOwnerFindsTheOldOrTheNewFileWholeAndNoLaterSaveIsUndone) {
  const TLeftCase c = GetParam();
  if (c.Kind == TLeftKind::Journal && !InsertsWork(folder_->Path()))
    GTEST_SKIP() << folder_->Path() << " cannot insert blocks into files";
  GiveTo(file_, owner_, 0664);
  if (c.Kind == TLeftKind::Redo) fs::create_hard_link(file_, *folder_ / "link.mp4");
  const auto before = ReadFileBytes(file_);
  const std::string hash = StreamHash(file_);
  Interrupt(c.By);
  ASSERT_FALSE(Waiting().empty()) << "the interrupted save left nothing";
  if (c.Kind == TLeftKind::Journal) {
    ASSERT_NE(ReadFileBytes(file_), before);
  }
  const auto halfSaved = ReadFileBytes(file_);
  // The journal's save is rolled back, the redo's copy completed.
  const std::string settledTitle = c.Kind == TLeftKind::Journal ? std::string(kMediaTitle) : LongTitle();

  switch (c.Does) {
    case TOwnerDoes::Show: {
      const TProgramResult shown = RunMp4tagAs(owner_, {"show", file_.string()});
      EXPECT_EQ(shown.ExitCode, 0) << shown.Err;
      EXPECT_NE(shown.Out.find(settledTitle.substr(0, 60)), std::string::npos) << shown.Out;
      EXPECT_EQ(ReadFileBytes(file_), halfSaved) << "a load never writes";
      break;
    }
    case TOwnerDoes::Recover: {
      const TProgramResult recovered = RunMp4tagAs(owner_, {"recover", file_.string()});
      EXPECT_EQ(recovered.ExitCode, 0) << recovered.Err;
      EXPECT_EQ(recovered.Out.find("the file is whole"), std::string::npos) << recovered.Out;
      EXPECT_NE(recovered.Out.find(c.Kind == TLeftKind::Journal ? "rolled back" : "completed"), std::string::npos)
          << recovered.Out;
      if (c.Kind == TLeftKind::Journal) {
        EXPECT_EQ(ReadFileBytes(file_), before);
      } else {
        EXPECT_TRUE(HasTitle(file_, LongTitle()));
      }
      EXPECT_EQ(StreamHash(file_), hash);
      break;
    }
    case TOwnerDoes::Set: {
      const TProgramResult set = RunMp4tagAs(owner_, {"set", file_.string(), "\xC2\xA9" "cmt=the owner's"});
      EXPECT_EQ(set.ExitCode, 0) << set.Err;
      EXPECT_TRUE(HasTitle(file_, settledTitle));
      EXPECT_EQ(MutagenItems(file_)["\xC2\xA9" "cmt"], "[\"the owner's\"]");
      EXPECT_EQ(StreamHash(file_), hash);
      break;
    }
  }
  // Whatever still waits (the owner may not remove a member's file from a sticky folder) never undoes what
  // the file holds now, neither for the member nor for the owner.
  const auto now = ReadFileBytes(file_);
  if (c.Does != TOwnerDoes::Show) {
    EXPECT_EQ(RunJobAs(other_, {owner_.Gid}, [&] { return RecoverFile(file_) == kResultCannotOpen ? 1 : 0; }), 0);
    EXPECT_EQ(ReadFileBytes(file_), now) << "a later recover undid the owner's save";
    EXPECT_EQ(RunJobAs(owner_, [&] { return RecoverFile(file_) == kResultCannotOpen ? 1 : 0; }), 0);
    EXPECT_EQ(ReadFileBytes(file_), now);
  }
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, owner_.Uid);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
}

std::vector<TLeftCase> AllLeftCases() {
  std::vector<TLeftCase> cases;
  for (const TLeftKind kind : {TLeftKind::Journal, TLeftKind::Redo})
    for (const TLeftBy by : {TLeftBy::GroupMember, TLeftBy::Owner})
      for (const TOwnerDoes does : {TOwnerDoes::Show, TOwnerDoes::Recover, TOwnerDoes::Set})
        cases.push_back({kind, by, does});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Leftovers, InterruptedThenOwner, ::testing::ValuesIn(AllLeftCases()),
                         [](const auto& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

// ---- Messages and our own leftovers -----------------------------------------------------------------

TEST(Leftovers, RecoverRemovesANewFileThatAKilledRewriteLeft) {
  TScratchDir scratch(BinaryDir());
  const fs::path file = scratch / "clip.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, file);
  const auto before = ReadFileBytes(file);
  TNoUndoJournals renameOnly;  // the new file beside the old one, then a rename
  const auto update = [](const fs::path& target) {
    TMP4Tag tag;
    tag.UpdateFile(target, [](TMP4Tag& t) { return t.SetText(u"©nam", FromUtf8(LongTitle())); });
  };
  // Killed at the rename, with the new file named and whole beside the old one.
  const fs::path spare = scratch / "spare.mp4";
  fs::copy_file(file, spare);
  const std::vector<std::string> steps = StepsOf([&] { update(spare); });
  fs::remove(spare);
  const auto rename = std::find(steps.begin(), steps.end(), "rename");
  ASSERT_NE(rename, steps.end());
  ASSERT_TRUE(DiesAtStep(static_cast<int>(rename - steps.begin()) + 1, [&] { update(file); }));
  ASSERT_FALSE(LeftoversOf(file).empty()) << "the new file waits under a name of its own";
  const TProgramResult shown = RunMp4tag({"show", file.string()});
  EXPECT_EQ(shown.ExitCode, 0) << shown.Err;
  const TProgramResult recovered = RunMp4tag({"recover", file.string()});
  EXPECT_EQ(recovered.ExitCode, 0) << recovered.Err;
  EXPECT_TRUE(LeftoversOf(file).empty()) << recovered.Out;
  EXPECT_EQ(ReadFileBytes(file), before);
}

// A recover of an interrupted save, stopped at each of its steps (the removal of the journal among them): the
// file is old or half-rolled-back with its journal still beside it, and the next recover gives the old file and
// leaves nothing behind.
TEST(Leftovers, ARecoverStoppedAtAnyStepLeavesTheOldFileOnceRecovered) {
  TScratchDir scratch(BinaryDir());
  if (!InsertsWork(scratch.Path())) GTEST_SKIP() << scratch.Path() << " cannot insert blocks into files";
  const fs::path file = scratch / "clip.mp4";
  const auto interrupted = [&] {
    CopyMediaFile(TMediaFileKind::FastStart, file);
    const auto before = ReadFileBytes(file);
    InterruptASave(file);
    return before;
  };
  const auto recover = [&] { RecoverFile(file); };
  const auto before = interrupted();
  const std::vector<std::string> steps = StepsOf(recover);
  ASSERT_EQ(steps.back(), "sync");
  EXPECT_EQ(steps[steps.size() - 2], "unlink") << "the journal's removal is a step of its own";
  ASSERT_EQ(ReadFileBytes(file), before);
  ASSERT_TRUE(LeftoversOf(file).empty());
  for (int step = 1; step <= static_cast<int>(steps.size()); ++step) {
    for (const bool dies : {true, false}) {
      SCOPED_TRACE((dies ? "killed at step " : "failing at step ") + std::to_string(step) + " (" + steps[step - 1] +
                   ")");
      ASSERT_EQ(interrupted(), before);
      ASSERT_TRUE(dies ? DiesAtStep(step, recover) : FailsAtStep(step, recover));
      if (step < static_cast<int>(steps.size())) EXPECT_FALSE(LeftoversOf(file).empty()) << "the journal stays";
      const std::int32_t result = RecoverFile(file);
      EXPECT_TRUE(result == kResultRolledBack || result == kResultOk) << result;
      EXPECT_EQ(ReadFileBytes(file), before);
      EXPECT_TRUE(LeftoversOf(file).empty());
    }
  }
}

// Setting aside what a recover leaves alone, stopped at the rename and at the flush of the folder: the file is
// untouched, the entry stands under its old name or its set-aside one, and a failure is told as such.
TEST(Leftovers, ASetAsideStoppedAtAnyStepLeavesTheEntryUnderOneOfItsNames) {
  TScratchDir scratch(BinaryDir());
  const fs::path file = scratch / "clip.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, file);
  const auto before = ReadFileBytes(file);
  const fs::path squatted = scratch / ".clip.mp4.mp4tag-new-0";
  const auto setAside = [&] { RecoverFile(file, nullptr, true); };
  // Only set-aside names beside the file, none of a slot, and the entry under exactly one name.
  const auto setAsideOnly = [&] {
    EXPECT_FALSE(fs::exists(squatted));
    const auto left = LeftoversOf(file);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left.front().filename().string().find(".mp4tag-set-aside-"), std::string::npos) << left.front();
  };
  fs::create_directory(squatted);
  const std::vector<std::string> steps = StepsOf(setAside);
  ASSERT_EQ(steps, (std::vector<std::string>{"rename", "sync"}));
  setAsideOnly();
  for (int step = 1; step <= static_cast<int>(steps.size()); ++step) {
    SCOPED_TRACE("at step " + std::to_string(step) + " (" + steps[step - 1] + ")");
    for (const fs::path& left : LeftoversOf(file)) fs::remove(left);
    fs::create_directory(squatted);
    ASSERT_TRUE(DiesAtStep(step, setAside));
    EXPECT_EQ(ReadFileBytes(file), before);
    EXPECT_EQ(LeftoversOf(file).size(), 1u);
    setAside();
    setAsideOnly();

    // A failed step is told in the note, and the entry stands under one name.
    for (const fs::path& left : LeftoversOf(file)) fs::remove(left);
    fs::create_directory(squatted);
    static int failAt, passed;
    failAt = step;
    passed = 0;
    SetFaultHook([](const char* kind) {
      if (++passed == failAt) throw EStreamError(std::string("Injected failure at a \"") + kind + "\" step");
    });
    std::vector<TLeftoverNote> notes;
    RecoverFile(file, &notes, true);
    SetFaultHook(nullptr);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(ToUtf8(notes.front().Note).find("; it cannot be set aside: Injected failure"), std::string::npos)
        << ToUtf8(notes.front().Note);
    EXPECT_EQ(ReadFileBytes(file), before);
    EXPECT_EQ(LeftoversOf(file).size(), 1u);
  }
}

TEST(Leftovers, AFileRefusedUntouchedIsReportedAsLeftAsItWas) {
  TScratchDir scratch;
  const fs::path file = scratch / "clip.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, file);
  auto bytes = ReadFileBytes(file);
  for (const TBoxInfo& box : WalkBoxes(bytes))
    if (box.Type == "stco") std::fill_n(bytes.begin() + box.Position + 12, 4, 0xFF);  // 4 G entries
  WriteFileBytes(file, bytes);
  const TProgramResult set = RunMp4tag({"set", file.string(), "\xC2\xA9nam=" + LongTitle()});
  EXPECT_EQ(set.ExitCode, 1);
  EXPECT_EQ(set.Err.find("were written"), std::string::npos) << set.Err;
  EXPECT_NE(set.Err.find("left as it was"), std::string::npos) << set.Err;
  EXPECT_EQ(ReadFileBytes(file), bytes);
}

}  // namespace
