// What went wrong with a file, in words for the user: the library's sentence for each result code, and the
// true reason where the file system can tell more than "cannot be opened".
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include "mp4tag/errors.h"

namespace mp4tagcli {

// Loads that leave a tag worth showing or changing.
// 19: the items of the file as it will be once an interrupted save is rolled back.
inline bool LoadSucceeded(std::int32_t code) { return code == 0 || code == 1 || code == 19; }

enum class TAccess { Read, ReadWrite };

// Why a load (or, with ReadWrite, a save) failed with `code`; `openFailure` is what the library's open met
// for a file it could not open (TMP4Tag::OpenFailure).
std::string LoadFailureText(std::int32_t code, const mp4tag::TOpenFailure& openFailure, TAccess access);

// What a save that did not succeed did.
std::string SaveFailureText(std::int32_t code, const mp4tag::TOpenFailure& openFailure);

// Why a save raised `error`: the file services failed while it ran.
std::string SaveErrorText(const std::exception& error, int savedErrno, const std::filesystem::path& path);

// The library's sentence for a load result that is not a failure (0 or 1).
std::string LoadStatusText(std::int32_t code);

}  // namespace mp4tagcli
