// `mp4tag show` and `mp4tag get`: the items of MP4 files, as a table, as JSON, or one value.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "itemkey.h"

namespace mp4tagcli {

struct TShowOptions {
  bool Json = false;    // an array with an object per file, items keyed by id; else a table
  bool Binary = false;  // JSON carries binary payloads in base64
};

// Shows each file's load result and items on `out`, and a one-line message on `err` for each file that
// cannot be loaded. Returns the exit code: 0 when every file loaded, else 1.
int RunShow(const std::vector<std::filesystem::path>& files, const TShowOptions& options, std::ostream& out,
            std::ostream& err);

struct TGetRequest {
  std::vector<std::filesystem::path> Files;
  std::vector<std::pair<std::string, TItemKey>> Keys;  // as typed, and what it names
};

// The files and keys of `get`, or the usage error they hold. Without a separator: FILE... KEY... (the first
// argument a file, the first key ends the files); with `--` before `arguments[*separator]`: KEY... -- FILE...
std::variant<TGetRequest, std::string> ParseGetArguments(const std::vector<std::string>& arguments,
                                                         std::optional<std::size_t> separator);

// Prints the values of the items in each file, one line per data entry, in the order of the keys: "FILE: "
// before each when there are several files, "KEY=" (the key as typed) when there are several keys. Returns 0
// when every file has every item, else 1.
int RunGet(const TGetRequest& request, std::ostream& out, std::ostream& err);

}  // namespace mp4tagcli
