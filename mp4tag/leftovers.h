// The files a save leaves beside the file it saves for as long as it runs: an undo journal while it changes
// the file where it stands, the new file between being written and being renamed over the old one. Each
// save gives them names of their own that no one can guess beforehand, ".NAME.mp4tag-KIND-RANDOM", so that
// no one can take a save's name before it. A leftover is acted on only when it is ours: a regular file with
// one link (a symbolic link is never followed), writable by no one else, and owned by the user saving, who
// is the file's owner or, having opened the file for writing, could write its bytes anyway (a group member
// rolls back their own interrupted save); a load, which writes nothing, reads one that the file's owner
// left. Anything else is never applied, never removed and never blocks a save.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mp4tag/io/file.h"

namespace mp4tag {

enum class TLeftoverKind {
  UndoJournal,  // "undo": the old bytes of a save that changes the file where it stands
  NewFile,      // "new": a new file waiting to be renamed over the old one
  Redo,         // "redo": a new file waiting to be copied into an old one that has other hard links
  SetAside,     // "set-aside": a leftover that `mp4tag recover --set-aside` moved out of the way
  Unknown,      // any other name of the form
};

struct TLeftover {
  std::filesystem::path Path;
  TLeftoverKind Kind = TLeftoverKind::Unknown;
  std::string Tag;      // what the name says between its kind and its random part
  io::TFileInfo Info;   // of the entry itself
  std::string NotOurs;  // why it may not be acted on, in words; empty when it is ours
  bool Ours() const { return NotOurs.empty(); }
};

// A new name for a leftover of `kind` beside `file` (its path with links resolved):
// ".NAME.mp4tag-KIND-RANDOM", or ".NAME.mp4tag-KIND-TAG-RANDOM" with a tag.
std::filesystem::path LeftoverName(const std::filesystem::path& file, TLeftoverKind kind, const std::string& tag = {});

// Whom a leftover must belong to: a save acts for the file's owner, a load only reads and may be anyone's.
enum class TLeftoverUse { Save, Load };

// Every entry beside `file` (links resolved) named as a leftover of it, and whether each is ours for `use`;
// `info` is the file's own.
std::vector<TLeftover> FindLeftovers(const std::filesystem::path& file, const io::TFileInfo& info,
                                     TLeftoverUse use = TLeftoverUse::Save);

// Opens a leftover found to be ours for reading, or null when the name no longer holds that same file.
std::unique_ptr<io::TFile> OpenLeftover(const TLeftover& leftover);

// Gives a leftover that is not applied a name that says so (".NAME.mp4tag-set-aside-RANDOM") and returns
// it. Raises EStreamError where the folder does not let us (another user's entry in a sticky folder).
std::filesystem::path SetLeftoverAside(const TLeftover& leftover, const std::filesystem::path& file);

}  // namespace mp4tag
