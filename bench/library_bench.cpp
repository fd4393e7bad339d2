// Costs inside the library that grow with a file: shifting large chunk-offset
// tables, and loading and writing long item lists.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mp4tag/bigendian.h"
#include "mp4tag/chunkoffsets.h"
#include "mp4tag/mp4tag.h"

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

}  // namespace
