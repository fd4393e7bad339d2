// `mp4tag copy`: items of one MP4 file copied into another, as exiftool -tagsFromFile copies tags.
#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

#include "itemkey.h"

namespace mp4tagcli {

struct TCopyRequest {
  std::filesystem::path Source, Target;
  std::vector<TItemKey> Keys;  // the items to copy; none: every item
  bool KeepTime = false;       // the target keeps its modification time
};

// Copies the items from the source into the target and saves the target: each item copied replaces the
// target's items of its id (a free-form item: of its mean and name); the target's other items stay. A line on
// `out` when the target was saved, on `err` for each failure and for each item asked for that the source
// lacks. Returns 0 when everything asked for was copied, else 1.
int RunCopy(const TCopyRequest& request, std::ostream& out, std::ostream& err);

}  // namespace mp4tagcli
