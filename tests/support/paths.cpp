/*
 * Gives tests the source and build folders fixed at compile time, scratch directories that go with
 * their object, and a probe for block insertion.
 */
#include "tests/support/paths.h"

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>
#else
#include <random>
#endif

#include <stdexcept>

#include "fileops.h"
#include "mp4tag/stream.h"

namespace testsupport {

std::filesystem::path SourceDir() { return VANTRELLE_SOURCE_DIR; }
std::filesystem::path BinaryDir() { return VANTRELLE_BINARY_DIR; }

TScratchDir::TScratchDir() : TScratchDir(std::filesystem::temp_directory_path()) {}

TScratchDir::TScratchDir(const std::filesystem::path& parent) {
#ifdef _WIN32
  // No mkdtemp: a random name, ours only when create_directory made it.
  std::random_device random;
  // create_directory returns false for a name that already exists, so an existing directory is
  // never taken over and the next attempt draws another name.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    const std::filesystem::path candidate = parent / ("vantrelle-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) path_ = candidate;
  }
  if (path_.empty()) throw std::runtime_error("cannot create a scratch directory");
#else
  std::string pattern = (parent / "vantrelle-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a scratch directory");
  path_ = pattern;
#endif
}

TScratchDir::~TScratchDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool BlockInsertsWork(const std::filesystem::path& directory) {
  // Asked of the library's own file-I/O back end: a portable one never inserts blocks.
  try {
    auto probe = mp4tag::fileops::CreateUnnamed(directory);
    if (!probe) return false;
    const std::int64_t block = probe->BlockSize();
    if (block <= 0) return false;
    // Two blocks, because an insert must start inside the file: with 4096-byte blocks, 4096 bytes
    // go in at offset 4096 of 8192.
    mp4tag::fileops::SetSize(*probe, 2 * block);
    return mp4tag::fileops::InsertRange(*probe, block, block);
  } catch (const mp4tag::EStreamError&) {
    return false;
  }
}

}  // namespace testsupport
