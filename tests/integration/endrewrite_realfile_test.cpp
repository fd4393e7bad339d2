// Rewriting the end of a file where it stands, on real files from ffmpeg with moov behind the media: the
// saved bytes are the rename-over's and the media is never written.
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "mp4tag/mp4tag.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/faultsteps.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace mp4tag;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

struct TMoovAtEndCase {
  std::string Name;
  TMediaFileKind Kind;
  bool Co64 = false;
};

void PrintTo(const TMoovAtEndCase& c, std::ostream* out) { *out << c.Name; }

const TMoovAtEndCase kCases[] = {
    {"moov_at_end", TMediaFileKind::MoovAtEnd},
    {"co64", TMediaFileKind::MoovAtEnd, true},
    {"quicktime", TMediaFileKind::QuickTime},  // no item list yet: meta is made inside udta
    {"audio_only", TMediaFileKind::AudioOnly},
};

// A title and comment that do not fit the room ffmpeg leaves.
void Stamp(TMP4Tag& tag) {
  tag.SetText(u"©nam", u"Stamped title");
  tag.SetText(u"©cmt", std::u16string(300, u'x'));
}

std::int32_t LoadAndSave(const fs::path& file) {
  TMP4Tag tag;
  const std::int32_t loaded = tag.LoadFromFile(file);
  // 19: the items of the file as it will be once the save rolls an interrupted one back.
  if (loaded != kResultOk && loaded != kResultNoItems && loaded != kResultRolledBack) return loaded;
  Stamp(tag);
  return tag.SaveToFile(file);
}

ino_t InodeOf(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

class EndRewriteRealFileTest : public ::testing::TestWithParam<TMoovAtEndCase> {
 protected:
  void SetUp() override {
    CopyMediaFile(GetParam().Kind, original_);
    if (GetParam().Co64) {
      ASSERT_GT(ConvertStcoToCo64(original_), 0);
    }
    oldBytes_ = ReadFileBytes(original_);
    // The rename-over's bytes: no journal, so the new file is written beside the old one.
    const fs::path renamed = scratch_ / "renamed.mp4";
    fs::copy_file(original_, renamed);
    const ino_t inode = InodeOf(renamed);
    {
      TNoUndoJournals wholeNewFile;
      ASSERT_EQ(LoadAndSave(renamed), kResultOk);
    }
    ASSERT_NE(InodeOf(renamed), inode);
    newBytes_ = ReadFileBytes(renamed);
    fs::remove(renamed);
  }

  fs::path Target() const { return scratch_ / ("clip" + original_.extension().string()); }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch_.Path())) names.insert(entry.path().filename());
    return names;
  }

  TScratchDir scratch_;
  fs::path original_ = scratch_ / ("original" + MediaFile(GetParam().Kind).extension().string());
  TBytes oldBytes_, newBytes_;
};

TEST_P(EndRewriteRealFileTest, GivesTheRenameOversBytesInTheSameFile) {
  WriteFileBytes(Target(), oldBytes_);
  const ino_t inode = InodeOf(Target());
  ASSERT_EQ(LoadAndSave(Target()), kResultOk);
  EXPECT_EQ(InodeOf(Target()), inode) << "the file was replaced, not rewritten where it stands";
  EXPECT_EQ(ReadFileBytes(Target()) == newBytes_, true);
  EXPECT_EQ(StreamHash(Target()), StreamHash(original_));
  EXPECT_EQ(ChunkOffsetBytes(Target()), ChunkOffsetBytes(original_));
  EXPECT_EQ(MutagenItems(Target()).at("\u00a9nam"), "[\"Stamped title\"]");
  EXPECT_EQ(Names(), (std::set<std::string>{original_.filename(), Target().filename()}));
}

INSTANTIATE_TEST_SUITE_P(MoovAtEndFiles, EndRewriteRealFileTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
