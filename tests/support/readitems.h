// The streaming read against the load: the same file must give the same result and the same items.
#pragma once

#include <cstdint>
#include <filesystem>

#include "mp4tag/tag.h"

namespace testsupport {

// Reads `file` with TMP4Tag::ReadItems and expects what LoadFromFile gave for it in `loaded` with `result`:
// the same result, the same items in the same order (id, stored size, mean, name, every entry's type,
// reserved bytes and payload), each handed on with the reading tag as Parent and its place as Index, and a tag
// left as the load left it, but without items.
void ExpectReadItemsAsLoaded(const std::filesystem::path& file, const mp4tag::TMP4Tag& loaded, std::int32_t result);

}  // namespace testsupport
