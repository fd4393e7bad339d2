#include "mp4tag/filepath.h"

#include <sys/stat.h>
#include <unistd.h>

namespace mp4tag {

std::string ChangeFileExt(const std::string& Path, const std::string& Extension) {
  const std::size_t slash = Path.rfind('/');
  const std::size_t dot = Path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Path + Extension;
  return Path.substr(0, dot) + Extension;
}

bool FileExists(const std::string& Path) {
  struct stat info {};
  return ::lstat(Path.c_str(), &info) == 0;
}

bool DeleteFile(const std::string& Path) { return ::unlink(Path.c_str()) == 0; }

}  // namespace mp4tag
