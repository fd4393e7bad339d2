// A file that cannot be opened says why as the failing open met it: the OS's error, what the name stood for,
// and for a permission refusal whose file it is. A load (reading) and a recovery (reading and writing) give
// the same fact. The refusals of permission are met as another user (as root, which no permission stops).
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mp4tag/mp4tag.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"
#include "tests/support/sharedfolders.h"

using namespace testsupport;
namespace fs = std::filesystem;
using mp4tag::TEntryKind;
using mp4tag::TOpenFailure;

namespace {

std::string Describe(const TOpenFailure& failure) {
  static const char* const kEntries[] = {"Unknown", "Missing", "Regular", "Directory", "Fifo", "Device", "Socket"};
  std::string text = std::string(std::strerror(failure.OsError)) + ", " + kEntries[static_cast<int>(failure.Entry)];
  if (failure.PathNotSearchable) text += ", a folder on the path may not be searched";
  if (failure.ReadOnly) text += ", read-only";
  if (failure.Owner) text += ", owner " + std::to_string(*failure.Owner) + (failure.OwnedByUs ? " (us)" : " (not us)");
  return text;
}

TOpenFailure Expected(int osError, TEntryKind entry, std::optional<std::uint64_t> owner = {}, bool ownedByUs = false,
                      bool pathNotSearchable = false) {
  TOpenFailure failure = TOpenFailure::Of(osError, entry);
  failure.Owner = owner;
  failure.OwnedByUs = ownedByUs;
  failure.PathNotSearchable = pathNotSearchable;
  return failure;
}

// What a load and a recovery of `file` say; both must fail to open it.
std::vector<std::string> OpenFailuresOf(const fs::path& file) {
  mp4tag::TMP4Tag tag;
  TOpenFailure recovered;
  const bool loadFailed = tag.LoadFromFile(file) == mp4tag::kResultCannotOpen;
  const bool recoveryFailed = mp4tag::RecoverFile(file, nullptr, false, &recovered) == mp4tag::kResultCannotOpen;
  return {loadFailed ? Describe(tag.OpenFailure) : "loaded", recoveryFailed ? Describe(recovered) : "recovered"};
}

TEST(OpenFailureTest, EachFailedOpenSaysWhatItMet) {
  TScratchDir scratch(SharedScratchParent());
  fs::permissions(scratch.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path folder = scratch / "folder.mp4", fifo = scratch / "pipe.mp4", socket = scratch / "socket.mp4";
  fs::create_directory(folder);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket.c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  struct TCase {
    std::string Name;
    fs::path File;
    TOpenFailure Expected;
  };
  const std::vector<TCase> cases = {
      {"a missing file", scratch / "missing.mp4", Expected(ENOENT, TEntryKind::Missing)},
      {"a directory", folder, Expected(EISDIR, TEntryKind::Directory)},
      {"a FIFO", fifo, Expected(EINVAL, TEntryKind::Fifo)},
      {"a device", "/dev/null", Expected(EINVAL, TEntryKind::Device)},
      {"a socket", socket, Expected(ENXIO, TEntryKind::Socket)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(OpenFailuresOf(c.File), std::vector<std::string>(2, Describe(c.Expected)));
  }
  ::close(listening);
}

TEST(OpenFailureTest, APermissionRefusalSaysWhoseFileItIs) {
  if (const std::string why = TestUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const TTestUser user = TestUser(1);
  TScratchDir scratch(SharedScratchParent());
  fs::permissions(scratch.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path ours = scratch / "ours.mp4", theirs = scratch / "theirs.mp4", closed = scratch / "closed";
  CopyMediaFile(TMediaFileKind::MoovAtEnd, ours);
  GiveTo(ours, user, 0000);  // the user's own file, whose mode lets no one in
  CopyMediaFile(TMediaFileKind::MoovAtEnd, theirs);
  ::chmod(theirs.c_str(), 0600);  // ours (root's), which the user may not read
  fs::create_directory(closed);
  ::chmod(closed.c_str(), 0700);  // a folder the user may not search
  CopyMediaFile(TMediaFileKind::MoovAtEnd, closed / "inside.mp4");

  struct TCase {
    std::string Name;
    fs::path File;
    TOpenFailure Expected;
  };
  const std::vector<TCase> cases = {
      {"a file of the user's that its mode closes", ours, Expected(EACCES, TEntryKind::Regular, user.Uid, true)},
      {"another user's file", theirs, Expected(EACCES, TEntryKind::Regular, ::geteuid(), false)},
      {"a file in a folder that may not be searched", closed / "inside.mp4",
       Expected(EACCES, TEntryKind::Unknown, std::nullopt, false, true)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::string> expected(2, Describe(c.Expected));
    EXPECT_EQ(RunJobAs(user, [&] { return OpenFailuresOf(c.File) == expected ? 0 : 1; }), 0)
        << "expected, for a load and a recovery: " << expected[0];
  }
}

// A save that has to make a file beside the old one, in a folder the user may not write to, says that this
// step failed: what the user must see to is the folder. Nothing was changed.
TEST(OpenFailureTest, ASaveThatCannotMakeAFileInTheFolderSaysSo) {
  if (const std::string why = TestUsersUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const TTestUser user = TestUser(1);
  TScratchDir scratch(SharedScratchParent());
  fs::permissions(scratch.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path file = scratch / "clip.mp4";
  CopyMediaFile(TMediaFileKind::MoovAtEnd, file);
  GiveTo(file, user, 0644);  // the user's file in our folder
  EXPECT_EQ(RunJobAs(user,
                     [&] {
                       mp4tag::TMP4Tag tag;
                       if (tag.LoadFromFile(file) != mp4tag::kResultOk) return 1;
                       tag.SetText(u"\u00A9lyr", std::u16string(20000, u'x'));  // outgrows the list's room
                       try {
                         tag.SaveToFile(file);
                       } catch (const mp4tag::EStreamError& error) {
                         return error.Step == mp4tag::TFailedStep::MakeFileInFolder && error.OsError == EACCES &&
                                        error.State == mp4tag::TFileState::Untouched
                                    ? 0
                                    : 2;
                       }
                       return 3;
                     }),
            0);
}

}  // namespace
