// Random well-formed files, random item changes and paddings, a save: every box still fills its
// parent exactly, the file loads back with exactly the items saved, and every chunk offset still
// points at the same media bytes. The seed is fixed, so a failure is found again the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "bigendian.h"
#include "mp4tag/tag.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace testsupport;

namespace {

constexpr std::uint32_t kSeed = 20261216;
constexpr int kRuns = 200;

class TRandom {
 public:
  explicit TRandom(std::uint32_t seed) : engine_(seed) {}
  std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(engine_() % bound); }
  bool Chance(std::uint32_t percent = 50) { return Below(100) < percent; }
  TBytes Bytes(std::size_t count) {
    TBytes bytes(count);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(engine_());
    return bytes;
  }
  std::string Text(std::size_t maxLength) {
    std::string text(Below(static_cast<std::uint32_t>(maxLength) + 1), 'a');
    for (char& c : text) c = static_cast<char>('a' + Below(26));
    return text;
  }

 private:
  std::mt19937 engine_;
};

// Everything random about one file, drawn once, so that it can be built twice: the chunk offsets
// depend on where `mdat` lands, which the sizes of the boxes before it decide.
struct TPlan {
  bool moovFirst = true;
  std::uint32_t freeBeforeMoov = 0, freeAfterMoov = 0;  // sizes of free boxes around moov; 0 for none
  TBytes media;
  struct TTrack {
    bool wide = false;  // co64 instead of stco
    std::vector<std::uint32_t> offsets;  // into the media
    // An stco offset just under 4 GiB (beyond the file), which a save that moves the media may take past it.
    std::optional<std::uint32_t> nearLimit;
  };
  std::vector<TTrack> tracks;
  enum class TUdta { None, Empty, WithMeta } udta = TUdta::WithMeta;
  std::uint32_t freeInUdtaBefore = 0, freeInUdtaAfter = 0;
  bool quickTimeMeta = false;
  bool handlerBehindList = false;
  bool hasList = true;
  std::uint32_t freeInMetaBefore = 0, freeInMetaAfter = 0;
  std::vector<TBox> items;
};

TBox RandomItem(TRandom& random) {
  switch (random.Below(5)) {
    case 0: return TextItem("©nam", random.Text(40));
    case 1: return TextItem("©day", random.Text(8));
    case 2: return FreeFormItem("com.apple.iTunes", random.Text(6), random.Text(30));
    case 3: return Box("covr", {Data(13, random.Bytes(random.Below(200))), Data(14, random.Bytes(random.Below(50)))});
    default: return Box("tmpo", {Data(21, random.Bytes(2), random.Below(2))});
  }
}

TPlan RandomPlan(TRandom& random) {
  TPlan plan;
  plan.moovFirst = random.Chance();
  plan.freeBeforeMoov = random.Chance(30) ? 8 + random.Below(64) : 0;
  plan.freeAfterMoov = random.Chance(30) ? 8 + random.Below(5000) : 0;
  plan.media = random.Bytes(64 + random.Below(400));
  for (std::uint32_t t = 1 + random.Below(2); t > 0; --t) {
    TPlan::TTrack track;
    track.wide = random.Chance(30);
    for (std::uint32_t k = 1 + random.Below(6); k > 0; --k)
      track.offsets.push_back(random.Below(static_cast<std::uint32_t>(plan.media.size())));
    if (!track.wide && random.Chance(20)) track.nearLimit = 0xFFFFFFFF - random.Below(12000);
    plan.tracks.push_back(track);
  }
  const std::uint32_t udta = random.Below(10);
  plan.udta = udta == 0 ? TPlan::TUdta::None : udta == 1 ? TPlan::TUdta::Empty : TPlan::TUdta::WithMeta;
  plan.freeInUdtaBefore = random.Chance(20) ? 8 + random.Below(32) : 0;
  plan.freeInUdtaAfter = random.Chance(20) ? 8 + random.Below(32) : 0;
  plan.quickTimeMeta = random.Chance(30);
  plan.handlerBehindList = !plan.quickTimeMeta && random.Chance(30);  // a QuickTime meta is known by its handler first
  plan.hasList = random.Chance(90);
  plan.freeInMetaBefore = random.Chance(25) ? 8 + random.Below(64) : 0;
  plan.freeInMetaAfter = random.Chance(40) ? 8 + random.Below(5000) : 0;
  for (std::uint32_t k = 1 + random.Below(5); k > 0; --k) plan.items.push_back(RandomItem(random));
  return plan;
}

TBox Free(std::uint32_t size) { return Box("free").Zeros(size - 8); }

