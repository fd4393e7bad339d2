// Saves an item list into any bytes as a file, then loads it again: no crash, no hang, no
// sanitizer report, no temporary file left, a refusal that leaves every byte as it was, and
// after a save that succeeds: the boxes that filled their parents exactly still do, the file
// loads back with exactly the items saved, and every chunk offset into a top-level `mdat`
// still points at the same media bytes.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>
#include <string>
#include <vector>

#include "boxheader.h"
#include "mp4tag/mp4tag.h"
#include "offsettables.h"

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

using TBytes = std::vector<std::uint8_t>;

// Whether the boxes of [begin, end) follow one another exactly to its end, and so do the children
// of the boxes on the item list's path (moov, udta, meta, ilst) and of the items.
bool Fills(mp4tag::TMemoryStream& stream, std::int64_t begin, std::int64_t end, std::size_t depth) {
  static const char16_t* const kPath[] = {u"moov", u"udta", u"meta", u"ilst"};
  for (std::int64_t position = begin; position < end;) {
    if (end - position < 8) return false;
    stream.SetPosition(position);
    const mp4tag::TBoxHeader box = mp4tag::ReadBoxHeader(stream);
    if (!box.MakesProgress() || box.End() > end) return false;
    const bool onPath = depth < std::size(kPath) && mp4tag::SameAtomNameText(box.Type, kPath[depth]);
    if (onPath || depth == std::size(kPath)) {
      std::int64_t content = box.ContentStart();
      if (onPath && depth == 2 && !mp4tag::IsQuickTimeStyleMeta(stream, box)) content += 4;
      if (content > box.End() || !Fills(stream, content, box.End(), depth + 1)) return false;
    }
    position = box.End();
  }
  return true;
}

bool Fills(const TBytes& bytes) {
  mp4tag::TMemoryStream stream(bytes);
  return Fills(stream, 0, stream.Size(), 0);
}

// An item as it is written: everything a save must keep.
using TDataRecord = std::tuple<std::uint32_t, std::uint32_t, TBytes>;  // type, reserved, payload
using TItemRecord = std::tuple<mp4tag::TAtomName, TBytes, TBytes, std::vector<TDataRecord>>;  // id, mean, name

std::vector<TItemRecord> Records(const mp4tag::TMP4Tag& tag) {
  std::vector<TItemRecord> records;
  for (const auto& atom : tag.Atoms) {
    std::vector<TDataRecord> datas;
    for (const auto& data : atom->Datas) datas.emplace_back(data->DataType, data->Reserved, data->Data);
    records.emplace_back(atom->ID, atom->mean.Data, atom->name.Data, datas);
  }
  return records;
}

// Every entry of the file's stco and co64 tables, in file order.
std::vector<std::uint64_t> ChunkOffsets(const TBytes& bytes) {
  mp4tag::TMemoryStream stream(bytes);
  std::vector<std::uint64_t> offsets;
  for (const mp4tag::TOffsetTable& table : mp4tag::FindOffsetTables(stream)) {
    if (table.Kind != mp4tag::TOffsetKind::Stco && table.Kind != mp4tag::TOffsetKind::Co64) continue;
    for (std::uint64_t k = 0; k < table.Entries; ++k) {
      const std::size_t at = static_cast<std::size_t>(table.FirstEntry) + k * table.Stride;
      std::uint64_t value = 0;
      for (std::size_t b = 0; b < table.Width; ++b) value = value << 8 | bytes[at + b];
      offsets.push_back(value);
    }
  }
  return offsets;
}

// The payload ranges of the top-level `mdat` boxes.
std::vector<std::pair<std::int64_t, std::int64_t>> MediaRanges(const TBytes& bytes) {
  mp4tag::TMemoryStream stream(bytes);
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  for (std::int64_t position = 0; stream.Size() - position >= 8;) {
    stream.SetPosition(position);
    const mp4tag::TBoxHeader box = mp4tag::ReadBoxHeader(stream);
    if (!box.MakesProgress() || box.End() > stream.Size()) break;
    if (mp4tag::SameAtomNameText(box.Type, u"mdat")) ranges.emplace_back(box.ContentStart(), box.End());
    position = box.End();
  }
  return ranges;
}

// Each chunk offset that pointed into a top-level `mdat` points at the same bytes (up to 16, within
// that box) in the saved file.
bool MediaStaysReachable(const TBytes& before, const TBytes& after) {
  const std::vector<std::uint64_t> old = ChunkOffsets(before);
  const std::vector<std::uint64_t> now = ChunkOffsets(after);
  if (old.size() != now.size()) return false;
  const auto media = MediaRanges(before);
  for (std::size_t k = 0; k < old.size(); ++k) {
    for (const auto& [start, end] : media) {
      if (old[k] < static_cast<std::uint64_t>(start) || old[k] >= static_cast<std::uint64_t>(end)) continue;
      const std::uint64_t length = std::min<std::uint64_t>(16, static_cast<std::uint64_t>(end) - old[k]);
      if (now[k] > after.size() || after.size() - now[k] < length) return false;
      if (!std::equal(before.begin() + static_cast<std::ptrdiff_t>(old[k]),
                      before.begin() + static_cast<std::ptrdiff_t>(old[k] + length),
                      after.begin() + static_cast<std::ptrdiff_t>(now[k])))
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = ScratchDir() / "clip.mp4";
  const std::vector<std::uint8_t> original(data, data + size);
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  const std::u16string name = mp4tag::FromUtf8(file.string());

  mp4tag::TMP4Tag tag;
  const std::int32_t loaded = tag.LoadFromFile(name);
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
    case mp4tag::kResultOk: {
      const TBytes saved = ReadAll(file);
      if (Fills(original) && !Fills(saved)) std::abort();
      // What the reader took for an MP4 file, or the save made of an empty one, it reads back;
      // the rest it refuses as before.
      mp4tag::TMP4Tag again;
      const std::int32_t reloaded = again.LoadFromFile(name);
      const bool readable = loaded == mp4tag::kResultOk || loaded == mp4tag::kResultNoItems || original.empty();
      if (readable ? reloaded != mp4tag::kResultOk || Records(again) != Records(tag) : reloaded != loaded) std::abort();
      if (!MediaStaysReachable(original, saved)) std::abort();
      break;
    }
    case mp4tag::kResultStcoPatchFailed:
    case mp4tag::kResultCo64PatchFailed: {
      mp4tag::TMP4Tag again;
      if (again.LoadFromFile(name) == mp4tag::kResultReadError) std::abort();
      break;
    }
    case mp4tag::kResultNoMoov:
    case mp4tag::kResultHeaderWouldGrow:
    case mp4tag::kResultDamaged:
    case mp4tag::kResultListIncomplete:
      if (ReadAll(file) != original) std::abort();
      // An 11 found before writing refuses likewise.
      break;
    default:
      std::abort();
  }

  return 0;
}
