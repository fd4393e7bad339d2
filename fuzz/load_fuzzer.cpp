// Loads any bytes as a file: no crash, no hang, no sanitizer report, and a result that agrees
// with the tag it leaves.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mp4tag/tag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mp4tag::TMemoryStream stream(std::vector<std::uint8_t>(data, data + size));
  mp4tag::TMP4Tag tag;
  const std::int32_t result = tag.LoadFromStream(stream);
  switch (result) {
    case mp4tag::kResultOk:
      if (tag.Count() == 0 || !tag.Loaded) std::abort();
      break;
    case mp4tag::kResultNoItems:
    case mp4tag::kResultNotMP4:
      if (tag.Count() != 0 || tag.Loaded) std::abort();
      break;
    case mp4tag::kResultReadError:  // a memory stream raises no error
    default:
      std::abort();
  }
  // Reading every item back goes through the payload decoders too.
  for (const auto& atom : tag.Atoms) {
    atom->GetAsText();
    atom->GetAsInteger();
    for (const auto& entry : atom->Datas) entry->GetAsText();
  }
  return 0;
}