TBox Moov(const TPlan& plan, std::uint32_t mediaStart) {
  TBox moov("moov", {Mvhd()});
  for (const TPlan::TTrack& track : plan.tracks) {
    const std::size_t entries = track.offsets.size() + (track.nearLimit ? 1 : 0);
    TBox table = FullBox(track.wide ? "co64" : "stco", 0, 0).U32(static_cast<std::uint32_t>(entries));
    for (const std::uint32_t offset : track.offsets) {
      if (track.wide)
        table.U64(mediaStart + offset);
      else
        table.U32(mediaStart + offset);
    }
    if (track.nearLimit) table.U32(*track.nearLimit);
    moov.Add(Box("trak", {FullBox("tkhd", 0, 3).Zeros(80), Box("mdia", {Box("minf", {Box("stbl", {table})})})}));
  }
  if (plan.udta == TPlan::TUdta::None) return moov;
  TBox udta("udta");
  if (plan.freeInUdtaBefore) udta.Add(Free(plan.freeInUdtaBefore));
  if (plan.udta == TPlan::TUdta::WithMeta) {
    TBox meta = plan.quickTimeMeta ? Box("meta") : FullBox("meta", 0, 0);
    if (!plan.handlerBehindList) meta.Add(Handler());
    if (plan.freeInMetaBefore) meta.Add(Free(plan.freeInMetaBefore));
    if (plan.hasList) {
      TBox ilst("ilst");
      for (const TBox& item : plan.items) ilst.Add(item);
      meta.Add(ilst);
    }
    if (plan.handlerBehindList) meta.Add(Handler());
    if (plan.freeInMetaAfter) meta.Add(Free(plan.freeInMetaAfter));
    udta.Add(meta);
  }
  if (plan.freeInUdtaAfter) udta.Add(Free(plan.freeInUdtaAfter));
  return moov.Add(udta);
}

TBytes Build(const TPlan& plan) {
  const auto assemble = [&](std::uint32_t mediaStart) {
    std::vector<TBox> boxes{Ftyp()};
    const TBox mdat = Box("mdat").Raw(plan.media);
    const auto addMoov = [&] {
      if (plan.freeBeforeMoov) boxes.push_back(Free(plan.freeBeforeMoov));
      boxes.push_back(Moov(plan, mediaStart));
      if (plan.freeAfterMoov) boxes.push_back(Free(plan.freeAfterMoov));
    };
    if (plan.moovFirst) addMoov();
    boxes.push_back(mdat);
    if (!plan.moovFirst) addMoov();
    TBytes bytes;
    for (const TBox& box : boxes) {
      const TBytes one = box.Bytes();
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
  };
  const TBytes draft = assemble(0);
  return assemble(static_cast<std::uint32_t>(FindBox(draft, "mdat") + 8));
}

// An item as it is written: everything a save must keep.
struct TItemRecord {
  mp4tag::TAtomName id;
  TBytes mean, name;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, TBytes>> datas;
  bool operator==(const TItemRecord&) const = default;
};

std::vector<TItemRecord> Records(const mp4tag::TMP4Tag& tag) {
  std::vector<TItemRecord> records;
  for (const auto& atom : tag.Atoms) {
    TItemRecord record{atom->ID, atom->mean.Data, atom->name.Data, {}};
    for (const auto& data : atom->Datas) record.datas.emplace_back(data->DataType, data->Reserved, data->Data);
    records.push_back(record);
  }
  return records;
}

void ChangeItems(TRandom& random, mp4tag::TMP4Tag& tag) {
  static const char16_t* const kIds[] = {u"©nam", u"©day", u"©cmt", u"©ART", u"desc"};
  for (std::uint32_t k = random.Below(4); k > 0; --k) {
    if (tag.Count() > 1 && random.Chance(30)) {
      tag.DeleteAtom(static_cast<std::int32_t>(random.Below(static_cast<std::uint32_t>(tag.Count()))));
    } else {
      // Long texts now and then, so that some lists outgrow their room and some shrink into it.
      const std::string text = random.Text(random.Chance(20) ? 6000 : 60);
      tag.SetText(kIds[random.Below(std::size(kIds))], std::u16string(text.begin(), text.end()) + u"é");
    }
  }
  if (tag.Count() == 0) tag.SetText(u"©nam", u"only");
  const std::uint32_t paddings[] = {0, 8, 100, 4088, random.Below(6000)};
  tag.PaddingToWrite = paddings[random.Below(std::size(paddings))];
}

// Every chunk offset of the file, in file order, whatever the width of its table.
std::vector<std::uint64_t> ChunkOffsets(const TBytes& bytes) {
  std::vector<std::uint64_t> offsets;
  for (const TBoxInfo& box : WalkBoxes(bytes)) {
    if (box.Type != "stco" && box.Type != "co64") continue;
    const std::int64_t width = box.Type == "co64" ? 8 : 4;
    for (std::int64_t p = box.Position + 16; p + width <= box.End(); p += width)
      offsets.push_back(mp4tag::ReadBigEndian(bytes.data() + p, static_cast<std::size_t>(width)));
  }
  return offsets;
}

int FindBoxes(const TBytes& bytes, const std::string& type) {
  const std::vector<TBoxInfo> boxes = WalkBoxes(bytes);
  return static_cast<int>(
      std::count_if(boxes.begin(), boxes.end(), [&](const TBoxInfo& box) { return box.Type == type; }));
}

std::int64_t MdatPosition(const TBytes& bytes) {
  for (const TBoxInfo& box : WalkBoxes(bytes))
    if (box.Type == "mdat") return box.Position;
  return -1;
}

// Every box of the walked containers (and the file itself) is filled by its children exactly.
void ExpectBoxesFillTheirParents(const TBytes& bytes) {
  const std::vector<TBoxInfo> boxes = WalkBoxes(bytes);
  std::int64_t top = 0;
  for (const TBoxInfo& box : boxes)
    if (box.Parent < 0) {
      EXPECT_EQ(box.Position, top) << "top-level " << box.Type;
      top = box.End();
    }
  EXPECT_EQ(top, static_cast<std::int64_t>(bytes.size())) << "top level";
  static const std::set<std::string> kContainers = {"moov", "trak", "mdia", "minf", "stbl", "udta", "meta", "ilst"};
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const TBoxInfo& parent = boxes[i];
    const bool item = parent.Parent >= 0 && boxes[parent.Parent].Type == "ilst";
    if (!item && kContainers.count(parent.Type) == 0) continue;
    std::int64_t cursor = parent.Position + parent.HeaderLength;
    bool first = true;
    for (const TBoxInfo& child : boxes) {
      if (child.Parent != static_cast<int>(i)) continue;
      // A full `meta` has its version and flag bytes before the first child.
      if (first && parent.Type == "meta" && child.Position == cursor + 4) cursor += 4;
      first = false;
      EXPECT_EQ(child.Position, cursor) << child.Path << "/" << child.Type;
      cursor = child.End();
    }
    if (first && parent.Type == "meta" && parent.End() == cursor + 4) cursor += 4;
    EXPECT_EQ(cursor, parent.End()) << parent.Path << "/" << parent.Type << " at " << parent.Position;
  }
}

