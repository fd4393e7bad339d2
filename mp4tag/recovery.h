// Recovery: what earlier saves left beside a file, found by name (never by listing the folder), each judged
// by the file's bytes into one verdict, and the verdicts carried out. A leftover is applied only while the
// file holds exactly what our own interrupted save can leave; a file another program changed since keeps its
// bytes. The reader and the writer both stand on this module; nothing here plans or writes a save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mp4tag/leftovers.h"
#include "mp4tag/stream.h"
#include "mp4tag/tag.h"

namespace mp4tag {

enum class TVerdict {
  RollBack,    // an undo journal of an interrupted save: the file gets its old bytes back
  Complete,    // a redo file of an interrupted copy: the file gets the rest of its new bytes
  Remove,      // of no more use: the save it belongs to had finished, or it is a new file never renamed
  LeaveAlone,  // never applied, for the reason given
};

struct TJudgedLeftover {
  TLeftover Leftover;
  TVerdict Verdict = TVerdict::LeaveAlone;
  // Opened for RollBack and Complete.
  std::shared_ptr<TFileStream> Stream;
  std::int64_t SizeBefore = 0;  // RollBack: the file's old size
  std::int64_t At = 0;          // RollBack: where the old bytes go, which the journal holds from `From` on
  std::int64_t From = 0;
  std::int64_t Length = 0;      // RollBack: old bytes; Complete: the new file's size
  std::int64_t Inserted = 0;    // RollBack: the blocks in the file that the roll-back takes out again
};

// Every leftover beside `File`, judged against the file as it is. Reads, never writes.
std::vector<TJudgedLeftover> SurveyLeftovers(TFileStream& File);

// The file as it will be once the interrupted save that waits beside it is settled, read without writing a
// byte; null when none waits.
std::unique_ptr<TStream> SettledView(TFileStream& File);

// Carries out every verdict for `File`, open for writing: rolls back or completes an interrupted save,
// removes what is of no more use, and sets aside a leftover of ours that the file no longer fits. With
// `SetAside`, what is left alone is set aside too where the folder allows. `Notes`, when given, gets each
// leftover and what became of it. kResultRolledBack when a save was rolled back or completed,
// kResultForeignJournal when something was left alone or set aside, else kResultOk. Raises EStreamError when a
// roll-back or completion fails; its leftover then stays for the next attempt.
std::int32_t SettleLeftovers(TFileStream& File, std::vector<TLeftoverNote>* Notes, bool SetAside);

// Opens `FileName` for reading and writing, then settles what earlier saves left beside it
// (SettleLeftovers). Returns kResultOk with `File` open, or kResultCannotOpen. Raises EStreamError when a
// roll-back or completion fails.
std::int32_t OpenForSaving(const std::filesystem::path& FileName, std::unique_ptr<TFileStream>& File);

// Removes a leftover of ours and makes its removal durable (the folder flushed); raises when either fails.
void RemoveLeftover(const std::filesystem::path& Path);

// The sentence for a leftover of `Kind` met by a recover: what it was and what became of it (resulttext.cpp).
std::u16string LeftoverNoteText(TLeftoverKind Kind, TVerdict Verdict, TLeftAlone Why);

}  // namespace mp4tag
