// Saves an item list into any bytes as a file, then loads it again: no crash, no hang, no
// sanitizer report, no temporary file left, a file that still loads, and a refusal that
// leaves every byte as it was.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mp4tag/mp4tag.h"

namespace {

// One scratch directory for the whole run, removed when the fuzzer exits.
struct TScratch {
  TScratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mp4tag-save-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    Path = pattern;
  }
  ~TScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  std::filesystem::path Path;
};

const std::filesystem::path& ScratchDir() {
  static const TScratch scratch;
  return scratch.Path;
}

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = ScratchDir() / "clip.mp4";
  const std::vector<std::uint8_t> original(data, data + size);
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  const std::u16string name = mp4tag::FromUtf8(file.string());

  mp4tag::TMP4Tag tag;
  tag.LoadFromFile(name);
  tag.SetText(u"©nam", u"fuzz");
  tag.PaddingToWrite = size % 3 == 0 ? 0 : 64;  // both ways of saving, with little padding
  std::int32_t result = -1;
  try {
    result = tag.SaveToFile(name);
  } catch (const mp4tag::EStreamError&) {
    std::abort();  // nothing on a scratch file should fail to write
  }
  if (std::distance(std::filesystem::directory_iterator(ScratchDir()), {}) != 1) std::abort();
  switch (result) {
    case mp4tag::kResultOk:
    case mp4tag::kResultStcoPatchFailed:
    case mp4tag::kResultCo64PatchFailed: {
      mp4tag::TMP4Tag again;
      if (again.LoadFromFile(name) == mp4tag::kResultReadError) std::abort();
      break;
    }
    case mp4tag::kResultNoMoov:
    case mp4tag::kResultHeaderWouldGrow:
    case mp4tag::kResultDamaged:
      if (ReadAll(file) != original) std::abort();
      // An 11 found before writing refuses likewise.
      break;
    default:
      std::abort();
  }
  return 0;
}
