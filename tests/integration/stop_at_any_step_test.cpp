// Every way a save reaches the disk, on every layout it serves, stopped at each of its steps in turn. A
// process killed there leaves, once the file is next opened (a load, a save, RecoverFile, a copy from it), the
// old file or the new one, whole, byte for byte against a save that ran without faults; nothing of ours
// stays beside it once the next save or RecoverFile has run; the items read back. A step that fails
// instead leaves the old file and the error reaches the caller.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileops.h"
#include "mp4tag/mp4tag.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/faultsteps.h"
#include "tests/support/layouts.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace mp4tag;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Without unnamed files a new file has a name from the start: a killed save or copy leaves it under our
// pending name, which the next save or RecoverFile of that file removes.
const bool kNamedScratchFiles = std::string(MP4TAG_IO_BACKEND) == "posix";

// ---- Layouts --------------------------------------------------------------------------------------------

// A file that ffmpeg makes, changed by `change` (on a copy) before it is read.
std::function<TBytes()> Made(TMediaFileKind kind, const std::function<void(const fs::path&)>& change = {}) {
  return [kind, change] {
    TScratchDir scratch;
    const fs::path file = scratch / ("made" + MediaFile(kind).extension().string());
    CopyMediaFile(kind, file);
    if (change) change(file);
    return ReadFileBytes(file);
  };
}

void ToCo64(const fs::path& file) { ASSERT_GT(ConvertStcoToCo64(file), 0); }

struct TLayout {
  std::string Name;
  std::function<TBytes()> Make;
  bool Real = false;  // made by ffmpeg: its streams must decode as before once saved
};

const TLayout kBuiltFastStart{"built_faststart", [] { return FastStart(); }};
// Room behind the list: a short list goes in place.
const TLayout kBuiltFastStartWithRoom{"built_faststart_with_room", [] { return FastStart({.Room = 3000}); }};
const TLayout kBuiltMoovAtEnd{"built_moov_at_end", [] { return MoovAtEnd(); }};
// A list much longer than the one saved: rewriting the end shrinks the file.
const TLayout kBuiltLongListAtEnd{"built_long_list_at_end",
                                  [] { return MoovAtEnd({.Items = {TextItem("©cmt", std::string(6000, 'c'))}}); }};
const TLayout kBuiltFragmented{"built_fragmented", [] { return Fragmented(); }};
const TLayout kFastStart{"faststart", Made(TMediaFileKind::FastStart), true};
const TLayout kFastStartRich{"faststart_rich", Made(TMediaFileKind::FastStart, MutagenAddRichItems), true};
const TLayout kMoovAtEnd{"moov_at_end", Made(TMediaFileKind::MoovAtEnd), true};
const TLayout kMoovAtEndCo64{"moov_at_end_co64", Made(TMediaFileKind::MoovAtEnd, ToCo64), true};
const TLayout kQuickTime{"quicktime", Made(TMediaFileKind::QuickTime), true};  // no item list yet
const TLayout kAudioOnly{"audio_only", Made(TMediaFileKind::AudioOnly), true};
const TLayout kFragmented{"fragmented", Made(TMediaFileKind::Fragmented), true};

// ---- Routes ---------------------------------------------------------------------------------------------

// A SaveCopy job makes a new file; every other job saves the file by the route of its row.
using TRoute = mp4tag::TSaveRoute;

// The route's name in a test name: its words joined by underscores.
std::string RouteName(TRoute route) {
  std::string name = SaveRouteName(route);
  std::replace(name.begin(), name.end(), ' ', '_');
  return route == TRoute::NewFile ? "save_copy" : name;
}

bool UnderJournal(TRoute route) {
  return route == TRoute::InPlace || route == TRoute::BlockInsert || route == TRoute::EndRewrite;
}

// Whether files in `directory` share extents when cloned (XFS, btrfs).
bool ClonesWork(const fs::path& directory) {
  try {
    auto from = fileops::CreateUnnamed(directory);
    auto to = fileops::CreateUnnamed(directory);
    if (!from || !to || from->BlockSize() <= 0) return false;
    const std::vector<std::uint8_t> block(static_cast<std::size_t>(from->BlockSize()), 7);
    fileops::WriteAt(*from, 0, block.data(), block.size());
    return fileops::CloneRange(*to, *from, 0, 0, from->BlockSize());
  } catch (const EStreamError&) {
    return false;
  }
}

