// `mp4tag show` and `mp4tag get`: the items of MP4 files, as a table, as JSON, or one value.
#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

#include "tools/mp4tag/itemkey.h"

namespace mp4tagcli {

struct TShowOptions {
  bool Json = false;    // an array with an object per file, items keyed by id; else a table
  bool Binary = false;  // JSON carries binary payloads in base64
};

// Shows each file's load result and items on `out`, and a one-line message on `err` for each file that
// cannot be loaded. Returns the exit code: 0 when every file loaded, else 1.
int RunShow(const std::vector<std::filesystem::path>& files, const TShowOptions& options, std::ostream& out,
            std::ostream& err);

// Prints the value of the item `key` in each file, one line per data entry ("FILE: " before each when there
// are several files). Returns 0 when every file has the item, else 1.
int RunGet(const std::vector<std::filesystem::path>& files, const TItemKey& key, std::ostream& out, std::ostream& err);

}  // namespace mp4tagcli
