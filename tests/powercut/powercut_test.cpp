// "Saved" means on disk: the power is cut right after each save or batch line, on loop-mounted ext4 and
// XFS images, and the file is checked after the next mount. Needs root; skips otherwise.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <string>
#include <variant>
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

constexpr int kCuts = 20;  // power cuts per route and file system

struct TRouteCase {
  TMediaFileKind Kind;
  TSaveRoute Route;  // the route every save takes (the first in place gives the file its padding)
  int Cuts = kCuts;
};

std::string RouteName(TSaveRoute route) {
  std::string name = SaveRouteName(route);
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

void PrintTo(const TRouteCase& c, std::ostream* out) { *out << RouteName(c.Route); }

// A title as long as the route needs: one that fits the room of the last, or one that outgrows it.
std::string TitleOfCut(const TRouteCase& c, int cut) {
  const std::string title = "cut " + std::to_string(cut);
  return c.Route == TSaveRoute::InPlace ? title : title + " " + std::string(3000 + 4200 * cut, 'T');
}

// The facts that make a save take `route` on either file system: every route preferred to it is denied
// what it needs (a copy back is made to take its route by a second hard link).
std::vector<TSaveFact> Denied(TSaveRoute route) {
  switch (route) {
    case TSaveRoute::CloneAndRename: return {};
    case TSaveRoute::EndRewrite: return {TSaveFact::Clones, TSaveFact::BlockInserts};
    case TSaveRoute::NewFileAndRename:
    case TSaveRoute::CopyBack: return {TSaveFact::Clones, TSaveFact::Journals};
    default: return {TSaveFact::Clones};
  }
}

constexpr int kFirstRoute = 100;  // a child's exit code: kFirstRoute + the route its save took

// Saves `title` into `file` in a child process, as a program that exits right after its save would. Returns
// the route the save took, or the result code that refused it.
std::variant<TSaveRoute, std::int32_t> SaveInAChild(const fs::path& file, const std::string& title,
                                                     TSaveRoute route) {
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 255;
    try {
      const TDeny deny(Denied(route));
      TMP4Tag tag;
      const std::int32_t result =
          tag.UpdateFile(file, [&](TMP4Tag& t) { return t.SetText(u"©nam", FromUtf8(title)); });
      code = result == kResultOk && tag.LastSave.Route ? kFirstRoute + static_cast<int>(*tag.LastSave.Route) : result;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code >= kFirstRoute) return static_cast<TSaveRoute>(code - kFirstRoute);
  return code;
}

// The entries beside `file` named as a save's: none may come back after a cut that followed "saved".
std::vector<std::string> LeftoversBeside(const fs::path& file) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    if (entry.path().filename().string().find(".mp4tag-") != std::string::npos)
      names.push_back(entry.path().filename().string());
  return names;
}

std::string TitleIn(const fs::path& file) {
  TMP4Tag tag;
  if (tag.LoadFromFile(file) != kResultOk) return "(not loaded)";
  return ToUtf8(tag.GetText(u"©nam"));
}

class PowerCut : public ::testing::TestWithParam<std::tuple<TFileSystem, TRouteCase>> {};

TEST_P(PowerCut, AfterSavedLosesNothing) {
  const auto& [fileSystem, c] = GetParam();
  if (const std::string why = LoopImageUnavailable(fileSystem); !why.empty()) GTEST_SKIP() << why;
  if (c.Route == TSaveRoute::CloneAndRename && fileSystem == TFileSystem::Ext4)
    GTEST_SKIP() << "ext4 shares no extents between files";
  TLoopImage image(fileSystem);
  const fs::path file = image / "clip.mp4";
  CopyMediaFile(c.Kind, file);
  if (c.Route == TSaveRoute::CopyBack) fs::create_hard_link(file, image / "link.mp4");  // a rename would split them
  const std::string hash = StreamHash(file);
  RunProgramOrThrow({"sync"});
  for (int cut = 1; cut <= c.Cuts; ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    const std::string title = TitleOfCut(c, cut);
    const auto saved = SaveInAChild(file, title, c.Route);
    ASSERT_TRUE(std::holds_alternative<TSaveRoute>(saved)) << "the save failed with " << std::get<std::int32_t>(saved);
    if (cut > 1 || c.Route != TSaveRoute::InPlace) ASSERT_EQ(RouteName(std::get<TSaveRoute>(saved)), RouteName(c.Route));
    image.PowerCut();
    const std::string found = TitleIn(file);
    ASSERT_TRUE(found == title) << "the title saved before the cut is gone; found " << found.substr(0, 40);
    ASSERT_EQ(LeftoversBeside(file), std::vector<std::string>{}) << "a leftover came back";
    ASSERT_EQ(StreamHash(file), hash);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, PowerCut,
    ::testing::Combine(::testing::Values(TFileSystem::Ext4, TFileSystem::Xfs),
                       ::testing::Values(TRouteCase{TMediaFileKind::FastStart, TSaveRoute::InPlace},
                                         TRouteCase{TMediaFileKind::FastStart, TSaveRoute::CloneAndRename},
                                         TRouteCase{TMediaFileKind::FastStart, TSaveRoute::BlockInsert},
                                         // The end rewritten may be no larger than the media in front of it:
                                         // the list outgrows that after a few cuts.
                                         TRouteCase{TMediaFileKind::MoovAtEnd, TSaveRoute::EndRewrite, 6},
                                         TRouteCase{TMediaFileKind::FastStart, TSaveRoute::NewFileAndRename},
                                         TRouteCase{TMediaFileKind::FastStart, TSaveRoute::CopyBack})),
    [](const auto& info) {
      return FileSystemName(std::get<0>(info.param)) + "_" + RouteName(std::get<1>(info.param).Route);
    });

class BatchPowerCut : public ::testing::TestWithParam<TFileSystem> {};

TEST_P(BatchPowerCut, AfterEachLineLosesNoCopy) {
  if (const std::string why = LoopImageUnavailable(GetParam()); !why.empty()) GTEST_SKIP() << why;
  TLoopImage image(GetParam());
  const fs::path source = image / "source.mp4", workingDir = image / "clips";
  CopyMediaFile(TMediaFileKind::FastStart, source);
  fs::create_directory(workingDir);
  const std::string hash = StreamHash(source);
  RunProgramOrThrow({"sync"});
  std::vector<fs::path> made;
  for (int cut = 1; cut <= kCuts; ++cut) {
    SCOPED_TRACE("cut " + std::to_string(cut));
    const TProgramResult run = RunProgram(
        {"env", "-C", workingDir.string(), VANTRELLE_BATCH_PROGRAM, "--count=2", "--title=cut", source.string()});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    image.PowerCut();
    for (const std::string& line : SplitLines(run.Out)) made.push_back(line.substr(0, line.find('\t')));
    ASSERT_EQ(made.size(), 2u * cut);
    for (const fs::path& copy : made) {
      ASSERT_TRUE(fs::exists(copy)) << copy;
      ASSERT_EQ(TitleIn(copy), "cut") << copy;
    }
    ASSERT_EQ(StreamHash(made.back()), hash);
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, BatchPowerCut, ::testing::Values(TFileSystem::Ext4, TFileSystem::Xfs),
                         [](const auto& info) { return FileSystemName(info.param); });

}  // namespace
