// The result codes in words for the people who meet them: one table, shared by every program.
#include "recovery.h"
#include "mp4tag/errors.h"
#include "mp4tag/tag.h"

namespace mp4tag {

// Words a result code for a caller that only read the file; SaveResultText has its own wording for
// a writer, so kResultCannotOpen and kResultRolledBack have a sentence in each. A code with a case
// only there, such as kResultCancelled, gets the unknown-result sentence here, so a new code that
// a load can return needs a case in this switch too.
std::u16string LoadResultText(std::int32_t Code) {
  switch (Code) {
    case kResultOk: return u"The item list was read.";
    case kResultNoItems: return u"The file is an MP4 file, but it holds no metadata items yet.";
    case kResultCannotOpen:
      return u"The file cannot be opened for reading: check that it exists, that it is a regular file you may read, "
             u"and that no other program is writing it.";
    case kResultReadError: return u"The file could not be read to the end of its boxes; it may be damaged.";
    case kResultNotMP4: return u"The file is not an MP4, MOV or M4A file (it holds no moov box).";
    // Reading writes nothing, so the undoing is still to come here, while SaveResultText reports
    // it as done.
    case kResultRolledBack:
      return u"An earlier save of the file was interrupted; the items are those the file holds once that save is "
             u"undone, which the next save or mp4tag recover does. The file itself was not changed.";
    case kResultForeignJournal: return SaveResultText(Code);
    default: return u"The library returned an unknown result.";
  }
}

// LoadResultText passes kResultForeignJournal on to this function, so that sentence must hold for
// a reader as well as for a writer.
std::u16string SaveResultText(std::int32_t Code) {
  switch (Code) {
    case kResultOk: return u"The metadata items were saved.";
    case kResultNothingToSave: return u"There were no items to save, so the file was left as it was.";
    case kResultCannotOpen:
      return u"The file cannot be opened for writing: check that you may write it and its folder, and that no other "
             u"program is using it.";
    // The overflow meant here: stco holds 32-bit offsets, so media at 4294967290 that moves by 10
    // would need 4294967300, past the largest value of 4294967295.
    case kResultStcoPatchFailed:
    case kResultCo64PatchFailed:
      return u"The file's media offsets could not all be moved with the media (a chunk-offset table is damaged or "
             u"would overflow), so nothing was written; the file was left as it was.";
    case kResultNoMoov:
      return u"The file has no moov box, so it is not a video whose metadata can be written; it was left as it was.";
    case kResultHeaderWouldGrow:
      return u"The file's metadata boxes would outgrow the size their headers can hold; it was left as it was.";
    case kResultDamaged:
      return u"A box on the way to the metadata is damaged (it runs past its parent or the file end); the file was "
             u"left as it was.";
    case kResultTargetExists: return u"A file of the new name already exists; it was left as it was.";
    case kResultListIncomplete:
      return u"The file's item list could not be read to its end (it is damaged, or reading it failed); saving "
             u"would lose items, so the file was left as it was.";
    case kResultCancelled: return u"The save was cancelled; the file was left as it was.";
    case kResultRolledBack:
      return u"An earlier save of the file was interrupted; it was undone, so the file is as it was before that "
             u"save.";
    case kResultForeignJournal:
      return u"Files beside it named as a save's (.NAME.mp4tag-...) are not ours or no longer fit the file; they "
             u"were not applied and were left where they are (mp4tag recover --set-aside moves them aside).";
    // The code is a plain integer, not an enum, so any value can arrive; an unlisted one still
    // gets a sentence, not an empty string.
    default: return u"The library returned an unknown result.";
  }
}

namespace {

// Gives a fragment without capital or full stop, because LeftoverNoteText puts words before or
// after it.
std::u16string KindText(TLeftoverKind Kind) {
  switch (Kind) {
    case TLeftoverKind::UndoJournal: return u"the undo journal of a save";
    case TLeftoverKind::NewFile: return u"the new file of a save that was stopped before it replaced the old one";
    case TLeftoverKind::Redo: return u"the new file of a save, waiting to be copied into the file";
  }
  // Reached only by a value outside the enumerators; without it such a value would run off the end
  // of the function, which is undefined.
  return u"a file";
}

// Gives the fragment that follows "not applied: ". None is empty, so a LeaveAlone verdict needs a
// real reason or its note breaks off after the colon.
std::u16string LeftAloneText(TLeftAlone Why) {
  switch (Why) {
    case TLeftAlone::None: return u"";
    case TLeftAlone::NotRegular: return u"not a regular file";
    case TLeftAlone::HardLinked: return u"it has other names (hard links)";
    case TLeftAlone::OthersMayWrite: return u"users who may not write the file may write it";
    case TLeftAlone::WriterMayNot: return u"it belongs to a user who may not write the file";
    // What cannot be read cannot be judged, so this may be the very leftover the file needs to
    // become whole; hence the advice on who must run the recovery.
    case TLeftAlone::Unreadable:
      return u"it cannot be read here: the user who owns it must run mp4tag recover on the file, which may not be "
             u"whole until then";
    case TLeftAlone::NotOurFormat: return u"it is not a file this library writes, or it is damaged";
    case TLeftAlone::OtherFile: return u"it was made for another file of this name";
    case TLeftAlone::ChangedSince:
      return u"the file was changed since by another program, whose change is kept";
  }
  return u"";
}

}  // namespace

// Joins the kind's fragment with the outcome: UndoJournal with RollBack gives "the undo journal of
// a save, interrupted: the save was rolled back". Why is read only for LeaveAlone.
std::u16string LeftoverNoteText(TLeftoverKind Kind, TVerdict Verdict, TLeftAlone Why) {
  const std::u16string kind = KindText(Kind);
  switch (Verdict) {
    case TVerdict::RollBack: return kind + u", interrupted: the save was rolled back";
    case TVerdict::Complete: return kind + u", interrupted: the copy was completed";
    // The fragment for NewFile already says that its save was stopped, so "whose save had
    // finished" would contradict it.
    case TVerdict::Remove:
      return Kind == TLeftoverKind::NewFile ? kind + u": removed" : kind + u", whose save had finished: removed";
    // Says "named as" because the name may be all that fits: with NotOurFormat the bytes are not
    // those of such a leftover.
    case TVerdict::LeaveAlone: return u"named as " + kind + u"; not applied: " + LeftAloneText(Why);
  }
  return kind;
}

// Returns string literals, which the caller must not free; an unlisted value gives an empty
// string, never null.
const char* SaveRouteName(TSaveRoute Route) {
  switch (Route) {
    case TSaveRoute::InPlace: return "in place";
    case TSaveRoute::InPlaceInMemory: return "in place in memory";
    case TSaveRoute::CloneAndRename: return "clone and rename";
    case TSaveRoute::BlockInsert: return "block insert";
    case TSaveRoute::EndRewrite: return "end rewrite";
    case TSaveRoute::NewFileAndRename: return "new file and rename";
    case TSaveRoute::CopyBack: return "copy back";
    case TSaveRoute::NewFile: return "new file";
  }
  return "";
}

std::string FileStateText(TFileState State) {
  switch (State) {
    // Empty means there is nothing to add about the file; a value outside the enumerators gives
    // the same.
    case TFileState::Untouched: return "";
    case TFileState::RolledBack: return "the file was left as it was";
    case TFileState::RollsBackOnNextOpen: return "the file will be put back as it was when it is next opened";
    // CopyBack raises its error with this state once copying has begun: the file may then be
    // partly overwritten, and only the waiting redo file can finish it.
    case TFileState::CompletesOnNextOpen: return "the file will be completed when it is next opened";
    case TFileState::ListMayBeDamaged: return "the item list may be damaged";
    case TFileState::Saved: return "the items were saved";
  }
  return "";
}

}  // namespace mp4tag
