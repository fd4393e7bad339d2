// `mp4tag show`: the items of MP4 files, as a table or as JSON.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace mp4tagcli {

// Shows each file's load result and items on `out`, and a one-line message on `err` for each file that
// cannot be loaded. Returns the exit code: 0 when every file loaded, else 1.
int RunShow(const std::vector<std::string>& files, bool json, std::ostream& out, std::ostream& err);

}  // namespace mp4tagcli
