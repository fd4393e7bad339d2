// The OS services that std::filesystem gives alike on every OS.
#include "app/platform.h"

namespace vantrelle {

std::filesystem::path GetCurrentDir() { return std::filesystem::current_path(); }

void SetCurrentDir(const std::filesystem::path& Dir) {
  std::error_code error;
  std::filesystem::current_path(Dir, error);
  // Raised here, as the library's own raise does not always name the folder.
  if (error) throw std::filesystem::filesystem_error("Cannot make this folder the working directory", Dir, error);
}

bool FileExists(const std::filesystem::path& FileName) {
  std::error_code error;
  // A dangling link counts: a name said to be free must really be free.
  return std::filesystem::symlink_status(FileName, error).type() != std::filesystem::file_type::not_found;
}

}  // namespace vantrelle
