#include "mp4tag/savefiles.h"

#include <cerrno>

#include "mp4tag/faults.h"
#include "mp4tag/io/file.h"
#include "mp4tag/planwriter.h"

namespace mp4tag {

std::filesystem::path PendingName(const std::filesystem::path& path) {
  return path.parent_path() / ("." + path.filename().string() + ".mp4tag-new");
}

namespace {

// A complete new file waiting to be copied into an old one that has other hard links.
std::filesystem::path RedoName(const std::filesystem::path& path, const io::TFileIdentity& old) {
  return path.parent_path() /
         ("." + path.filename().string() + ".mp4tag-redo-" + std::to_string(old.Device) + "-" + std::to_string(old.Inode));
}

}  // namespace

unsigned CurrentUmask() { return io::CurrentUmask(); }

void RemoveIfRegular(const std::filesystem::path& path) {
  if (const auto info = io::InfoOf(path); info && info->Regular) io::Remove(path);
}

void SyncDirectoryOf(const std::filesystem::path& path) {
  FaultPoint("sync");
  io::FlushDirectory(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

void SyncFile(TFileStream& file) {
  FaultPoint("sync");
  file.File().Flush();
}

void CopyBack(TFileStream& file, const std::filesystem::path& real, TFileStream& scratch, std::int64_t size) {
  const std::filesystem::path redo = RedoName(real, file.File().Info().Identity);
  RemoveIfRegular(redo);
  if (scratch.File().Unnamed()) {
    FaultPoint("link");
    if (!scratch.File().Link(redo))
      throw EStreamError("Cannot create file \"" + redo.string() + "\". Another file took its name", EEXIST);
  } else {
    FaultPoint("rename");
    io::Rename(scratch.Path(), redo);
  }
  SyncDirectoryOf(real);
  CopyBytes(scratch, 0, file, 0, size);  // every byte: the new file's holes must become zeros here
  FaultPoint("truncate");
  file.SetSize(size);
  SyncFile(file);
  io::Remove(redo);
}

bool InterruptedSaveWaiting(const TFileStream& file) {
  const auto info = io::InfoOf(RedoName(io::Resolved(file.Path()), file.File().Info().Identity));
  return info && info->Regular;
}

void FinishInterruptedSave(TFileStream& File) {
  if (!InterruptedSaveWaiting(File)) return;
  const std::filesystem::path redo = RedoName(io::Resolved(File.Path()), File.File().Info().Identity);
  TFileStream scratch(redo, TFileMode::OpenRead);
  const std::int64_t size = scratch.Size();
  CopyBytes(scratch, 0, File, 0, size);
  File.SetSize(size);
  SyncFile(File);
  io::Remove(redo);
}

}  // namespace mp4tag
