// The Windows side of DiesAtStep: a job stopped at its step leaves what a process ended there leaves (its
// files closed, their locks gone, its scratch files deleted, nothing of it unwound), and the test goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "faults.h"
#include "fileops.h"
#include "io/file.h"
#include "mp4tag/stream.h"
#include "tests/support/faultsteps.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;
using mp4tag::io::TFile;
using mp4tag::io::TCreateMode;
using mp4tag::io::TOpenMode;
using testsupport::DiesAtStep;
namespace fileops = mp4tag::fileops;

namespace {

// Notes that it was destroyed.
struct TUnwound {
  bool& Flag;
  ~TUnwound() { Flag = true; }
};

class WindowsDeathTest : public ::testing::Test {
 protected:
  fs::path File(const char* name) const { return scratch_ / name; }
  testsupport::TScratchDir scratch_;
};

TEST_F(WindowsDeathTest, AStoppedJobUnwindsNothingAndLeavesNoLockOrScratchFile) {
  testsupport::WriteFileBytes(File("clip.mp4"), {1, 2, 3});
  bool unwound = false, ranOn = false;
  ASSERT_TRUE(DiesAtStep(4, [&] {  // past the two files' "create"s, at the second write
    TUnwound guard{unwound};
    TFile locked(File("clip.mp4"), TOpenMode::ReadWrite);
    auto scratch = fileops::CreateUnnamed(scratch_.Path());
    const auto named = fileops::Create(File("new.mp4"), TCreateMode::CreateNew);
    mp4tag::FaultPoint("write");
    mp4tag::FaultPoint("write");
    ranOn = true;
  }));
  EXPECT_FALSE(unwound) << "a destructor ran";
  EXPECT_FALSE(ranOn);
  // Only the named file stays; the lock went with the handles.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch_.Path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"clip.mp4", "new.mp4"}));
  TFile again(File("clip.mp4"), TOpenMode::ReadWrite);
  EXPECT_EQ(again.Size(), 3);
}

TEST_F(WindowsDeathTest, AJobThatEndsFirstEndsAsUsual) {
  bool unwound = false;
  EXPECT_FALSE(DiesAtStep(3, [&] {
    TUnwound guard{unwound};
    const auto file = fileops::Create(File("clip.mp4"), TCreateMode::Create);
    mp4tag::FaultPoint("write");
  }));
  EXPECT_TRUE(unwound);
  TFile again(File("clip.mp4"), TOpenMode::ReadWrite);
}

}  // namespace
