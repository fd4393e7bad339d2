// Saving the item list: the plan decides the bytes; here is how they reach
// the disk so that a crash at any moment leaves the old file or the new one.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "blockinsert.h"
#include "mp4tag/encoding.h"
#include "endrewrite.h"
#include "faults.h"
#include "io/file.h"
#include "journal.h"
#include "planwriter.h"
#include "recovery.h"
#include "savefiles.h"
#include "saveplan.h"
#include "mp4tag/tag.h"

namespace mp4tag {

namespace {

// Names the whole new file `scratch` and renames it over `real`, which must still be the file `old`.
void RenameOver(const io::TFileInfo& old, const std::filesystem::path& real, TFileStream& scratch) {
  const auto now = io::InfoOf(real);
  if (!now || now->Identity.Device != old.Identity.Device || now->Identity.Inode != old.Identity.Inode)
    throw EStreamError("Cannot save \"" + real.string() + "\": the file was replaced by another while it was being saved");
  // A scratch file that has a name already (no unnamed files here) keeps it: a failure then removes it.
  const std::filesystem::path pending =
      scratch.File().Unnamed() ? NameInSlot(scratch, real, TLeftoverKind::NewFile) : scratch.Path();
  if (pending.empty())
    throw EStreamError("Cannot create a new file beside \"" + real.string() + "\". Other files took its names", EEXIST);
  FaultPoint("rename");
  try {
    io::Rename(pending, real);
  } catch (const EStreamError&) {
    io::Remove(pending);
    throw;
  }
  SyncDirectoryOf(real);
}

// Replaces the old file by the plan's new one, written into `scratch`. The old file stays whole until an
// atomic rename; a file with other hard links, which a rename would split off, or whose owner, group, mode
// or extended attributes this process may not give the new file (a group member saving another user's
// file), gets the new bytes copied in, which keeps all of that. A failure removes the scratch file, except
// once the copy into the old file has begun: that copy waits to be completed by the next open.
void ReplaceFile(const TSavePlan& plan, TFileStream& file, const std::filesystem::path& real, TFileStream& scratch) {
  bool copyBack = false;
  try {
    WriteNewFile(plan, &file, scratch, {});
    const io::TFileInfo old = file.File().Info();
    copyBack = old.Links > 1 || !scratch.File().KeepAttributesOf(file.File());
    SyncFile(scratch);  // a power loss must leave neither an empty file behind the rename nor a short redo
    if (!copyBack) RenameOver(old, real, scratch);
  } catch (...) {
    DropScratch(scratch);
    throw;
  }
  if (copyBack) CopyBack(file, real, scratch, plan.NewSize);
}

constexpr std::int64_t kLargestInPlaceWrite = 16 << 20;

// Whether a plan changes only the list and its padding, small enough to be held in memory. A huge padding
// is not built in memory: the new file then holds it as a hole.
bool WritesInPlace(const TSavePlan& plan) {
  std::int64_t inPlaceBytes = 0;
  for (const TPiece& piece : plan.Pieces)
    if (piece.Kind != TPiece::TKind::Source) inPlaceBytes += piece.Size();
  return plan.InPlace && inPlaceBytes <= kLargestInPlaceWrite;
}

// The old file's largest range that the new file takes, with where it lands.
struct TLargestRange {
  std::int64_t From = 0;
  std::int64_t To = 0;
  std::int64_t Length = 0;
};
TLargestRange LargestRange(const TSavePlan& plan) {
  TLargestRange largest;
  std::int64_t at = 0;
  for (const TPiece& piece : plan.Pieces) {
    if (piece.Kind == TPiece::TKind::Source && piece.Length > largest.Length) largest = {piece.SourceStart, at, piece.Length};
    at += piece.Size();
  }
  return largest;
}

// Whether the file system shares the old file's extents with the new file `scratch`: tried by cloning one
// block of the media to where the plan puts it, which the new file then holds anyway. The plan moves the
// media by whole blocks wherever it can, so that this works.
bool SharesExtents(const TSavePlan& plan, TFileStream& file, TFileStream& scratch) {
  const std::int64_t block = file.File().BlockSize();
  const TLargestRange media = LargestRange(plan);
  if (block <= 0 || (media.To - media.From) % block != 0) return false;
  const std::int64_t from = (media.From + block - 1) / block * block;
  if (from + block > media.From + media.Length) return false;
  return scratch.File().CloneRange(file.File(), from, from + (media.To - media.From), block);
}

// How a save is carried out: the one place that decides it. The plan was made once and fixes every byte;
// each way below writes exactly its bytes and flushes the file and its folder before it reports success.
// In order of preference:
//  1. In place: the list and its padding are rewritten where they stand, under the undo journal where one
//     can be made (else with the old bytes held in memory and put back if a write fails).
//  2. Clone and rename: where the file system shares extents (XFS, btrfs), a new file takes the media by
//     cloning it and replaces the old file by a rename. Every program sees the old or the new file at every
//     moment; it costs writing the moov. Not for a file with other hard links, which a rename would split.
//  3. Under the undo journal: whole blocks inserted in front of the media (ext4, XFS), or the end of the file
//     rewritten where the media lies in front of what changes. Nothing is lost: an interrupted save is rolled
//     back by the next open or `mp4tag recover`.
//  4. A whole new file and a rename (its bytes copied back into a file with other hard links).
void CarryOut(TSavePlan& plan, TFileStream& file, const std::filesystem::path& path) {
  if (WritesInPlace(plan)) {
    const std::int64_t end = plan.FirstChange + InPlaceLength(plan);
    if (RewriteUnderJournal(plan, file, plan.FirstChange, end, 0)) return;
    WriteInPlace(plan, file);  // no journal here: the old bytes are held in memory instead
    SyncFile(file);
    return;
  }
  const std::filesystem::path real = io::Resolved(path);
  if (file.File().Info().Links == 1) {
    const auto scratch = CreateScratch(real);
    bool shares = false;
    try {
      shares = SharesExtents(plan, file, *scratch);
    } catch (...) {
      DropScratch(*scratch);
      throw;
    }
    if (shares) {
      ReplaceFile(plan, file, real, *scratch);
      return;
    }
    DropScratch(*scratch);
  }
  if (const auto insert = PlanBlockInsert(plan, file, file.File().BlockSize());
      insert && RewriteUnderJournal(plan, file, insert->At, insert->RegionEnd, insert->Length))
    return;
  if (SaveByRewritingTheEnd(plan, file)) return;
  ReplaceFile(plan, file, real, *CreateScratch(real));
}

std::int32_t SaveInto(const TMP4Tag& Tag, TFileStream& File, const std::filesystem::path& Path, bool EmptyList) {
  TSavePlan plan;
  const std::int32_t result = MakeSavePlan(Tag, EmptyList, File, plan);
  if (result != kResultOk) return result;
  CarryOut(plan, File, Path);
  return kResultOk;
}

// A new file at `Target` (which must not exist) from `Source` (null: none) and the tag: made in a scratch
// file, where the kernel shares or copies the media, and named when whole and on disk: made means flushed,
// the copy's bytes before its name, its name before the caller hears of it.
std::int32_t SaveNewFile(const TMP4Tag& Tag, TFileStream* Source, const std::filesystem::path& Target, unsigned Mode,
                         const TProgress& Progress) {
  TSavePlan plan;
  TMemoryStream empty;
  const std::int32_t result = MakeSavePlan(Tag, false, Source != nullptr ? *Source : static_cast<TStream&>(empty), plan);
  if (result != kResultOk) return result;
  std::unique_ptr<TFileStream> scratch;
  try {
    scratch = CreateScratch(Target);
  } catch (const EStreamError&) {
    return kResultCannotOpen;
  }
  try {
    if (!WriteNewFile(plan, Source, *scratch, Progress)) {
      DropScratch(*scratch);
      return kResultCancelled;
    }
    scratch->File().SetPermissions(Mode & 0777 & ~io::CurrentUmask());
    SyncFile(*scratch);
    if (!NameScratch(*scratch, Target)) {
      DropScratch(*scratch);
      return Source != nullptr ? kResultTargetExists : kResultCannotOpen;
    }
    SyncDirectoryOf(Target);
  } catch (...) {
    DropScratch(*scratch);
    throw;
  }
  return kResultOk;
}

// Empties `Tag` for a load and save of `FileName` under one lock, and opens the file for the save.
std::int32_t StartUpdate(TMP4Tag& Tag, const std::filesystem::path& FileName, std::unique_ptr<TFileStream>& File) {
  Tag.Clear();
  Tag.Loaded = false;
  Tag.FileName = FromUtf8(FileName.string());
  return OpenForSaving(FileName, File);
}

}  // namespace

void WritePadding(TStream& MP4Stream, std::int32_t Count) {
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::clamp<std::int32_t>(Count, 0, 1 << 20)));
  for (std::int64_t left = Count; left > 0; left -= static_cast<std::int64_t>(zeros.size()))
    MP4Stream.WriteBuffer(zeros.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, zeros.size())));
}

