// `mp4tag recover`: rolls back saves that a crash interrupted, removes what our saves left, and names what
// it leaves alone.
#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

namespace mp4tagcli {

// Reports each file on a line, and each file met beside it on a line of its own; with `setAside`, what is
// left alone is renamed so that it says so; with `keepTime`, a file rolled back keeps the modification time it
// had before. 0 when every file is whole (and kept its time when asked), else 1.
int RunRecover(const std::vector<std::filesystem::path>& files, bool setAside, bool keepTime, std::ostream& out,
               std::ostream& err);

}  // namespace mp4tagcli
