// What the app needs of the operating system: GUIDs, the working directory,
// the file-exists test, the clock and the copy that refuses to overwrite.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vantrelle {

// A fresh version-4 GUID from the OS random source in its 38-character text
// form, upper case: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::u16string NewGuidText();

// The working directory, without a trailing "/" except at the root.
std::u16string GetCurrentDir();

// True when the name is taken by anything, a dangling symbolic link included,
// so that a name said to be free can really be created.
bool FileExists(const std::u16string& FileName);

// A monotonic clock in nanoseconds.
std::uint64_t PerformanceCounter();

// A copy that could not be made; the message names the source and the reason.
class ECopyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Copies the regular file `Source` to the new file `Target`. Returns false,
// touching nothing, when `Target` exists. Raises ECopyError on any other
// failure; a target it has created is removed again, so no partial copy stays.
bool CopyFileFailIfExists(const std::u16string& Source, const std::u16string& Target);

}  // namespace vantrelle
