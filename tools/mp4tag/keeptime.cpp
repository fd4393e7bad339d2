/*
 * Reads and sets modification times through the std::filesystem calls that take an error code, so
 * a failure comes back as a result and not as an exception.
 */
#include "keeptime.h"

#include <system_error>

namespace mp4tagcli {

std::optional<std::filesystem::file_time_type> ModificationTime(const std::filesystem::path& file) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  return time;
}

std::string SetModificationTime(const std::filesystem::path& file, std::filesystem::file_time_type time) {
  std::error_code error;
  std::filesystem::last_write_time(file, time, error);
  return error ? error.message() : std::string();
}

}  // namespace mp4tagcli