struct TRow {
  TLayout Layout;
  TRoute Route;
  bool HardLink = false;  // the file has a second name, which must see the saved file too
};

void PrintTo(const TRow& row, std::ostream* out) {
  *out << row.Layout.Name << " by " << RouteName(row.Route) << (row.HardLink ? ", hard-linked" : "");
}

// A kill in the middle of a write in place without a journal is not survived: that route is only failed.
const TRow kRows[] = {
    {kBuiltFastStartWithRoom, TRoute::InPlace},
    {kBuiltFastStartWithRoom, TRoute::InPlaceInMemory},
    {kBuiltFastStart, TRoute::CloneAndRename},
    {kBuiltFastStart, TRoute::BlockInsert},
    {kBuiltMoovAtEnd, TRoute::EndRewrite},
    {kBuiltLongListAtEnd, TRoute::EndRewrite},
    {kBuiltFastStart, TRoute::NewFileAndRename},
    {kBuiltFragmented, TRoute::NewFileAndRename},
    {kBuiltFastStart, TRoute::CopyBack, true},
    {kBuiltLongListAtEnd, TRoute::CopyBack, true},  // shrinks: a copy stopped before the cut is neither file
    {kBuiltFastStart, TRoute::NewFile},
    {kFastStart, TRoute::BlockInsert},  // the media stays: no block to insert, the boxes in front rewritten
    {kFastStart, TRoute::CloneAndRename},
    {kFastStartRich, TRoute::BlockInsert},
    {kMoovAtEnd, TRoute::EndRewrite},
    {kMoovAtEndCo64, TRoute::EndRewrite},
    {kQuickTime, TRoute::EndRewrite},
    {kAudioOnly, TRoute::EndRewrite},
    {kFastStart, TRoute::NewFileAndRename},
    {kFragmented, TRoute::NewFileAndRename},
    {kFastStart, TRoute::CopyBack, true},
    {kFastStart, TRoute::BlockInsert, true},
    {kFastStart, TRoute::NewFile},
};

std::vector<TRow> KilledRows() {
  std::vector<TRow> rows;
  for (const TRow& row : kRows)
    if (row.Route != TRoute::InPlaceInMemory) rows.push_back(row);
  return rows;
}

// The items every save here writes: short enough for the room in place, else too long for it.
void Stamp(TMP4Tag& tag, TRoute route) {
  const bool inPlace = route == TRoute::InPlace || route == TRoute::InPlaceInMemory;
  tag.SetText(u"©nam", inPlace ? u"Stamped" : u"Stamped title that does not fit the old list");
  tag.SetText(u"©cmt", inPlace ? std::u16string(u"short") : std::u16string(300, u'x'));
}

// The items of a loaded tag, as they are written.
TBytes ItemBytes(const TMP4Tag& tag) {
  TMemoryStream out;
  for (const auto& atom : tag.Atoms) atom->Write(out);
  return out.Bytes;
}

// What a load of `file` reads (19: the items as they will be once an interrupted save is rolled back).
TBytes ItemsOf(const fs::path& file) {
  TMP4Tag tag;
  const std::int32_t loaded = tag.LoadFromFile(file);
  EXPECT_TRUE(loaded == kResultOk || loaded == kResultNoItems || loaded == kResultRolledBack) << loaded;
  return ItemBytes(tag);
}

