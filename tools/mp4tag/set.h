// `mp4tag set`: changes items of MP4 files and saves them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "mp4tag/tag.h"

namespace mp4tagcli {

// What one change did to a tag.
enum class TDone { Set, Deleted, NothingToDelete };

struct TChange {
  std::string Label;  // the item or what a well-known option sets: "©nam", "track", "cover art"
  // Raises TChangeFailed when the change cannot be made to this tag.
  std::function<TDone(mp4tag::TMP4Tag&)> Apply;
};

struct TSetRequest {
  std::vector<std::filesystem::path> Files;
  std::vector<TChange> Changes;
  bool RemoveAll = false;
  std::optional<std::uint32_t> Padding;
  // The one file changed is written as a new file here, as a stamped copy, and left as it was.
  std::optional<std::filesystem::path> Output;
  bool KeepTime = false;  // a saved file keeps its modification time; a copy gets its source's
  bool Verbose = false;   // says which route each save took and which it declined
};

// One argument of `set` as given: an option's name and its value, or a positional argument (empty option).
struct TSetArgument {
  std::string Option;
  std::string Value;
};

// The request the arguments make, in their order, or the usage error they hold. Files named by --from-file and
// --cover are read here, once for every file to change; `-` reads `input`.
std::variant<TSetRequest, std::string> ParseSetArguments(const std::vector<TSetArgument>& arguments,
                                                         std::istream& input);

// Applies the changes to each file and saves it (or, with an output, writes the changed copy); a line on `out`
// for each file saved, on `err` for each one that was not. Returns the exit code: 0 when every file was saved
// (and kept its time when asked), else 1.
int RunSet(const TSetRequest& request, std::ostream& out, std::ostream& err);

}  // namespace mp4tagcli
