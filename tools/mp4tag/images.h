// Cover art images: what their bytes say they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp4tagcli {

inline constexpr std::uint32_t kDataTypeJpeg = 13;
inline constexpr std::uint32_t kDataTypePng = 14;
inline constexpr std::uint32_t kDataTypeBmp = 27;

// The data type of a JPEG or PNG image by its first bytes; 0 for anything else.
std::uint32_t ImageDataType(const std::vector<std::uint8_t>& bytes);

// The file extension of an image ("jpg", "png", "bmp"): by its bytes, else by its data type; "bin" when neither
// tells.
std::string ImageExtension(std::uint32_t dataType, const std::vector<std::uint8_t>& bytes);

}  // namespace mp4tagcli