ino_t InodeOf(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// ---- The harness ----------------------------------------------------------------------------------------

class StopAtAnyStepTest : public ::testing::TestWithParam<TRow> {
 protected:
  void SetUp() override {
    const TRow& row = GetParam();
    if (row.Route == TRoute::BlockInsert && !BlockInsertsWork(scratch_.Path()))
      GTEST_SKIP() << "the file system of " << scratch_.Path()
                   << " (or this file-I/O back end) cannot insert blocks into files (FALLOC_FL_INSERT_RANGE)";
    if (row.Route == TRoute::CloneAndRename && !ClonesWork(scratch_.Path()))
      GTEST_SKIP() << "the file system of " << scratch_.Path()
                   << " (or this file-I/O back end) cannot clone extents between files (reflink: XFS, btrfs)";
    // The facts that make the save take this row's route wherever the test runs: every route preferred to it
    // is denied what it needs.
    std::vector<mp4tag::TSaveFact> denied;
    if (row.Route != TRoute::CloneAndRename) denied.push_back(mp4tag::TSaveFact::Clones);
    if (row.Route == TRoute::EndRewrite) denied.push_back(mp4tag::TSaveFact::BlockInserts);
    if (row.Route == TRoute::InPlaceInMemory || row.Route == TRoute::NewFileAndRename || row.Route == TRoute::CopyBack)
      denied.push_back(mp4tag::TSaveFact::Journals);
    deny_.emplace(denied);

    old_ = row.Layout.Make();
    Restore();
    const ino_t inode = InodeOf(File());
    oldItems_ = ItemsOf(File());
    std::optional<TRoute> route;
    steps_ = static_cast<int>(StepsOf([&] { route = Job(); }).size());
    new_ = ReadFileBytes(Saved());
    newItems_ = ItemsOf(Saved());
    ASSERT_NE(new_, old_);
    ASSERT_NE(newItems_, oldItems_);
    // The save went the way this row tests.
    ASSERT_EQ(route, row.Route) << "took " << (route ? SaveRouteName(*route) : "no route");
    if (row.Route == TRoute::InPlace || row.Route == TRoute::InPlaceInMemory) {
      EXPECT_EQ(new_.size(), old_.size());
    }
    if (row.Route == TRoute::EndRewrite) {
      EXPECT_NE(new_.size(), old_.size());
    }
    if (row.HardLink) {
      EXPECT_EQ(ReadFileBytes(Link()), new_);
    }
    if (row.Route != TRoute::NewFile) {
      EXPECT_EQ(InodeOf(File()) == inode, row.Route != TRoute::CloneAndRename && row.Route != TRoute::NewFileAndRename);
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }

  void TearDown() override {
    if (!IsSkipped() && GetParam().Layout.Real && fs::exists(Saved())) {
      // The streams of the last file saved decode as the old ones did.
      const fs::path reference = scratch_ / "reference.mp4";
      WriteFileBytes(reference, old_);
      EXPECT_EQ(StreamHash(Saved()), StreamHash(reference));
    }
  }

  TRoute Route() const { return GetParam().Route; }
  bool Copies() const { return Route() == TRoute::NewFile; }
  // The file the job saves, or copies from.
  fs::path File() const { return scratch_ / ("clip" + Extension()); }
  fs::path Link() const { return scratch_ / ("other-name" + Extension()); }
  fs::path Target() const { return scratch_ / ("copy" + Extension()); }
  // Where the job's new bytes end up.
  fs::path Saved() const { return Copies() ? Target() : File(); }
  std::string Extension() const { return GetParam().Layout.Name == "quicktime" ? ".mov" : ".mp4"; }

  // The old file again, and nothing else.
  void Restore() const {
    for (const auto& entry : fs::directory_iterator(scratch_.Path())) fs::remove_all(entry.path());
    WriteFileBytes(File(), old_);
    if (GetParam().HardLink) fs::create_hard_link(File(), Link());
  }

  // The job stopped at every step: it loads the file, sets the items and saves (or copies). Returns the route
  // the save took.
  std::optional<TRoute> Job() const {
    TMP4Tag tag;
    const std::int32_t loaded = tag.LoadFromFile(File());
    if (loaded != kResultOk && loaded != kResultNoItems && loaded != kResultRolledBack)
      throw std::runtime_error("the load failed with " + std::to_string(loaded));
    Stamp(tag, Route());
    const std::int32_t saved = Copies() ? tag.SaveCopy(File(), Target()) : tag.SaveToFile(File());
    if (saved != kResultOk) throw std::runtime_error("the save failed with " + std::to_string(saved));
    return tag.LastSave.Route;
  }

  // Every entry beside the files this row keeps; each must be a leftover of ours (an undo journal, a new
  // file waiting for its rename, a new file waiting to be copied back).
  std::vector<std::string> Leftovers() const {
    std::set<fs::path> kept = {File()};
    if (GetParam().HardLink) kept.insert(Link());
    if (Copies() && fs::exists(Target())) kept.insert(Target());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch_.Path()))
      if (kept.count(entry.path()) == 0) names.push_back(entry.path().filename().string());
    for (const std::string& name : names) {
      const std::string ours = "." + Saved().filename().string() + ".mp4tag-";
      EXPECT_TRUE(name.starts_with(ours + "undo-") || name.starts_with(ours + "new-") ||
                  name.starts_with(ours + "redo-"))
          << name << " is no leftover of ours";
    }
    return names;
  }

  // What SaveCopy with the new items gives of `source` (old_ or new_) where no save was stopped.
  const TBytes& CopyOf(const TBytes& source) {
    TBytes& made = source == old_ ? copyOfOld_ : copyOfNew_;
    if (made.empty()) {
      TScratchDir elsewhere(BinaryDir());
      const fs::path from = elsewhere / ("from" + Extension()), to = elsewhere / ("to" + Extension());
      WriteFileBytes(from, source);
      TMP4Tag tag;
      tag.LoadFromFile(from);
      Stamp(tag, Route());
      EXPECT_EQ(tag.SaveCopy(from, to), kResultOk);
      made = ReadFileBytes(to);
    }
    return made;
  }

  // What a save with the new items makes of `source`: new_ of old_; of the new file itself, what saving it
  // again gives (a list that grew has room to spare the second time).
  TBytes SavedOnto(const TBytes& source) const {
    if (source == old_) return new_;
    TScratchDir elsewhere(BinaryDir());
    const fs::path file = elsewhere / ("again" + Extension());
    WriteFileBytes(file, source);
    TMP4Tag tag;
    tag.LoadFromFile(file);
    Stamp(tag, Route());
    EXPECT_EQ(tag.SaveToFile(file), kResultOk);
    return ReadFileBytes(file);
  }

  // The file and what stands beside it, byte for byte.
  using TState = std::vector<std::pair<fs::path, TBytes>>;
  TState State() const {
    TState state;
    for (const auto& entry : fs::directory_iterator(scratch_.Path()))
      if (entry.is_regular_file()) state.emplace_back(entry.path(), ReadFileBytes(entry.path()));
    return state;
  }
  // The state again, the file in its own inode (a journal is only applied to the file it was made for) and
  // the leftovers the owner's alone, as the save makes them.
  void PutBack(const TState& state) const {
    std::set<fs::path> names;
    for (const auto& [path, bytes] : state) names.insert(path);
    for (const auto& entry : fs::directory_iterator(scratch_.Path()))
      if (names.count(entry.path()) == 0) fs::remove_all(entry.path());
    for (const auto& [path, bytes] : state) {
      WriteFileBytes(path, bytes);
      if (path != File() && path != Link()) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    }
  }

  static bool AnyOf(const std::vector<std::string>& names, const std::string& kind) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return name.find(".mp4tag-" + kind + "-") != std::string::npos;
    });
  }

  TScratchDir scratch_{BinaryDir()};  // the temporary directory may be tmpfs, without block inserts
  std::optional<TDeny> deny_;
  TBytes old_, new_, oldItems_, newItems_, copyOfOld_, copyOfNew_;
  int steps_ = 0;  // fault points of the save without faults
};

