#include "mp4tag/leftovers.h"

#include <array>
#include <cstdio>
#include <random>

#include "mp4tag/savefiles.h"
#include "mp4tag/stream.h"

namespace mp4tag {

namespace {

constexpr std::array<std::pair<TLeftoverKind, const char*>, 4> kKindNames{{
    {TLeftoverKind::UndoJournal, "undo"},
    {TLeftoverKind::NewFile, "new"},
    {TLeftoverKind::Redo, "redo"},
    {TLeftoverKind::SetAside, "set-aside"},
}};

std::string Prefix(const std::filesystem::path& file) {
  std::string prefix = ".";
  prefix += file.filename().string();
  prefix += ".mp4tag-";
  return prefix;
}

// The kind and the tag that a name's part behind the prefix gives ("undo-RANDOM", "redo-TAG-RANDOM").
std::pair<TLeftoverKind, std::string> KindAndTagOf(const std::string& rest) {
  for (const auto& [kind, name] : kKindNames) {
    const std::string start = std::string(name) + "-";
    if (!rest.starts_with(start)) continue;
    const std::size_t random = rest.rfind('-');
    return {kind, random > start.size() ? rest.substr(start.size(), random - start.size()) : std::string()};
  }
  return {TLeftoverKind::Unknown, {}};
}

// 64 bits from the OS's random source, in hex: a name no one can guess before the save makes it.
std::string RandomPart() {
  std::random_device source;
  const std::uint64_t value = (std::uint64_t{source()} << 32) | source();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string WhyNotOurs(const io::TFileInfo& leftover, const io::TFileInfo& file, TLeftoverUse use) {
  if (!leftover.Regular) return "it is not a regular file";
  if (leftover.Links != 1) return "it has other names (hard links)";
  // A save may also take what the user saving left: they write the file anyway (a group member's
  // interrupted save is theirs to roll back).
  const bool saversOwn = use == TLeftoverUse::Save && leftover.Owner == io::CurrentUser();
  if (leftover.Owner != file.Owner && !saversOwn) return "it belongs to another user than the file";
  if (use == TLeftoverUse::Save && !saversOwn) return "it belongs to the file's owner, who is not the user saving it";
  if ((leftover.Permissions & 022) != 0) return "others may write it";
  return {};
}

}  // namespace

std::filesystem::path LeftoverName(const std::filesystem::path& file, TLeftoverKind kind, const std::string& tag) {
  std::string name = "unknown";
  for (const auto& [known, text] : kKindNames)
    if (known == kind) name = text;
  return file.parent_path() / (Prefix(file) + name + "-" + (tag.empty() ? "" : tag + "-") + RandomPart());
}

std::vector<TLeftover> FindLeftovers(const std::filesystem::path& file, const io::TFileInfo& info, TLeftoverUse use) {
  std::vector<TLeftover> found;
  const std::string prefix = Prefix(file);
  std::error_code error;
  for (std::filesystem::directory_iterator entry(file.parent_path(), error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const auto entryInfo = io::InfoOf(entry->path());
    if (!entryInfo) continue;  // gone meanwhile
    auto [kind, tag] = KindAndTagOf(name.substr(prefix.size()));
    found.push_back({entry->path(), kind, std::move(tag), *entryInfo, WhyNotOurs(*entryInfo, info, use)});
  }
  return found;
}

std::unique_ptr<io::TFile> OpenLeftover(const TLeftover& leftover) {
  if (!leftover.Ours()) return nullptr;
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
  const std::filesystem::path aside = LeftoverName(file, TLeftoverKind::SetAside);
  io::Rename(leftover.Path, aside);
  SyncDirectoryOf(file);
  return aside;
}

}  // namespace mp4tag
