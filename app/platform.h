// What the batch core needs of the operating system: GUIDs, the working
// directory, the file-exists test, the clock and whether a folder takes new
// files. File names are paths: the bytes they are, whatever their encoding.
// platform.cpp holds what std::filesystem does alike everywhere; each OS has
// its own file for the rest (platform_posix.cpp, platform_win32.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vantrelle {

// A fresh version-4 GUID from the OS random source in its 38-character text
// form, upper case: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::u16string NewGuidText();

// The working directory, without a trailing separator except at the root.
std::filesystem::path GetCurrentDir();

// Makes `Dir` the working directory; raises std::filesystem::filesystem_error
// naming it when it cannot be.
void SetCurrentDir(const std::filesystem::path& Dir);

// True when the name is taken by anything, a dangling symbolic link included,
// so that a name said to be free can really be created.
bool FileExists(const std::filesystem::path& FileName);

// Why no new file can be created in the folder `Dir` ("Permission denied",
// "No such file or directory", ...), in the OS's words; empty when one can.
std::string CannotCreateFilesIn(const std::filesystem::path& Dir);

// A monotonic clock in nanoseconds.
std::uint64_t PerformanceCounter();

}  // namespace vantrelle
