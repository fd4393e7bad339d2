// On file systems that share extents (XFS, btrfs), a save that moves the media of a faststart file by whole
// blocks clones the media into a new file and renames it over the old one: the media's extents are shared,
// the disk barely fills, and a save stopped at any step leaves the old file or the new one under its name.
// The stamped copies of the batch share the media too. Needs root for the loop-mounted images.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mp4tag/mp4tag.h"
#include "tests/support/faultsteps.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"
#include "tests/support/sharedfolders.h"

using namespace mp4tag;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMiB = 1 << 20;
// What three saves of a 64 MiB file may add to the disk when they share its media: their moov and a few
// blocks of the file system's own books.
constexpr std::int64_t kMostAddedBytes = 16 * kMiB;

const std::string kLongTitle = "a title that outgrows the room ffmpeg left " + std::string(3000, 'L');

// A faststart file of at least 64 MiB: noise, which does not compress, made once per test program.
const fs::path& LargeFastStartFile() {
  static const TScratchDir scratch;
  static const fs::path file = [] {
    const fs::path made = scratch / "large.mp4";
    RunProgramOrThrow({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                       "640x360", "-r", "25", "-t", "7", "-i", "/dev/urandom", "-f", "lavfi", "-i", "sine=duration=7",
                       "-c:v", "mpeg4", "-q:v", "2", "-c:a", "aac", "-shortest", "-movflags", "+faststart",
                       made.string()});
    if (fs::file_size(made) < 64 * kMiB) throw std::runtime_error("ffmpeg made a file under 64 MiB");
    return made;
  }();
  return file;
}

// Bytes of `file` whose extents it shares with another file (FIEMAP_EXTENT_SHARED), once flushed.
std::int64_t SharedBytes(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  constexpr unsigned kExtents = 256;
  std::vector<std::uint8_t> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buffer.data());
  std::int64_t shared = 0;
  std::uint64_t start = 0;
  for (bool last = false; !last;) {
    std::memset(buffer.data(), 0, buffer.size());
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kExtents;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      ::close(fd);
      throw std::runtime_error("FIEMAP failed on " + file.string() + ": " + std::strerror(errno));
    }
    if (map->fm_mapped_extents == 0) break;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& extent = map->fm_extents[i];
      if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0) shared += static_cast<std::int64_t>(extent.fe_length);
      last = (extent.fe_flags & FIEMAP_EXTENT_LAST) != 0;
      start = extent.fe_logical + extent.fe_length;
    }
  }
  ::close(fd);
  return shared;
}

// The bytes the file system holds in use, once everything is on disk.
std::int64_t UsedBytes(const TLoopImage& image) {
  RunProgramOrThrow({"sync", "-f", image.Root().string()});
  struct statvfs info {};
  if (::statvfs(image.Root().c_str(), &info) != 0) throw std::runtime_error("statvfs failed");
  return static_cast<std::int64_t>(info.f_blocks - info.f_bfree) * static_cast<std::int64_t>(info.f_frsize);
}

std::uint64_t InodeOf(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + file.string());
  return info.st_ino;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  return RunProgram({"cmp", "-s", a.string(), b.string()}).ExitCode == 0;
}

void ReflinkCopy(const fs::path& from, const fs::path& to) {
  fs::remove(to);
  RunProgramOrThrow({"cp", "--reflink=always", from.string(), to.string()});
}

std::int32_t SaveLongTitle(const fs::path& file) {
  TMP4Tag tag;
  return tag.UpdateFile(file, [](TMP4Tag& t) { return t.SetText(u"©nam", FromUtf8(kLongTitle)); });
}

class CloneRoute : public ::testing::TestWithParam<TFileSystem> {
 protected:
  void SetUp() override {
    if (std::string(MP4TAG_IO_BACKEND) != "linux")
      GTEST_SKIP() << "the " MP4TAG_IO_BACKEND " back end never clones: it has no such call";
    if (const std::string why = LoopImageUnavailable(GetParam()); !why.empty()) GTEST_SKIP() << why;
    image_ = std::make_unique<TLoopImage>(GetParam(), 640);
    source_ = *image_ / "source.mp4";
    fs::copy_file(LargeFastStartFile(), source_);
  }

  std::unique_ptr<TLoopImage> image_;
  fs::path source_;
};

