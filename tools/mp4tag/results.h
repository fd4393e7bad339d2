// The result codes of loading and saving, in words for the user.
#pragma once

#include <cstdint>
#include <string>

namespace mp4tagcli {

// Why `path` could not be loaded (codes 4, 5 and 9), or what was found (0 and 1; `count` items).
std::string LoadResultText(std::int32_t code, const std::string& path, std::int32_t count);

// What a save with this code did.
std::string SaveResultText(std::int32_t code);

// Loads that leave a tag worth showing or changing.
inline bool LoadSucceeded(std::int32_t code) { return code == 0 || code == 1; }

}  // namespace mp4tagcli
