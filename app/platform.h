// What the app needs of the operating system: GUIDs, the working directory,
// the file-exists test, the clock and the copy that refuses to overwrite.
// File names are paths: the bytes they are, whatever their encoding.
// platform.cpp holds what std::filesystem does alike everywhere; each OS has
// its own file for the rest (platform_posix.cpp, platform_win32.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "mp4tag/tag.h"

namespace vantrelle {

// A fresh version-4 GUID from the OS random source in its 38-character text
// form, upper case: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::u16string NewGuidText();

// The working directory, without a trailing "/" except at the root.
std::filesystem::path GetCurrentDir();

// Makes `Dir` the working directory; raises std::filesystem::filesystem_error
// naming it when it cannot be.
void SetCurrentDir(const std::filesystem::path& Dir);

// Why no new file can be created in the folder `Dir` ("Permission denied",
// "No such file or directory", ...), or empty text when one can.
std::string CannotCreateFilesIn(const std::filesystem::path& Dir);

// True when the name is taken by anything, a dangling symbolic link included,
// so that a name said to be free can really be created.
bool FileExists(const std::filesystem::path& FileName);

// A monotonic clock in nanoseconds.
std::uint64_t PerformanceCounter();

// A copy that could not be made; the message names the source and the reason.
class ECopyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TCopyResult { Copied, TargetExists, Cancelled };

// Copies the regular file `Source` to the new file `Target`, made readable and
// writable by its owner alone (see GiveSourceMode). TargetExists, touching nothing,
// when `Target` exists; Cancelled, leaving no target, when `Progress` returns
// false. Raises ECopyError on any other failure; a target it has created is
// removed again, so no partial copy stays.
TCopyResult CopyFileFailIfExists(const std::filesystem::path& Source, const std::filesystem::path& Target,
                                 const mp4tag::TProgress& Progress = {});

// Gives `Target` the permission bits of `Source` less the umask (none on an
// OS without them).
void GiveSourceMode(const std::filesystem::path& Source, const std::filesystem::path& Target);

}  // namespace vantrelle
