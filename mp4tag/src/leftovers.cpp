#include "leftovers.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "fileops.h"
#include "savefiles.h"
#include "mp4tag/stream.h"

namespace mp4tag {

namespace {

const char* KindName(TLeftoverKind kind) {
  switch (kind) {
    case TLeftoverKind::UndoJournal: return "undo";
    case TLeftoverKind::NewFile: return "new";
    case TLeftoverKind::Redo: return "redo";
  }
  return "unknown";
}

std::filesystem::path Named(const std::filesystem::path& file, const std::string& rest) {
  return file.parent_path() / ("." + file.filename().string() + ".mp4tag-" + rest);
}

// 64 bits from the OS's random source, in hex: a set-aside name no one can take before it is made.
std::string RandomPart() {
  std::random_device source;
  const std::uint64_t value = (std::uint64_t{source()} << 32) | source();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Only what its maker could have written into the file anyway is ever read as the file's: whoever may write
// the file may change its bytes directly, so a leftover of theirs, judged by its bytes, gives nothing more.
// That is the file's owner, the superuser, anyone where everyone may write the file, and a member of the
// file's group where the group may: a save gives its leftovers the file's group, which only a member can.
bool MayWriteTheFile(const io::TFileInfo& leftover, const io::TFileInfo& file) {
  return leftover.Owner == file.Owner || leftover.Owner == 0 || (file.Permissions & 0002) != 0 ||
         ((file.Permissions & 0020) != 0 && leftover.Group == file.Group);
}

TLeftAlone Trust(const io::TFileInfo& leftover, const io::TFileInfo& file, bool twinned) {
  if (!leftover.Regular) return TLeftAlone::NotRegular;
  if (leftover.Links != (twinned ? 2u : 1u)) return TLeftAlone::HardLinked;
  if ((leftover.Permissions & 022) != 0) return TLeftAlone::OthersMayWrite;
  if (!MayWriteTheFile(leftover, file)) return TLeftAlone::WriterMayNot;
  return TLeftAlone::None;
}

// A slot's name from the part every leftover name of a file shares, ".NAME.mp4tag-".
std::filesystem::path SlotName(const std::filesystem::path& common, TLeftoverKind kind, int slot) {
  std::filesystem::path name = common;
  name += std::string(KindName(kind)) + "-" + std::to_string(slot);
  return name;
}

}  // namespace

std::filesystem::path LeftoverSlotName(const std::filesystem::path& file, TLeftoverKind kind, int slot) {
  return SlotName(Named(file, ""), kind, slot);
}

std::vector<TLeftover> FindLeftovers(const std::filesystem::path& file, const std::function<io::TFileInfo()>& fileInfo,
                                     std::initializer_list<TLeftoverKind> kinds) {
  std::vector<TLeftover> found;
  const std::filesystem::path common = Named(file, "");
  for (const TLeftoverKind kind : kinds)
    for (int slot = 0; slot < kLeftoverSlots; ++slot) {
      std::filesystem::path name = SlotName(common, kind, slot);
      if (const auto entry = io::InfoOf(name)) found.push_back({std::move(name), kind, *entry, TLeftAlone::None, {}});
    }
  if (found.empty()) return found;
  // A journal or redo file with a second link may have its pending new-file name as that link.
  for (TLeftover& leftover : found) {
    if (leftover.Kind == TLeftoverKind::NewFile || !leftover.Info.Regular || leftover.Info.Links != 2) continue;
    for (int slot = 0; slot < kLeftoverSlots && leftover.Twin.empty(); ++slot) {
      std::filesystem::path name = SlotName(common, TLeftoverKind::NewFile, slot);
      if (const auto entry = io::InfoOf(name); entry && entry->Identity == leftover.Info.Identity)
        leftover.Twin = std::move(name);
    }
  }
  std::vector<std::filesystem::path> twins;
  for (const TLeftover& leftover : found)
    if (!leftover.Twin.empty()) twins.push_back(leftover.Twin);
  std::erase_if(found, [&](const TLeftover& entry) {
    return std::find(twins.begin(), twins.end(), entry.Path) != twins.end();
  });
  const io::TFileInfo info = fileInfo();
  for (TLeftover& leftover : found) leftover.Why = Trust(leftover.Info, info, !leftover.Twin.empty());
  return found;
}

void TakeMarkOffOnceSettled(io::TFile& file, const std::filesystem::path& real) {
  if (file.Unsettled() &&
      FindLeftovers(real, [&] { return file.Info(); }, {TLeftoverKind::UndoJournal, TLeftoverKind::Redo}).empty())
    fileops::TakeMarkOff(file);
}

std::unique_ptr<io::TFile> OpenLeftover(const TLeftover& leftover) {
  if (leftover.Why != TLeftAlone::None) return nullptr;
  try {
    auto file = std::make_unique<io::TFile>(leftover.Path, io::TOpenMode::Read);
    // The entry checked may have been swapped meanwhile (for a link, say): it must be the very same file.
    if (!(file->Info().Identity == leftover.Info.Identity)) return nullptr;
    return file;
  } catch (const EStreamError&) {
    return nullptr;
  }
}

std::filesystem::path SetLeftoverAside(const TLeftover& leftover, const std::filesystem::path& file) {
  const std::filesystem::path aside = Named(file, "set-aside-" + RandomPart());
  fileops::Rename(leftover.Path, aside);
  if (!leftover.Twin.empty()) fileops::Remove(leftover.Twin);
  SyncDirectoryOf(file);
  return aside;
}

}  // namespace mp4tag
