// Damaged copies of real files must load without a crash, a hang or a sanitizer report, and never hold more
// payload bytes than the file had. Mutations are made in memory from a fixed seed, so a failure repeats.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bigendian.h"
#include "mp4tag/mp4tag.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace mp4tag;
using testsupport::TBoxInfo;
using testsupport::TMediaFileKind;

namespace {

constexpr int kMutationsPerKind = 1000;

// A file with many item kinds (text, numbers, cover art, a free-form item), to give the reader work to do.
std::vector<std::uint8_t> RichFileBytes(TMediaFileKind kind) {
  testsupport::TScratchDir scratch;
  const auto file = scratch / "rich.mp4";
  testsupport::CopyMediaFile(kind, file);
  testsupport::MutagenAddRichItems(file);
  return testsupport::ReadFileBytes(file);
}

class TMutator {
 public:
  TMutator(const std::vector<std::uint8_t>& original, std::uint32_t seed)
      : original_(original), boxes_(testsupport::WalkBoxes(original)), random_(seed) {
    for (const TBoxInfo& box : boxes_) {
      if (box.Type == "moov" && box.Parent < 0) moov_ = box;
    }
  }

  std::size_t BoxCount() const { return boxes_.size(); }

  // Up to eight random bytes changed, half of them inside moov, where the boxes the reader walks are.
  std::vector<std::uint8_t> FlipBytes() {
    std::vector<std::uint8_t> bytes = original_;
    const int flips = Uniform(1, 8);
    for (int k = 0; k < flips; ++k) {
      const bool inMoov = Uniform(0, 1) == 1;
      const std::int64_t from = inMoov ? moov_.Position : 0;
      const std::int64_t to = inMoov ? moov_.End() : static_cast<std::int64_t>(bytes.size());
      bytes[static_cast<std::size_t>(Uniform(from, to - 1))] ^= static_cast<std::uint8_t>(Uniform(1, 255));
    }
    return bytes;
  }

  // One box's size field set to a value that a walk has to survive: 0, sizes below a header's length,
  // off by one, far too large, or the large-size form with such a value behind it.
  std::vector<std::uint8_t> ChangeSizeField() {
    std::vector<std::uint8_t> bytes = original_;
    const TBoxInfo& box = boxes_[static_cast<std::size_t>(Uniform(0, static_cast<std::int64_t>(boxes_.size()) - 1))];
    const std::uint64_t size = static_cast<std::uint64_t>(box.Size);
    const std::uint64_t smallSizes[] = {0,        1,          2,          7,          8,         9,
                                        15,       16,         size - 1,   size + 1,   size + 8,  size * 2,
                                        size / 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, Random32()};
    const std::uint64_t chosen = smallSizes[Uniform(0, std::size(smallSizes) - 1)];
    WriteBigEndian32(bytes.data() + box.Position, static_cast<std::uint32_t>(chosen));
    if (chosen == 1 && box.Position + 16 <= static_cast<std::int64_t>(bytes.size())) {
      const std::uint64_t largeSizes[] = {0,    1,    8,    15,   16,  size, size + 8, 0x7FFFFFFFFFFFFFFF,
                                          0x8000000000000000, 0xFFFFFFFFFFFFFFFF, (std::uint64_t{Random32()} << 32) | Random32()};
      WriteBigEndian64(bytes.data() + box.Position + 8, largeSizes[Uniform(0, std::size(largeSizes) - 1)]);
    }
    return bytes;
  }

  // The file cut short: anywhere, or just behind the start of a box (inside its header or its first bytes).
  std::vector<std::uint8_t> Truncate() {
    std::int64_t length = 0;
    if (Uniform(0, 1) == 0) {
      length = Uniform(0, static_cast<std::int64_t>(original_.size()) - 1);
    } else {
      const TBoxInfo& box = boxes_[static_cast<std::size_t>(Uniform(0, static_cast<std::int64_t>(boxes_.size()) - 1))];
      length = std::min<std::int64_t>(box.Position + Uniform(0, 24), static_cast<std::int64_t>(original_.size()) - 1);
    }
    return std::vector<std::uint8_t>(original_.begin(), original_.begin() + length);
  }

 private:
  std::int64_t Uniform(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
  }
  std::uint32_t Random32() { return static_cast<std::uint32_t>(random_()); }

