// Files at the edges of the box rules: a last `moov` of size 0 (it runs to the end of the file) is read and
// saved like any other, and `show` and `set` give one verdict for one file.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mp4tag/mp4tag.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// A real video whose `moov`, the last box, has its size field set to 0.
fs::path MoovOfSizeZero(const TScratchDir& scratch) {
  const fs::path file = scratch / "to-the-end.mp4";
  CopyMediaFile(TMediaFileKind::MoovAtEnd, file);
  TBytes bytes = ReadFileBytes(file);
  const std::vector<TBoxInfo> boxes = WalkBoxes(bytes);
  const auto moov = std::find_if(boxes.begin(), boxes.end(), [](const TBoxInfo& box) { return box.Type == "moov"; });
  // A size of 0 means "up to the end of the file", so the zeroed box keeps its real extent only if
  // nothing follows it. This check holds that precondition for the media file used.
  EXPECT_EQ(moov->End(), static_cast<std::int64_t>(bytes.size())) << "ffmpeg puts moov last";
  // Just the four size bytes are cleared. The type, the payload and the file length stay, so every
  // box keeps its offset.
  std::fill_n(bytes.begin() + moov->Position, 4, 0);
  WriteFileBytes(file, bytes);
  return file;
}

// Box sizes are stored big-endian: the bytes 00 00 01 2C give 256 + 44 = 300. The first byte is
// cast before its shift because a value of 128 or more, shifted by 24 as a promoted int, would
// reach the sign bit.
std::uint32_t SizeFieldAt(const TBytes& bytes, std::size_t position) {
  return static_cast<std::uint32_t>(bytes[position]) << 24 | bytes[position + 1] << 16 | bytes[position + 2] << 8 |
         bytes[position + 3];
}

TEST(MoovOfSizeZero, ARealVideoIsReadAndSavedAndItsStreamsDecodeAsBefore) {
  const TScratchDir scratch;
  const fs::path file = MoovOfSizeZero(scratch);
  const fs::path reference = scratch / "reference.mp4";
  CopyMediaFile(TMediaFileKind::MoovAtEnd, reference);
  // The offset is taken from the untouched copy, where `moov` still has a real size. It holds for
  // the zeroed file too, since zeroing moved nothing.
  const std::size_t moov = FindBox(ReadFileBytes(reference), "moov");

  mp4tag::TMP4Tag tag;
  ASSERT_EQ(tag.LoadFromFile(file), mp4tag::kResultOk);
  EXPECT_EQ(mp4tag::ToUtf8(tag.GetText(u"©nam")), kMediaTitle);
  tag.SetText(u"©nam", std::u16string(2000, u't'));  // no room in place: `moov` is written anew
  ASSERT_EQ(tag.SaveToFile(file), mp4tag::kResultOk);

  const TBytes saved = ReadFileBytes(file);
  // The field must equal the rest of the file: with `moov` at 5000 in a file of 9000 bytes it has
  // to read 4000. A size still 0, or a `moov` begun elsewhere, fails here.
  EXPECT_EQ(SizeFieldAt(saved, moov), saved.size() - moov) << "the new moov has its real size";
  EXPECT_EQ(StreamHash(file), StreamHash(reference));
  EXPECT_EQ(DecodeErrors(file), "");
  const auto items = MutagenItems(file);
  EXPECT_EQ(items.at("©nam"), "[\"" + std::string(2000, 't') + "\"]");
  // The comment was not set, so finding it shows that writing `moov` anew carries over the items
  // nobody touched.
  EXPECT_EQ(items.at("©cmt"), std::string("[\"") + kMediaComment + "\"]");
}

TEST(Mp4tagVerdicts, ShowAndSetSayTheSameOfOneFile) {
  const TScratchDir scratch;
  // Returns the path it wrote, so each row of the table below can create its file while the table
  // is being built.
  const auto write = [&](const std::string& name, const TBytes& bytes) {
    WriteFileBytes(scratch / name, bytes);
    return scratch / name;
  };
  const std::string damaged = mp4tag::ToUtf8(mp4tag::SaveResultText(mp4tag::kResultDamaged));
  const std::string noMoov = mp4tag::ToUtf8(mp4tag::SaveResultText(mp4tag::kResultNoMoov));
  // In the first row `wide` claims 4294967295 bytes and so swallows the `moov` behind it; the
  // verdict must be damaged, not a missing `moov`. The second row's `mdat` claims 100000 bytes but
  // holds 64.
  const struct {
    std::string name;
    fs::path file;
    std::string says;  // what both print on the error output; empty when both succeed
  } cases[] = {
      {"a box claiming 4 GiB in front of moov",
       write("claims-4gib.mp4", File({Ftyp(), Box("wide").Zeros(8).Size(0xFFFFFFFF),
                                      Box("moov", {Mvhd(), ItemsUdta({TextItem("©nam", "hidden")})})})),
       damaged},
      {"an mdat cut off before moov", write("cut-off.mp4", File({Ftyp(), Box("mdat").Zeros(64).Size(100000)})),
       damaged},
      {"ftyp without moov", write("no-moov.mp4", File({Ftyp(), Box("free").Zeros(16)})), noMoov},
      {"a last moov of size 0", MoovOfSizeZero(scratch), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TBytes before = ReadFileBytes(c.file);
    const TProgramResult show = RunMp4tag({"show", c.file.string()});
    if (c.says.empty()) {
      EXPECT_EQ(show.ExitCode, 0) << show.Err;
      EXPECT_EQ(show.Err, "");
      EXPECT_TRUE(show.Out.starts_with(c.file.string() + ": 2 items\n")) << show.Out;
    } else {
      EXPECT_EQ(show.ExitCode, 1);
      EXPECT_EQ(show.Err, "mp4tag: " + c.file.string() + ": " + c.says + "\n");
    }
    // Runs after `show`, because a successful `set` changes the file that `show` has to see in its
    // first state.
    const TProgramResult set = RunMp4tag({"set", c.file.string(), "@cmt=x"});
    EXPECT_EQ(set.ExitCode, c.says.empty() ? 0 : 1) << set.Err;
    EXPECT_EQ(set.Err, c.says.empty() ? "" : "mp4tag: " + c.file.string() + ": " + c.says + "\n");
    // A refused `set` must leave the file the same byte for byte, not merely readable.
    if (!c.says.empty()) {
      EXPECT_EQ(ReadFileBytes(c.file), before);
    }
  }
}

}  // namespace
