// A real faststart video whose media ends just under 4 GiB (a sparse file: the real media is small, the rest a
// hole in front of it inside mdat), stamped so that its media moves past 4 GiB: the 32-bit chunk-offset tables
// that would overflow become co64 tables. Every entry point in every place (the temporary directory, tmpfs, and
// loop-mounted ext4, XFS and btrfs images where root may mount them) gives the same bytes; the result decodes
// as the source, mutagen reads its items, and every chunk offset still points at the same media bytes.
#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bigendian.h"
#include "mp4tag/mp4tag.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"
#include "tests/support/sharedfolders.h"

using namespace mp4tag;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t k4GiB = std::int64_t{1} << 32;
// The source ends this far below 4 GiB; a save that grows moov by more moves its last chunks past 4 GiB.
constexpr std::int64_t kBelow4GiB = 1024;
const std::string kTitle = "past 4 GiB " + std::string(6000, 'G');  // grows moov by more than a block

// Closes a descriptor when it goes.
class TDescriptor {
 public:
  TDescriptor(const fs::path& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path.string());
  }
  ~TDescriptor() { ::close(fd_); }
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

void WriteAt(const TDescriptor& file, std::int64_t at, const std::uint8_t* bytes, std::size_t count) {
  if (::pwrite(file.Get(), bytes, count, at) != static_cast<ssize_t>(count)) throw std::runtime_error("short write");
}

// ffmpeg's faststart file with its mdat grown by a hole in front of the media, so that the file ends
// kBelow4GiB bytes under 4 GiB; its chunk offsets move with the media. Made at `target`, costing no disk.
void MakeSparseSource(const fs::path& target) {
  static const std::vector<std::uint8_t> small = ReadFileBytes(MediaFile(TMediaFileKind::FastStart));
  std::vector<std::uint8_t> head = small;
  const std::vector<TBoxInfo> boxes = WalkBoxes(head);
  const auto mdat = std::find_if(boxes.begin(), boxes.end(), [](const TBoxInfo& b) { return b.Type == "mdat"; });
  if (mdat == boxes.end() || mdat->Parent >= 0 || mdat->HeaderLength != 8 || mdat->End() != std::ssize(small))
    throw std::runtime_error("the faststart file does not end with its mdat");
  const std::int64_t payload = mdat->Position + 8;
  const std::int64_t hole = k4GiB - kBelow4GiB - std::ssize(small);
  WriteBigEndian32(head.data() + mdat->Position, static_cast<std::uint32_t>(mdat->Size + hole));
  for (const TBoxInfo& box : boxes) {
    if (box.Type != "stco" || box.Path != "moov/trak/mdia/minf/stbl") continue;
    const std::uint32_t entries = ReadBigEndian32(head.data() + box.Position + 12);
    for (std::uint32_t k = 0; k < entries; ++k) {
      std::uint8_t* entry = head.data() + box.Position + 16 + 4 * k;
      WriteBigEndian32(entry, static_cast<std::uint32_t>(ReadBigEndian32(entry) + hole));
    }
  }
  fs::remove(target);
  const TDescriptor out(target, O_WRONLY | O_CREAT | O_EXCL);
  WriteAt(out, 0, head.data(), static_cast<std::size_t>(payload));
  WriteAt(out, payload + hole, small.data() + payload, small.size() - static_cast<std::size_t>(payload));
}

// Where the next data (or hole) of the file starts at or after `from`; `size` when there is none.
std::int64_t Next(const TDescriptor& file, std::int64_t from, int whence, std::int64_t size) {
  const off_t at = ::lseek(file.Get(), from, whence);
  return at < 0 ? size : std::min<std::int64_t>(at, size);
}

