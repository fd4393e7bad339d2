// A save's bytes depend only on the file and the tag: the same real files saved with the same tag through
// every entry point on tmpfs and on loop-mounted ext4, XFS and btrfs images give byte-identical files whose
// streams decode as the source's. The images need root; without it (or without their mkfs) those parts skip.
#include <sys/vfs.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mp4tag/mp4tag.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"
#include "tests/support/sharedfolders.h"

using namespace mp4tag;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr long kTmpfsMagic = 0x01021994;

// A save that fits the room of the list it replaces, or one that outgrows it and moves what follows.
struct TSaveCase {
  std::string Name;
  TMediaFileKind Kind;
  bool Grows;
};

const TSaveCase kSaveCases[] = {
    {"faststart_fits", TMediaFileKind::FastStart, false},   {"faststart_grows", TMediaFileKind::FastStart, true},
    {"moov_at_end_fits", TMediaFileKind::MoovAtEnd, false}, {"moov_at_end_grows", TMediaFileKind::MoovAtEnd, true},
    {"fragmented_fits", TMediaFileKind::Fragmented, false}, {"fragmented_grows", TMediaFileKind::Fragmented, true},
    {"quicktime_fits", TMediaFileKind::QuickTime, false},   {"quicktime_grows", TMediaFileKind::QuickTime, true},
};

std::string TitleOf(const TSaveCase& c) {
  // Past the 4088 bytes of padding a save leaves, and past whatever room ffmpeg's own list leaves.
  return c.Grows ? "grown " + std::string(6000, 'G') : "fits";
}

std::string Extension(TMediaFileKind kind) { return kind == TMediaFileKind::QuickTime ? ".mov" : ".mp4"; }

bool SetTitle(TMP4Tag& tag, const std::string& title) { return tag.SetText(u"©nam", FromUtf8(title)); }

// ffmpeg writes a QuickTime file's title into udta, not into an item list: a load finds no items there.
bool Loaded(std::int32_t result) { return result == kResultOk || result == kResultNoItems; }

// The files every place starts from, made once: ffmpeg's own for a save that grows; for one that fits, the
// same saved once with a short title, which leaves padding behind the list.
const fs::path& SourceOf(const TSaveCase& c) {
  static const TScratchDir sources;
  static std::map<std::string, fs::path> made;
  if (const auto found = made.find(c.Name); found != made.end()) return found->second;
  const fs::path file = sources / (c.Name + Extension(c.Kind));
  CopyMediaFile(c.Kind, file);
  if (!c.Grows) {
    TMP4Tag tag;
    if (tag.UpdateFile(file, [](TMP4Tag& t) { return SetTitle(t, "room"); }) != kResultOk)
      throw std::runtime_error("cannot prepare " + file.string());
  }
  return made[c.Name] = file;
}

// How a caller saves: each entry point, on a fresh copy of the source in `dir`; returns the saved file.
enum class TEntryPoint { UpdateFile, SaveToFile, SaveCopy, Mp4tagSet };
constexpr TEntryPoint kEntryPoints[] = {TEntryPoint::UpdateFile, TEntryPoint::SaveToFile, TEntryPoint::SaveCopy,
                                        TEntryPoint::Mp4tagSet};

std::string EntryPointName(TEntryPoint entry) {
  switch (entry) {
    case TEntryPoint::UpdateFile: return "UpdateFile";
    case TEntryPoint::SaveToFile: return "LoadFromFile+SaveToFile";
    case TEntryPoint::SaveCopy: return "SaveCopy";
    case TEntryPoint::Mp4tagSet: return "mp4tag set";
  }
  return "?";
}

