// Reading the items of an `ilst` box: one walk for the loader, which keeps what
// it reads, and for the save, which must know before it replaces a list whether
// that list was read to its end.
#pragma once

#include <cstdint>

#include "mp4tag/atomname.h"
#include "mp4tag/stream.h"

namespace mp4tag {

class TMP4Atom;
class TMP4AtomData;
class TMP4Tag;

// Where the items of a list go as they are read: kept in a tag, or handed on one at a time.
class TItemSink {
 public:
  // The item the next one is read into, empty with an all-zero id; raises std::bad_alloc when memory runs out.
  virtual TMP4Atom& NextItem() = 0;
  // Takes the item just read; false ends the list there.
  virtual bool ItemRead(TMP4Atom& Atom) = 0;

 protected:
  ~TItemSink() = default;
};

// Appends the items to a tag, as the loader keeps them.
class TTagItemSink final : public TItemSink {
 public:
  explicit TTagItemSink(TMP4Tag& Tag) : tag_(Tag) {}
  TMP4Atom& NextItem() override;
  bool ItemRead(TMP4Atom& Atom) override;

 private:
  TMP4Tag& tag_;
};

struct TItemListRead {
  bool AnyItem = false;  // at least one item was read
  // Every item and every child of every item was read whole, the items fill
  // the list exactly, and nothing was cut short by the end of the stream, a
  // read error, or a box smaller than its own header.
  bool Whole = true;
};

// Reads the items from `ContentStart` (behind the `ilst` header) to the list's
// end `End`, handing each to `Sink`. Raises what the stream or memory raises,
// inside an item too: a list cut short by a read error is no list that was read
// (the item the error met is in the sink as far as it was read).
TItemListRead ReadItemList(TStream& MP4Stream, std::int64_t ContentStart, std::int64_t End, TItemSink& Sink);
// The same, appending each item to `Tag`, or only walking them when `Tag` is null.
TItemListRead ReadItemList(TStream& MP4Stream, std::int64_t ContentStart, std::int64_t End, TMP4Tag* Tag);

// Loads the file `MP4Stream` holds as LoadFromStream does into `Tag`, whose items come from `Items`.
std::int32_t LoadItemList(TMP4Tag& Tag, TStream& MP4Stream, TItemSink& Items);

// Reads the item box at the stream's position into `Atom` (when not null) and
// returns whether at least one child was handled. `Whole` turns false when the
// item was not read whole; an error the stream raises ends the item there. Leaves
// the stream at or after the item's end unless such an error cut it short.
bool ReadItem(TStream& MP4Stream, TMP4Atom* Atom, bool& Whole);

// Reads the `data` box at the stream's position into `Data` (when not null);
// false when the file ends inside it or the stream fails.
bool ReadItemData(TStream& MP4Stream, TMP4AtomData* Data, bool& Whole);

// Whether the item list box at [Start, End) of the stream, its header
// included, reads to its end exactly as LoadFromFile reads it (Whole above).
// A save must not replace a list that does not: it would drop items.
bool ItemListReadsWhole(TStream& MP4Stream, std::int64_t Start, std::int64_t End);

}  // namespace mp4tag
