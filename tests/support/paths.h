// Where the test programs find the source tree, the built programs and scratch space.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

// A fresh empty directory for one test, removed when the object goes: in the
// temporary directory, or in `parent`.
class TScratchDir {
 public:
  TScratchDir();
  explicit TScratchDir(const std::filesystem::path& parent);
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whether files in `directory` can have whole blocks inserted into them
// (FALLOC_FL_INSERT_RANGE: ext4, XFS; not tmpfs, which a temporary directory
// may be). The build tree is the usual place where they can.
bool BlockInsertsWork(const std::filesystem::path& directory);

}  // namespace testsupport