TEST_P(CloneRoute, ASaveThatMovesTheMediaClonesItAndRenames) {
  const fs::path file = *image_ / "clip.mp4";
  fs::copy_file(source_, file);
  // The old file held open keeps its extents alive, so that a new file sharing them shows it.
  const int old = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old, 0);
  const std::uint64_t oldInode = InodeOf(file);
  const std::int64_t usedBefore = UsedBytes(*image_);
  const std::int32_t saved = SaveLongTitle(file);
  const std::int64_t usedAfter = UsedBytes(*image_);
  const std::int64_t shared = SharedBytes(file);
  ::close(old);
  ASSERT_EQ(saved, kResultOk);
  EXPECT_NE(InodeOf(file), oldInode) << "not saved by a new file and a rename";
  const auto size = static_cast<std::int64_t>(fs::file_size(file));
  EXPECT_GE(shared, size - kMiB) << "the media was copied, not cloned";
  EXPECT_LT(usedAfter - usedBefore, kMostAddedBytes);
  EXPECT_EQ(StreamHash(file), StreamHash(source_));
}

TEST_P(CloneRoute, EveryProgramSeesTheOldOrTheNewFileAtEveryStep) {
  const fs::path file = *image_ / "clip.mp4", saved = *image_ / "saved.mp4";
  ReflinkCopy(source_, saved);
  ASSERT_EQ(SaveLongTitle(saved), kResultOk);
  ASSERT_FALSE(SameBytes(saved, source_));
  int step = 1;
  bool sawOld = false;
  for (;; ++step) {
    SCOPED_TRACE("died at step " + std::to_string(step));
    ReflinkCopy(source_, file);
    const bool died = DiesAtStep(step, [&] { SaveLongTitle(file); });
    const bool isOld = SameBytes(file, source_), isNew = SameBytes(file, saved);
    ASSERT_TRUE(isOld || isNew) << "the file under its name is neither the old one nor the new one";
    sawOld = sawOld || isOld;
    if (!died) {
      EXPECT_TRUE(isNew);
      break;
    }
  }
  EXPECT_TRUE(sawOld) << "no step stopped the save before its rename";
  EXPECT_GT(step, 2);
}

TEST_P(CloneRoute, AStampedCopyStoppedAtAnyStepIsWholeOrMissing) {
  const fs::path copy = *image_ / "copy.mp4", saved = *image_ / "saved.mp4";
  ReflinkCopy(source_, saved);
  ASSERT_EQ(SaveLongTitle(saved), kResultOk);
  const auto saveCopy = [&] {
    TMP4Tag tag;
    if (tag.LoadFromFile(source_) == kResultOk && tag.SetText(u"©nam", FromUtf8(kLongTitle))) tag.SaveCopy(source_, copy);
  };
  int step = 1;
  for (;; ++step) {
    SCOPED_TRACE("died at step " + std::to_string(step));
    fs::remove(copy);
    const bool died = DiesAtStep(step, saveCopy);
    ASSERT_TRUE(!fs::exists(copy) || SameBytes(copy, saved)) << "a copy that is not whole has its name";
    if (!died) {
      EXPECT_TRUE(SameBytes(copy, saved));
      break;
    }
  }
  EXPECT_GT(step, 2);
}

TEST_P(CloneRoute, ThreeStampedCopiesShareTheMedia) {
  const auto size = static_cast<std::int64_t>(fs::file_size(source_));
  const std::int64_t usedBefore = UsedBytes(*image_);
  std::vector<fs::path> copies;
  for (int n = 1; n <= 3; ++n) {
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(source_), kResultOk);
    ASSERT_TRUE(tag.SetText(u"©nam", FromUtf8(kLongTitle + std::to_string(n))));
    copies.push_back(*image_ / ("copy" + std::to_string(n) + ".mp4"));
    ASSERT_EQ(tag.SaveCopy(source_, copies.back()), kResultOk);
  }
  EXPECT_LT(UsedBytes(*image_) - usedBefore, kMostAddedBytes);
  for (const fs::path& copy : copies) EXPECT_GE(SharedBytes(copy), size - kMiB) << copy;
}

TEST_P(CloneRoute, TheBatchsThreeCopiesShareTheMedia) {
  const auto size = static_cast<std::int64_t>(fs::file_size(source_));
  const fs::path workingDir = *image_ / "clips";
  fs::create_directory(workingDir);
  const std::int64_t usedBefore = UsedBytes(*image_);
  const TProgramResult run = RunProgram(
      {"env", "-C", workingDir.string(), VANTRELLE_BATCH_PROGRAM, "--count=3", "--title=stamped", source_.string()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_LT(UsedBytes(*image_) - usedBefore, kMostAddedBytes);
  const std::vector<std::string> lines = SplitLines(run.Out);
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    const fs::path copy = line.substr(0, line.find('\t'));
    EXPECT_GE(SharedBytes(copy), size - kMiB) << copy;
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CloneRoute, ::testing::Values(TFileSystem::Xfs, TFileSystem::Btrfs),
                         [](const auto& info) { return FileSystemName(info.param); });

}  // namespace
