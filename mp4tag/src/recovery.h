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

#include "journalformat.h"
#include "leftovers.h"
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
  TUndoRecord Undo;           // RollBack: what the journal says
  std::int64_t Inserted = 0;  // RollBack: the blocks in the file, which the roll-back takes out again
  std::int64_t Length = 0;    // Complete: the new file's size
};

// Every undo journal and redo file beside `File` (what can change how it reads), judged against the file as
// it is. Reads, never writes.
std::vector<TJudgedLeftover> SurveyLeftovers(TFileStream& File);

// The file as it will be once the interrupted save that waits beside it is settled, read without writing a
// byte; null when none waits. Looks beside the file only where it carries the mark of an unsettled save.
std::unique_ptr<TStream> SettledView(TFileStream& File);

// Carries out every verdict for `File`, open for writing: rolls back or completes an interrupted save,
// removes what is of no more use, and sets aside a leftover of ours that the file no longer fits. With
// `SetAside`, what is left alone is set aside too where the folder allows. `Notes`, when given, gets each
// leftover and what became of it. kResultRolledBack when a save was rolled back or completed,
// kResultForeignJournal when something was left alone or set aside, else kResultOk. Raises EStreamError when a
// roll-back or completion fails; its leftover then stays for the next attempt.
std::int32_t SettleLeftovers(TFileStream& File, std::vector<TLeftoverNote>* Notes, bool SetAside);

// Opens `FileName` for reading and writing, then settles what earlier saves left beside it
// (SettleLeftovers). Returns kResultOk with `File` open, or kResultCannotOpen with why in
// `OpenFailure`. Raises EStreamError when a roll-back or completion fails.
std::int32_t OpenForSaving(const std::filesystem::path& FileName, std::unique_ptr<TFileStream>& File,
                           TOpenFailure& OpenFailure);

// Puts the old bytes that an undo journal holds back into `File` and flushes it: the inserted blocks taken
// out where they are in, the file grown back to its old size, the old bytes written, the file cut to its old
// size. Each step leaves a state that recovery still judges as one to roll back.
void PutOldBytesBack(TFileStream& File, TStream& Journal, const TUndoRecord& Record);

// Removes a leftover of ours and makes its removal durable (the folder flushed); raises when either fails.
void RemoveLeftover(const std::filesystem::path& Path);

// The sentence for a leftover of `Kind` met by a recover: what it was and what became of it (resulttext.cpp).
std::u16string LeftoverNoteText(TLeftoverKind Kind, TVerdict Verdict, TLeftAlone Why);

}  // namespace mp4tag
