// Base64 (RFC 4648, with padding), for binary payloads inside JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4tagcli {

std::string Base64(const std::vector<std::uint8_t>& bytes);

}  // namespace mp4tagcli
