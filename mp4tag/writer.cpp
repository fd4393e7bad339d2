// Saving the item list: the plan decides the bytes; here is how they reach
// the disk so that a crash at any moment leaves the old file or the new one.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mp4tag/blockinsert.h"
#include "mp4tag/encoding.h"
#include "mp4tag/endrewrite.h"
#include "mp4tag/faults.h"
#include "mp4tag/io/file.h"
#include "mp4tag/journal.h"
#include "mp4tag/partiallist.h"
#include "mp4tag/planwriter.h"
#include "mp4tag/savefiles.h"
#include "mp4tag/saveplan.h"
#include "mp4tag/tag.h"

namespace mp4tag {

namespace {

// The file the new bytes go into before they get their name: unnamed where the file system allows, so a
// crash leaves nothing behind; otherwise under the pending name.
std::unique_ptr<TFileStream> CreateScratch(const std::filesystem::path& target) {
  const std::filesystem::path directory = target.parent_path().empty() ? "." : target.parent_path();
  try {
    if (auto unnamed = io::TFile::CreateUnnamed(directory)) return std::make_unique<TFileStream>(std::move(unnamed));
  } catch (const EStreamError& error) {
    if (error.OsError == EACCES || error.OsError == EPERM || error.OsError == EROFS)
      throw EStreamError("Cannot save \"" + target.string() + "\": its folder \"" + directory.string() +
                             "\" must be writable, to hold the new file until it replaces the old one. " +
                             std::strerror(error.OsError),
                         error.OsError);
    throw;
  }
  return std::make_unique<TFileStream>(PendingName(target), TFileMode::CreateNew);
}

// Removes a named scratch file that did not become the new file.
void DropScratch(TFileStream& scratch) {
  if (!scratch.File().Unnamed()) io::Remove(scratch.Path());
}

// Gives the finished scratch file the name `target`, which must not exist, and the permission bits of
// `mode` less the umask. False when the name exists.
bool PublishNew(TFileStream& scratch, const std::filesystem::path& target, unsigned mode) {
  scratch.File().SetPermissions(mode & 0777 & ~io::CurrentUmask());
  FaultPoint("link");
  if (scratch.File().Unnamed()) return scratch.File().Link(target);
  // A named scratch file: a hard link never replaces an existing name either.
  const std::filesystem::path pending = scratch.Path();
  std::error_code error;
  std::filesystem::create_hard_link(pending, target, error);
  io::Remove(pending);
  if (!error) return true;
  if (error == std::errc::file_exists) return false;
  throw EStreamError("Cannot create file \"" + target.string() + "\". " + error.message(), error.value());
}

// Replaces the old file by the plan's new one. The old file stays whole until an atomic rename.
void ReplaceFile(const TSavePlan& plan, TFileStream& file, const std::filesystem::path& path) {
  const std::filesystem::path real = io::Resolved(path);
  auto scratch = CreateScratch(real);
  try {
    WriteNewFile(plan, &file, *scratch, {});
    const io::TFileInfo old = file.File().Info();
    // A rename would split a file from its other names, or give it another owner, group, mode or extended
    // attributes where this process may not set them (a group member saving another user's file): the new
    // bytes are copied into the old file instead, which keeps all of that.
    if (old.Links > 1 || !scratch->File().KeepAttributesOf(file.File())) {
      SyncFile(*scratch);
      CopyBack(file, real, *scratch, plan.NewSize);
      return;
    }
    SyncFile(*scratch);  // a power loss must not leave an empty file behind the rename
    const auto now = io::InfoOf(real);
    if (!now || now->Identity.Device != old.Identity.Device || now->Identity.Inode != old.Identity.Inode)
      throw EStreamError("Cannot save \"" + path.string() + "\": the file was replaced by another while it was being saved");
    const std::filesystem::path pending = scratch->File().Unnamed() ? PendingName(real) : scratch->Path();
    if (scratch->File().Unnamed()) {
      FaultPoint("link");
      if (!scratch->File().Link(pending))
        throw EStreamError("Cannot create file \"" + pending.string() + "\". Another file took its name", EEXIST);
    }
    FaultPoint("rename");
    try {
      io::Rename(pending, real);
    } catch (const EStreamError&) {
      io::Remove(pending);
      throw;
    }
    SyncDirectoryOf(real);
  } catch (...) {
    DropScratch(*scratch);
    throw;
  }
}

constexpr std::int64_t kLargestInPlaceWrite = 16 << 20;

// Whether a save of `plan` writes into the file where it stands. A huge padding is not built in memory:
// the new file then holds it as a hole.
bool WritesInPlace(const TSavePlan& plan) {
  std::int64_t inPlaceBytes = 0;
  for (const TPiece& piece : plan.Pieces)
    if (piece.Kind != TPiece::TKind::Source) inPlaceBytes += piece.Size();
  return plan.InPlace && inPlaceBytes <= kLargestInPlaceWrite;
}

// `Items`, when given, are the list's items in place of the tag's (MakeSavePlan).
std::int32_t SaveInto(const TMP4Tag& Tag, TFileStream& File, const std::filesystem::path& Path, bool EmptyList,
                      const std::vector<TPiece>* Items = nullptr) {
  TSavePlan plan;
  const std::int32_t result = MakeSavePlan(Tag, EmptyList, File, plan, 0, Items);
  if (result != kResultOk) return result;
  if (WritesInPlace(plan)) {
    TInPlaceMoves moves = InPlaceMoves(plan);
    if (moves.Any) {
      // Kept items move within the list: the journal holds their old bytes while the list is rewritten over them.
      if (moves.Inside && RewriteUnderJournal(plan, File, plan.FirstChange, moves.End, 0)) return kResultOk;
      // Where no journal can be made, they are read first, as a save that held the whole list would hold them.
      if (moves.End - plan.FirstChange <= kLargestInPlaceWrite) {
        ReadMovedBytes(plan, File);
        moves.Any = false;
      }
    }
    if (!moves.Any) {
      WriteInPlace(plan, File);
      SyncFile(File);
      return kResultOk;
    }
  } else if (const auto tail = ForwardTail(plan)) {
    plan = {};  // one plan at a time: a file of millions of offset tables makes a large one
    {
      const auto insert = PlanBlockInsert(Tag, EmptyList, *tail, File, BlockSizeOf(File), Items);
      if (insert && RewriteUnderJournal(insert->Plan, File, insert->At, insert->RegionEnd, insert->Length))
        return kResultOk;
    }
    if (const std::int32_t again = MakeSavePlan(Tag, EmptyList, File, plan, 0, Items); again != kResultOk)
      return again;
  }
  if (!SaveByRewritingTheEnd(plan, File)) ReplaceFile(plan, File, Path);
  return kResultOk;
}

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
    // The bytes a copy followed by SaveToFile would get: where the target's file system takes that save by
    // inserting blocks, the media moves by whole blocks, which also keeps the kernel's copy of it aligned.
    if (Source != nullptr && !WritesInPlace(plan) && scratch->File().Unnamed()) {
      const std::int64_t block = BlockSizeOf(*scratch);
      if (const auto tail = ForwardTail(plan); tail && InsertsBlocks(scratch->File().Path(), block)) {
        plan = {};
        if (auto insert = PlanBlockInsert(Tag, false, *tail, *Source, block))
          plan = std::move(insert->Plan);
        else if (const std::int32_t again = MakeSavePlan(Tag, false, *Source, plan); again != kResultOk)
          return again;
      }
    }
    if (!WriteNewFile(plan, Source, *scratch, Progress)) {
      DropScratch(*scratch);
      return kResultCancelled;
    }
    // Made means on disk: the copy's bytes before its name, its name before the caller hears of it.
    SyncFile(*scratch);
    if (!PublishNew(*scratch, Target, Mode)) return Source != nullptr ? kResultTargetExists : kResultCannotOpen;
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
  Tag.FileName = FromUtf8(FileName.native());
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

std::int32_t TMP4Tag::SaveToFile(const std::filesystem::path& FileName) {
  if (CalculateSize() == 0) return kResultNothingToSave;
  Loaded = false;
  this->FileName = FromUtf8(FileName.native());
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

std::int32_t TMP4Tag::UpdateItems(const std::filesystem::path& FileName,
                                  const std::function<bool(const TAtomName&)>& Wanted,
                                  const std::function<bool(TMP4Tag&, std::int64_t)>& Change) {
  std::unique_ptr<TFileStream> file;
  if (const std::int32_t opened = StartUpdate(*this, FileName, file); opened != kResultOk) return opened;
  TKeptItems kept(*this, Wanted);
  const std::int32_t loaded = LoadItemList(*this, *file, kept);
  if (loaded != kResultOk && loaded != kResultNoItems) return loaded;
  kept.NoteHeld();
  if (!Change(*this, kept.Count())) return loaded;
  if (Atoms.empty() && kept.Count() == 0) return kResultNothingToSave;
  Loaded = false;
  const std::vector<TPiece> items = std::move(kept).ListItems();
  return SaveInto(*this, *file, FileName, false, &items);
}

std::int32_t TMP4Tag::SaveCopy(const std::filesystem::path& SourceFileName, const std::filesystem::path& TargetFileName,
                               const TProgress& Progress) {
  if (CalculateSize() == 0) return kResultNothingToSave;
  if (io::Exists(TargetFileName)) return kResultTargetExists;
  Loaded = false;
  this->FileName = FromUtf8(TargetFileName.native());
  std::unique_ptr<TFileStream> source;
  try {
    source = std::make_unique<TFileStream>(SourceFileName, TFileMode::OpenRead);
  } catch (const EStreamError&) {
    return kResultCannotOpen;
  }
  const unsigned mode = source->File().Info().Permissions;
  // A source whose save was interrupted is copied as it will be once settled; a copy never writes its source.
  if (auto settled = SettledCopy(*source, TargetFileName.parent_path().empty() ? "." : TargetFileName.parent_path()))
    source = std::move(settled);
  return SaveNewFile(*this, source.get(), TargetFileName, mode, Progress);
}

}  // namespace mp4tag
