// Costs inside the library that grow with a file: shifting large chunk-offset
// tables, loading and writing long item lists, and walking files of a million
// small boxes in each shape that once cost a read per box or worse.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bigendian.h"
#include "chunkoffsets.h"
#include "itemlist.h"
#include "mp4tag/mp4tag.h"
#include "offsettables.h"
#include "tests/support/manyboxes.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

void PutU32(TBytes& bytes, std::uint32_t value) {
  bytes.resize(bytes.size() + 4);
  mp4tag::WriteBigEndian32(bytes.data() + bytes.size() - 4, value);
}

TBytes BoxOf(const char* type, const TBytes& payload) {
  TBytes box;
  PutU32(box, static_cast<std::uint32_t>(8 + payload.size()));
  box.insert(box.end(), type, type + 4);
  box.insert(box.end(), payload.begin(), payload.end());
  return box;
}

// ftyp, moov/trak/mdia/minf/stbl/stco with `entries` chunk offsets.
TBytes MovieWithTable(std::uint32_t entries) {
  TBytes stco{0, 0, 0, 0};
  PutU32(stco, entries);
  for (std::uint32_t i = 0; i < entries; ++i) PutU32(stco, 4096 + i * 512);
  TBytes nested = BoxOf("stco", stco);
  for (const char* type : {"stbl", "minf", "mdia", "trak", "moov"}) nested = BoxOf(type, nested);
  TBytes file = BoxOf("ftyp", {'i', 's', 'o', 'm', 0, 0, 0, 0});
  file.insert(file.end(), nested.begin(), nested.end());
  return file;
}

void BM_PatchStcoOffsets(benchmark::State& state) {
  mp4tag::TMemoryStream stream(MovieWithTable(static_cast<std::uint32_t>(state.range(0))));
  for (auto _ : state) {
    stream.SetPosition(0);
    benchmark::DoNotOptimize(mp4tag::PatchStcoOffsets(stream, 4151));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PatchStcoOffsets)->Arg(1000)->Arg(1000000);

// A tag of `items` text items of 100 bytes each.
void FillTag(mp4tag::TMP4Tag& tag, std::int64_t items) {
  for (std::int64_t i = 0; i < items; ++i) tag.AddAtom(u"©cmt")->SetAsText(std::u16string(100, u'x'));
}

void BM_WriteAndLoadItemList(benchmark::State& state) {
  mp4tag::TMP4Tag tag;
  FillTag(tag, state.range(0));
  // ftyp, moov/udta/meta { version and flags, ilst }.
  mp4tag::TMemoryStream list;
  for (const auto& atom : tag.Atoms) atom->Write(list);
  TBytes meta{0, 0, 0, 0};
  const TBytes ilst = BoxOf("ilst", list.Bytes);
  meta.insert(meta.end(), ilst.begin(), ilst.end());
  TBytes file = BoxOf("ftyp", {'i', 's', 'o', 'm', 0, 0, 0, 0});
  const TBytes moov = BoxOf("moov", BoxOf("udta", BoxOf("meta", meta)));
  file.insert(file.end(), moov.begin(), moov.end());
  mp4tag::TMemoryStream stream(file);
  mp4tag::TMP4Tag loaded;
  for (auto _ : state) {
    benchmark::DoNotOptimize(loaded.LoadFromStream(stream));
    mp4tag::TMemoryStream out;
    for (const auto& atom : loaded.Atoms) atom->Write(out);
    benchmark::DoNotOptimize(out.Bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteAndLoadItemList)->Arg(10)->Arg(10000);

// A file of the shape with a million boxes, on disk (the walks read through a file stream), removed at exit.
class TManyBoxesOnDisk {
 public:
  explicit TManyBoxesOnDisk(testsupport::TManyBoxesShape shape)
      : Bytes(testsupport::ManyBoxesFile(shape, kMillion)),
        Path(std::filesystem::temp_directory_path() /
             ("mp4tag-bench-" + testsupport::ShapeName(shape) + "-" + std::to_string(::getpid()) + ".mp4")) {
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
  }
  ~TManyBoxesOnDisk() { std::filesystem::remove(Path); }

  static constexpr std::size_t kMillion = 1000000;
  const TBytes Bytes;
  const std::filesystem::path Path;
};

// What `mp4tag show` costs in the library: the load.
void BM_LoadMillionBoxes(benchmark::State& state) {
  const TManyBoxesOnDisk file(testsupport::kManyBoxesShapes[state.range(0)]);
  state.SetLabel(testsupport::ShapeName(testsupport::kManyBoxesShapes[state.range(0)]));
  for (auto _ : state) {
    mp4tag::TMP4Tag tag;
    if (tag.LoadFromFile(file.Path) != mp4tag::kResultOk) state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations() * TManyBoxesOnDisk::kMillion);
}
BENCHMARK(BM_LoadMillionBoxes)
    ->DenseRange(0, std::size(testsupport::kManyBoxesShapes) - 1)
    ->Unit(benchmark::kMillisecond);

// The walks a save makes besides the reader's: the media data, the offset tables found and shifted
// there and back, and the check that the list reads whole.
void BM_SaveWalksMillionBoxes(benchmark::State& state) {
  const TManyBoxesOnDisk file(testsupport::kManyBoxesShapes[state.range(0)]);
  state.SetLabel(testsupport::ShapeName(testsupport::kManyBoxesShapes[state.range(0)]));
  mp4tag::TFileStream stream(file.Path.string(), mp4tag::TFileMode::OpenReadWrite);
  const char kIlst[] = "ilst";
  const auto ilst = std::search(file.Bytes.begin(), file.Bytes.end(), kIlst, kIlst + 4) - file.Bytes.begin() - 4;
  const std::int64_t ilstEnd = ilst + mp4tag::ReadBigEndian32(file.Bytes.data() + ilst);
  for (auto _ : state) {
    stream.SetPosition(0);
    benchmark::DoNotOptimize(mp4tag::FindMdatPosition(stream));
    const auto tables = mp4tag::FindOffsetTables(stream);
    mp4tag::ShiftOffsets(stream, tables, mp4tag::TOffsetKind::Stco, 0, 4096);
    mp4tag::ShiftOffsets(stream, tables, mp4tag::TOffsetKind::Stco, 0, -4096);
    if (!mp4tag::ItemListReadsWhole(stream, ilst, ilstEnd)) state.SkipWithError("list not whole");
  }
  state.SetItemsProcessed(state.iterations() * TManyBoxesOnDisk::kMillion);
}
BENCHMARK(BM_SaveWalksMillionBoxes)
    ->DenseRange(0, std::size(testsupport::kManyBoxesShapes) - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
