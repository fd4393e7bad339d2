// The block-insert save on byte-built files: the bytes it gives beside those of a rewrite into a new
// file, the layouts it leaves to that rewrite, and its undo journal: a load after an interrupted save, and
// journals that do not belong to the file. A death or a failure at any step: stop_at_any_step_test.cpp.

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "bigendian.h"
#include "io/file.h"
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

constexpr std::uint32_t kPadding = 4088;

TBytes Items(const fs::path& file) {
  TMP4Tag tag;
  EXPECT_EQ(tag.LoadFromFile(file), kResultOk);
  TMemoryStream out;
  for (const auto& atom : tag.Atoms) atom->Write(out);
  return out.Bytes;
}

// Which file stands under the name (an inode, or a Windows file ID): another one after a rename over it.
io::TFileIdentity IdentityOf(const fs::path& file) {
  const auto info = io::InfoOf(file);
  return info ? info->Identity : io::TFileIdentity{};
}

class BlockInsertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!BlockInsertsWork(scratch_.Path()))
      GTEST_SKIP() << "the file system of " << scratch_.Path()
                   << " cannot insert blocks into files (FALLOC_FL_INSERT_RANGE), so the block-insert save "
                      "cannot be tested here";
  }

  fs::path Target() const { return scratch_ / "clip.mp4"; }
  fs::path Journal() const { return UndoJournalPath(Target()); }

  // The tag every save here writes: a title, and a comment of `commentLength` letters.
  static void Fill(TMP4Tag& tag, std::size_t commentLength = 100, std::uint32_t padding = kPadding) {
    tag.SetText(u"©nam", u"A title that does not fit the old list");
    tag.SetText(u"©cmt", std::u16string(commentLength, u'c'));
    tag.PaddingToWrite = padding;
  }

  // The file SaveCopy makes of `file` with the tag of Fill where no blocks can be inserted: a rewrite into
  // a new file.
  TBytes Copied(const TBytes& file, std::size_t commentLength, std::uint32_t padding) {
    const fs::path source = scratch_ / "source.mp4", copy = scratch_ / "copy.mp4";
    WriteFileBytes(source, file);
    TNoBlockInserts refusing;
    TMP4Tag tag;
    Fill(tag, commentLength, padding);
    EXPECT_EQ(tag.SaveCopy(source, copy), kResultOk);
    TBytes bytes = ReadFileBytes(copy);
    fs::remove(source);
    fs::remove(copy);
    return bytes;
  }

  // Saves the tag of Fill into Target() holding `file`.
  std::int32_t Save(const TBytes& file, std::size_t commentLength = 100, std::uint32_t padding = kPadding) {
    WriteFileBytes(Target(), file);
    TMP4Tag tag;
    Fill(tag, commentLength, padding);
    return tag.SaveToFile(Target());
  }

  // What stands in the scratch directory besides the target.
  std::vector<std::string> Others() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch_.Path()))
      if (entry.path() != Target()) names.push_back(entry.path().filename().string());
    return names;
  }

  TScratchDir scratch_{BinaryDir()};  // the temporary directory may be tmpfs
};

