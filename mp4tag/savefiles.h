// The files a save makes beside the one it saves, and what they are called.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "mp4tag/stream.h"

namespace mp4tag {

// A fresh name for a new file for the moment between being linked and renamed over the old one. A crash
// there leaves it; the next save of the same file (or mp4tag recover) removes it.
std::filesystem::path PendingName(const std::filesystem::path& path);

// A new file that gets the name `name` only once it is whole: without a name where the file system allows,
// so that a crash leaves nothing behind; else under PendingName(name), created exclusively.
std::unique_ptr<TFileStream> CreateScratch(const std::filesystem::path& name);
// Gives the scratch file the name `name`, which must not exist (a name it already has stays): false when
// another file has it. The one step by which a new file, a journal or a waiting copy gets its name.
bool NameScratch(TFileStream& scratch, const std::filesystem::path& name);
// Removes the name of a scratch file that did not become what it was made for.
void DropScratch(TFileStream& scratch);

// Removes `path` if it is a regular file (never what a symbolic link points at).
void RemoveIfRegular(const std::filesystem::path& path);
// Makes the names in the folder of `path` durable. A failure raises: a save is only done once it is on disk.
void SyncDirectoryOf(const std::filesystem::path& path);
// Puts `file`'s data on disk; raises when it cannot.
void SyncFile(TFileStream& file);

// Copies the complete new file `scratch` into the old `file` in place, for a file with other hard links that
// a rename would split off. The new file waits under a redo name beside the old one until the copy is done,
// so an interrupted copy is finished by FinishInterruptedSave. A failure removes `scratch` unless the copy
// had begun; then the redo stays and the error says that the next open completes the file.
void CopyBack(TFileStream& file, const std::filesystem::path& real, TFileStream& scratch, std::int64_t size);

// The complete new file of an interrupted copy-back of ours into `File`, read as the file will be once the
// copy is finished (null when none waits); and finishing it, which needs `File` open for writing: the redo
// file whose copy it finished, else an empty path.
std::unique_ptr<TStream> FinishedCopyBackView(const TFileStream& File);
std::filesystem::path FinishInterruptedSave(TFileStream& File);

}  // namespace mp4tag
