#include "tests/support/paths.h"

#include <stdlib.h>

#include <stdexcept>

namespace testsupport {

std::filesystem::path SourceDir() { return VANTRELLE_SOURCE_DIR; }
std::filesystem::path BinaryDir() { return VANTRELLE_BINARY_DIR; }

TScratchDir::TScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrelle-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a scratch directory");
  path_ = pattern;
}

TScratchDir::~TScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
