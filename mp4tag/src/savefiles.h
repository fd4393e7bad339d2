// The files a save makes beside the one it saves, and how they get their names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "leftovers.h"
#include "mp4tag/stream.h"

namespace mp4tag {

// A new file that gets its name only once it is whole: without a name where the file system allows, so that
// a crash leaves nothing behind; else in a new file's slot of `name`, created exclusively.
std::unique_ptr<TFileStream> CreateScratch(const std::filesystem::path& name);
// Gives the scratch file the name `name`, which must not exist (a name it already has stays): false when
// another file has it. The one step by which a new file, a journal or a waiting copy gets its name.
bool NameScratch(TFileStream& scratch, const std::filesystem::path& name);
// Names the scratch file in the first free slot of `kind` beside `real` and returns that name; empty when
// every slot is taken. A new file, which recovery never needs to find, then takes a random name instead.
std::filesystem::path NameInSlot(TFileStream& scratch, const std::filesystem::path& real, TLeftoverKind kind);
// Removes the name of a scratch file that did not become what it was made for.
void DropScratch(TFileStream& scratch);

// Removes `path` if it is a regular file (never what a symbolic link points at).
void RemoveIfRegular(const std::filesystem::path& path);
// Makes the names in the folder of `path` durable. A failure raises: a save is only done once it is on disk.
void SyncDirectoryOf(const std::filesystem::path& path);
// Puts `file`'s data on disk; raises when it cannot.
void SyncFile(TFileStream& file);

// Copies the complete new file `scratch` (its first `size` bytes) into the old `file` in place, for a file
// with other hard links that a rename would split off, or whose owner this process cannot keep. The new
// file waits in a redo slot beside the old one, with what judging the old file needs, until the copy is done
// and its removal is on disk, so that recovery completes an interrupted copy. A failure removes `scratch`
// unless the copy had begun; then the redo stays and the error says that the next open completes the file.
// Raises ECleanUpError when only the redo's removal failed.
void CopyBack(TFileStream& file, const std::filesystem::path& real, TFileStream& scratch, std::int64_t size);

}  // namespace mp4tag
