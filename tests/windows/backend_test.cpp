// The Windows back end of the file-I/O seam and the batch core's Windows layer, run under Wine: sharing and
// locks, scratch files that vanish, replacing keeps attributes, Windows names and GUIDs.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>

#include "batch.h"
#include "platform.h"
#include "fileops.h"
#include "mp4tag/stream.h"

namespace fs = std::filesystem;
using mp4tag::io::TFile;
using mp4tag::io::TCreateMode;
using mp4tag::io::TOpenMode;
namespace fileops = mp4tag::fileops;

namespace {

// A folder of its own for one test, removed with what lies in it when the object is destroyed.
// Declare it before the files opened in it: locals are destroyed in reverse order, so the files
// are closed by the time the folder goes.
class ScratchDir {
 public:
  ScratchDir() {
    // The process id keeps test programs running at the same time apart, the counter the folders
    // of one program: in process 1234 the first is vantrelle-test-1234-0, the next
    // vantrelle-test-1234-1.
    path_ = fs::temp_directory_path() / (L"vantrelle-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                         std::to_wstring(counter_++));
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    // DeleteFileW refuses a read-only file, so plain attributes are put back first. This reaches
    // the folder's direct entries, not what lies in subfolders.
    for (const auto& entry : fs::directory_iterator(path_, ignored))
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// Replaces what the file held. Binary mode keeps line ends as given, and the stream closes on
// return, so a TFile opened next meets no handle left here.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A file that can't be opened reads as an empty string, so comparing with some expected text also
// shows that the file is there.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opens `path` as another program would (sharing reading and writing, as the C runtime does); true when
// Windows lets it.
bool OthersCanOpen(const fs::path& path, DWORD access) {
  // Windows checks sharing both ways: the handles already open must share the access asked for
  // here, and this open must share the access they hold. With reading and writing both shared, a
  // reader or writer can refuse this open only through its own sharing.
  const HANDLE handle =
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

}  // namespace

TEST(WindowsFile, NamesAreUtf16EndToEnd) {
  ScratchDir dir;
  // Escapes keep the name independent of the source file's encoding. The last character lies above
  // U+FFFF and takes two wchar_t units, so a surrogate pair is tried as well.
  const fs::path name = dir.Path() / L"\u00e9t\u00e9 \u65e5\u672c \U0001F3AC.mp4";
  {
    const auto file = fileops::Create(name, TCreateMode::CreateNew);
    EXPECT_EQ(fileops::WriteAt(*file, 0, "abc", 3), 3u);
  }
  EXPECT_TRUE(fs::exists(name));
  EXPECT_TRUE(mp4tag::io::Exists(name));
  EXPECT_EQ(ReadFile(name), "abc");
}

TEST(WindowsFile, ReadersLetOthersReadButNotWrite) {
  ScratchDir dir;
  const fs::path name = dir.Path() / L"clip.mp4";
  WriteFile(name, "data");
  for (const TOpenMode mode : {TOpenMode::Read, TOpenMode::ReadWrite}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TFile file(name, mode);
    EXPECT_TRUE(OthersCanOpen(name, GENERIC_READ));
    EXPECT_FALSE(OthersCanOpen(name, GENERIC_WRITE));
  }
  // The loop's TFile is closed by now. Writing works again, which shows that the open handle
  // refused it above and not the file's own attributes or rights.
  EXPECT_TRUE(OthersCanOpen(name, GENERIC_WRITE));
}

TEST(WindowsFile, ASaveKeepsOutEveryOtherOpenAndTwoReadersShare) {
  ScratchDir dir;
  const fs::path name = dir.Path() / L"clip.mp4";
  WriteFile(name, "data");
  {
    TFile reader(name, TOpenMode::Read);
    TFile secondReader(name, TOpenMode::Read);
    // Caught by hand, not with EXPECT_THROW, because the message is checked too: a sharing
    // conflict has to be told apart from other failures to open.
    try {
      TFile writer(name, TOpenMode::ReadWrite);
      FAIL() << "a save opened a file that is being read";
    } catch (const mp4tag::EStreamError& error) {
      EXPECT_NE(std::string(error.what()).find("in use by another process"), std::string::npos) << error.what();
    }
  }
  TFile writer(name, TOpenMode::ReadWrite);
  // Reading is refused too, although OthersCanOpen may read beside a writer: it shares writing,
  // while a TFile opened for reading does not, and that clashes with the write access already
  // held.
  EXPECT_THROW(TFile(name, TOpenMode::Read), mp4tag::EStreamError);
  EXPECT_THROW(TFile(name, TOpenMode::ReadWrite), mp4tag::EStreamError);
}

TEST(WindowsFile, ALockedFileIsNotEmptiedByCreate) {
  ScratchDir dir;
  const fs::path name = dir.Path() / L"clip.mp4";
  WriteFile(name, "keep me");
  {
    TFile reader(name, TOpenMode::Read);
    // A Create that emptied the file first and met the lock afterwards would also throw, so the
    // bytes are compared below as well.
    EXPECT_THROW(fileops::Create(name, TCreateMode::Create), mp4tag::EStreamError);
  }
  EXPECT_EQ(ReadFile(name), "keep me");
}

TEST(WindowsFile, ReadsAndWritesAtPositionsAndSizes) {
  ScratchDir dir;
  const auto file = fileops::Create(dir.Path() / L"f", TCreateMode::CreateNew);
  // Writing past the end of the empty file leaves a gap: bytes 0 to 4 read as zeros and the size
  // becomes 5 + 5 = 10.
  EXPECT_EQ(fileops::WriteAt(*file, 5, "hello", 5), 5u);
  EXPECT_EQ(file->Size(), 10);
  char buffer[16] = {};
  EXPECT_EQ(file->ReadAt(0, buffer, sizeof buffer), 10u);  // fewer only at the end
  EXPECT_EQ(std::string(buffer, 10), std::string(5, '\0') + "hello");
  EXPECT_EQ(file->ReadAt(20, buffer, 4), 0u);
  fileops::SetSize(*file, 7);
  EXPECT_EQ(file->Size(), 7);
  // Cut to 7 bytes, the file ends in "he" at 5 and 6. Grown to 9, bytes 7 and 8 must read as zeros
  // and not bring back the "ll" that stood there.
  fileops::SetSize(*file, 9);
  EXPECT_EQ(file->ReadAt(5, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), std::string("he") + '\0' + '\0');
  EXPECT_NO_THROW(fileops::FlushFile(*file));
}

TEST(WindowsFile, OpeningWhatIsNoFileFailsWithItsReason) {
  ScratchDir dir;
  using mp4tag::TEntryKind;
  struct TCase {
    fs::path Name;
    int Error;
    TEntryKind Entry;
  };
  // NUL can be opened like a file on Windows, so it has to be refused for what it is and not
  // because the system's open fails.
  for (const TCase& with : {TCase{dir.Path() / L"missing.mp4", ENOENT, TEntryKind::Missing},
                            TCase{dir.Path(), EISDIR, TEntryKind::Directory}, TCase{L"NUL", EINVAL, TEntryKind::Device},
                            TCase{L"", ENOENT, TEntryKind::Missing}}) {
    SCOPED_TRACE(with.Name.string());
    try {
      TFile file(with.Name, TOpenMode::Read);
      // ADD_FAILURE notes the failure and goes on, so the remaining cases still run; FAIL would
      // leave the test here.
      ADD_FAILURE() << "opened";
    } catch (const mp4tag::EStreamError& error) {
      EXPECT_EQ(error.OsError, with.Error) << error.what();
      EXPECT_EQ(error.Opening.OsError, with.Error) << "what the open met";
      EXPECT_EQ(error.Opening.Entry, with.Entry);
    }
  }
}

TEST(WindowsFile, CreateNewRefusesAnyExistingNameWhateverItsCase) {
  ScratchDir dir;
  WriteFile(dir.Path() / L"Clip.MP4", "old");
  // Windows compares names without regard to case, so clip.mp4 is the existing Clip.MP4, and
  // CreateNew must leave its bytes alone.
  EXPECT_THROW(fileops::Create(dir.Path() / L"clip.mp4", TCreateMode::CreateNew), mp4tag::EStreamError);
  EXPECT_TRUE(mp4tag::io::Exists(dir.Path() / L"CLIP.mp4"));
  EXPECT_EQ(ReadFile(dir.Path() / L"Clip.MP4"), "old");
}

TEST(WindowsFile, AnUnnamedFileIsHiddenAndGoesWithItsHandle) {
  ScratchDir dir;
  {
    const auto scratch = fileops::CreateUnnamed(dir.Path());
    ASSERT_NE(scratch, nullptr);
    EXPECT_TRUE(scratch->Unnamed());
    EXPECT_EQ(fileops::WriteAt(*scratch, 0, "tail", 4), 4u);
    // The scratch file may show in the folder while it is open; whatever shows must carry the
    // hidden attribute. An empty listing passes as well.
    for (const auto& entry : fs::directory_iterator(dir.Path()))
      EXPECT_NE(GetFileAttributesW(entry.path().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << entry.path();
  }
  // The handle closed with the scope above, and that alone has to delete the file: the test makes
  // no call to remove it.
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(WindowsFile, LinkNamesAnUnnamedFileButNeverReplaces) {
  ScratchDir dir;
  WriteFile(dir.Path() / L"taken.mp4", "old");
  {
    const auto scratch = fileops::CreateUnnamed(dir.Path());
    ASSERT_NE(scratch, nullptr);
    fileops::WriteAt(*scratch, 0, "new", 3);
    // A refused link must leave the scratch file usable, since the next line links the same one
    // under a free name.
    EXPECT_FALSE(fileops::Link(*scratch, dir.Path() / L"taken.mp4"));
    EXPECT_TRUE(fileops::Link(*scratch, dir.Path() / L"kept.mp4"));
    EXPECT_FALSE(scratch->Unnamed());
  }
  EXPECT_EQ(ReadFile(dir.Path() / L"taken.mp4"), "old");
  EXPECT_EQ(ReadFile(dir.Path() / L"kept.mp4"), "new");
  EXPECT_EQ(GetFileAttributesW((dir.Path() / L"kept.mp4").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  // Just taken.mp4 and kept.mp4: no scratch name may be left beside them once the handle is
  // closed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

TEST(WindowsFile, ReplacingKeepsTheOldFilesAttributes) {
  ScratchDir dir;
  const fs::path target = dir.Path() / L"clip.mp4";
  WriteFile(target, "old");
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  const fs::path fresh = dir.Path() / L"clip.new";
  {
    TFile old(target, TOpenMode::ReadWrite);
    const auto replacement = fileops::Create(fresh, TCreateMode::CreateNew);
    fileops::WriteAt(*replacement, 0, "new", 3);
    // Taken from the old file while it is open under its name; after the rename that name stands
    // for the replacement.
    fileops::KeepAttributesOf(*replacement, old);
    fileops::FlushFile(*replacement);
  }
  fileops::Rename(fresh, target);
  EXPECT_EQ(ReadFile(target), "new");
  // Hidden is the attribute that proves something here: Windows sets the archive attribute on new
  // files by itself.
  EXPECT_NE(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_FALSE(mp4tag::io::Exists(fresh));
}

// A rename would drop rights set on the old file itself and its other data streams: those are refused, and the
// save copies its bytes into the old file instead.
TEST(WindowsFile, AttributesARenameWouldDropAreRefused) {
  ScratchDir dir;
  // Tries one target: opens it as a save would, asks for its attributes on a new file and returns
  // the answer. The new file is removed while still open, which its handle must allow, and the
  // name must be free again for the next call's CreateNew.
  const auto keeps = [&](const fs::path& target) {
    TFile old(target, TOpenMode::ReadWrite);
    const auto replacement = fileops::Create(dir.Path() / L"clip.new", TCreateMode::CreateNew);
    const bool kept = fileops::KeepAttributesOf(*replacement, old);
    fs::remove(dir.Path() / L"clip.new");
    return kept;
  };
  const fs::path plain = dir.Path() / L"plain.mp4";
  WriteFile(plain, "old");
  // The control case: with nothing special on the file the answer is yes, so a no further down
  // comes from the rights or the streams.
  EXPECT_TRUE(keeps(plain));

  // Rights of its own: a protected list that grants the owner alone.
  const fs::path guarded = dir.Path() / L"guarded.mp4";
  WriteFile(guarded, "old");
  PSECURITY_DESCRIPTOR security = nullptr;
  PACL ownerOnly = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &security,
                                                                   nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  // ownerOnly points into the block behind `security` and is not a copy, so that block is freed
  // after the list has been set.
  ASSERT_TRUE(GetSecurityDescriptorDacl(security, &present, &ownerOnly, &defaulted));
  std::wstring name = guarded.wstring();
  ASSERT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  ownerOnly, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(security);
  // Wine takes the list and keeps none: there the file still has the rights every new file gets.
  PSECURITY_DESCRIPTOR kept = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                  nullptr, &kept),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(kept, &control, &revision);
  LocalFree(kept);
  // The protected bit read back tells whether the list was kept. Without it the file has no rights
  // of its own to lose, and the refusal can't be tried.
  if ((control & SE_DACL_PROTECTED) != 0)
    EXPECT_FALSE(keeps(guarded));
  else
    std::cout << "[ NOTE     ] this system keeps no access lists of files' own: not tried\n";

  // Wine has no alternate data streams (the name makes a file of its own), nor a way to list them.
  const fs::path streams = dir.Path() / L"streams.mp4";
  WriteFile(streams, "old");
  const HANDLE extra = CreateFileW((streams.wstring() + L":thumbnail").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(extra, INVALID_HANDLE_VALUE);
  CloseHandle(extra);
  bool ownFile = false;
  // A real stream does not appear in a folder listing. An entry with the colon in its name is
  // therefore an ordinary file, and streams.mp4 has nothing extra to lose.
  for (const auto& entry : fs::directory_iterator(dir.Path())) ownFile |= entry.path().filename() == L"streams.mp4:thumbnail";
  if (ownFile)
    std::cout << "[ NOTE     ] this system has no alternate data streams: not tried\n";
  else
    EXPECT_FALSE(keeps(streams));
}

TEST(WindowsFile, ASaveReplacesTheTargetItHoldsOpenAndKeepsItLocked) {
  ScratchDir dir;
  const fs::path target = dir.Path() / L"clip.mp4";
  WriteFile(target, "old");
  TFile held(target, TOpenMode::ReadWrite);
  {
    // The new file is closed before the rename, while `held` stays open across it, so Rename has
    // to replace a target that is in use.
    const auto replacement = fileops::Create(dir.Path() / L"clip.new", TCreateMode::CreateNew);
    fileops::WriteAt(*replacement, 0, "new!", 4);
  }
  fileops::Rename(dir.Path() / L"clip.new", target);
  EXPECT_EQ(ReadFile(target), "new!");
  // The old content is 3 bytes and the new one 4, so the size tells which file the handle stands
  // for.
  EXPECT_EQ(held.Size(), 4);  // the held file is the new one now, still locked against other saves
  EXPECT_THROW(TFile(target, TOpenMode::ReadWrite), mp4tag::EStreamError);
  EXPECT_FALSE(mp4tag::io::Exists(dir.Path() / L"clip.new"));
}

TEST(WindowsFile, NoBlockInsertsAndNoKernelCopies) {
  ScratchDir dir;
  const auto source = fileops::Create(dir.Path() / L"a", TCreateMode::CreateNew);
  const auto target = fileops::Create(dir.Path() / L"b", TCreateMode::CreateNew);
  fileops::WriteAt(*source, 0, "abcdefgh", 8);
  EXPECT_FALSE(fileops::InsertRange(*target, 0, 4096));
  EXPECT_EQ(fileops::CopyRange(*target, *source, 0, 0, 8), 0);
  // Block cloning needs ReFS; elsewhere it refuses and leaves the target as it was.
  if (!fileops::CloneRange(*target, *source, 0, 0, 8)) {
    EXPECT_EQ(target->Size(), 0);
  }
}

TEST(WindowsFile, IdentitiesTellFilesApart) {
  ScratchDir dir;
  WriteFile(dir.Path() / L"a", "1");
  WriteFile(dir.Path() / L"b", "2");
  const auto a = mp4tag::io::InfoOf(dir.Path() / L"a");
  const auto b = mp4tag::io::InfoOf(dir.Path() / L"b");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->Regular);
  EXPECT_FALSE(a->Identity == b->Identity);
  // Opened as A, the file made as a must give the same identity: it comes from the file and not
  // from the spelling of its name.
  TFile open(dir.Path() / L"A", TOpenMode::Read);
  EXPECT_TRUE(open.Info().Identity == a->Identity);
  EXPECT_FALSE(mp4tag::io::InfoOf(dir.Path() / L"c"));
  EXPECT_FALSE(mp4tag::io::InfoOf(dir.Path())->Regular);
}

TEST(WindowsFile, RemoveSaysWhetherThereWasAFile) {
  ScratchDir dir;
  WriteFile(dir.Path() / L"a", "1");
  EXPECT_TRUE(fileops::Remove(dir.Path() / L"a"));
  // A missing file is an answer and not an error: an exception here would fail the test.
  EXPECT_FALSE(fileops::Remove(dir.Path() / L"a"));
}

TEST(WindowsNames, TheExtensionGoesAfterTheLastSeparator) {
  struct TCase {
    const char* Path;
    const char* Extension;
    const char* Result;
  };
  for (const TCase& with : {
           // A dot counts as the start of an extension only after the last backslash, slash or
           // drive colon, so first.last stays whole. In C:.hidden everything after the colon is
           // the extension. The new extension is added as given, without a dot put in ("mp4" after
           // -{GUID}), and an empty one just cuts the last: a.b.c becomes a.b.
           TCase{"C:\\Videos\\clip.mov", ".mp4", "C:\\Videos\\clip.mp4"},
           TCase{"C:\\first.last\\clip", ".mp4", "C:\\first.last\\clip.mp4"},
           TCase{"C:/first.last/clip", ".mp4", "C:/first.last/clip.mp4"},
           TCase{"C:\\first.last/clip", ".mp4", "C:\\first.last/clip.mp4"},
           TCase{"C:clip", ".mp4", "C:clip.mp4"},
           TCase{"C:.hidden", ".mp4", "C:.mp4"},
           TCase{"-{GUID}", "mp4", "-{GUID}mp4"},
           TCase{"a.b.c", "", "a.b"},
       }) {
    EXPECT_EQ(vantrelle::ChangeFileExt(with.Path, with.Extension), with.Result) << with.Path;
  }
}

TEST(WindowsNames, CopiesLieBesideTheWorkingDirectoryAndInADriveRoot) {
  ScratchDir dir;
  const std::wregex guid(LR"(-\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}\.mp4)");
  const fs::path work = dir.Path() / L"first.last";
  // The result is the folder's whole text with -{GUID}.mp4 added, so the copy lies beside the
  // folder, and the dot in first.last must not be taken for the start of an extension.
  const std::wstring name = vantrelle::GetUniqueFileName(work, u"-", u".mp4").native();
  ASSERT_TRUE(name.starts_with(work.native() + L"-")) << name;
  EXPECT_TRUE(std::regex_match(name.substr(work.native().size()), guid)) << name;
  // C:\ is the working directory's text at a drive root; the copy lies in the root itself.
  const std::wstring atRoot = vantrelle::GetUniqueFileName(L"C:\\", u"-", u".mp4").native();
  EXPECT_TRUE(std::regex_match(atRoot.substr(3), guid)) << atRoot;
  EXPECT_TRUE(atRoot.starts_with(L"C:\\-")) << atRoot;
}

TEST(WindowsPlatform, GuidsHaveTheUpperCaseTextForm) {
  const std::u16string first = vantrelle::NewGuidText();
  // Both character types are 16-bit units on Windows, so a copy unit by unit gives the same text
  // in the form std::wregex takes.
  const std::wstring text(first.begin(), first.end());
  EXPECT_TRUE(std::regex_match(text, std::wregex(LR"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})")))
      << text;
  EXPECT_NE(vantrelle::NewGuidText(), first);
}

TEST(WindowsPlatform, AFolderThatTakesFilesSaysNothing) {
  ScratchDir dir;
  // An empty text means that files can be created. The folder must still be empty at the end, so a
  // file made to find out has to be gone again.
  EXPECT_EQ(vantrelle::CannotCreateFilesIn(dir.Path()), "");
  EXPECT_NE(vantrelle::CannotCreateFilesIn(dir.Path() / L"missing"), "");
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}
