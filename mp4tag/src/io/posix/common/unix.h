// What the POSIX back ends share, and the few calls each does its own way.
#pragma once

#include <string>

#include "io/file.h"

namespace mp4tag::io {

// The file's name for messages, as UTF-8.
std::string NameOf(const std::filesystem::path& path);
[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error);

// Takes the open file's lock without waiting: shared or exclusive, held by this open file alone and
// released when it is closed. False with errno set when it cannot be had.
bool LockFile(int fd, bool shared);
// The birth time in nanoseconds of the file open as `fd`, or of the entry `path` when fd is -1 (not
// following a link); 0 where the system does not keep it.
std::uint64_t BirthTime(int fd, const char* path);

}  // namespace mp4tag::io
