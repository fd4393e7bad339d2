// Which way a save plan reaches the disk: a table of routes in order of preference, each with what it
// promises and what it needs, chosen from the plan and the facts of the file and its file system.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "blockinsert.h"
#include "mp4tag/tag.h"
#include "saveplan.h"

namespace mp4tag {

// What the file and its file system allow. Learnt once before a save; what can only be learnt by trying
// starts true, and a route that finds it false at run time reports it (TSaveFact), which clears it.
struct TSaveFacts {
  bool Journals = true;      // an undo journal can be made and named beside the file
  bool Clones = true;        // the file system shares extents between files
  bool BlockInserts = true;  // the file system inserts whole blocks into a file
  bool Renames = true;       // a new file may replace it: one name, and attributes this process can give
  std::int64_t BlockSize = 0;
  std::optional<TBlockInsert> Insert;  // the blocks the plan's media moves by, inserted in front of it
};

// A fact a route found false while it ran; it had changed nothing.
enum class TSaveFact { Journals, Clones, BlockInserts, Renames };
void Clear(TSaveFacts& Facts, TSaveFact Fact);
const char* RefusalText(TSaveFact Fact);

// The most bytes an in-place save holds in memory (the list and its padding).
inline constexpr std::int64_t kLargestInPlaceWrite = 16 << 20;
// The most bytes, from the plan's first change to the end of the old or the new file, whichever is longer,
// that are rewritten where they stand: the journal holds as many. Enough for the moov of hours of video.
inline constexpr std::int64_t kLargestRewrittenEnd = 64 << 20;

// The block of the old file's media that a clone of the media would share first: at `From` in the old file,
// at `To` in the new one, `Length` bytes. Null where the media does not move by whole blocks of `Block`
// bytes or holds none.
struct TCloneBlock {
  std::int64_t From = 0;
  std::int64_t To = 0;
  std::int64_t Length = 0;
};
std::optional<TCloneBlock> FirstCloneBlock(const TSavePlan& Plan, std::int64_t Block);

struct TRouteChoice {
  TSaveRoute Route = TSaveRoute::CopyBack;
  std::vector<TDeclinedRoute> Declined;  // the routes preferred to it, each with why it does not apply
};

// The first route of the table that the plan and the facts allow. Pure: reads neither disk nor clock.
TRouteChoice ChooseRoute(const TSavePlan& Plan, const TSaveFacts& Facts);

}  // namespace mp4tag
