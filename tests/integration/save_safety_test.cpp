// A stamped copy written in one pass is the copy that a copy and a save give; a replaced file keeps its mode,
// attributes and links; holes stay holes. A save killed or failing at any step: stop_at_any_step_test.cpp.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "mp4tag/mp4tag.h"
#include "tests/support/faultsteps.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace mp4tag;
using namespace testsupport;

namespace {

// A title too long for the room ffmpeg leaves, so that the save rewrites the path.
TMP4Tag& Stamp(TMP4Tag& tag) {
  tag.SetText(u"©nam", std::u16string(6000, u'T'));
  tag.SetText(u"©day", u"qWeRtYuIoP");
  tag.SetText(u"©cmt", u"AsDfGhJkLz");
  return tag;
}

std::set<std::string> NamesIn(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

// The one-pass copy gives the bytes that a copy followed by a save gives, on every layout: where the file
// system inserts blocks (the save of the copy then evens the media's move out to whole blocks) and where it
// does not.
TEST(SaveCopyTest, MatchesACopyFollowedByASave) {
  struct TCopyCase {
    std::string Name;
    TMediaFileKind Kind;
    bool Co64 = false;
    bool LongTitle = false;
  };
  std::vector<TCopyCase> cases;
  for (TMediaFileKind kind : kAllMediaFileKinds) {
    cases.push_back({MediaFileKindName(kind), kind});
    cases.push_back({MediaFileKindName(kind) + "_rewrite", kind, false, true});
  }
  cases.push_back({"co64", TMediaFileKind::FastStart, true, true});
  cases.push_back({"co64_moov_at_end", TMediaFileKind::MoovAtEnd, true, true});
  for (const bool inserts : {true, false}) {
    std::optional<TNoBlockInserts> refusing;
    if (!inserts) refusing.emplace();
    for (const TCopyCase& c : cases) {
      SCOPED_TRACE(c.Name + (inserts ? "" : ", no block inserts"));
      TScratchDir scratch;
      const auto source = scratch / "source.mp4";
      CopyMediaFile(c.Kind, source);
      if (c.Co64) {
        ASSERT_GT(ConvertStcoToCo64(source), 0);
      }
      TMP4Tag tag;
      tag.LoadFromFile(source);
      tag.SetText(u"©nam", c.LongTitle ? std::u16string(6000, u'T') : u"Stamped");
      tag.SetText(u"©day", u"qWeRtYuIoP");

      const auto copied = scratch / "copied.mp4";
      std::filesystem::copy_file(source, copied);
      ASSERT_EQ(tag.SaveToFile(copied), kResultOk);
      const auto onePass = scratch / "one-pass.mp4";
      ASSERT_EQ(tag.SaveCopy(source, onePass), kResultOk);
      EXPECT_EQ(ReadFileBytes(onePass), ReadFileBytes(copied));
      EXPECT_EQ(StreamHash(onePass), StreamHash(source));
      EXPECT_EQ(ChunkOffsetBytes(onePass), ChunkOffsetBytes(source));
      EXPECT_EQ(MutagenItems(onePass).at("\u00a9day"), "[\"qWeRtYuIoP\"]");
      if (c.Kind == TMediaFileKind::FastStart && c.LongTitle && inserts && BlockInsertsWork(scratch.Path())) {
        struct statvfs info {};
        ASSERT_EQ(::statvfs(scratch.Path().c_str(), &info), 0);
        EXPECT_EQ((std::filesystem::file_size(onePass) - std::filesystem::file_size(source)) % info.f_bsize, 0u)
            << "the media moved by part of a block";
      }
    }
  }
}

TEST(SaveCopyTest, RefusesAnExistingTargetAndCancelsWithoutATrace) {
  TScratchDir scratch;
  const auto source = scratch / "source.mp4";
  CopyMediaFile(TMediaFileKind::MoovAtEnd, source);
  TMP4Tag tag;
  tag.LoadFromFile(source);
  tag.SetText(u"©nam", u"Stamped");

  const auto taken = scratch / "taken.mp4";
  WriteFileBytes(taken, {1, 2, 3});
  EXPECT_EQ(tag.SaveCopy(source, taken), kResultTargetExists);
  EXPECT_EQ(ReadFileBytes(taken), (std::vector<std::uint8_t>{1, 2, 3}));

  int reports = 0;
  EXPECT_EQ(tag.SaveCopy(source, scratch / "cancelled.mp4", [&](std::int64_t done, std::int64_t total) {
    EXPECT_LE(done, total);
    return ++reports < 2;
  }),
            kResultCancelled);
  EXPECT_EQ(NamesIn(scratch.Path()), (std::set<std::string>{"source.mp4", "taken.mp4"}));

  std::int64_t lastDone = -1, lastTotal = 0;
  ASSERT_EQ(tag.SaveCopy(source, scratch / "done.mp4", [&](std::int64_t done, std::int64_t total) {
    EXPECT_GE(done, lastDone);
    lastDone = done;
    lastTotal = total;
    return true;
  }),
            kResultOk);
  EXPECT_EQ(lastDone, lastTotal);
  EXPECT_EQ(lastTotal, static_cast<std::int64_t>(std::filesystem::file_size(scratch / "done.mp4")));
}

TEST(SaveCopyTest, TheCopyTakesTheSourcesPermissionBits) {
  TScratchDir scratch;
  const auto source = scratch / "source.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, source);
  std::filesystem::permissions(source, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  TMP4Tag tag;
  tag.LoadFromFile(source);
  tag.SetText(u"©nam", u"Private");
  ASSERT_EQ(tag.SaveCopy(source, scratch / "copy.mp4"), kResultOk);
  EXPECT_EQ(std::filesystem::status(scratch / "copy.mp4").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ReplaceTest, TheSavedFileKeepsItsModeAttributesAndLinks) {
  TScratchDir scratch;
  const auto file = scratch / "clip.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, file);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  const bool xattrs = ::setxattr(file.c_str(), "user.origin", "camera", 6, 0) == 0;
  const auto link = scratch / "link.mp4";
  std::filesystem::create_symlink("clip.mp4", link);

  TMP4Tag tag;
  tag.LoadFromFile(link);
  ASSERT_EQ(Stamp(tag).SaveToFile(link), kResultOk);

  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write |
                                                             std::filesystem::perms::group_read);
  // The portable back end keeps the mode and owner of a replaced file, not its extended attributes.
  if (xattrs && std::string(MP4TAG_IO_BACKEND) != "posix") {
    char value[16] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.origin", value, sizeof value), 6);
    EXPECT_STREQ(value, "camera");
  }
  TMP4Tag reread;
  ASSERT_EQ(reread.LoadFromFile(file), kResultOk);
  EXPECT_EQ(reread.GetText(u"©day"), u"qWeRtYuIoP");
  EXPECT_EQ(NamesIn(scratch.Path()), (std::set<std::string>{"clip.mp4", "link.mp4"}));
}

TEST(ReplaceTest, AReadOnlyFolderIsNamedInTheError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TScratchDir scratch;
  const auto folder = scratch / "locked";
  std::filesystem::create_directory(folder);
  const auto file = folder / "clip.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, file);
  const auto before = ReadFileBytes(file);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  TMP4Tag tag;
  tag.LoadFromFile(file);
  try {
    Stamp(tag).SaveToFile(file);
    ADD_FAILURE() << "the save went through";
  } catch (const EStreamError& error) {
    EXPECT_NE(std::string(error.what()).find("must be writable"), std::string::npos) << error.what();
  }
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  EXPECT_EQ(ReadFileBytes(file), before);
}

}  // namespace

namespace {

// A UTF-16 name that cannot be turned into bytes exactly is refused, never patched up into another name.
TEST(FileNameTest, ANameWithALoneSurrogateIsRefusedAndNothingIsWritten) {
  TScratchDir scratch;
  const std::u16string name = FromUtf8(scratch.Path().string()) + u"/clip\xD800.mp4";
  const auto patchedUp = scratch / "clip\xEF\xBF\xBD.mp4";  // what a lenient conversion would give
  CopyMediaFile(TMediaFileKind::FastStart, patchedUp);
  const auto before = ReadFileBytes(patchedUp);
  TMP4Tag tag;
  EXPECT_EQ(tag.LoadFromFile(name), kResultCannotOpen);
  tag.SetText(u"©nam", u"Stamped");
  EXPECT_EQ(tag.SaveToFile(name), kResultCannotOpen);
  EXPECT_EQ(ReadFileBytes(patchedUp), before);
  EXPECT_EQ(NamesIn(scratch.Path()), std::set<std::string>{"clip\xEF\xBF\xBD.mp4"});
}

// Holes in the media stay holes when the media moves through the kernel.
// A file with other hard links gets the new bytes copied in: every byte, so that where the new file has a
// hole the old bytes do not stay behind.
TEST(ReplaceTest, AHardLinkedFileWithAHoleInItsMediaKeepsEveryByte) {
  TScratchDir scratch;
  const auto file = scratch / "clip.mp4";
  CopyMediaFile(TMediaFileKind::FastStart, file);
  // Behind the media a free box of 2 MiB of hole and 4 KiB of bytes: data that moves with the media.
  const std::int64_t hole = 2 << 20, tail = 4096;
  {
    std::vector<std::uint8_t> header = {0, 0, 0, 0, 'f', 'r', 'e', 'e'};
    const auto size = static_cast<std::uint32_t>(8 + hole + tail);
    for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(0, std::ios::end);
    out.write(reinterpret_cast<const char*>(header.data()), 8);
    out.seekp(hole, std::ios::cur);
    out << std::string(tail, 'x');
  }
  const auto before = ReadFileBytes(file);
  const std::string hash = StreamHash(file);
  std::filesystem::create_hard_link(file, scratch / "second-name.mp4");
  for (const bool journals : {false, true}) {
    SCOPED_TRACE(journals ? "with undo journals" : "a whole new file copied back");
    std::optional<TNoUndoJournals> noJournals;
    if (!journals) noJournals.emplace();
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(file), kResultOk);
    tag.SetText(u"©nam", std::u16string(journals ? 9000 : 3000, u't'));  // outgrows its room: the media moves
    tag.PaddingToWrite = 100;
    ASSERT_EQ(tag.SaveToFile(file), kResultOk);
    const auto after = ReadFileBytes(file);
    const std::size_t moved = static_cast<std::size_t>(hole + tail + 8 + 20000);
    ASSERT_GT(after.size(), moved);
    EXPECT_TRUE(std::equal(before.end() - moved, before.end(), after.end() - moved)) << "the media changed";
    EXPECT_EQ(StreamHash(file), hash);
    EXPECT_EQ(ReadFileBytes(scratch / "second-name.mp4"), after);
  }
}

TEST(SaveCopyTest, HolesInTheSourceStayHoles) {
  TScratchDir scratch;
  const auto source = scratch / "sparse.mp4";
  CopyMediaFile(TMediaFileKind::MoovAtEnd, source);
  // A 1 GiB hole inside a free box in front of everything else: a file that is mostly nothing.
  auto bytes = ReadFileBytes(source);
  const std::int64_t hole = std::int64_t{1} << 30;
  std::vector<std::uint8_t> freeHeader = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
  for (int shift = 56; shift >= 0; shift -= 8) freeHeader.push_back(static_cast<std::uint8_t>((hole + 16) >> shift));
  const std::size_t ftypEnd = (bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]);
  {
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(ftypEnd));
    out.write(reinterpret_cast<const char*>(freeHeader.data()), static_cast<std::streamsize>(freeHeader.size()));
    out.seekp(hole, std::ios::cur);
    out.write(reinterpret_cast<const char*>(bytes.data() + ftypEnd), static_cast<std::streamsize>(bytes.size() - ftypEnd));
  }
  TMP4Tag tag;
  tag.LoadFromFile(source);
  tag.SetText(u"©nam", u"Stamped");
  const auto copy = scratch / "copy.mp4";
  ASSERT_EQ(tag.SaveCopy(source, copy), kResultOk);
  struct stat info {};
  ASSERT_EQ(::stat(copy.c_str(), &info), 0);
  EXPECT_GT(info.st_size, hole);
  EXPECT_LT(info.st_blocks * 512, 64 << 20) << "the hole was written out";
}

}  // namespace
