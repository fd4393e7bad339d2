#include "savefiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "fileops.h"
#include "filestream.h"
#include "io/file.h"
#include "journalformat.h"
#include "planwriter.h"

namespace mp4tag {

namespace {

// A name for a new file when every slot is taken: random, so that no one can take it first.
std::filesystem::path RandomNewFileName(const std::filesystem::path& real) {
  std::random_device source;
  return real.parent_path() / ("." + real.filename().string() + ".mp4tag-new-" + std::to_string(source()) + "-" +
                               std::to_string(source()));
}

// The hashes of the old file's segments that a redo record carries.
TRedoRecord RedoRecordOf(TFileStream& file, std::int64_t newSize) {
  const io::TFileInfo info = FileOf(file).Info();
  TRedoRecord record{info.Identity.Device, info.Identity.Inode, info.Identity.BirthTime, file.Size(), newSize, {}};
  constexpr std::int64_t kChunk = 1 << 20;  // whole segments: a multiple of the block
  std::vector<std::uint8_t> bytes;
  for (std::int64_t chunk = 0; chunk < record.OldSize; chunk += kChunk) {
    const std::int64_t chunkEnd = std::min(record.OldSize, chunk + kChunk);
    bytes.resize(static_cast<std::size_t>(chunkEnd - chunk));
    ReadAt(file, chunk, bytes.data(), chunkEnd - chunk);
    for (std::int64_t at = chunk, next; at < chunkEnd; at = next) {
      next = RedoSegmentEnd(record, at);
      record.OldHashes.push_back(SegmentHash(bytes.data() + (at - chunk), next - at));
    }
  }
  return record;
}

}  // namespace

std::unique_ptr<TFileStream> CreateScratch(const std::filesystem::path& name) {
  const std::filesystem::path directory = name.parent_path().empty() ? "." : name.parent_path();
  try {
    if (auto unnamed = fileops::CreateUnnamed(directory)) return FileStreamOver(std::move(unnamed));
  } catch (const EStreamError& error) {
    if (error.OsError == EACCES || error.OsError == EPERM || error.OsError == EROFS) {
      EStreamError denied("Cannot save \"" + name.string() + "\": its folder \"" + directory.string() +
                              "\" must be writable, to hold the new file until it replaces the old one. " +
                              std::strerror(error.OsError),
                          error.OsError);
      denied.Step = error.Step;
      throw denied;
    }
    throw;
  }
  for (int slot = 0; slot < kLeftoverSlots; ++slot) {
    try {
      return std::make_unique<TFileStream>(LeftoverSlotName(name, TLeftoverKind::NewFile, slot), TFileMode::CreateNew);
    } catch (const EStreamError& error) {
      if (error.OsError != EEXIST) throw;
    }
  }
  return std::make_unique<TFileStream>(RandomNewFileName(name), TFileMode::CreateNew);
}

bool NameScratch(TFileStream& scratch, const std::filesystem::path& name) {
  if (FileOf(scratch).Unnamed()) {
    return fileops::Link(FileOf(scratch), name);
  }
  if (scratch.Path() == name) return true;
  // A hard link never replaces an existing name either; then the pending name goes.
  if (!fileops::HardLink(scratch.Path(), name)) return false;
  try {
    fileops::Remove(scratch.Path());
  } catch (const EStreamError&) {
    fileops::Remove(name);  // the scratch file keeps its pending name alone, for its owner to drop
    throw;
  }
  return true;
}

std::filesystem::path NameInSlot(TFileStream& scratch, const std::filesystem::path& real, TLeftoverKind kind) {
  for (int slot = 0; slot < kLeftoverSlots; ++slot)
    if (const auto name = LeftoverSlotName(real, kind, slot); NameScratch(scratch, name)) return name;
  if (kind != TLeftoverKind::NewFile) return {};
  for (int attempt = 0; attempt < 8; ++attempt)
    if (const auto name = RandomNewFileName(real); NameScratch(scratch, name)) return name;
  return {};
}

void DropScratch(TFileStream& scratch) {
  if (!FileOf(scratch).Unnamed()) RemoveIfRegular(scratch.Path());
}

void RemoveIfRegular(const std::filesystem::path& path) {
  if (const auto info = io::InfoOf(path); info && info->Regular) fileops::Remove(path);
}

void SyncDirectoryOf(const std::filesystem::path& path) {
  fileops::FlushFolder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

void SyncFile(TFileStream& file) {
  fileops::FlushFile(FileOf(file));
}

void CopyBack(TFileStream& file, const std::filesystem::path& real, TFileStream& scratch, std::int64_t size) {
  std::filesystem::path redo;
  bool copying = false, copied = false;
  try {
    // As readable as the file whose bytes it holds, so that its owner can complete it.
    const io::TFileInfo info = FileOf(file).Info();
    fileops::SetGroup(FileOf(scratch), info.Group);  // the mark of a member of the file's group (leftovers.cpp)
    fileops::SetPermissions(FileOf(scratch), 0600 | (info.Permissions & 0044));
    AppendRedoRecord(scratch, RedoRecordOf(file, size));
    SyncFile(scratch);
    if (!fileops::MarkUnsettled(FileOf(file)))
      throw EStreamError("Cannot save \"" + real.string() + "\": the file cannot be marked as one whose save has "
                         "yet to be finished, which a copy into it needs", ENOTSUP);
    redo = NameInSlot(scratch, real, TLeftoverKind::Redo);
    if (redo.empty())
      throw EStreamError("Cannot save \"" + real.string() + "\": every name its new file may wait under beside it "
                         "(\"" + LeftoverSlotName(real, TLeftoverKind::Redo, 0).string() + "\" and the like) is "
                         "taken by other files; mp4tag recover --set-aside moves them away", EEXIST);
    SyncDirectoryOf(real);
    copying = true;
    // Grown first: a file between its old and its new size is never one this copy left (recovery.cpp).
    if (size > file.Size()) file.SetSize(size);
    CopyBytes(scratch, 0, file, 0, size);  // every byte: the new file's holes must become zeros here
    file.SetSize(size);
    SyncFile(file);
    copying = false;
    copied = true;
    fileops::Remove(redo);
    SyncDirectoryOf(redo);
    TakeMarkOffOnceSettled(FileOf(file), real);
  } catch (const EStreamError& error) {
    if (copied)
      throw ECleanUpError(std::string("The items were saved, but the new file's copy \"") + redo.string() +
                              "\" beside it could not be removed: " + error.what() +
                              "; the next save or mp4tag recover of the file removes it",
                          error.OsError);
    if (!copying) {
      // The old file is as it was: the redo has nothing left to do.
      DropScratch(scratch);
      if (!redo.empty()) RemoveIfRegular(redo);
      throw;
    }
    // The old file is partly overwritten: only the waiting redo can complete it.
    throw error.WithState(TFileState::CompletesOnNextOpen);
  }
}

}  // namespace mp4tag
