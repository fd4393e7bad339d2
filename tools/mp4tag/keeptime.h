// -P/--keep-time: a file's modification time read before a save and put back after it, as exiftool -P keeps it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace mp4tagcli {

// The file's modification time; none when it cannot be read.
std::optional<std::filesystem::file_time_type> ModificationTime(const std::filesystem::path& file);

// Gives the file the modification time (its access time stays); empty on success, else why it failed.
std::string SetModificationTime(const std::filesystem::path& file, std::filesystem::file_time_type time);

}  // namespace mp4tagcli