std::uint64_t TMP4Tag::CalculateSize() const {
  std::uint64_t size = 0;
  for (const auto& atom : Atoms) size += atom->CalculateAtomSize();
  return ListBoxSize(size);
}

std::int32_t TMP4Tag::SaveToFile(const std::u16string& FileName) {
  std::string path;
  if (!ToUtf8Exact(FileName, path)) {
    if (CalculateSize() == 0) return kResultNothingToSave;
    Loaded = false;
    this->FileName = FileName;
    return kResultCannotOpen;
  }
  return SaveToFile(std::filesystem::path(path));
}

std::int32_t PlanSave(const TMP4Tag& Tag, const std::filesystem::path& FileName) {
  if (Tag.CalculateSize() == 0) return kResultNothingToSave;
  try {
    TFileStream file(FileName, TFileMode::OpenRead);
    const std::unique_ptr<TStream> settled = SettledView(file);
    return PlanSave(Tag, settled ? *settled : static_cast<TStream&>(file));
  } catch (const EStreamError&) {
    return kResultCannotOpen;
  }
}

std::int32_t TMP4Tag::SaveToFile(const std::filesystem::path& FileName) {
  if (CalculateSize() == 0) return kResultNothingToSave;
  Loaded = false;
  this->FileName = FromUtf8(FileName.string());
  if (!io::Exists(FileName)) return SaveNewFile(*this, nullptr, FileName, 0666, {});
  std::unique_ptr<TFileStream> file;
  if (const std::int32_t opened = OpenForSaving(FileName, file); opened != kResultOk) return opened;
  return SaveInto(*this, *file, FileName, false);
}

