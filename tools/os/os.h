// What the command-line programs ask of the operating system, one file per OS (os_posix.cpp, os_win32.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace toolos {

// A write past the process's file-size limit then fails (EFBIG) instead of ending the process.
void IgnoreFileSizeLimit();

bool IsTerminal(std::FILE* Stream);

// From now on a request to stop (Ctrl-C; on POSIX also SIGQUIT, SIGTERM, SIGHUP; on Windows Ctrl-Break and
// closing the console) is only recorded: StopRequest() gives its signal number, 0 while none came.
void RecordStopRequests();
int StopRequest();

// Holds back requests to stop while it lives; one that came meanwhile acts (ends the process) when it ends.
class TStopsHeldBack {
 public:
  TStopsHeldBack();
  ~TStopsHeldBack();
  TStopsHeldBack(const TStopsHeldBack&) = delete;
  TStopsHeldBack& operator=(const TStopsHeldBack&) = delete;
};

// Why `Path` cannot be opened for reading (and writing, with `Write`) as far as the file system shows it (no
// such file, not a regular file, no permission; on Windows also another program's sharing mode); empty when it
// shows nothing. Whether a lock of the library's kind keeps it out, the library tells.
std::string CannotOpenReason(const std::filesystem::path& Path, bool Write);

// False when no new file can be made in `Directory`.
bool DirectoryTakesNewFiles(const std::filesystem::path& Directory);

// Why a write failed with the errno value `Error` when it says the file or the disk is full; else empty.
std::string OutOfRoomReason(int Error);

// Creates `Path` (never over an existing file) with `Bytes`; empty text on success, else the reason.
std::string WriteNewFile(const std::filesystem::path& Path, const std::vector<std::uint8_t>& Bytes);

}  // namespace toolos