class KilledAtAnyStepTest : public StopAtAnyStepTest {
 protected:
  // The ways the file is opened after a kill, taken in turn. Each settles the file or reads it as settled.
  enum class TOpener { Recover, SaveAgain, Update, RemoveItems, CopyFrom };
  static constexpr TOpener kOpeners[] = {TOpener::Recover, TOpener::SaveAgain, TOpener::Update, TOpener::RemoveItems,
                                         TOpener::CopyFrom};

  // After a kill of a save, whatever it left: the file as settled, checked through `opener`.
  // `waiting`: a load said that an interrupted save waits (to be rolled back, or its copy back completed).
  void CheckTheNextOpen(TOpener opener, const TBytes& settled, bool waiting) {
    const fs::path copy = scratch_ / "copied.mp4";
    switch (opener) {
      case TOpener::Recover: {
        EXPECT_EQ(RecoverFile(File()), waiting ? kResultRolledBack : kResultOk);
        EXPECT_EQ(ReadFileBytes(File()) == settled, true) << "RecoverFile settles to the old or the new file";
        EXPECT_EQ(ItemsOf(File()), settled == old_ ? oldItems_ : newItems_);
        break;
      }
      case TOpener::SaveAgain:
        Job();
        EXPECT_EQ(ReadFileBytes(File()) == SavedOnto(settled), true) << "the next save settles first, then saves";
        break;
      case TOpener::Update:
        EXPECT_EQ(TMP4Tag().UpdateFile(File(), [&](TMP4Tag& tag) {
          Stamp(tag, Route());
          return true;
        }), kResultOk);
        EXPECT_EQ(ReadFileBytes(File()) == SavedOnto(settled), true) << "an update settles first, then saves";
        break;
      case TOpener::RemoveItems: {
        EXPECT_EQ(TMP4Tag().RemoveItemList(File()), kResultOk);
        TMP4Tag tag;
        EXPECT_EQ(tag.LoadFromFile(File()), kResultNoItems);
        break;
      }
      case TOpener::CopyFrom: {
        const TBytes left = ReadFileBytes(File());
        TMP4Tag tag;
        tag.LoadFromFile(File());
        Stamp(tag, Route());
        if (kNamedScratchFiles && waiting) {
          // The settled file is read through an unnamed copy, which this back end cannot make.
          EXPECT_THROW(tag.SaveCopy(File(), copy), EStreamError);
        } else {
          EXPECT_EQ(tag.SaveCopy(File(), copy), kResultOk);
          EXPECT_EQ(ReadFileBytes(copy) == CopyOf(settled), true) << "the copy of the settled file with the new items";
        }
        EXPECT_EQ(ReadFileBytes(File()) == left, true) << "a copy never writes its source";
        fs::remove(copy);
        EXPECT_EQ(RecoverFile(File()), waiting ? kResultRolledBack : kResultOk);
        EXPECT_EQ(ReadFileBytes(File()) == settled, true);
        break;
      }
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << "a leftover outlived the next open";
    if (GetParam().HardLink) {
      EXPECT_EQ(ReadFileBytes(Link()), ReadFileBytes(File())) << "the other name sees the same file";
    }
  }
};

// The save (or copy) is killed at step 1, 2, ... until it completes.
TEST_P(KilledAtAnyStepTest, TheNextOpenFindsTheOldFileOrTheNewOne) {
  const bool built = !GetParam().Layout.Real;
  int withJournal = 0, interruptions = 0, redos = 0;
  bool sizeChanged = false;  // a kill left the file at another size, with its journal
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step) + " of " + std::to_string(steps_));
    Restore();
    if (!DiesAtStep(step, [&] { Job(); })) break;
    ASSERT_LE(step, steps_) << "the save took more steps than without faults";
    const std::vector<std::string> left = Leftovers();
    const TState killed = State();

    if (Copies()) {
      // The copy is there whole or not at all; its source is untouched.
      if (fs::exists(Target())) {
        EXPECT_EQ(ReadFileBytes(Target()) == new_, true);
      }
      EXPECT_EQ(ReadFileBytes(File()) == old_, true);
      if (kNamedScratchFiles) {
        EXPECT_FALSE(AnyOf(left, "undo") || AnyOf(left, "redo"));
      } else {
        EXPECT_EQ(left, std::vector<std::string>{}) << "an unnamed new file leaves no trace";
      }
      // The copy made again; then what it left of the killed one goes with the next RecoverFile of it.
      fs::remove(Target());
      Job();
      EXPECT_EQ(RecoverFile(Target()), kResultOk);
      EXPECT_EQ(ReadFileBytes(Target()) == new_, true);
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});
      EXPECT_EQ(ItemsOf(Target()), newItems_);
      continue;
    }

    const bool journal = AnyOf(left, "undo"), redo = AnyOf(left, "redo");
    if (!UnderJournal(Route())) {
      EXPECT_FALSE(journal);
    }
    const TBytes leftBytes = ReadFileBytes(File());
    if (!journal && !redo) {
      EXPECT_TRUE(leftBytes == old_ || leftBytes == new_) << "a file neither old nor new without a journal";
    }
    // A load reads the file as it will be once settled, tells of an interrupted save, and writes nothing.
    TMP4Tag loaded;
    const std::int32_t loadResult = loaded.LoadFromFile(File());
    EXPECT_TRUE(loadResult == kResultOk || loadResult == kResultNoItems || loadResult == kResultRolledBack)
        << loadResult;
    // 19 also where a copy back waits to be finished: that one settles to the new file.
    const bool interrupted = loadResult == kResultRolledBack && !redo;
    EXPECT_TRUE(!interrupted || journal);
    const TBytes& settled = interrupted ? old_ : journal || redo ? new_ : leftBytes;
    EXPECT_EQ(ItemBytes(loaded), settled == old_ ? oldItems_ : newItems_) << "the items of the settled file";
    EXPECT_EQ(ReadFileBytes(File()) == leftBytes, true) << "a load never writes";
    EXPECT_EQ(Leftovers(), left) << "a load never removes";
    withJournal += journal;
    interruptions += interrupted;
    redos += redo;
    sizeChanged = sizeChanged || (journal && leftBytes.size() != old_.size());

    const ino_t killedInode = InodeOf(File());
    CheckTheNextOpen(kOpeners[step % std::size(kOpeners)], settled, loadResult == kResultRolledBack);

    // Byte-built files are small enough to also kill the roll-back at each of its steps: the next one
    // finishes it. The state goes back into the file's own inode, which a save by rename has replaced.
    if (built && journal && InodeOf(File()) == killedInode) {
      for (int rollBackStep = 1;; ++rollBackStep) {
        SCOPED_TRACE("the roll-back killed at step " + std::to_string(rollBackStep));
        PutBack(killed);
        const bool died = DiesAtStep(rollBackStep, [&] { RecoverFile(File()); });
        EXPECT_NE(RecoverFile(File()), kResultForeignJournal);
        EXPECT_EQ(ReadFileBytes(File()) == settled, true);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        if (!died) break;
      }
    }
  }
  EXPECT_GT(step, 8);
  EXPECT_EQ(ReadFileBytes(Saved()) == new_, true) << "the save that ran to its end";
  EXPECT_EQ(ItemsOf(Saved()), newItems_);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  if (UnderJournal(Route())) {
    EXPECT_GE(withJournal, 4);
    EXPECT_GE(interruptions, 1);
  }
  if (Route() == TRoute::EndRewrite) {
    EXPECT_TRUE(sizeChanged) << "no kill left the file at another size";
  }
  if (Route() == TRoute::CopyBack) {
    EXPECT_GE(redos, 1) << "no kill came while the new file was copied back";
  }
}

