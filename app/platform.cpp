// The OS services that std::filesystem gives alike on every OS.
#include "platform.h"

namespace vantrelle {

std::filesystem::path GetCurrentDir() { return std::filesystem::current_path(); }

void SetCurrentDir(const std::filesystem::path& Dir) {
  std::error_code error;
  std::filesystem::current_path(Dir, error);
  // Raised here, as the library's own raise does not always name the folder.
  if (error) throw std::filesystem::filesystem_error("Cannot make this folder the working directory", Dir, error);
}

std::filesystem::path PathFromUtf8(std::string_view Utf8) {
  // char8_t: UTF-16 on Windows, whatever its ANSI code page; the bytes unchanged elsewhere.
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(Utf8.data()), Utf8.size()));
}

std::string Utf8Of(const std::filesystem::path& Path) {
  const std::u8string text = Path.u8string();
  return std::string(text.begin(), text.end());
}

bool FileExists(const std::filesystem::path& FileName) {
  std::error_code error;
  // A dangling link counts: a name said to be free must really be free.
  return std::filesystem::symlink_status(FileName, error).type() != std::filesystem::file_type::not_found;
}

}  // namespace vantrelle
