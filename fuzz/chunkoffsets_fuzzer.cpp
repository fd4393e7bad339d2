// Measures and shifts chunk offsets in any bytes: the file never changes length, and shifting
// back undoes a shift.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chunkoffsets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> original(data, data + size);
  mp4tag::TMemoryStream stream(original);
  const std::int64_t mdat = mp4tag::FindMdatPosition(stream);
  if (mdat < -1 || mdat >= static_cast<std::int64_t>(size)) std::abort();

  const std::int64_t shift = 4151;
  stream.SetPosition(0);
  const bool stco = mp4tag::PatchStcoOffsets(stream, static_cast<std::uint32_t>(shift));
  stream.SetPosition(0);
  const bool co64 = mp4tag::PatchCo64Offsets(stream, shift);
  if (stream.Bytes.size() != size) std::abort();
  // Entries only change, boxes do not: the same walk shifts them back.
  stream.SetPosition(0);
  if (mp4tag::PatchStcoOffsets(stream, static_cast<std::uint32_t>(-shift)) != stco) std::abort();
  stream.SetPosition(0);
  if (mp4tag::PatchCo64Offsets(stream, -shift) != co64) std::abort();
  if (stream.Bytes != original) std::abort();
  return 0;
}