// Whether two files hold the same bytes, reading only where one of them holds data (holes read as zeros).
testing::AssertionResult SameBytes(const fs::path& a, const fs::path& b) {
  const std::int64_t size = static_cast<std::int64_t>(fs::file_size(a));
  if (static_cast<std::int64_t>(fs::file_size(b)) != size)
    return testing::AssertionFailure() << "sizes " << size << " and " << fs::file_size(b);
  const TDescriptor fa(a, O_RDONLY), fb(b, O_RDONLY);
  std::vector<std::uint8_t> bufferA(1 << 20), bufferB(1 << 20);
  for (std::int64_t position = 0; position < size;) {
    const std::int64_t dataA = Next(fa, position, SEEK_DATA, size), dataB = Next(fb, position, SEEK_DATA, size);
    const std::int64_t start = std::min(dataA, dataB);
    if (start >= size) break;
    // As far as each file stays as it is at `start`: data up to its next hole, or a hole up to its next data.
    const std::int64_t endA = dataA == start ? Next(fa, start, SEEK_HOLE, size) : dataA;
    const std::int64_t endB = dataB == start ? Next(fb, start, SEEK_HOLE, size) : dataB;
    const std::int64_t end = std::min(endA, endB);
    for (std::int64_t at = start; at < end;) {
      const auto count = static_cast<std::size_t>(std::min<std::int64_t>(end - at, 1 << 20));
      if (::pread(fa.Get(), bufferA.data(), count, at) != static_cast<ssize_t>(count) ||
          ::pread(fb.Get(), bufferB.data(), count, at) != static_cast<ssize_t>(count))
        return testing::AssertionFailure() << "short read at " << at;
      if (!std::equal(bufferA.begin(), bufferA.begin() + static_cast<std::ptrdiff_t>(count), bufferB.begin()))
        return testing::AssertionFailure() << "the bytes differ in [" << at << ", " << at + count << ")";
      at += static_cast<std::int64_t>(count);
    }
    position = end;
  }
  return testing::AssertionSuccess();
}

// The boxes of the file's first megabyte, which holds the whole moov of a faststart file.
std::vector<TBoxInfo> HeadBoxes(const fs::path& file) {
  std::vector<std::uint8_t> head(1 << 20);
  const TDescriptor in(file, O_RDONLY);
  const ssize_t got = ::pread(in.Get(), head.data(), head.size(), 0);
  head.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  return WalkBoxes(head);
}

// How a caller stamps: each entry point, into `dir`, from a sparse source made there; returns the stamped file.
enum class TEntryPoint { UpdateFile, SaveCopy, Mp4tagSet };
constexpr TEntryPoint kEntryPoints[] = {TEntryPoint::UpdateFile, TEntryPoint::SaveCopy, TEntryPoint::Mp4tagSet};

std::string EntryPointName(TEntryPoint entry) {
  switch (entry) {
    case TEntryPoint::UpdateFile: return "UpdateFile";
    case TEntryPoint::SaveCopy: return "SaveCopy";
    case TEntryPoint::Mp4tagSet: return "mp4tag set";
  }
  return "?";
}

fs::path StampThrough(TEntryPoint entry, const fs::path& dir) {
  const fs::path source = dir / "source.mp4";
  const fs::path stamped = dir / ("stamped-" + std::to_string(static_cast<int>(entry)) + ".mp4");
  fs::remove(stamped);
  MakeSparseSource(entry == TEntryPoint::SaveCopy ? source : stamped);
  TMP4Tag tag;
  switch (entry) {
    case TEntryPoint::UpdateFile:
      EXPECT_EQ(tag.UpdateFile(stamped, [](TMP4Tag& t) { return t.SetText(u"©nam", FromUtf8(kTitle)); }), kResultOk);
      break;
    case TEntryPoint::SaveCopy:
      EXPECT_EQ(tag.LoadFromFile(source), kResultOk);
      EXPECT_TRUE(tag.SetText(u"©nam", FromUtf8(kTitle)));
      EXPECT_EQ(tag.SaveCopy(source, stamped), kResultOk);
      fs::remove(source);
      break;
    case TEntryPoint::Mp4tagSet: {
      const TProgramResult run = RunMp4tag({"set", stamped.string(), "@nam=" + kTitle});
      EXPECT_EQ(run.ExitCode, 0) << run.Err;
      break;
    }
  }
  return stamped;
}

