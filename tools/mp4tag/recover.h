// `mp4tag recover`: rolls back saves that a crash interrupted.
#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

namespace mp4tagcli {

// Reports each file on its own line; 0 when every file is whole, else 1.
int RunRecover(const std::vector<std::filesystem::path>& files, std::ostream& out, std::ostream& err);

}  // namespace mp4tagcli
