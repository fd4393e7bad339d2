#include "tests/support/paths.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

std::filesystem::path SourceDir() { return VANTRELLE_SOURCE_DIR; }
std::filesystem::path BinaryDir() { return VANTRELLE_BINARY_DIR; }

TScratchDir::TScratchDir() : TScratchDir(std::filesystem::temp_directory_path()) {}

TScratchDir::TScratchDir(const std::filesystem::path& parent) {
  std::string pattern = (parent / "vantrelle-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a scratch directory");
  path_ = pattern;
}

TScratchDir::~TScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool BlockInsertsWork(const std::filesystem::path& directory) {
  struct statvfs fs {};
  if (::statvfs(directory.c_str(), &fs) != 0 || fs.f_bsize == 0) return false;
  const auto block = static_cast<off_t>(fs.f_bsize);
  const int fd = ::open(directory.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool works = ::ftruncate(fd, 2 * block) == 0 && ::fallocate(fd, FALLOC_FL_INSERT_RANGE, block, block) == 0;
  ::close(fd);
  return works;
}

}  // namespace testsupport
