// `mp4tag recover`: rolls back saves that a crash interrupted, removes what our saves left, and names what
// it leaves alone.
#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

namespace mp4tagcli {

// Reports each file on a line, and each file met beside it on a line of its own; with `setAside`, what is
// left alone is renamed so that it says so. 0 when every file is whole, else 1.
int RunRecover(const std::vector<std::filesystem::path>& files, bool setAside, std::ostream& out, std::ostream& err);

}  // namespace mp4tagcli
