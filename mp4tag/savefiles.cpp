#include "mp4tag/savefiles.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "mp4tag/faults.h"
#include "mp4tag/io/file.h"
#include "mp4tag/leftovers.h"
#include "mp4tag/planwriter.h"

namespace mp4tag {

std::filesystem::path PendingName(const std::filesystem::path& path) {
  return LeftoverName(path, TLeftoverKind::NewFile);
}

namespace {

// A complete new file waiting to be copied into an old one that has other hard links: its name says which
// file it is for.
std::string RedoTag(const io::TFileIdentity& old) {
  return std::to_string(old.Device) + "-" + std::to_string(old.Inode) + "-" + std::to_string(old.BirthTime);
}

// A redo with no write bit was marked done: its copy-back finished and only its removal was cut short. It is
// never copied again, so that a later edit of the file by another program survives.
bool Done(const TLeftover& redo) { return (redo.Info.Permissions & 0200) == 0; }

// The redo files beside `file` left for it (ours for `use` and named after its identity).
std::vector<TLeftover> RedosOf(const TFileStream& file, TLeftoverUse use) {
  const io::TFileInfo info = file.File().Info();
  std::vector<TLeftover> redos;
  for (TLeftover& leftover : FindLeftovers(io::Resolved(file.Path()), info, use))
    if (leftover.Kind == TLeftoverKind::Redo && leftover.Ours() && leftover.Tag == RedoTag(info.Identity))
      redos.push_back(std::move(leftover));
  return redos;
}

}  // namespace

std::unique_ptr<TFileStream> CreateScratch(const std::filesystem::path& name) {
  const std::filesystem::path directory = name.parent_path().empty() ? "." : name.parent_path();
  try {
    if (auto unnamed = io::TFile::CreateUnnamed(directory)) return std::make_unique<TFileStream>(std::move(unnamed));
  } catch (const EStreamError& error) {
    if (error.OsError == EACCES || error.OsError == EPERM || error.OsError == EROFS)
      throw EStreamError("Cannot save \"" + name.string() + "\": its folder \"" + directory.string() +
                             "\" must be writable, to hold the new file until it replaces the old one. " +
                             std::strerror(error.OsError),
                         error.OsError);
    throw;
  }
  return std::make_unique<TFileStream>(PendingName(name), TFileMode::CreateNew);
}

bool NameScratch(TFileStream& scratch, const std::filesystem::path& name) {
  if (scratch.File().Unnamed()) {
    FaultPoint("link");
    return scratch.File().Link(name);
  }
  if (scratch.Path() == name) return true;
  // A hard link never replaces an existing name either; then the pending name goes.
  FaultPoint("link");
  std::error_code error;
  std::filesystem::create_hard_link(scratch.Path(), name, error);
  if (error == std::errc::file_exists) return false;
  if (error) throw EStreamError("Cannot create file \"" + name.string() + "\". " + error.message(), error.value());
  io::Remove(scratch.Path());
  return true;
}

void DropScratch(TFileStream& scratch) {
  if (!scratch.File().Unnamed()) RemoveIfRegular(scratch.Path());
}

void RemoveIfRegular(const std::filesystem::path& path) {
  if (const auto info = io::InfoOf(path); info && info->Regular) io::Remove(path);
}

void SyncDirectoryOf(const std::filesystem::path& path) {
  FaultPoint("sync");
  if (FlushesSkipped()) return;
  io::FlushDirectory(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

void SyncFile(TFileStream& file) {
  FaultPoint("sync");
  if (!FlushesSkipped()) file.File().Flush();
}

void CopyBack(TFileStream& file, const std::filesystem::path& real, TFileStream& scratch, std::int64_t size) {
  const std::filesystem::path redo = LeftoverName(real, TLeftoverKind::Redo, RedoTag(file.File().Info().Identity));
  bool named = false;
  bool copying = false;
  try {
    scratch.File().SetPermissions(0600);  // ours alone, and not yet done
    if (!NameScratch(scratch, redo))
      throw EStreamError("Cannot create file \"" + redo.string() + "\". Another file took its name", EEXIST);
    named = true;
    SyncDirectoryOf(real);
    copying = true;
    CopyBytes(scratch, 0, file, 0, size);  // every byte: the new file's holes must become zeros here
    FaultPoint("truncate");
    file.SetSize(size);
    SyncFile(file);
    copying = false;
    scratch.File().SetPermissions(0400);  // done
    FaultPoint("unlink");
    io::Remove(redo);
  } catch (...) {
    if (!copying) {
      // The old file is as it was, or already whole and new: the redo has nothing left to do.
      DropScratch(scratch);
      if (named) RemoveIfRegular(redo);
      throw;
    }
    // The old file is partly overwritten: only the waiting redo can complete it.
    try {
      throw;
    } catch (const EStreamError& error) {
      throw EStreamError(std::string(error.what()) + "; the file will be completed when it is next opened",
                         error.OsError);
    }
  }
}

std::unique_ptr<TStream> FinishedCopyBackView(const TFileStream& File) {
  for (const TLeftover& redo : RedosOf(File, TLeftoverUse::Load))
    if (!Done(redo))
      if (auto opened = OpenLeftover(redo)) return std::make_unique<TFileStream>(std::move(opened));
  return nullptr;
}

std::filesystem::path FinishInterruptedSave(TFileStream& File) {
  for (const TLeftover& leftover : RedosOf(File, TLeftoverUse::Save)) {
    const bool copying = !Done(leftover);
    if (copying) {
      auto opened = OpenLeftover(leftover);
      if (!opened) continue;
      TFileStream redo(std::move(opened));
      const std::int64_t size = redo.Size();
      CopyBytes(redo, 0, File, 0, size);
      File.SetSize(size);
      SyncFile(File);
    }
    io::Remove(leftover.Path);
    SyncDirectoryOf(leftover.Path);
    return copying ? leftover.Path : std::filesystem::path();
  }
  return {};
}

}  // namespace mp4tag
