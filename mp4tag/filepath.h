// Path services on POSIX paths (UTF-8).
#pragma once

#include <string>

namespace mp4tag {

// Replaces everything from the last "." of the last path component with
// `Extension`, or appends `Extension` when that component holds no ".".
std::string ChangeFileExt(const std::string& Path, const std::string& Extension);

// True for any existing directory entry, a dangling symbolic link included.
bool FileExists(const std::string& Path);

bool DeleteFile(const std::string& Path);

}  // namespace mp4tag
