// The files a save makes beside the one it saves, and what they are called.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "mp4tag/stream.h"

namespace mp4tag {

std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);

// The name a new file has for the moment between being linked and renamed over the old one. A crash there
// leaves it; the next save of the same file removes it.
std::string PendingName(const std::string& path);
// Whether the scratch file of a save of `target` has no name yet (else it has the pending name).
bool IsUnnamed(const TFileStream& scratch, const std::string& target);

// Removes `path` if it is a regular file (never what a symbolic link points at).
void RemoveIfRegular(const std::string& path);
// Makes the names in `directory` durable (fsync of the directory).
void SyncDirectory(const std::string& directory);
struct stat StatOf(const TFileStream& file);
// The path of the file itself, symbolic links resolved.
std::string ResolvedPath(const std::string& path);
// The process's umask, read without changing it.
unsigned CurrentUmask();

// Copies the complete new file `scratch` into the old `file` in place, for a file with other hard links that
// a rename would split off. The new file waits under a redo name beside the old one until the copy is done,
// so an interrupted copy is finished by FinishInterruptedSave.
void CopyBack(TFileStream& file, const std::string& real, TFileStream& scratch, std::int64_t size);

// Whether a copy-back into `file` was interrupted, and finishing it (which needs `file` open for writing).
bool InterruptedSaveWaiting(const TFileStream& file);
void FinishInterruptedSave(TFileStream& file);

}  // namespace mp4tag