// Each step fails in turn (the error reaches the caller): the old file stays, and nothing beside it. Once
// the new file is being copied into an old one with another hard link, the old file is gone: the new one
// may then wait under its redo name, and the next open finishes the copy.
TEST_P(StopAtAnyStepTest, AFailureAtAnyStepLeavesTheOldFile) {
  std::vector<int> newAt;
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE("failing at step " + std::to_string(step) + " of " + std::to_string(steps_));
    Restore();
    std::optional<TFileState> state;  // what the failed save says became of the file
    const bool failed = FailsAtStep(step, [&] {
      try {
        Job();
      } catch (const EStreamError& e) {
        state = e.State;
        throw;
      }
    });
    if (!failed) break;
    // Saved: the new file is whole and on disk; only removing what stood beside it failed.
    const bool cleanUpOnly = state == TFileState::Saved;
    const bool toBeCompleted = state == TFileState::CompletesOnNextOpen;
    const std::string said = state ? "the file's state: " + FileStateText(*state) : std::string("no error");
    if (cleanUpOnly) {
      EXPECT_EQ(ReadFileBytes(Saved()) == new_, true) << said;
    }
    if (const std::vector<std::string> left = Leftovers(); !left.empty()) {
      EXPECT_TRUE(Route() == TRoute::CopyBack && left.size() == 1 && AnyOf(left, "redo")) << left.front();
      EXPECT_TRUE(toBeCompleted || cleanUpOnly) << said;
      EXPECT_EQ(ItemsOf(File()), newItems_);
      // Completed, or found to hold every new byte already (a failed cut or flush after the copy).
      const std::int32_t recovered = RecoverFile(File());
      EXPECT_TRUE(recovered == kResultRolledBack || recovered == kResultOk) << recovered;
      EXPECT_EQ(ReadFileBytes(File()) == new_, true) << "the copy was completed";
      EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    } else {
      EXPECT_FALSE(toBeCompleted) << said;
    }
    if (Copies()) {
      EXPECT_EQ(ReadFileBytes(File()) == old_, true) << "a copy never writes its source";
      if (!fs::exists(Target())) continue;
    }
    const TBytes left = ReadFileBytes(Saved());
    if (left != old_) {
      EXPECT_EQ(left == new_, true) << "a file neither old nor new";
      newAt.push_back(step);
    } else if (!Copies()) {
      EXPECT_TRUE(state == TFileState::Untouched || state == TFileState::RolledBack) << said;
    }
    EXPECT_EQ(ItemsOf(Saved()), left == new_ ? newItems_ : oldItems_);
    if (GetParam().HardLink) {
      EXPECT_EQ(ReadFileBytes(Link()) == left, true);
    }
  }
  EXPECT_EQ(step - 1, steps_);
  // Under a journal only the last flush, of the folder once the journal is gone, finds the new file whole;
  // elsewhere only the steps once the new file is whole in its place.
  std::string at;
  for (const int n : newAt) at += " " + std::to_string(n);
  const int wholeFrom = newAt.empty() ? steps_ + 1 : newAt.front();
  EXPECT_EQ(static_cast<int>(newAt.size()), steps_ + 1 - wholeFrom) << at;
  if (UnderJournal(Route())) {
    EXPECT_GE(wholeFrom, steps_) << at;
  }
  EXPECT_EQ(ReadFileBytes(Saved()) == new_, true);
}

