// Rewriting the end of a file where it stands, on byte-built files with the media in front of moov: the bytes
// are the rename-over's, the layouts it leaves to the rename-over, and a journal that does not fit a file cut
// short. A death or a failure at any step: stop_at_any_step_test.cpp.

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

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

// The title and comment every save here writes.
void Fill(TMP4Tag& tag, std::uint32_t padding = 100) {
  tag.SetText(u"©nam", u"A title that does not fit the old list");
  tag.SetText(u"©cmt", std::u16string(300, u'c'));
  tag.PaddingToWrite = padding;
}

// Which file stands under the name (an inode, or a Windows file ID): another one after a rename over it.
io::TFileIdentity IdentityOf(const fs::path& file) {
  const auto info = io::InfoOf(file);
  return info ? info->Identity : io::TFileIdentity{};
}

class EndRewriteTest : public ::testing::Test {
 protected:
  fs::path Target() const { return scratch_ / "clip.mp4"; }
  fs::path Journal() const { return UndoJournalPath(Target()); }

  std::int32_t Save(std::uint32_t padding = 100) {
    TMP4Tag tag;
    Fill(tag, padding);
    return tag.SaveToFile(Target());
  }

  // What the save gives when the new file is written beside the old one and renamed over it.
  TBytes RenamedOver(const TBytes& file, std::uint32_t padding = 100) {
    const fs::path other = scratch_ / "renamed-over.mp4";
    WriteFileBytes(other, file);
    const io::TFileIdentity identity = IdentityOf(other);
    {
      TNoUndoJournals wholeNewFile;
      TMP4Tag tag;
      Fill(tag, padding);
      EXPECT_EQ(tag.SaveToFile(other), kResultOk);
    }
    EXPECT_NE(IdentityOf(other), identity) << "the reference was not renamed over";
    TBytes bytes = ReadFileBytes(other);
    fs::remove(other);
    return bytes;
  }

  std::vector<std::string> Others() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch_.Path()))
      if (entry.path() != Target()) names.push_back(entry.path().filename().string());
    return names;
  }

  TScratchDir scratch_;
};

// Where the media stands in front of moov, the file keeps its inode and gets the rename-over's bytes;
// elsewhere the rename-over itself does the save.
TEST_F(EndRewriteTest, GivesTheRenameOversBytesWhereOnlyTheEndChanges) {
  const struct {
    const char* what;
    TBytes file;
    std::uint32_t padding;
    bool inPlace;  // the end is rewritten where it stands
  } cases[] = {
      {"moov at the end", MoovAtEnd(), 100, true},
      {"the list shrinks the file", MoovAtEnd({.Items = {TextItem("©cmt", std::string(6000, 'c'))}}), 100, true},
      {"no udta yet", MoovAtEnd({.List = TListPlace::NoUdta}), 100, true},
      {"moov boxes behind udta, co64", MoovAtEnd({.List = TListPlace::InFrontOfTheTrack, .Co64 = true}), 100, true},
      {"a free box behind moov, dropped", MoovAtEnd({.Items = {}, .FreeBehindMoov = 3000}), 100, true},
      {"media on both sides of moov: the offsets behind it shift", MoovInTheMiddle({.Items = {}, .Media = 64}), 100,
       true},
      {"moov in front of the media: more to rewrite than stands in front", FastStart({.Items = {}}), 100, false},
      {"little media in front of a large moov",
       MoovAtEnd({.Items = {TextItem("©cmt", std::string(9000, 'c'))}, .Media = 100}), 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TBytes expected = RenamedOver(c.file, c.padding);
    ASSERT_NE(expected, c.file);
    WriteFileBytes(Target(), c.file);
    const io::TFileIdentity identity = IdentityOf(Target());
    {
      // As on tmpfs: the moov-at-end layouts never take block inserts, the faststart one would.
      TNoBlockInserts noInserts;
      ASSERT_EQ(Save(c.padding), kResultOk);
    }
    EXPECT_EQ(ReadFileBytes(Target()) == expected, true);
    EXPECT_EQ(IdentityOf(Target()) == identity, c.inPlace);
    EXPECT_EQ(Others(), std::vector<std::string>{});
  }
}

// A journal of a rewritten end is applied only while the file has a size its save can leave: one cut short in
// front of its region keeps its bytes, and the journal is set aside.
TEST_F(EndRewriteTest, AJournalIsNotAppliedToAFileCutShortInFrontOfItsRegion) {
  const TBytes file = MoovAtEnd();
  WriteFileBytes(Target(), file);
  ASSERT_TRUE(DiesAfterStep("truncate", [&] { Save(); }));
  ASSERT_TRUE(fs::exists(Journal()));
  const fs::path name = Journal();
  const TBytes journal = ReadFileBytes(name);
  fs::resize_file(Target(), 100);
  const TBytes cut = ReadFileBytes(Target());
  EXPECT_NE(TMP4Tag().LoadFromFile(Target()), kResultRolledBack);
  EXPECT_EQ(RecoverFile(Target()), kResultForeignJournal);
  EXPECT_EQ(ReadFileBytes(Target()), cut);
  EXPECT_FALSE(fs::exists(name));
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(name.parent_path()))
    if (entry.path().filename().string().find(".mp4tag-set-aside-") != std::string::npos) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFileBytes(aside.front()), journal) << "set aside as it is";
}

}  // namespace
