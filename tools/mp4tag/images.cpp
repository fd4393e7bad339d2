/*
 * Tells the type of an image by comparing its first bytes with fixed signatures. The extension
 * trusts those bytes before the declared data type.
 */
#include "images.h"

#include <algorithm>

namespace mp4tagcli {

namespace {

bool StartsWith(const std::vector<std::uint8_t>& bytes, std::initializer_list<std::uint8_t> magic) {
  // The size test comes first, as std::equal would read past the end of a shorter `bytes`.
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

std::uint32_t ImageDataType(const std::vector<std::uint8_t>& bytes) {
  if (StartsWith(bytes, {0xFF, 0xD8, 0xFF})) return kDataTypeJpeg;
  if (StartsWith(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return kDataTypePng;
  return 0;
}

std::string ImageExtension(std::uint32_t dataType, const std::vector<std::uint8_t>& bytes) {
  // "BM" is tested here because ImageDataType gives 0 for a BMP.
  const std::uint32_t byBytes = ImageDataType(bytes) != 0       ? ImageDataType(bytes)
                                : StartsWith(bytes, {'B', 'M'}) ? kDataTypeBmp
                                                                : dataType;
  switch (byBytes) {
    case kDataTypeJpeg: return "jpg";
    case kDataTypePng: return "png";
    case kDataTypeBmp: return "bmp";
    default: return "bin";
  }
}

}  // namespace mp4tagcli