// Another program edits the file, with plain byte writes, after a save of ours was killed at any step and
// before anything of ours opens it again: the next RecoverFile keeps the edit byte for byte, whatever waits
// beside the file, and sets aside what no longer fits it.
class KilledThenEditedTest : public StopAtAnyStepTest {
 protected:
  enum class TEdit { SameSize, Grown, Shrunk };

  // The killed file with the edit: 16 bytes changed where the save left its first change (or in the middle
  // where it changed nothing yet), 1000 bytes appended, or the last 1000 cut.
  TBytes Edited(const TBytes& killed, TEdit edit) const {
    TBytes edited = killed;
    const std::size_t common = static_cast<std::size_t>(
        std::mismatch(killed.begin(), killed.begin() + std::min(killed.size(), old_.size()), old_.begin()).first -
        killed.begin());
    const std::size_t at = std::min(common < killed.size() ? common : killed.size() / 2, killed.size() - 16);
    switch (edit) {
      case TEdit::SameSize:
        for (std::size_t i = at; i < at + 16; ++i) edited[i] = static_cast<std::uint8_t>(edited[i] ^ 0xA5);
        break;
      case TEdit::Grown: edited.insert(edited.end(), 1000, 0xEE); break;
      case TEdit::Shrunk: edited.resize(edited.size() - 1000); break;
    }
    return edited;
  }
};

