// Saving the item list: the plan decides the bytes; here is how they reach
// the disk so that a crash at any moment leaves the old file or the new one.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "blockinsert.h"
#include "mp4tag/encoding.h"
#include "faults.h"
#include "fileops.h"
#include "filestream.h"
#include "io/file.h"
#include "journal.h"
#include "planwriter.h"
#include "recovery.h"
#include "savefiles.h"
#include "saveplan.h"
#include "saveroute.h"
#include "mp4tag/tag.h"

namespace mp4tag {

namespace {

// The file a save writes and what its routes hand on to each other.
struct TSaveWork {
  const TSavePlan& Plan;
  TFileStream& File;
  std::filesystem::path Real;  // the file's own name, symbolic links resolved
  // The whole new file, once a route wrote it beside the old one; a later route takes it on.
  std::unique_ptr<TFileStream> NewFile;

  ~TSaveWork() {
    if (!NewFile) return;
    try {
      DropScratch(*NewFile);
    } catch (const EStreamError&) {
    }
  }
};

// Writes the whole new file beside the old one, unless a route already did.
TFileStream& NewFileOf(TSaveWork& work) {
  if (!work.NewFile) {
    work.NewFile = CreateScratch(work.Real);
    WriteNewFile(work.Plan, &work.File, *work.NewFile, {});
  }
  return *work.NewFile;
}

// Names the whole new file and renames it over the old one, which must still be the file it was. Refused
// (Renames) when the new file cannot be given the old one's owner, group, mode or extended attributes (a
// group member saving another user's file): the new file then stays for the copy back.
std::optional<TSaveFact> RenameOver(TSaveWork& work) {
  TFileStream& scratch = NewFileOf(work);
  if (!fileops::KeepAttributesOf(FileOf(scratch), FileOf(work.File))) return TSaveFact::Renames;
  SyncFile(scratch);  // a power loss must leave no empty file behind the rename
  const io::TFileInfo old = FileOf(work.File).Info();
  const auto now = io::InfoOf(work.Real);
  if (!now || now->Identity.Device != old.Identity.Device || now->Identity.Inode != old.Identity.Inode)
    throw EStreamError("Cannot save \"" + work.Real.string() +
                       "\": the file was replaced by another while it was being saved");
  // A scratch file that has a name already (no unnamed files here) keeps it: a failure then removes it.
  const std::filesystem::path pending =
      FileOf(scratch).Unnamed() ? NameInSlot(scratch, work.Real, TLeftoverKind::NewFile) : scratch.Path();
  if (pending.empty())
    throw EStreamError("Cannot create a new file beside \"" + work.Real.string() + "\". Other files took its names",
                       EEXIST);
  try {
    fileops::Rename(pending, work.Real);
  } catch (const EStreamError&) {
    fileops::Remove(pending);
    throw;
  }
  work.NewFile.reset();  // it is the file now
  SyncDirectoryOf(work.Real);
  return std::nullopt;
}

// Tries to share the old file's media with the new file: one block cloned to where the plan puts it, which
// the new file then holds anyway.
std::optional<TSaveFact> CloneAndRename(TSaveWork& work, const TSaveFacts& facts) {
  const auto block = FirstCloneBlock(work.Plan, facts.BlockSize);
  work.NewFile = CreateScratch(work.Real);
  if (!block || !fileops::CloneRange(FileOf(*work.NewFile), FileOf(work.File), block->From, block->To, block->Length)) {
    DropScratch(*work.NewFile);
    work.NewFile.reset();
    return TSaveFact::Clones;
  }
  WriteNewFile(work.Plan, &work.File, *work.NewFile, {});
  return RenameOver(work);
}

std::optional<TSaveFact> CopyNewFileBack(TSaveWork& work) {
  NewFileOf(work);
  SyncFile(*work.NewFile);  // a power loss must not leave a short redo
  // From here on the copy owns the new file: it stays as the redo where an interrupted copy needs it.
  const std::unique_ptr<TFileStream> scratch = std::move(work.NewFile);
  CopyBack(work.File, work.Real, *scratch, work.Plan.NewSize);
  return std::nullopt;
}

std::optional<TSaveFact> CarryOutRoute(TSaveRoute route, TSaveWork& work, const TSaveFacts& facts) {
  const TSavePlan& plan = work.Plan;
  switch (route) {
    case TSaveRoute::InPlace:
      return RewriteUnderJournal(plan, work.File, plan.FirstChange, plan.FirstChange + InPlaceLength(plan), 0);
    case TSaveRoute::InPlaceInMemory:
      WriteInPlace(plan, work.File);
      SyncFile(work.File);
      return std::nullopt;
    case TSaveRoute::CloneAndRename: return CloneAndRename(work, facts);
    case TSaveRoute::BlockInsert:
      return RewriteUnderJournal(plan, work.File, facts.Insert->At, facts.Insert->RegionEnd, facts.Insert->Length);
    case TSaveRoute::EndRewrite: return RewriteUnderJournal(plan, work.File, plan.FirstChange, plan.OldSize, 0);
    case TSaveRoute::NewFileAndRename: return RenameOver(work);
    case TSaveRoute::CopyBack: return CopyNewFileBack(work);
    case TSaveRoute::NewFile: break;  // not a way to save an existing file
  }
  throw EStreamError("Cannot save \"" + work.Real.string() + "\": no way to save it");
}

// What the file and its file system allow, as far as it can be known without trying.
TSaveFacts FactsOf(const TSavePlan& plan, TFileStream& file) {
  TSaveFacts facts;
  facts.Renames = FileOf(file).Info().Links == 1;  // a rename would split a file with other hard links
  facts.BlockSize = FileOf(file).BlockSize();
  facts.Insert = PlanBlockInsert(plan, file, facts.BlockSize);
  AdjustSaveFacts(facts);
  return facts;
}

// Carries out the plan by the first route of the table (saveroute.cpp) that the facts allow. A route that
// finds a fact false at run time has changed nothing: the fact is cleared and the route chosen again.
void CarryOut(const TSavePlan& plan, TFileStream& file, const std::filesystem::path& path, TSaveReport& report) {
  TSaveFacts facts = FactsOf(plan, file);
  TSaveWork work{plan, file, io::Resolved(path), nullptr};
  for (;;) {
    TRouteChoice choice = ChooseRoute(plan, facts);
    const std::optional<TSaveFact> refused = CarryOutRoute(choice.Route, work, facts);
    if (!refused) {
      report.Route = choice.Route;
      report.Declined = std::move(choice.Declined);
      return;
    }
    Clear(facts, *refused);
  }
}

std::int32_t SaveInto(const TMP4Tag& Tag, TFileStream& File, const std::filesystem::path& Path, bool EmptyList,
                      TSaveReport& Report) {
  TSavePlan plan;
  const std::int32_t result = MakeSavePlan(Tag, EmptyList, File, plan);
  if (result != kResultOk) return result;
  CarryOut(plan, File, Path, Report);
  return kResultOk;
}

// A new file at `Target` (which must not exist) from `Source` (null: none) and the tag: made in a scratch
// file, where the kernel shares or copies the media, and named when whole and on disk: made means flushed,
// the copy's bytes before its name, its name before the caller hears of it.
std::int32_t SaveNewFile(const TMP4Tag& Tag, TFileStream* Source, const std::filesystem::path& Target, unsigned Mode,
                         const TProgress& Progress, TSaveReport& Report, TOpenFailure& OpenFailure) {
  TSavePlan plan;
  TMemoryStream empty;
  const std::int32_t result = MakeSavePlan(Tag, false, Source != nullptr ? *Source : static_cast<TStream&>(empty), plan);
  if (result != kResultOk) return result;
  std::unique_ptr<TFileStream> scratch;
  try {
    scratch = CreateScratch(Target);
  } catch (const EStreamError& error) {
    if (error.Step != TFailedStep::MakeFileInFolder) throw;  // only a folder that takes no new file is a result
    OpenFailure = error.Opening.OsError != 0 ? error.Opening : TOpenFailure::Of(error.OsError);
    return kResultCannotOpen;
  }
  try {
    if (!WriteNewFile(plan, Source, *scratch, Progress)) {
      DropScratch(*scratch);
      return kResultCancelled;
    }
    fileops::SetPermissions(FileOf(*scratch), Mode & 0777 & ~io::CurrentUmask());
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
  Report.Route = TSaveRoute::NewFile;
  return kResultOk;
}

// Empties `Tag` for a load and save of `FileName` under one lock, and opens the file for the save.
std::int32_t StartUpdate(TMP4Tag& Tag, const std::filesystem::path& FileName, std::unique_ptr<TFileStream>& File) {
  Tag.Clear();
  Tag.Loaded = false;
  Tag.FileName = FromUtf8(FileName.string());
  return OpenForSaving(FileName, File, Tag.OpenFailure);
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
  LastSave = {};
  OpenFailure = {};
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
  LastSave = {};
  OpenFailure = {};
  if (CalculateSize() == 0) return kResultNothingToSave;
  Loaded = false;
  this->FileName = FromUtf8(FileName.string());
  if (!io::Exists(FileName)) return SaveNewFile(*this, nullptr, FileName, 0666, {}, LastSave, OpenFailure);
  std::unique_ptr<TFileStream> file;
  if (const std::int32_t opened = OpenForSaving(FileName, file, OpenFailure); opened != kResultOk) return opened;
  return SaveInto(*this, *file, FileName, false, LastSave);
}

std::int32_t TMP4Tag::RemoveItemList(const std::filesystem::path& FileName) {
  LastSave = {};
  OpenFailure = {};
  std::unique_ptr<TFileStream> file;
  if (const std::int32_t opened = OpenForSaving(FileName, file, OpenFailure); opened != kResultOk) return opened;
  if (file->Size() == 0) return kResultNoMoov;
  return SaveInto(*this, *file, FileName, true, LastSave);
}

std::int32_t TMP4Tag::UpdateFile(const std::filesystem::path& FileName, const std::function<bool(TMP4Tag&)>& Change) {
  LastSave = {};
  OpenFailure = {};
  std::unique_ptr<TFileStream> file;
  if (const std::int32_t opened = StartUpdate(*this, FileName, file); opened != kResultOk) return opened;
  const std::int32_t loaded = LoadFromStream(*file);
  if (loaded != kResultOk && loaded != kResultNoItems) return loaded;
  if (!Change(*this)) return loaded;
  if (CalculateSize() == 0) return kResultNothingToSave;
  Loaded = false;
  return SaveInto(*this, *file, FileName, false, LastSave);
}

std::int32_t TMP4Tag::SaveCopy(const std::filesystem::path& SourceFileName, const std::filesystem::path& TargetFileName,
                               const TProgress& Progress) {
  LastSave = {};
  OpenFailure = {};
  if (CalculateSize() == 0) return kResultNothingToSave;
  if (io::Exists(TargetFileName)) return kResultTargetExists;
  Loaded = false;
  this->FileName = FromUtf8(TargetFileName.string());
  std::unique_ptr<TFileStream> source;
  try {
    source = std::make_unique<TFileStream>(SourceFileName, TFileMode::OpenRead);
  } catch (const EStreamError& error) {
    OpenFailure = error.Opening;
    return kResultCannotOpen;
  }
  const unsigned mode = FileOf(*source).Info().Permissions;
  // A source whose save was interrupted is copied as it will be once settled; a copy never writes its source.
  if (auto settled = SettledView(*source)) {
    const std::filesystem::path directory = TargetFileName.parent_path().empty() ? "." : TargetFileName.parent_path();
    auto unnamed = fileops::CreateUnnamed(directory);
    if (!unnamed)
      throw EStreamError("Cannot copy \"" + SourceFileName.string() + "\" while an interrupted save of it waits; run "
                         "mp4tag recover on it first. This folder cannot hold unnamed files", EOPNOTSUPP);
    auto copy = FileStreamOver(std::move(unnamed));
    settled->SetPosition(0);
    copy->CopyFrom(*settled, settled->Size());
    settled.reset();  // it reads the source
    source = std::move(copy);
  }
  return SaveNewFile(*this, source.get(), TargetFileName, mode, Progress, LastSave, OpenFailure);
}

}  // namespace mp4tag
