// The result codes in words for the people who meet them: one table, shared by every program.
#include "mp4tag/tag.h"

namespace mp4tag {

// Words a code as the outcome of a load. The same code can read differently after a save:
// kResultOk means the list was read here and the items were saved in SaveResultText, so the caller
// picks the function by the operation it ran.
std::u16string LoadResultText(std::int32_t Code) {
  switch (Code) {
    case kResultOk: return u"The item list was read.";
    case kResultNoItems: return u"The file is an MP4 file, but it holds no metadata items yet.";
    case kResultCannotOpen:
      return u"The file cannot be opened for reading: check that it exists, that it is a regular file you may read, "
             u"and that no other program is writing it.";
    // LoadItemList turns every std::exception from the walk into this code, so it covers a failed
    // allocation as well as a failed read.
    case kResultReadError: return u"The file could not be read to the end of its boxes; it may be damaged.";
    case kResultNotMP4: return u"The file is not an MP4, MOV or M4A file (it holds no moov box).";
    // A load by file name can meet these too: when a leftover waits, LoadFromFile recovers the
    // file first and returns any result but kResultOk before reading an item. The tag is then
    // still empty, and a second load is needed to fill it.
    case kResultRolledBack:
    case kResultForeignJournal: return SaveResultText(Code);
    // The code is a plain integer, so the compiler does not point out one without a case; a new
    // load result ends up here until it gets its own.
    default: return u"The library returned an unknown result.";
  }
}

// Also supplies the recovery texts for LoadResultText, so those must stay true after a load as
// well as after a save.
std::u16string SaveResultText(std::int32_t Code) {
  switch (Code) {
    case kResultOk: return u"The metadata items were saved.";
    case kResultNothingToSave: return u"There were no items to save, so the file was left as it was.";
    case kResultCannotOpen:
      return u"The file cannot be opened for writing: check that you may write it and its folder, and that no other "
             u"program is using it.";
    // Unlike the refusals that follow, these two describe a file that has already been changed.
    case kResultStcoPatchFailed:
    case kResultCo64PatchFailed:
      return u"The items were written, but the file's media offsets could not all be updated, so it may not play; "
             u"keep the original.";
    case kResultNoMoov:
      return u"The file has no moov box, so it is not a video whose metadata can be written; it was left as it was.";
    case kResultHeaderWouldGrow:
      return u"The file's metadata boxes would outgrow the size their headers can hold; it was left as it was.";
    case kResultDamaged:
      return u"A box on the way to the metadata is damaged (it runs past its parent or the file end); the file was "
             u"left as it was.";
    case kResultTargetExists: return u"A file of the new name already exists; it was left as it was.";
    case kResultListIncomplete:
      return u"The file's item list is damaged and could not be read to its end; saving would lose items, so the "
             u"file was left as it was.";
    case kResultCancelled: return u"The save was cancelled; the file was left as it was.";
    case kResultRolledBack:
      return u"An earlier save of the file was interrupted; it was undone, so the file is as it was before that "
             u"save. Nothing else was done: try again.";
    case kResultForeignJournal:
      return u"An undo journal beside the file (named after it, with a leading dot and the ending .mp4tag-undo) did "
             u"not belong to it or was damaged; it was never applied and was set aside (ending "
             u".mp4tag-undo-not-of-this-file): remove it if the file plays.";
    // Codes worded only for loading, such as kResultNotMP4, end here as well.
    default: return u"The library returned an unknown result.";
  }
}

}  // namespace mp4tag