// What every place must give: a stamp in the temporary directory, checked against the source.
const fs::path& Reference() {
  static const TScratchDir scratch;
  static std::optional<fs::path> made;
  if (made) return *made;
  const fs::path source = scratch / "source-kept.mp4";
  MakeSparseSource(source);
  const auto sourceOffsets = ChunkOffsetBytes(source);
  for (const TBoxInfo& box : HeadBoxes(source)) EXPECT_NE(box.Type, "co64") << "ffmpeg's file has 32-bit tables only";
  const fs::path stamped = StampThrough(TEntryPoint::UpdateFile, scratch.Path());
  made = stamped;

  EXPECT_GT(static_cast<std::int64_t>(fs::file_size(stamped)), k4GiB);
  int wide = 0;
  for (const TBoxInfo& box : HeadBoxes(stamped)) wide += box.Type == "co64" && box.Path == "moov/trak/mdia/minf/stbl";
  EXPECT_GE(wide, 1) << "no table was widened: the media did not move past 4 GiB";
  const auto stampedOffsets = ChunkOffsetBytes(stamped);
  EXPECT_FALSE(stampedOffsets.empty());
  EXPECT_TRUE(stampedOffsets == sourceOffsets) << "a chunk offset no longer points at its media bytes";
  EXPECT_EQ(StreamHash(stamped), StreamHash(source));
  const auto items = MutagenItems(stamped);
  EXPECT_EQ(items.count("©nam") ? items.at("©nam") : "no title", "[\"" + kTitle + "\"]");
  EXPECT_EQ(items.count("©cmt") ? items.at("©cmt") : "no comment", std::string("[\"") + kMediaComment + "\"]");
  fs::remove(source);
  return *made;
}

// Where the files are stamped: the temporary directory, tmpfs, or a file system on a loop-mounted image.
struct TPlace {
  std::string Name;
  std::optional<TFileSystem> Image;
  bool Tmpfs = false;
};

void PrintTo(const TPlace& place, std::ostream* out) { *out << place.Name; }

constexpr long kTmpfsMagic = 0x01021994;

class OffsetsPast4GiB : public ::testing::TestWithParam<TPlace> {};

TEST_P(OffsetsPast4GiB, EveryEntryPointWidensTheTablesToTheSameBytes) {
  const TPlace& place = GetParam();
  std::unique_ptr<TLoopImage> image;
  std::unique_ptr<TScratchDir> scratch;
  fs::path dir;
  if (place.Image) {
    if (const std::string why = LoopImageUnavailable(*place.Image); !why.empty()) GTEST_SKIP() << why;
    image = std::make_unique<TLoopImage>(*place.Image);
    dir = image->Root();
  } else if (place.Tmpfs) {
    struct statfs info {};
    if (::statfs("/dev/shm", &info) != 0 || static_cast<long>(info.f_type) != kTmpfsMagic)
      GTEST_SKIP() << "/dev/shm is no tmpfs here";
    scratch = std::make_unique<TScratchDir>("/dev/shm");
    dir = scratch->Path();
  } else {
    scratch = std::make_unique<TScratchDir>();
    dir = scratch->Path();
  }
  const fs::path& expected = Reference();
  for (const TEntryPoint entry : kEntryPoints) {
    SCOPED_TRACE(EntryPointName(entry));
    const fs::path stamped = StampThrough(entry, dir);
    EXPECT_TRUE(SameBytes(stamped, expected));
    fs::remove(stamped);
  }
}

INSTANTIATE_TEST_SUITE_P(Places, OffsetsPast4GiB,
                         ::testing::Values(TPlace{"temporary_directory", std::nullopt, false},
                                           TPlace{"tmpfs", std::nullopt, true}, TPlace{"ext4", TFileSystem::Ext4},
                                           TPlace{"xfs", TFileSystem::Xfs}, TPlace{"btrfs", TFileSystem::Btrfs}),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
