// `mp4tag extract --cover`: the cover art images of a file, written as image files.
#pragma once

#include <filesystem>
#include <ostream>

namespace mp4tagcli {

// Writes each image of `file`'s cover art into `directory` as STEM-cover.EXT (STEM-cover-N.EXT when there are
// several), the extension by what the bytes are; never replaces an existing file. Prints each name written.
// Returns 0 when every image was written, else 1 (also when the file has no cover art).
int RunExtractCover(const std::filesystem::path& file, const std::filesystem::path& directory, std::ostream& out,
                    std::ostream& err);

}  // namespace mp4tagcli
