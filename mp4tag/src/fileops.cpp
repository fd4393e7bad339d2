/*
 * Wraps the changing calls of the I/O layer so that the fault hook runs before the disk is
 * touched. A step first obtains its change key, which runs the hook, and then passes that key to
 * the file call that needs it. Calls that make a name in a folder also tag their failures, so that
 * a caller can tell a folder problem from a file problem. The wrappers keep no state; only the
 * flush switch alters what they do.
 */
#include "fileops.h"

#include <system_error>

#include "faults.h"
#include "mp4tag/errors.h"

namespace mp4tag::fileops {

// TChangeKey has a private constructor and befriends this class alone. Defined in this source
// file, it lets no other file make a key through it.
class TKeys {
 public:
  static io::TChangeKey Make() { return {}; }
};

namespace {

// Passes the step's fault point and hands out the key for the step.
io::TChangeKey Step(const char* Kind) {
  // A hook that throws leaves here before a key exists, so the disk operation does not run.
  FaultPoint(Kind);
  return TKeys::Make();
}

// Runs `job`, a step that makes a file or a name in a folder: its failure says so, as the folder's permission
// is then what the user must see to.
template <class TJob>
auto MakingInFolder(const TJob& job) {
  try {
    return job();
  } catch (EStreamError& error) {
    // Changed through the reference and rethrown as the same exception, so the message and the
    // error code stay as they were.
    error.Step = TFailedStep::MakeFileInFolder;
    throw;
  }
}

}  // namespace

std::unique_ptr<io::TFile> Create(const std::filesystem::path& Path, io::TCreateMode Mode) {
  // Taken outside the try, so an error raised by the hook does not get its Step changed below.
  const io::TChangeKey key = Step("create");
  try {
    return std::make_unique<io::TFile>(key, Path, Mode);
  } catch (EStreamError& error) {
    // Create of an existing file that keeps us out is no failure to make one.
    if (Mode == io::TCreateMode::CreateNew || error.Opening.Entry == TEntryKind::Missing)
      error.Step = TFailedStep::MakeFileInFolder;
    throw;
  }
}

std::unique_ptr<io::TFile> CreateUnnamed(const std::filesystem::path& Directory) {
  const io::TChangeKey key = Step("create");
  return MakingInFolder([&] { return io::TFile::CreateUnnamed(key, Directory); });
}

std::size_t WriteAt(io::TFile& File, std::int64_t Position, const void* Buffer, std::size_t Count) {
  return File.WriteAt(Step("write"), Position, Buffer, Count);
}

void SetSize(io::TFile& File, std::int64_t Size) { File.SetSize(Step("truncate"), Size); }

void FlushFile(io::TFile& File) {
  const io::TChangeKey key = Step("sync");
  // The fault point has already run, so a test can still stop at a flush that is then skipped.
  if (!FlushesSkipped()) File.Flush(key);
}

void FlushFolder(const std::filesystem::path& Directory) {
  const io::TChangeKey key = Step("sync");
  if (!FlushesSkipped()) io::FlushDirectory(key, Directory);
}

bool Link(io::TFile& File, const std::filesystem::path& Path) {
  const io::TChangeKey key = Step("link");
  return MakingInFolder([&] { return File.Link(key, Path); });
}

bool HardLink(const std::filesystem::path& From, const std::filesystem::path& To) {
  // The standard library makes this link and needs no key, so the fault point is called directly.
  FaultPoint("link");
  std::error_code error;
  std::filesystem::create_hard_link(From, To, error);
  if (error == std::errc::file_exists) return false;
  if (error) {
    EStreamError failure("Cannot create file \"" + To.string() + "\". " + error.message(), error.value());
    failure.Step = TFailedStep::MakeFileInFolder;
    throw failure;
  }
  return true;
}

void Rename(const std::filesystem::path& From, const std::filesystem::path& To) {
  const io::TChangeKey key = Step("rename");
  MakingInFolder([&] { io::Rename(key, From, To); });
}

bool Remove(const std::filesystem::path& Path) { return io::Remove(Step("unlink"), Path); }

std::int64_t CopyRange(io::TFile& Target, io::TFile& Source, std::int64_t From, std::int64_t To, std::int64_t Length) {
  return Target.CopyRange(Step("copy"), Source, From, To, Length);
}

// A refusal is known only after the step, so a caller that then falls back to CopyRange passes the
// "copy" point twice.
bool CloneRange(io::TFile& Target, io::TFile& Source, std::int64_t From, std::int64_t To, std::int64_t Length) {
  return Target.CloneRange(Step("copy"), Source, From, To, Length);
}

bool InsertRange(io::TFile& File, std::int64_t At, std::int64_t Length) {
  return File.InsertRange(Step("insert"), At, Length);
}

void CollapseRange(io::TFile& File, std::int64_t At, std::int64_t Length) {
  File.CollapseRange(Step("collapse"), At, Length);
}

// With flushes skipped the mark is still set, but Durable is false and nothing waits for the disk.
bool MarkUnsettled(io::TFile& File) { return File.MarkUnsettled(Step("mark"), !FlushesSkipped()); }

void TakeMarkOff(io::TFile& File) { File.TakeMarkOff(TKeys::Make()); }

bool KeepAttributesOf(io::TFile& File, const io::TFile& Other) { return File.KeepAttributesOf(TKeys::Make(), Other); }

void SetPermissions(io::TFile& File, unsigned Bits) { File.SetPermissions(TKeys::Make(), Bits); }

void SetGroup(io::TFile& File, std::uint64_t Group) { File.SetGroup(TKeys::Make(), Group); }

}  // namespace mp4tag::fileops
