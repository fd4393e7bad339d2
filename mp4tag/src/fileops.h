// The file operations: every step that changes a file or a folder on disk, each passing its fault point
// (faults.h) first. The calls of the file-I/O seam that change something take an io::TChangeKey, which only
// this layer can make, so that a step that skips its fault point cannot be written elsewhere.
//
// Step kinds: "create" (Create, CreateUnnamed), "write" (WriteAt), "truncate" (SetSize), "sync" (FlushFile,
// FlushFolder), "link" (Link, HardLink), "rename" (Rename), "unlink" (Remove), "insert" (InsertRange),
// "collapse" (CollapseRange), "copy" (CopyRange, CloneRange), "mark" (MarkUnsettled). Giving a file its owner,
// group and permission bits has no fault point: it is only done to a file that nothing has taken for its own
// yet (a new file, a journal, a waiting copy), so a stop there leaves what a stop before it leaves. Nor has
// taking the mark of an unsettled file off: it is best effort, and a mark left on costs a later load only its
// look-ups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "io/file.h"

namespace mp4tag::fileops {

// Makes the file `Path`. A failure to make a new one says it was making a file in its folder (EStreamError::Step).
std::unique_ptr<io::TFile> Create(const std::filesystem::path& Path, io::TCreateMode Mode);
// A new file in `Directory` with no name yet; null where the folder cannot hold one.
std::unique_ptr<io::TFile> CreateUnnamed(const std::filesystem::path& Directory);

std::size_t WriteAt(io::TFile& File, std::int64_t Position, const void* Buffer, std::size_t Count);
void SetSize(io::TFile& File, std::int64_t Size);
// Both skipped (past their fault point) where a test that kills the process asks for it.
void FlushFile(io::TFile& File);
void FlushFolder(const std::filesystem::path& Directory);

// Names an unnamed file: false when `Path` exists. Failures of these three say they were making a file in its
// folder.
bool Link(io::TFile& File, const std::filesystem::path& Path);
// Gives the file at `From` the further name `To`: false when `To` exists.
bool HardLink(const std::filesystem::path& From, const std::filesystem::path& To);
void Rename(const std::filesystem::path& From, const std::filesystem::path& To);
bool Remove(const std::filesystem::path& Path);

std::int64_t CopyRange(io::TFile& Target, io::TFile& Source, std::int64_t From, std::int64_t To, std::int64_t Length);
bool CloneRange(io::TFile& Target, io::TFile& Source, std::int64_t From, std::int64_t To, std::int64_t Length);
bool InsertRange(io::TFile& File, std::int64_t At, std::int64_t Length);
void CollapseRange(io::TFile& File, std::int64_t At, std::int64_t Length);

// Marks the file as one that a load must look for leftovers beside, durably (io::TFile::MarkUnsettled): false
// where a load would not see the mark.
bool MarkUnsettled(io::TFile& File);
void TakeMarkOff(io::TFile& File);

bool KeepAttributesOf(io::TFile& File, const io::TFile& Other);
void SetPermissions(io::TFile& File, unsigned Bits);
void SetGroup(io::TFile& File, std::uint64_t Group);

}  // namespace mp4tag::fileops