  const std::vector<std::uint8_t>& original_;
  std::vector<TBoxInfo> boxes_;
  TBoxInfo moov_;
  std::mt19937 random_;
};

// A load either reads items or reports why not; whatever it kept came from the file's own bytes.
void ExpectSaneLoad(TMP4Tag& tag, std::int32_t result, std::size_t fileSize) {
  EXPECT_TRUE(result == kResultOk || result == kResultNoItems || result == kResultReadError || result == kResultNotMP4)
      << result;
  if (result == kResultOk) {
    EXPECT_GT(tag.Count(), 0);
  } else if (result == kResultNoItems || result == kResultNotMP4) {
    EXPECT_EQ(tag.Count(), 0);
  }
  std::size_t payload = 0;
  for (std::int32_t k = 0; k < tag.Count(); ++k) {
    const TMP4Atom& atom = *tag.Atoms[static_cast<std::size_t>(k)];
    EXPECT_EQ(atom.Index, k);
    payload += atom.mean.Data.size() + atom.name.Data.size();
    for (const auto& data : atom.Datas) payload += data->Data.size();
  }
  EXPECT_LE(payload, fileSize);
}

std::int32_t LoadFromMemory(TMP4Tag& tag, const std::vector<std::uint8_t>& bytes) {
  TMemoryStream stream(bytes);
  return tag.LoadFromStream(stream);
}

class RobustnessTest : public ::testing::TestWithParam<TMediaFileKind> {};

INSTANTIATE_TEST_SUITE_P(RealFiles, RobustnessTest,
                         ::testing::Values(TMediaFileKind::MoovAtEnd, TMediaFileKind::FastStart,
                                           TMediaFileKind::Fragmented),
                         [](const auto& info) { return testsupport::MediaFileKindName(info.param); });

TEST_P(RobustnessTest, MutatedCopiesLoadWithoutHarm) {
  const std::vector<std::uint8_t> original = RichFileBytes(GetParam());
  {
    TMP4Tag tag;
    ASSERT_EQ(LoadFromMemory(tag, original), kResultOk);  // the mutations start from a file that loads
  }
  TMutator mutator(original, /*seed=*/20240611);
  ASSERT_GT(mutator.BoxCount(), 40u);

  using TMutation = std::vector<std::uint8_t> (TMutator::*)();
  const struct {
    const char* Name;
    TMutation Mutate;
  } mutations[] = {{"byte flips", &TMutator::FlipBytes},
                   {"size field", &TMutator::ChangeSizeField},
                   {"truncation", &TMutator::Truncate}};
  int results[16] = {};
  for (const auto& mutation : mutations) {
    for (int k = 0; k < kMutationsPerKind; ++k) {
      const std::vector<std::uint8_t> bytes = (mutator.*mutation.Mutate)();
      SCOPED_TRACE(std::string(mutation.Name) + " #" + std::to_string(k));
      TMP4Tag tag;
      const std::int32_t result = LoadFromMemory(tag, bytes);
      ExpectSaneLoad(tag, result, bytes.size());
      ++results[std::clamp(result, 0, 15)];
      if (HasFailure()) return;  // one reproducible case is enough to debug
    }
  }
  // The mutations reach past the damage (items read) and into the walk (no items).
  EXPECT_GT(results[kResultOk], 0);
  EXPECT_GT(results[kResultNoItems], 0);
}

// A handful through real files: the file reader agrees with the memory one.
TEST(Robustness, MutatedFilesLoadAsTheirBytesDoInMemory) {
  const std::vector<std::uint8_t> original = RichFileBytes(TMediaFileKind::MoovAtEnd);
  TMutator mutator(original, /*seed=*/7);
  testsupport::TScratchDir scratch;
  const auto file = scratch / "mutated.mp4";
  for (int k = 0; k < 24; ++k) {
    const std::vector<std::uint8_t> bytes = k % 3 == 0   ? mutator.FlipBytes()
                                            : k % 3 == 1 ? mutator.ChangeSizeField()
                                                         : mutator.Truncate();
    SCOPED_TRACE("case " + std::to_string(k));
    testsupport::WriteFileBytes(file, bytes);
    TMP4Tag fromFile, fromMemory;
    const std::int32_t result = fromFile.LoadFromFile(FromUtf8(file.string()));
    ExpectSaneLoad(fromFile, result, bytes.size());
    EXPECT_EQ(result, LoadFromMemory(fromMemory, bytes));
    EXPECT_EQ(fromFile.Count(), fromMemory.Count());
  }
}

}  // namespace