fs::path SaveThrough(TEntryPoint entry, const TSaveCase& c, const fs::path& dir) {
  const std::string title = TitleOf(c);
  const fs::path file = dir / (c.Name + "-" + std::to_string(static_cast<int>(entry)) + Extension(c.Kind));
  fs::remove(file);
  if (entry != TEntryPoint::SaveCopy) fs::copy_file(SourceOf(c), file);
  TMP4Tag tag;
  switch (entry) {
    case TEntryPoint::UpdateFile:
      EXPECT_EQ(tag.UpdateFile(file, [&](TMP4Tag& t) { return SetTitle(t, title); }), kResultOk);
      break;
    case TEntryPoint::SaveToFile:
      EXPECT_TRUE(Loaded(tag.LoadFromFile(file)));
      EXPECT_TRUE(SetTitle(tag, title));
      EXPECT_EQ(tag.SaveToFile(file), kResultOk);
      break;
    case TEntryPoint::SaveCopy: {
      // The source as it stands in this place, so that the copy's media comes from this file system.
      const fs::path source = dir / ("source-" + c.Name + Extension(c.Kind));
      fs::remove(source);
      fs::copy_file(SourceOf(c), source);
      EXPECT_TRUE(Loaded(tag.LoadFromFile(source)));
      EXPECT_TRUE(SetTitle(tag, title));
      EXPECT_EQ(tag.SaveCopy(source, file), kResultOk);
      break;
    }
    case TEntryPoint::Mp4tagSet: {
      const TProgramResult run = RunMp4tag({"set", file.string(), "@nam=" + title});
      EXPECT_EQ(run.ExitCode, 0) << run.Err;
      break;
    }
  }
  return file;
}

// What every place must give for a case: a save into a fresh copy in the temporary directory, whose streams
// decode as the source's.
const std::vector<std::uint8_t>& Reference(const TSaveCase& c) {
  static const TScratchDir scratch;
  static std::map<std::string, std::vector<std::uint8_t>> made;
  if (const auto found = made.find(c.Name); found != made.end()) return found->second;
  const fs::path saved = SaveThrough(TEntryPoint::UpdateFile, c, scratch.Path());
  EXPECT_EQ(StreamHash(saved), StreamHash(SourceOf(c))) << c.Name;
  std::vector<std::uint8_t> bytes = ReadFileBytes(saved);
  // The case is what it says: a list that fits keeps the file's size, one that grows makes it longer.
  const auto sourceSize = static_cast<std::size_t>(fs::file_size(SourceOf(c)));
  if (c.Grows) {
    EXPECT_GT(bytes.size(), sourceSize) << c.Name;
    // Media behind moov moves by whole blocks, which file systems that share extents can clone.
    if (c.Kind == TMediaFileKind::FastStart || c.Kind == TMediaFileKind::Fragmented) {
      EXPECT_EQ((bytes.size() - sourceSize) % 4096, 0u) << c.Name;
    }
  } else {
    EXPECT_EQ(bytes.size(), sourceSize) << c.Name;
  }
  return made[c.Name] = std::move(bytes);
}

// Where the files are saved: a tmpfs, or a file system on a loop-mounted image.
struct TPlace {
  std::string Name;
  std::optional<TFileSystem> Image;  // none: tmpfs at /dev/shm
};

void PrintTo(const TPlace& place, std::ostream* out) { *out << place.Name; }

bool IsTmpfs(const fs::path& dir) {
  struct statfs info {};
  return ::statfs(dir.c_str(), &info) == 0 && static_cast<long>(info.f_type) == kTmpfsMagic;
}

class SameBytes : public ::testing::TestWithParam<TPlace> {};

TEST_P(SameBytes, EveryEntryPointGivesTheBytesOfEveryOtherPlace) {
  const TPlace& place = GetParam();
  std::unique_ptr<TLoopImage> image;
  std::unique_ptr<TScratchDir> memory;
  fs::path dir;
  if (place.Image) {
    if (const std::string why = LoopImageUnavailable(*place.Image); !why.empty()) GTEST_SKIP() << why;
    image = std::make_unique<TLoopImage>(*place.Image);
    dir = image->Root();
  } else {
    if (!fs::is_directory("/dev/shm") || !IsTmpfs("/dev/shm")) GTEST_SKIP() << "/dev/shm is no tmpfs here";
    memory = std::make_unique<TScratchDir>("/dev/shm");
    dir = memory->Path();
  }
  for (const TSaveCase& c : kSaveCases) {
    const std::vector<std::uint8_t>& expected = Reference(c);
    for (const TEntryPoint entry : kEntryPoints) {
      SCOPED_TRACE(c.Name + " through " + EntryPointName(entry));
      const fs::path saved = SaveThrough(entry, c, dir);
      const std::vector<std::uint8_t> bytes = ReadFileBytes(saved);
      EXPECT_EQ(bytes.size(), expected.size());
      EXPECT_TRUE(bytes == expected) << "other bytes than the same save elsewhere";
      fs::remove(saved);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Places, SameBytes,
                         ::testing::Values(TPlace{"tmpfs", std::nullopt}, TPlace{"ext4", TFileSystem::Ext4},
                                           TPlace{"xfs", TFileSystem::Xfs}, TPlace{"btrfs", TFileSystem::Btrfs}),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