TEST(SavePropertyTest, RandomFilesKeepTheirBoxesItemsAndMedia) {
  TRandom random(kSeed);
  TScratchDir scratch;
  const auto path = scratch / "random.mp4";
  int widened = 0;  // saves that turned an stco table into a co64 table
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const TPlan plan = RandomPlan(random);
    const TBytes original = Build(plan);
    WriteFileBytes(path, original);
    const auto mediaBefore = ChunkOffsetBytes(path);

    mp4tag::TMP4Tag tag;
    const std::int32_t loaded = tag.LoadFromFile(path);
    const bool listRead = plan.udta == TPlan::TUdta::WithMeta && plan.hasList;
    ASSERT_EQ(loaded, listRead ? mp4tag::kResultOk : mp4tag::kResultNoItems);
    ChangeItems(random, tag);
    const std::vector<TItemRecord> saved = Records(tag);
    ASSERT_EQ(tag.SaveToFile(path), mp4tag::kResultOk);

    const TBytes bytes = ReadFileBytes(path);
    ExpectBoxesFillTheirParents(bytes);
    // Every offset moves with the media, those that pass 4 GiB too.
    const std::int64_t move = MdatPosition(bytes) - MdatPosition(original);
    std::vector<std::uint64_t> moved = ChunkOffsets(original);
    for (std::uint64_t& offset : moved) offset += static_cast<std::uint64_t>(move);
    EXPECT_EQ(ChunkOffsets(bytes), moved);
    widened += FindBoxes(bytes, "co64") > FindBoxes(original, "co64");
    mp4tag::TMP4Tag again;
    ASSERT_EQ(again.LoadFromFile(path), mp4tag::kResultOk);
    EXPECT_TRUE(Records(again) == saved);
    EXPECT_EQ(ChunkOffsetBytes(path), mediaBefore);
    if (HasFailure()) return;  // the first failing run is the one to look at
  }
  EXPECT_GT(widened, 0) << "no run took an offset past 4 GiB";
}

}  // namespace