TEST_P(KilledThenEditedTest, TheNextRecoverKeepsTheOtherProgramsEdit) {
  int judged = 0;  // kills that left a journal or a redo file to judge
  for (int step = 1;; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step) + " of " + std::to_string(steps_));
    Restore();
    if (!DiesAtStep(step, [&] { Job(); })) break;
    const std::vector<std::string> left = Leftovers();
    judged += AnyOf(left, "undo") || AnyOf(left, "redo");
    const TState killed = State();
    const TBytes killedBytes = ReadFileBytes(File());
    for (const TEdit edit : {TEdit::SameSize, TEdit::Grown, TEdit::Shrunk}) {
      SCOPED_TRACE("edit " + std::to_string(static_cast<int>(edit)));
      PutBack(killed);
      const TBytes edited = Edited(killedBytes, edit);
      WriteFileBytes(File(), edited);
      EXPECT_NO_THROW(RecoverFile(File()));
      EXPECT_EQ(ReadFileBytes(File()) == edited, true) << "the other program's edit was undone";
      for (const auto& entry : fs::directory_iterator(scratch_.Path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.find(".mp4tag-") == std::string::npos || name.find(".mp4tag-set-aside-") != std::string::npos)
            << name << " still waits to be applied";
      }
      if (GetParam().HardLink) {
        EXPECT_EQ(ReadFileBytes(Link()) == edited, true);
      }
    }
  }
  EXPECT_GE(judged, 2) << "no kill left anything to judge";
}

std::vector<TRow> RowsLeavingSomethingToJudge() {
  std::vector<TRow> rows;
  for (const TRow& row : KilledRows())
    if (UnderJournal(row.Route) || row.Route == TRoute::CopyBack) rows.push_back(row);
  return rows;
}

std::string RowName(const ::testing::TestParamInfo<TRow>& info) {
  return info.param.Layout.Name + "_" + RouteName(info.param.Route) + (info.param.HardLink ? "_hard_linked" : "");
}

INSTANTIATE_TEST_SUITE_P(Routes, StopAtAnyStepTest, ::testing::ValuesIn(kRows), RowName);
INSTANTIATE_TEST_SUITE_P(Routes, KilledAtAnyStepTest, ::testing::ValuesIn(KilledRows()), RowName);
INSTANTIATE_TEST_SUITE_P(Routes, KilledThenEditedTest, ::testing::ValuesIn(RowsLeavingSomethingToJudge()), RowName);

}  // namespace