// The layouts where the media only moves forward: the plan evens the move out to whole blocks in the padding
// (never above PaddingToWrite), and the block-insert save gives exactly the bytes of a new file, keeping the
// file (its inode) and every byte of the media.
TEST_F(BlockInsertTest, GivesTheRewriteWithWholeBlocksEvenedOutInThePadding) {
  const struct {
    const char* what;
    TBytes file;
    std::size_t commentLength;
  } cases[] = {
      {"faststart", FastStart(), 100},
      {"a list larger than a block", FastStart(), 9000},
      {"no udta yet", FastStart({.List = TListPlace::NoUdta}), 100},
      {"moov boxes behind udta, co64", FastStart({.List = TListPlace::InFrontOfTheTrack, .Co64 = true}), 100},
      {"a free box between moov and the media", FastStart({.FreeBehindMoov = 300}), 100},
      {"media on both sides of moov", MoovInTheMiddle({.List = TListPlace::NoUdta}), 100},
      {"a list inside the first block", FastStart({.Items = {}, .List = TListPlace::InFrontOfTheTrack}), 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TBytes rewrite = Copied(c.file, c.commentLength, kPadding);
    const std::int64_t d = static_cast<std::int64_t>(rewrite.size()) - static_cast<std::int64_t>(c.file.size());
    ASSERT_GE(d, 0);
    ASSERT_EQ(d % 4096, 0) << "the padding evens the media's move out to whole blocks";
    WriteFileBytes(Target(), c.file);
    const io::TFileIdentity identity = IdentityOf(Target());

    ASSERT_EQ(Save(c.file, c.commentLength), kResultOk);
    const TBytes saved = ReadFileBytes(Target());
    EXPECT_EQ(saved, rewrite) << "the same bytes as a new file";
    EXPECT_EQ(IdentityOf(Target()), identity) << "the file was replaced, not changed";
    EXPECT_EQ(Others(), std::vector<std::string>{});

    // The media is unchanged behind its new offsets.
    EXPECT_TRUE(std::equal(c.file.end() - kLayoutMedia, c.file.end(), saved.end() - kLayoutMedia));
    WriteFileBytes(scratch_ / "old.mp4", c.file);
    EXPECT_EQ(ChunkOffsetBytes(Target()), ChunkOffsetBytes(scratch_ / "old.mp4"));
    fs::remove(scratch_ / "old.mp4");
    // The padding stayed within PaddingToWrite: the next save of a list of the same size goes in place.
    TMP4Tag again;
    Fill(again, c.commentLength);
    again.SetText(u"©nam", u"Another title that does not fit the old list");
    ASSERT_EQ(again.SaveToFile(Target()), kResultOk);
    EXPECT_EQ(ReadFileBytes(Target()).size(), saved.size());
  }
}

// Where the media does not only move forward behind the rewritten boxes, or a file system refuses the
// insert, the save is the rewrite it always was, byte for byte.
TEST_F(BlockInsertTest, OtherLayoutsAndRefusingFileSystemsGetTheRewrite) {
  const TBytes lotsOfRoom = FastStart({.Room = 9000});
  const struct {
    const char* what;
    TBytes file;
    std::uint32_t padding;
    bool refused;
  } cases[] = {
      {"fragments whose offsets lie behind moov", Fragmented(), kPadding, false},
      {"moov behind the media", MoovAtEnd(), kPadding, false},
      {"the list shrinks the boxes", lotsOfRoom, 100, false},
      {"the list fits in place", lotsOfRoom, kPadding, false},
      {"a file system without block inserts", FastStart(), kPadding, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<TNoBlockInserts> refusing;
    if (c.refused) refusing.emplace();
    ASSERT_EQ(Save(c.file, 100, c.padding), kResultOk);
    refusing.reset();
    EXPECT_EQ(ReadFileBytes(Target()), Copied(c.file, 100, c.padding));
    EXPECT_EQ(Others(), std::vector<std::string>{});
  }
}

// Real refusal, where a tmpfs is at hand.
TEST_F(BlockInsertTest, TmpfsRefusesAndGetsTheRewrite) {
  if (!fs::is_directory("/dev/shm") || BlockInsertsWork("/dev/shm"))
    GTEST_SKIP() << "no file system without block inserts at /dev/shm";
  TScratchDir memory("/dev/shm");
  const TBytes file = FastStart();
  WriteFileBytes(memory / "clip.mp4", file);
  TMP4Tag tag;
  Fill(tag);
  ASSERT_EQ(tag.SaveToFile(memory / "clip.mp4"), kResultOk);
  EXPECT_EQ(ReadFileBytes(memory / "clip.mp4"), Copied(file, 100, kPadding));
  EXPECT_EQ(std::distance(fs::directory_iterator(memory.Path()), {}), 1);
}

// A file with other hard links is changed in place: every name sees the new list.
TEST_F(BlockInsertTest, HardLinksAndSymbolicLinksKeepPointingAtTheSavedFile) {
  const TBytes file = FastStart();
  WriteFileBytes(Target(), file);
  fs::create_hard_link(Target(), scratch_ / "other-name.mp4");
  fs::create_symlink(Target().filename(), scratch_ / "link.mp4");
  TMP4Tag tag;
  Fill(tag);
  ASSERT_EQ(tag.SaveToFile(scratch_ / "link.mp4"), kResultOk);
  EXPECT_TRUE(fs::is_symlink(scratch_ / "link.mp4"));
  EXPECT_EQ(fs::hard_link_count(Target()), 2u);
  EXPECT_EQ(ReadFileBytes(scratch_ / "other-name.mp4"), ReadFileBytes(Target()));
  EXPECT_NE(ReadFileBytes(Target()), file);
  EXPECT_EQ(Items(scratch_ / "other-name.mp4"), Items(Target()));
}

// The ways a file is opened after a save died: a load reads it as it will be once settled and writes
// nothing, a save settles it first and then saves, RecoverFile settles it alone, a copy reads it settled.
enum class TOpens { Reads, Saves, Recovers, CopiesFrom };
const struct {
  const char* name;
  TOpens kind;
  std::function<std::int32_t(const fs::path&)> open;
} kOpeners[] = {
    {"SaveToFile", TOpens::Saves,
     [](const fs::path& file) {
       TMP4Tag tag;
       tag.SetText(u"©nam", u"another");
       return tag.SaveToFile(file);
     }},
    {"LoadFromFile", TOpens::Reads, [](const fs::path& file) { return TMP4Tag().LoadFromFile(file); }},
    {"UpdateFile", TOpens::Saves,
     [](const fs::path& file) { return TMP4Tag().UpdateFile(file, [](TMP4Tag& tag) { return tag.SetText(u"©nam", u"x"); }); }},
    {"RemoveItemList", TOpens::Saves, [](const fs::path& file) { return TMP4Tag().RemoveItemList(file); }},
    {"RecoverFile", TOpens::Recovers, [](const fs::path& file) { return RecoverFile(file); }},
    {"SaveCopy from it", TOpens::CopiesFrom,
     [](const fs::path& file) {
       TMP4Tag tag;
       tag.SetText(u"©nam", u"copy");
       return tag.SaveCopy(file, file.parent_path() / "copy.mp4");
     }},
};

// A journal is applied only to the file it was written for, as that save left it.
TEST_F(BlockInsertTest, JournalsThatDoNotBelongToTheFileAreNeverApplied) {
  const TBytes file = FastStart();
  const auto save = [&] {
    TMP4Tag tag;
    Fill(tag);
    tag.SaveToFile(Target());
  };
  // A save of Target() that died right after the blocks went in: the file is broken, its journal stands.
  const auto interrupted = [&] {
    WriteFileBytes(Target(), file);
    EXPECT_TRUE(DiesAfterStep("insert", save));
    EXPECT_TRUE(fs::exists(Journal()));
    return std::make_pair(ReadFileBytes(Target()), ReadFileBytes(Journal()));
  };
  const fs::path other = scratch_ / "other.mp4";
  const struct {
    const char* what;
    std::function<fs::path()> arrange;  // returns the file to open
  } cases[] = {
      {"the journal of another file under a journal name of this file",
       [&] {
         WriteFileBytes(other, file);
         std::string name = Journal().filename().string();
         name.replace(name.find("clip.mp4"), 8, "other.mp4");
         fs::rename(Journal(), scratch_ / name);
         return other;
       }},
      {"the file was replaced by another (another inode)",
       [&] {
         // The old file keeps its inode under another name, so the new one cannot be given it.
         fs::rename(Target(), scratch_ / "replaced.mp4");
         WriteFileBytes(Target(), ReadFileBytes(scratch_ / "replaced.mp4"));
         return Target();
       }},
      {"a damaged journal",
       [&] {
         TBytes journal = ReadFileBytes(Journal());
         journal[journal.size() / 2] ^= 0x40;
         WriteFileBytes(Journal(), journal);
         return Target();
       }},
      {"a journal cut short",
       [&] {
         TBytes journal = ReadFileBytes(Journal());
         journal.resize(journal.size() - 1);
         WriteFileBytes(Journal(), journal);
         return Target();
       }},
      {"the file has another size than the save can leave",
       [&] {
         TBytes broken = ReadFileBytes(Target());
         broken.push_back(0);
         WriteFileBytes(Target(), broken);
         return Target();
       }},
      {"a directory under the journal's name",
       [&] {
         const fs::path name = Journal();
         fs::remove(name);
         fs::create_directory(name);
         return Target();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    interrupted();
    const fs::path opened = c.arrange();
    const fs::path journal = UndoJournalPath(opened);
    const bool journalIsFile = fs::is_regular_file(journal);
    const TBytes journalBefore = journalIsFile ? ReadFileBytes(journal) : TBytes{};
    // The journal's bytes, under its name or set aside by a save or a recover.
    const auto setAside = [&] {
      std::vector<fs::path> found;
      for (const auto& entry : fs::directory_iterator(scratch_.Path()))
        if (entry.path().filename().string().find(".mp4tag-set-aside-") != std::string::npos)
          found.push_back(entry.path());
      return found;
    };
    // Never applied and never in the way: loads read the file as it is, saves go on, and the journal is
    // kept: a regular file is set aside by the first save or recover, anything else stays where it is.
    for (const auto& opener : kOpeners) {
      const TBytes now = ReadFileBytes(opened);
      const bool standing = fs::exists(journal);
      const std::int32_t result = opener.open(opened);
      EXPECT_NE(result, kResultRolledBack) << opener.name;
      if (opener.kind == TOpens::Recovers) {
        EXPECT_EQ(result, standing ? kResultForeignJournal : kResultOk) << opener.name;
      }
      if (opener.kind != TOpens::Saves) {
        EXPECT_EQ(ReadFileBytes(opened), now) << opener.name;
      }
      const std::vector<fs::path> aside = setAside();
      if (journalIsFile) {
        EXPECT_EQ(fs::exists(journal) + aside.size(), 1u) << opener.name;
        EXPECT_EQ(ReadFileBytes(aside.empty() ? journal : aside.front()), journalBefore) << opener.name;
        EXPECT_EQ(aside.empty(), opener.kind != TOpens::Saves && opener.kind != TOpens::Recovers && standing)
            << opener.name;
      } else {
        EXPECT_TRUE(fs::exists(journal) && aside.empty()) << opener.name;
      }
      fs::remove(scratch_ / "copy.mp4");
    }
    for (const fs::path& aside : setAside()) fs::remove(aside);
    fs::remove_all(journal);
    fs::remove(other);
    fs::remove(scratch_ / "replaced.mp4");
  }
  // The journal of a save that died is applied to its own file, which comes back whole.
  interrupted();
  EXPECT_EQ(RecoverFile(Target()), kResultRolledBack);
  EXPECT_EQ(ReadFileBytes(Target()), file);
}

// A load that finds an interrupted save reads the items of the file as it will be once rolled back, and
// writes nothing: a batch that loads, sets a few items and saves (which rolls back first) keeps the others.
TEST_F(BlockInsertTest, ALoadAfterAnInterruptedSaveReadsTheRolledBackItems) {
  const TBytes file = FastStart();
  WriteFileBytes(Target(), file);
  const std::vector<std::u16string> before = [&] {
    TMP4Tag tag;
    EXPECT_EQ(tag.LoadFromFile(Target()), kResultOk);
    std::vector<std::u16string> ids;
    for (const auto& atom : tag.Atoms) ids.push_back(AtomNameToStr(atom->ID));
    return ids;
  }();
  ASSERT_FALSE(before.empty());
  // Killed once the blocks are in (the file is neither old nor new), or once every new byte is in (the file
  // is the saved one: its journal is of no more use, and the load reads the new items).
  for (const auto& [step, rolledBack] : {std::pair{"insert", true}, std::pair{"truncate", false}}) {
    SCOPED_TRACE(step);
    WriteFileBytes(Target(), file);
    ASSERT_TRUE(DiesAfterStep(step, [&] { Save(file); }));
    ASSERT_TRUE(fs::exists(Journal()));
    const TBytes left = ReadFileBytes(Target());
    TMP4Tag tag;
    EXPECT_EQ(tag.LoadFromFile(Target()), rolledBack ? kResultRolledBack : kResultOk)
        << "the caller learns of the interrupted save";
    std::vector<std::u16string> ids;
    for (const auto& atom : tag.Atoms) ids.push_back(AtomNameToStr(atom->ID));
    if (rolledBack) {
      EXPECT_EQ(ids, before);
    } else {
      EXPECT_GT(ids.size(), before.size());
    }
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(ReadFileBytes(Target()), left) << "a load never writes";
    tag.SetText(u"©cmt", u"stamped");
    EXPECT_EQ(tag.SaveToFile(Target()), kResultOk);
    EXPECT_FALSE(fs::exists(Journal()));
    TMP4Tag reread;
    EXPECT_EQ(reread.LoadFromFile(Target()), kResultOk);
    EXPECT_EQ(reread.Count(), static_cast<std::int32_t>(ids.size()) + (rolledBack ? 1 : 0));
  }
}

TEST_F(BlockInsertTest, RecoverFileReportsWhatItFound) {
  EXPECT_EQ(RecoverFile(scratch_ / "missing.mp4"), kResultCannotOpen);
  WriteFileBytes(Target(), FastStart());
  EXPECT_EQ(RecoverFile(Target()), kResultOk);
  EXPECT_EQ(ReadFileBytes(Target()), FastStart());
  EXPECT_EQ(UndoJournalPath(Target()), fs::path());
}

TEST(UndoJournalTest, ResultsHaveTextsForUsers) {
  for (const std::int32_t code : {kResultRolledBack, kResultForeignJournal}) {
    EXPECT_NE(SaveResultText(code), SaveResultText(-1)) << code;
    EXPECT_NE(LoadResultText(code), LoadResultText(-1)) << code;
  }
  // A load that meets an interrupted save has not rolled it back.
  EXPECT_NE(LoadResultText(kResultRolledBack), SaveResultText(kResultRolledBack));
}

}  // namespace
