// The item list of a partial update: the tag holds the items the caller wants, and the rest stay in the file,
// remembered as runs of old bytes, so that a save writes them back without ever holding them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "mp4tag/atomname.h"
#include "mp4tag/itemlist.h"
#include "mp4tag/saveplan.h"
#include "mp4tag/stream.h"

namespace mp4tag {

class TMP4Atom;
class TMP4Tag;

// The items of a partial load: those `Wanted` asks for go into the tag, and the others stay in the file, as
// runs of its items, each a few numbers however many items it holds, with their place among the held ones.
class TKeptItems final : public TItemSink {
 public:
  TKeptItems(TMP4Tag& Tag, const std::function<bool(const TAtomName&)>& Wanted)
      : tag_(Tag), intoTag_(Tag), wanted_(Wanted) {}

  TMP4Atom& NextItem() override;
  bool ItemRead(TMP4Atom& Atom) override { return intoTag_.ItemRead(Atom); }
  // Takes the items `Wanted` does not ask for.
  bool TakeUnread(TStream& MP4Stream, const TAtomName& ID, bool& Whole) override;

  // The number of the file's items left out of the tag.
  std::int64_t Count() const { return count_; }

  // Notes the items the tag holds once loaded, so that a save can tell them from the items added later.
  void NoteHeld();

  // The new list's items in order, as pieces of the new file: each run of kept items as a range of the old
  // file, the tag's items as their bytes. A run stays in front of the first held item that followed it in the
  // file, or of the next one still held; items the tag did not load go behind every run. Takes the bytes
  // of the runs.
  std::vector<TPiece> ListItems() &&;

 private:
  // Consecutive kept items: a range of the old file, or the bytes of items that TMP4Atom::Write would not give
  // back as they stand there.
  struct TRun {
    std::int64_t Start = 0;
    std::int64_t Length = 0;
    std::vector<std::uint8_t> Bytes;
    std::size_t HeldBefore = 0;  // the held items read in front of it
  };
  struct THeld {
    const TMP4Atom* Atom = nullptr;
    std::uint32_t Size = 0;  // as loaded: an item added at the address of a deleted one has its own
    std::size_t Index = 0;
  };

  // The place among the loaded items of `Atom`; SIZE_MAX for an item the tag did not load.
  std::size_t LoadedIndex(const TMP4Atom& Atom) const;

  TMP4Tag& tag_;
  TTagItemSink intoTag_;  // the wanted items go into the tag as a whole load puts them there
  const std::function<bool(const TAtomName&)>& wanted_;
  std::vector<TRun> runs_;
  std::vector<THeld> held_;  // sorted by address
  std::size_t heldRead_ = 0;
  std::int64_t count_ = 0;
};

}  // namespace mp4tag
