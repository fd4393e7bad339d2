// Where the test programs find the source tree, the built programs and scratch space.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

// A fresh empty directory for one test, removed when the object goes.
class TScratchDir {
 public:
  TScratchDir();
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
