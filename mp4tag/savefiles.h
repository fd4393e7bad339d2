// The files a save makes beside the one it saves, and what they are called.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "mp4tag/stream.h"

namespace mp4tag {

// The name a new file has for the moment between being linked and renamed over the old one. A crash there
// leaves it; the next save of the same file removes it.
std::filesystem::path PendingName(const std::filesystem::path& path);

// The process's umask, read without changing it (the app's copies take it too).
unsigned CurrentUmask();

// Removes `path` if it is a regular file (never what a symbolic link points at).
void RemoveIfRegular(const std::filesystem::path& path);
// Makes the names in the folder of `path` durable. A failure raises: a save is only done once it is on disk.
void SyncDirectoryOf(const std::filesystem::path& path);
// Puts `file`'s data on disk; raises when it cannot.
void SyncFile(TFileStream& file);

// Copies the complete new file `scratch` into the old `file` in place, for a file with other hard links that
// a rename would split off. The new file waits under a redo name beside the old one until the copy is done,
// so an interrupted copy is finished by FinishInterruptedSave.
void CopyBack(TFileStream& file, const std::filesystem::path& real, TFileStream& scratch, std::int64_t size);

// Whether a copy-back into `file` was interrupted, and finishing it (which needs `file` open for writing).
bool InterruptedSaveWaiting(const TFileStream& file);
void FinishInterruptedSave(TFileStream& file);

}  // namespace mp4tag
