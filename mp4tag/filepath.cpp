/*
 * Edits path strings, and forwards existence checks and removals to io, turning a stream error
 * during removal into false.
 */
#include "mp4tag/filepath.h"

#include "mp4tag/io/file.h"
#include "mp4tag/stream.h"

namespace mp4tag {

std::string ChangeFileExt(const std::string& Path, const std::string& Extension) {
  const std::size_t slash = Path.rfind('/');
  const std::size_t dot = Path.rfind('.');
  // A dot before the last slash belongs to a directory: "a.b/c" with ".m" gives "a.b/c.m".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Path + Extension;
  return Path.substr(0, dot) + Extension;
}

bool FileExists(const std::string& Path) { return io::Exists(Path); }

bool DeleteFile(const std::string& Path) {
  try {
    return io::Remove(Path);
  } catch (const EStreamError&) {
    return false;
  }
}

}  // namespace mp4tag