std::int32_t TMP4Tag::RemoveItemList(const std::filesystem::path& FileName) {
  std::unique_ptr<TFileStream> file;
  if (const std::int32_t opened = OpenForSaving(FileName, file); opened != kResultOk) return opened;
  if (file->Size() == 0) return kResultNoMoov;
  return SaveInto(*this, *file, FileName, true);
}

std::int32_t TMP4Tag::UpdateFile(const std::filesystem::path& FileName, const std::function<bool(TMP4Tag&)>& Change) {
  std::unique_ptr<TFileStream> file;
  if (const std::int32_t opened = StartUpdate(*this, FileName, file); opened != kResultOk) return opened;
  const std::int32_t loaded = LoadFromStream(*file);
  if (loaded != kResultOk && loaded != kResultNoItems) return loaded;
  if (!Change(*this)) return loaded;
  if (CalculateSize() == 0) return kResultNothingToSave;
  Loaded = false;
  return SaveInto(*this, *file, FileName, false);
}

std::int32_t TMP4Tag::SaveCopy(const std::filesystem::path& SourceFileName, const std::filesystem::path& TargetFileName,
                               const TProgress& Progress) {
  if (CalculateSize() == 0) return kResultNothingToSave;
  if (io::Exists(TargetFileName)) return kResultTargetExists;
  Loaded = false;
  this->FileName = FromUtf8(TargetFileName.string());
  std::unique_ptr<TFileStream> source;
  try {
    source = std::make_unique<TFileStream>(SourceFileName, TFileMode::OpenRead);
  } catch (const EStreamError&) {
    return kResultCannotOpen;
  }
  const unsigned mode = source->File().Info().Permissions;
  // A source whose save was interrupted is copied as it will be once settled; a copy never writes its source.
  if (auto settled = SettledView(*source)) {
    const std::filesystem::path directory = TargetFileName.parent_path().empty() ? "." : TargetFileName.parent_path();
    auto unnamed = io::TFile::CreateUnnamed(directory);
    if (!unnamed)
      throw EStreamError("Cannot copy \"" + SourceFileName.string() + "\" while an interrupted save of it waits; run "
                         "mp4tag recover on it first. This folder cannot hold unnamed files", EOPNOTSUPP);
    auto copy = std::make_unique<TFileStream>(std::move(unnamed));
    settled->SetPosition(0);
    copy->CopyFrom(*settled, settled->Size());
    settled.reset();  // it reads the source
    source = std::move(copy);
  }
  return SaveNewFile(*this, source.get(), TargetFileName, mode, Progress);
}

}  // namespace mp4tag
