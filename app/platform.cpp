// The OS services that std::filesystem gives alike on every OS.
#include "app/platform.h"

namespace vantrelle {

std::filesystem::path GetCurrentDir() { return std::filesystem::current_path(); }

void SetCurrentDir(const std::filesystem::path& Dir) { std::filesystem::current_path(Dir); }

bool FileExists(const std::filesystem::path& FileName) {
  std::error_code error;
  // A dangling link counts: a name said to be free must really be free.
  return std::filesystem::symlink_status(FileName, error).type() != std::filesystem::file_type::not_found;
}

}  // namespace vantrelle
