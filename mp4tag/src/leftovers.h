// The files a save leaves beside the file it saves for as long as it runs: an undo journal while it changes
// the file where it stands, the new file between being written and being renamed over the old one, and the
// new file waiting to be copied into an old one with other hard links. Each kind has a few fixed names per
// file, ".NAME.mp4tag-KIND-N" (N from 0 to kLeftoverSlots - 1), so that a load, a save and a recover find
// them by looking up those names alone: the cost never depends on what else the folder holds, and the folder
// is never listed. docs/leftovers.md says why a name someone else took can neither harm nor block a save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "io/file.h"

namespace mp4tag {

enum class TLeftoverKind {
  UndoJournal,  // "undo": the old and the new bytes of a save that changes the file where it stands
  NewFile,      // "new": a new file waiting to be renamed over the old one
  Redo,         // "redo": a new file waiting to be copied into an old one that has other hard links
};

// The names each kind of leftover may take beside one file.
constexpr int kLeftoverSlots = 4;

// The name of slot `slot` for a leftover of `kind` beside `file` (its path with links resolved).
std::filesystem::path LeftoverSlotName(const std::filesystem::path& file, TLeftoverKind kind, int slot);

// Why a leftover found is not acted on.
enum class TLeftAlone {
  None,             // acted on
  NotRegular,       // a directory, a FIFO, a symbolic link...
  HardLinked,       // it has other names
  OthersMayWrite,   // a user who may not write the file may write it
  WriterMayNot,     // it belongs to a user who may not write the file
  Unreadable,       // it belongs to a user who may write the file, but we may not read it
  NotOurFormat,     // not a leftover this library writes, or damaged
  OtherFile,        // made for another file of this name
  ChangedSince,     // the file changed since the save that left it: applying it would undo that change
};

struct TLeftover {
  std::filesystem::path Path;
  TLeftoverKind Kind = TLeftoverKind::UndoJournal;
  io::TFileInfo Info;  // of the entry itself
  TLeftAlone Why = TLeftAlone::None;  // TLeftAlone::None when it may be read and judged by its bytes
  // Its pending new-file name, where a save that names files by linking them was stopped between linking it
  // into its slot and removing that name: the same file under a second name of ours, which goes with it.
  std::filesystem::path Twin;
};

constexpr std::initializer_list<TLeftoverKind> kAllLeftoverKinds = {TLeftoverKind::UndoJournal, TLeftoverKind::Redo,
                                                                    TLeftoverKind::NewFile};

// Every leftover slot of `kinds` beside `file` (a name whose last part is the file's own: io::Resolved or
// TFile::ResolvedName) that holds an entry, and whether each may be trusted: a regular file with one link (two
// where the second is its own pending new-file name: its Twin, not listed apart; a symbolic link is never
// followed), written by a user who may write the file anyway and by no one else. `fileInfo`
// gives the file's own info; it is asked only when an entry is found, so that a file with no leftover costs the
// look-ups alone.
std::vector<TLeftover> FindLeftovers(const std::filesystem::path& file, const std::function<io::TFileInfo()>& fileInfo,
                                     std::initializer_list<TLeftoverKind> kinds = kAllLeftoverKinds);

// Takes off the mark that makes loads look beside `file` (io::TFile::Unsettled) once no undo journal or redo
// file is left beside it (`real`: its name as FindLeftovers takes it). One that is left alone keeps it on.
void TakeMarkOffOnceSettled(io::TFile& file, const std::filesystem::path& real);

// Opens a leftover found to be trusted for reading, or null when the name no longer holds that same file.
std::unique_ptr<io::TFile> OpenLeftover(const TLeftover& leftover);

// Gives a leftover that is not applied a name that says so, ".NAME.mp4tag-set-aside-RANDOM", which frees its
// slot, and returns it. Raises EStreamError where the folder does not let us (another user's entry in a
// sticky folder).
std::filesystem::path SetLeftoverAside(const TLeftover& leftover, const std::filesystem::path& file);

}  // namespace mp4tag
