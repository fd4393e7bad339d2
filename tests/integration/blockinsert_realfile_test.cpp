// The block-insert save on real faststart files from ffmpeg: the items, boxes and decoded streams are what
// the rewrite into a new file gives, and the bytes differ only in the padding and the offsets.
#include <sys/stat.h>
#include <sys/statvfs.h>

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

struct TFastStartCase {
  std::string Name;
  TMediaFileKind Kind;
  bool Co64 = false;
  bool Rich = false;  // mutagen's cover art and numbers, and the free box it leaves behind moov
};

void PrintTo(const TFastStartCase& c, std::ostream* out) { *out << c.Name; }

// Every case with moov in front of the media; kinds ffmpeg writes the other way are remuxed with +faststart.
const TFastStartCase kCases[] = {
    {"fast_start", TMediaFileKind::FastStart},
    {"co64", TMediaFileKind::FastStart, true},
    {"fast_start_rich", TMediaFileKind::FastStart, false, true},
    {"multi_track", TMediaFileKind::MultiTrack},
    {"audio_only", TMediaFileKind::AudioOnly},
};

void MakeFastStart(const TFastStartCase& c, const fs::path& file) {
  if (c.Kind == TMediaFileKind::FastStart) {
    CopyMediaFile(c.Kind, file);
  } else {
    RunProgramOrThrow({"ffmpeg", "-v", "error", "-y", "-i", MediaFile(c.Kind).string(), "-map", "0", "-c", "copy",
                       "-movflags", "+faststart", file.string()});
  }
  if (c.Co64) {
    ASSERT_GT(ConvertStcoToCo64(file), 0);
  }
  if (c.Rich) MutagenAddRichItems(file);
}

// The file's items with a new title and comment, and the padding given.
void Stamp(TMP4Tag& tag, const fs::path& file, std::uint32_t padding) {
  ASSERT_EQ(tag.LoadFromFile(file), kResultOk);
  tag.SetText(u"©nam", u"Stamped title");
  tag.SetText(u"©cmt", std::u16string(300, u'x'));
  tag.PaddingToWrite = padding;
}

std::vector<std::string> BoxPaths(const fs::path& file) {
  std::vector<std::string> paths;
  for (const TBoxInfo& box : WalkBoxes(ReadFileBytes(file))) paths.push_back(box.Path + "/" + box.Type);
  return paths;
}

class BlockInsertRealFileTest : public ::testing::TestWithParam<TFastStartCase> {
 protected:
  void SetUp() override {
    if (!BlockInsertsWork(scratch_.Path()))
      GTEST_SKIP() << "the file system of " << scratch_.Path()
                   << " cannot insert blocks into files (FALLOC_FL_INSERT_RANGE), so the block-insert save "
                      "cannot be tested here";
  }

  TScratchDir scratch_{BinaryDir()};  // the temporary directory may be tmpfs
};

TEST_P(BlockInsertRealFileTest, GivesTheRewriteWithWholeBlocksEvenedOutInThePadding) {
  const fs::path original = scratch_ / "original.mp4", target = scratch_ / "target.mp4";
  MakeFastStart(GetParam(), original);
  fs::copy_file(original, target);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  TMP4Tag tag;
  Stamp(tag, target, 4088);
  ASSERT_EQ(tag.SaveToFile(target), kResultOk);
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not changed in place";

  // The rewrite into a new file, with the default padding and with the padding that evened out the blocks.
  TNoBlockInserts rewriting;
  TMP4Tag copyTag;
  Stamp(copyTag, original, 4088);
  ASSERT_EQ(copyTag.SaveCopy(original, scratch_ / "rewrite.mp4"), kResultOk);
  const auto inserted = static_cast<std::int64_t>(fs::file_size(target) - fs::file_size(original));
  const auto moved = static_cast<std::int64_t>(fs::file_size(scratch_ / "rewrite.mp4") - fs::file_size(original));
  struct statvfs volume {};
  ASSERT_EQ(::statvfs(scratch_.Path().c_str(), &volume), 0);
  EXPECT_EQ(inserted % static_cast<std::int64_t>(volume.f_bsize), 0);
  ASSERT_GT(inserted + 4088, moved);
  Stamp(copyTag, original, static_cast<std::uint32_t>(4088 + inserted - moved));
  ASSERT_EQ(copyTag.SaveCopy(original, scratch_ / "padded.mp4"), kResultOk);
  EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(scratch_ / "padded.mp4"));

  EXPECT_EQ(MutagenItems(target), MutagenItems(scratch_ / "rewrite.mp4"));
  EXPECT_EQ(BoxPaths(target), BoxPaths(scratch_ / "rewrite.mp4"));
  EXPECT_EQ(StreamHash(target), StreamHash(original));
  EXPECT_EQ(ChunkOffsetBytes(target), ChunkOffsetBytes(original));
  EXPECT_EQ(DecodeErrors(target), DecodeErrors(original));
  EXPECT_FALSE(fs::exists(UndoJournalPath(target)));
}

INSTANTIATE_TEST_SUITE_P(FastStartFiles, BlockInsertRealFileTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
