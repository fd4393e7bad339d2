// What the programs (the windows, the batch core, the commands) ask of the
// operating system, one answer to each question: GUIDs, the working directory,
// the file-exists test, the clock, whether a folder takes new files, the
// command line, stop requests and the names of users. File
// names are paths: the bytes they are on Unix, UTF-16 on Windows, and never
// text in the ANSI code page. platform.cpp holds what std::filesystem does
// alike everywhere; each OS has its own file for the rest
// (platform_posix.cpp, platform_win32.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle {

// A fresh version-4 GUID from the OS random source in its 38-character text
// form, upper case: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::u16string NewGuidText();

// The working directory, without a trailing separator except at the root.
std::filesystem::path GetCurrentDir();

// Makes `Dir` the working directory; raises std::filesystem::filesystem_error
// naming it when it cannot be.
void SetCurrentDir(const std::filesystem::path& Dir);

// True when the name is taken by anything, a dangling symbolic link included,
// so that a name said to be free can really be created.
bool FileExists(const std::filesystem::path& FileName);

// Why no new file can be created in the folder `Dir` ("Permission denied",
// "No such file or directory", ...), in the OS's words; empty when one can.
std::string CannotCreateFilesIn(const std::filesystem::path& Dir);

// A monotonic clock in nanoseconds.
std::uint64_t PerformanceCounter();

// The program's arguments, argv[0] first, in UTF-8: on Windows read from the
// UTF-16 command line (the ANSI code page cannot hold every name), elsewhere
// argv as it is.
std::vector<std::string> CommandLineArguments(int argc, char* argv[]);

// The path a UTF-8 argument names, and the UTF-8 text of a path, for the
// messages. On Unix both keep the bytes as they are.
std::filesystem::path PathFromUtf8(std::string_view Utf8);
std::string Utf8Of(const std::filesystem::path& Path);

// A write past the process's file-size limit then fails (EFBIG) instead of
// ending the process.
void IgnoreFileSizeLimit();

bool IsTerminal(std::FILE* Stream);

// From now on a request to stop (Ctrl-C; on POSIX also SIGQUIT, SIGTERM,
// SIGHUP; on Windows Ctrl-Break and closing the console) is only recorded:
// StopRequest() gives its signal number, 0 while none came.
void RecordStopRequests();
int StopRequest();

// Holds back requests to stop while it lives; one that came meanwhile acts
// (ends the process) when it ends.
class TStopsHeldBack {
 public:
  TStopsHeldBack();
  ~TStopsHeldBack();
  TStopsHeldBack(const TStopsHeldBack&) = delete;
  TStopsHeldBack& operator=(const TStopsHeldBack&) = delete;
};

// The name of the user with the id `Id` (TOpenFailure::Owner), or "uid N" when the system knows none.
std::string UserName(std::uint64_t Id);

// Why a write failed with the errno value `Error` when it says the file or the
// disk is full; else empty.
std::string OutOfRoomReason(int Error);

// Creates `Path` (never over an existing file) with `Bytes`; empty text on
// success, else the reason.
std::string WriteNewFile(const std::filesystem::path& Path, const std::vector<std::uint8_t>& Bytes);

}  // namespace vantrelle
