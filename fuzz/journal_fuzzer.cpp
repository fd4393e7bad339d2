// Reads any bytes as an undo journal and as a redo file: never a crash or a hang, and whatever reads as one
// is consistent with its own sizes; a journal sealed anew from a record read reads back the same.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "journalformat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  mp4tag::TMemoryStream journal(bytes);
  mp4tag::TUndoRecord undo;
  if (mp4tag::ReadJournal(journal, undo)) {
    if (mp4tag::JournalSize(undo) != static_cast<std::int64_t>(size) || undo.NewLength() < 0 ||
        undo.At + undo.OldLength > undo.SizeBefore)
      std::abort();
    mp4tag::SealJournal(journal, undo);
    if (journal.Bytes != bytes) std::abort();
  }
  mp4tag::TMemoryStream redo(bytes);
  mp4tag::TRedoRecord record;
  if (mp4tag::ReadRedoRecord(redo, record)) {
    if (record.NewSize > static_cast<std::int64_t>(size)) std::abort();
    mp4tag::TMemoryStream again(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + record.NewSize));
    mp4tag::AppendRedoRecord(again, record);
    if (again.Bytes != bytes) std::abort();
  }
  return 0;
}
