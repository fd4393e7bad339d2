/*
 * Loads tags from byte-built files and compares the result code, the item ids and the tag's other
 * fields with what each case expects. RunCase puts leftovers into a tag, loads over them from a
 * memory stream, a file or both, and passes the tag to ExpectState. The tests behind the table
 * cover sparse files beyond 4 GiB, a read error that strikes once, the item readers called
 * directly, a load joined with a save plan, and the OS error kept from a failed open. Two stream
 * classes stand for a failing disk by raising EStreamError at a chosen position.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mp4tag/encoding.h"
#include "itemlist.h"
#include "mp4tag/tag.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/layouts.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace testsupport;
using mp4tag::TMP4Tag;

namespace {

// One more than a 32-bit size field can hold, so a size above it needs the large form of the box
// header.
constexpr std::uint64_t k4G = 1ull << 32;

// A moov child that the walk has to step over before it gets to udta.
TBox Trak() { return Box("trak", {FullBox("tkhd", 0, 3).Zeros(80)}); }

// ftyp, moov { mvhd, trak, udta { `meta` } }
TBytes WithMeta(const TBox& meta) { return File({Ftyp(), Box("moov", {Mvhd(), Trak(), Box("udta", {meta})})}); }

// The list ends the file here, so Truncated cuts into its last item.
TBytes WithList(const TBox& ilst) { return WithMeta(Meta({Handler(), ilst})); }

// The cut must not exceed the size, since the unsigned subtraction would wrap. The sizes in the
// box headers are not adjusted.
TBytes Truncated(TBytes bytes, std::size_t cut) {
  bytes.resize(bytes.size() - cut);
  return bytes;
}

// A memory stream with a bad spot at `brokenFrom`: every read that reaches it, and every move
// from a position at or behind it, fails.
class TBrokenStream : public mp4tag::TMemoryStream {
 public:
  // The base class takes the bytes over, and brokenFrom is an offset from their start.
  TBrokenStream(TBytes bytes, std::int64_t brokenFrom) : TMemoryStream(std::move(bytes)), brokenFrom_(brokenFrom) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    // The position comes from the base class's Seek, named explicitly, because the overriding Seek
    // would run Check and could throw. With the bad spot at 100 and the position at 98, a read of
    // 2 bytes passes and a read of 3 fails.
    if (TMemoryStream::Seek(0, mp4tag::TSeekOrigin::Current) + static_cast<std::int64_t>(count) > brokenFrom_)
      throw mp4tag::EStreamError("disk error");
    return TMemoryStream::Read(buffer, count);
  }
  std::int64_t Seek(std::int64_t offset, mp4tag::TSeekOrigin origin) override {
    // The check looks at where the stream stands, not at the target: a move from 98 to 200
    // succeeds, and the next move from there fails, even one back to the start.
    Check();
    return TMemoryStream::Seek(offset, origin);
  }

 private:
  void Check() {
    if (TMemoryStream::Seek(0, mp4tag::TSeekOrigin::Current) >= brokenFrom_) throw mp4tag::EStreamError("disk error");
  }
  std::int64_t brokenFrom_;
};

// Selects how RunCase brings the bytes to the tag and which obstacle it sets up first.
enum class TSource {
  Bytes,         // loaded from memory and from a file, with the same outcome
  Missing,       // a path where no file is
  NoName,        // an empty path
  Locked,        // a file that another open file description holds for writing
  SharedLocked,  // a file that another reader holds open
  Broken,        // a stream that fails from `brokenFrom` on
};

// The members with defaults may be left out of a case's designated initializers. Those that are
// given must follow the order of declaration, so a new member's place matters to the cases below.
struct TWalkCase {
  const char* what;
  TBytes file;
  // In the table, 0 goes with a list that gave items, 1 with a file that begins with ftyp but
  // yields none, 9 with one that has neither ftyp in front nor a moov, 4 with a failed open and 5
  // with a read error.
  std::int32_t result;
  // The ids in file order, also for a load that fails: a read error may leave the items met before
  // it.
  std::vector<std::u16string> ids = {};
  std::uint8_t version = 0;
  // The three flag bytes are read with the first as the least significant: 03 02 01 in the file
  // gives 0x010203, and 00 00 01 gives 0x00010000.
  std::uint32_t flags = 0;
  // Looks at the items themselves. It may index Atoms freely, because ExpectState calls it only
  // when the ids are the expected ones.
  std::function<void(const TMP4Tag&)> check = {};
  TSource source = TSource::Bytes;
  // Used with TSource::Broken alone. An offset of 9 behind the start of ©day leaves the item's
  // 8-byte header readable and spoils its child's, so the item is expected in the tag with no
  // entries.
  std::int64_t brokenFrom = 0;
};

std::vector<std::u16string> Ids(const TMP4Tag& tag) {
  std::vector<std::u16string> ids;
  for (const auto& atom : tag.Atoms) ids.push_back(mp4tag::AtomNameToStr(atom->ID));
  return ids;
}

// A tag that has been used before: a load must leave none of this behind.
void MakeUsed(TMP4Tag& tag) {
  // An id that no case uses, so an item that survives the load shows up in the comparison of ids.
  tag.SetText(u"old!", u"old");
  // No case expects 9, so a load that leaves the old version or flags in place fails even where 0
  // is expected.
  tag.Version = 9;
  tag.Flags = 9;
  tag.Loaded = true;
  tag.FileName = u"earlier.mp4";
}

void ExpectState(const TMP4Tag& tag, const TWalkCase& c) {
  EXPECT_EQ(Ids(tag), c.ids);
  // Loaded follows the items, not the result code: a load that ends with 5 after two items still
  // counts as loaded.
  EXPECT_EQ(tag.Loaded, !c.ids.empty());
  EXPECT_EQ(tag.Version, c.version);
  EXPECT_EQ(tag.Flags, c.flags);
  for (std::int32_t k = 0; k < tag.Count(); ++k) {
    // Items must be numbered from 0 without gaps and point back to the tag that holds them,
    // whichever way the load ended.
    EXPECT_EQ(tag.Atoms[k]->Index, k);
    EXPECT_EQ(tag.Atoms[k]->Parent, &tag);
  }
  // The ids are compared again because EXPECT_EQ does not stop the function, and a check that
  // indexes a missing item would read out of bounds.
  if (c.check && Ids(tag) == c.ids) c.check(tag);
}

void RunCase(const TWalkCase& c) {
  SCOPED_TRACE(c.what);
  // A Bytes case runs this block and then the file part below, each with a fresh tag; a Broken
  // case ends after this block, and the other sources skip it.
  if (c.source == TSource::Bytes || c.source == TSource::Broken) {
    TMP4Tag tag;
    MakeUsed(tag);
    std::unique_ptr<mp4tag::TMemoryStream> stream = c.source == TSource::Broken
                                                        ? std::make_unique<TBrokenStream>(c.file, c.brokenFrom)
                                                        : std::make_unique<mp4tag::TMemoryStream>(c.file);
    EXPECT_EQ(tag.LoadFromStream(*stream), c.result);
    // A stream has no name, so the load must leave the earlier one alone. A load from a path
    // replaces it, as checked further down.
    EXPECT_EQ(tag.FileName, u"earlier.mp4");
    ExpectState(tag, c);
    if (c.source == TSource::Broken) return;
  }
  TScratchDir scratch;
  const std::string path = c.source == TSource::NoName ? "" : (scratch / "movie.mp4").string();
  // For a missing file the path is valid and its directory exists; the file itself is simply not
  // made.
  if (c.source != TSource::Missing && c.source != TSource::NoName) WriteFileBytes(path, c.file);
  // Declared outside the conditions so that the file stays open until the function returns, and so
  // during the load.
  std::optional<mp4tag::TFileStream> holder;
  // A holder open for writing has to make the load fail with 4, whereas one open for reading must
  // not disturb it.
  if (c.source == TSource::Locked) holder.emplace(path, mp4tag::TFileMode::OpenReadWrite);
  if (c.source == TSource::SharedLocked) holder.emplace(path, mp4tag::TFileMode::OpenRead);
  TMP4Tag tag;
  MakeUsed(tag);
  EXPECT_EQ(tag.LoadFromFile(mp4tag::FromUtf8(path)), c.result);
  // The name is set even when the open fails, as the cases with a missing file and an empty path
  // show.
  EXPECT_EQ(tag.FileName, mp4tag::FromUtf8(path));
  ExpectState(tag, c);
}

// Expected content of a mean or name child: "MOOD" becomes 8 bytes, four zeros and the text.
TBytes Body(std::string_view text) {
  TBytes bytes(4, 0);  // version and flags come with the body
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

TEST(ReaderTest, WalksToTheFirstItemListAndReadsIt) {
  const TBox title = TextItem("©nam", "Title");
  const TBox day = TextItem("©day", "2024");
  const TBytes tagged = WithList(Ilst({title, day}));
  // A short path without mvhd and hdlr: the walk has to find the list without them.
  const auto inMoov = [](const TBox& ilst) { return Box("moov", {Box("udta", {Meta({ilst})})}); };
  // For lists that break off after their first item: its text must still have been read whole.
  const auto onlyTitle = [](const TMP4Tag& tag) { EXPECT_EQ(tag.GetText(u"©nam"), u"Title"); };

  // Each case runs on its own, and its name appears in a failure message. Two of them differ only
  // in how a free box compares with the list behind it, which has 33 bytes: 8 for its header and
  // 25 for an item with a one-letter title. With 40 zeros the free box has 48 bytes and is larger
  // than what follows, with 16 it has 24 and is smaller; the list must be found both times.
  const TWalkCase cases[] = {
      // The path.
      {.what = "the usual path",
       .file = tagged,
       .result = 0,
       .ids = {u"©nam", u"©day"},
       .check =
           [](const TMP4Tag& tag) {
             EXPECT_EQ(tag.GetText(u"©nam"), u"Title");
             EXPECT_EQ(tag.GetText(u"©day"), u"2024");
             // 8 bytes of item header, 16 of data header with type and reserved field, and 5 for
             // "Title".
             EXPECT_EQ(tag.Atoms[0]->Size, 29u);
           }},
      {.what = "ftyp alone", .file = File({Ftyp()}), .result = 1},
      {.what = "udta after moov at the top level",
       .file = File({Ftyp(), Box("moov", {Mvhd(), Trak()}), Box("udta", {Meta({Handler(), Ilst({title})})})}),
       .result = 0,
       .ids = {u"©nam"}},
      {.what = "udta before moov",
       .file = File({Ftyp(), Box("udta", {Meta({Handler(), Ilst({title})})}), Box("moov", {Mvhd()})}),
       .result = 1},
      {.what = "udta inside trak",
       .file = File({Ftyp(), Box("moov", {Mvhd(), Box("trak", {Box("udta", {Meta({Ilst({title})})})})})}),
       .result = 1},
      {.what = "two ilst boxes",
       .file = WithMeta(Meta({Handler(), Ilst({title}), Ilst({day})})),
       .result = 0,
       .ids = {u"©nam"}},
      {.what = "ilst of size 8", .file = WithMeta(Meta({Handler(), Ilst({}), Ilst({day})})), .result = 1},
      {.what = "meta without ilst",
       .file = WithMeta(FullBox("meta", 1, 0x030201, {Handler()})),
       .result = 1,
       .version = 1,
       .flags = 0x010203},
      {.what = "moov of size 0 is entered",
       .file = File({Ftyp(), inMoov(Ilst({title})).Size(0)}),
       .result = 0,
       .ids = {u"©nam"}},
      {.what = "free of size 0 ends the walk",
       .file = File({Ftyp(), Box("free").Size(0), inMoov(Ilst({title}))}),
       .result = 1},
      {.what = "meta level goes on to the end of the file behind a child larger than what is left",
       .file = WithMeta(Meta({Handler(), Box("free").Zeros(40), Ilst({TextItem("©nam", "T")})})),
       .result = 0,
       .ids = {u"©nam"}},
      {.what = "meta level goes on behind a child smaller than what is left",
       .file = WithMeta(Meta({Handler(), Box("free").Zeros(16), Ilst({TextItem("©nam", "T")})})),
       .result = 0,
       .ids = {u"©nam"}},
      {.what = "mdat with a 16-byte header",
       .file = File({Ftyp(), Box("mdat").Zeros(20).Large(), inMoov(Ilst({title}))}),
       .result = 0,
       .ids = {u"©nam"}},
      {.what = "a large size above 2^32 counts all its bits",
       .file = File({Ftyp(), Box("mdat").Zeros(20).Large(k4G + 36), inMoov(Ilst({title}))}),
       .result = 1},
      {.what = "QuickTime-style meta",
       .file = WithMeta(Box("meta", {Handler(), Ilst({title})})),
       .result = 0,
       .ids = {u"©nam"}},
      {.what = "meta version and flag bytes 00 00 01",
       .file = WithMeta(FullBox("meta", 2, 0x000001, {Handler(), Ilst({title})})),
       .result = 0,
       .ids = {u"©nam"},
       .version = 2,
       .flags = 0x00010000},
      {.what = "full meta whose first child is ilst",
       .file = WithMeta(Meta({Ilst({title})})),
       .result = 0,
       .ids = {u"©nam"}},

      // The items.
      {.what = "mean, name, data and an unknown child",
       .file = WithList(Ilst({Box("----", {Mean("com.apple.iTunes"), Name("MOOD"), Box("xtra").Raw({1, 2, 3}),
                                           Data(1, {'c', 'a', 'l', 'm'})})})),
       .result = 0,
       .ids = {u"----"},
       .check =
           [](const TMP4Tag& tag) {
             const mp4tag::TMP4Atom& item = *tag.Atoms[0];
             EXPECT_EQ(item.mean.Data, Body("com.apple.iTunes"));
             EXPECT_EQ(item.name.Data, Body("MOOD"));
             // Only data children count as entries; mean and name have members of their own, and
             // the unknown child adds nothing. This has to be an ASSERT, as the text below comes
             // from the entry.
             ASSERT_EQ(item.Count(), 1);
             EXPECT_EQ(item.GetAsText(), u"calm");
           }},
      {.what = "two data entries in file order",
       .file = WithList(Ilst({Box("covr", {Data(13, {0xFF, 0xD8}), Data(14, {0x89, 'P'})})})),
       .result = 0,
       .ids = {u"covr"},
       .check =
           [](const TMP4Tag& tag) {
             const mp4tag::TMP4Atom& item = *tag.Atoms[0];
             ASSERT_EQ(item.Count(), 2);
             EXPECT_EQ(item.Datas[0]->DataType, 13u);
             EXPECT_EQ(item.Datas[1]->Data, TBytes({0x89, 'P'}));
             // Entries are numbered within their item, in the order in which they stand in the
             // file.
             EXPECT_EQ(item.Datas[1]->Index, 1);
           }},
      {.what = "data of size 16",
       .file = WithList(Ilst({Box("©too", {Data(0x00000015, {}, 0x01020304)}), title})),
       .result = 0,
       .ids = {u"©too", u"©nam"},
       .check =
           [](const TMP4Tag& tag) {
             // at() throws if the entry is missing, so an item that lost its 16-byte data box
             // fails the test instead of reading out of bounds.
             const mp4tag::TMP4AtomData& data = *tag.Atoms[0]->Datas.at(0);
             EXPECT_EQ(data.DataType, 21u);
             EXPECT_EQ(data.Reserved, 0x04030201u);  // file order, first byte least significant
             EXPECT_TRUE(data.Data.empty());
           }},

      // Result codes and the tag they leave.
      // QuickTime files from before `ftyp` begin with one of these.
      {.what = "moov first", .file = File({inMoov(Ilst({title}))}), .result = 0, .ids = {u"©nam"}},
      {.what = "mdat first",
       .file = File({Box("mdat").Zeros(9), inMoov(Ilst({title}))}),
       .result = 0,
       .ids = {u"©nam"}},
      {.what = "wide first", .file = File({Box("wide"), inMoov(Ilst({title}))}), .result = 0, .ids = {u"©nam"}},
      {.what = "free first",
       .file = File({Box("free").Zeros(3), inMoov(Ilst({title}))}),
       .result = 0,
       .ids = {u"©nam"}},
      {.what = "skip first", .file = File({Box("skip"), inMoov(Ilst({title}))}), .result = 0, .ids = {u"©nam"}},
      {.what = "mdat first, no moov", .file = File({Box("mdat"), Ftyp()}), .result = 9},
      {.what = "a preview first",
       .file = File({Box("pnot").Zeros(12), Box("PICT").Zeros(40), inMoov(Ilst({title}))}),
       .result = 0,
       .ids = {u"©nam"}},
      {.what = "uuid first", .file = File({Box("uuid").Zeros(16), inMoov(Ilst({title}))}), .result = 0, .ids = {u"©nam"}},
      {.what = "another box first", .file = File({Box("junk"), Ftyp(), inMoov(Ilst({title}))}), .result = 0,
       .ids = {u"©nam"}},
      {.what = "udta first", .file = File({Box("udta", {Meta({Ilst({title})})}), inMoov(Ilst({day}))}), .result = 0,
       .ids = {u"©day"}},
      {.what = "moov of size 0 behind another box",
       .file = File({Box("junk"), inMoov(Ilst({title})).Size(0)}),
       .result = 0,
       .ids = {u"©nam"}},
      {.what = "no moov behind another box", .file = File({Box("junk"), Box("mdat").Zeros(8)}), .result = 9},
      {.what = "not boxes", .file = TBytes({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}), .result = 9},
      {.what = "empty file", .file = {}, .result = 9},
      {.what = "shorter than a header", .file = TBytes({0, 0, 0, 8, 'f', 't', 'y'}), .result = 9},
      {.what = "missing file", .file = {}, .result = 4, .source = TSource::Missing},
      {.what = "empty name", .file = {}, .result = 4, .source = TSource::NoName},
      {.what = "held for writing elsewhere", .file = tagged, .result = 4, .source = TSource::Locked},
      {.what = "held by another reader",
       .file = tagged,
       .result = 0,
       .ids = {u"©nam", u"©day"},
       .source = TSource::SharedLocked},
      {.what = "read error at the meta flags",
       .file = tagged,
       .result = 5,
       .source = TSource::Broken,
       .brokenFrom = static_cast<std::int64_t>(FindBox(tagged, "meta") + 8)},
      {.what = "read error inside the second item",
       .file = tagged,
       .result = 5,
       .ids = {u"©nam", u"©day"},
       .check = [](const TMP4Tag& tag) { EXPECT_EQ(tag.Atoms[1]->Count(), 0); },
       .source = TSource::Broken,
       .brokenFrom = static_cast<std::int64_t>(FindBox(tagged, "©day") + 9)},

      // Sizes that lie end the walk or the list at once, and size no allocation.
      {.what = "ftyp of size 0", .file = File({Box("ftyp").Size(0), inMoov(Ilst({title}))}), .result = 1},
      {.what = "ftyp of size 5", .file = File({Box("ftyp").Size(5), inMoov(Ilst({title}))}), .result = 1},
      {.what = "ftyp with a large size below 16",
       .file = File({Box("ftyp").Large(12), inMoov(Ilst({title}))}),
       .result = 1},
      {.what = "free with a large size of 2^63 - 1",
       .file = File({Ftyp(), Box("free").Large(0x7FFFFFFFFFFFFFFF), inMoov(Ilst({title}))}),
       .result = 1},
      {.what = "free with a negative large size",
       .file = File({Ftyp(), Box("free").Large(0xFFFFFFFFFFFFFFF8), inMoov(Ilst({title}))}),
       .result = 1},
      {.what = "moov child of size 7",
       .file = File({Ftyp(), Box("moov", {Box("trak").Size(7), Box("udta", {Meta({Ilst({title})})})})}),
       .result = 1},
      {.what = "meta child of size 3", .file = WithMeta(Meta({Box("free").Size(3), Ilst({title})})), .result = 1},
      {.what = "ilst claiming more than the file holds",
       .file = WithList(Ilst({title, day}).Size(0xFFFFFFF0)),
       .result = 0,
       .ids = {u"©nam", u"©day"}},
      {.what = "item claiming more than the file holds",
       .file = WithList(Ilst({Box("©nam", {TextData("Title")}).Size(0xFFFFFFFF), day})),
       .result = 0,
       .ids = {u"©nam"},
       .check = onlyTitle},
      {.what = "item of size 4 has no entries, the list goes on behind its header",
       .file = WithList(Ilst({title, Box("©too").Size(4), day})),
       .result = 0,
       .ids = {u"©nam", u"©too", u"©day"},
       .check =
           [](const TMP4Tag& tag) {
             // The size is kept as the file gives it, although the walk moves on by the 8 bytes of
             // the header.
             EXPECT_EQ(tag.Atoms[1]->Size, 4u);
             EXPECT_EQ(tag.Atoms[1]->Count(), 0);
             EXPECT_EQ(tag.GetText(u"©day"), u"2024");
           }},
      {.what = "item of size 0 has no entries, the list goes on behind its header",
       .file = WithList(Ilst({Box("©too").Size(0), day})),
       .result = 0,
       .ids = {u"©too", u"©day"}},
      {.what = "eight zero bytes end the list",
       .file = WithList(Ilst({title}).Zeros(8).Add(day)),
       .result = 0,
       .ids = {u"©nam"}},
      {.what = "item child below 8 bytes ends only its item",
       .file = WithList(Ilst({Box("©nam", {TextData("Title"), Box("junk").Size(3), TextData("lost")}), day})),
       .result = 0,
       .ids = {u"©nam", u"©day"},
       .check =
           [](const TMP4Tag& tag) {
             // The entry in front of the broken child stays, and the one behind it is not read:
             // without a usable size there is no telling where the next child begins.
             EXPECT_EQ(tag.Atoms[0]->Count(), 1);
             EXPECT_EQ(tag.GetText(u"©nam"), u"Title");
             EXPECT_EQ(tag.GetText(u"©day"), u"2024");
           }},
      {.what = "item child of size 0 ends only its item",
       .file = WithList(Ilst({Box("©nam", {Box("junk").Size(0), TextData("Title")}), day})),
       .result = 0,
       .ids = {u"©nam", u"©day"},
       .check =
           [](const TMP4Tag& tag) {
             // Here the broken child comes first, so the item's title is not reached, while the
             // next item is read as usual.
             EXPECT_EQ(tag.Atoms[0]->Count(), 0);
             EXPECT_EQ(tag.GetText(u"©day"), u"2024");
           }},
      {.what = "data claiming more than the file holds",
       .file = WithList(Ilst({Box("©nam", {TextData("Title").Size(0xFFFFFFF0)}), day})),
       .result = 0,
       .ids = {u"©nam"},
       .check =
           [](const TMP4Tag& tag) {
             const mp4tag::TMP4Atom& item = *tag.Atoms[0];
             ASSERT_EQ(item.Count(), 1);
             // Type and payload part ways: the type stands in front of the payload and is kept,
             // but a payload larger than the file is dropped as a whole.
             EXPECT_EQ(item.Datas[0]->DataType, 1u);
             EXPECT_TRUE(item.Datas[0]->Data.empty());
           }},
      {.what = "mean claiming more than the file holds",
       .file = WithList(Ilst({Box("----", {Mean("com.apple.iTunes").Size(0xFFFFFFFF), TextData("v")}), day})),
       .result = 0,
       .ids = {u"----"},
       .check =
           [](const TMP4Tag& tag) {
             EXPECT_TRUE(tag.Atoms[0]->mean.Data.empty());
             // The next child is looked for behind the claimed end of mean, which lies beyond the
             // file, so the data box is not reached.
             EXPECT_EQ(tag.Atoms[0]->Count(), 0);
           }},
      {.what = "file cut inside a data payload",
       .file = Truncated(tagged, 2),
       .result = 0,
       .ids = {u"©nam", u"©day"},
       .check =
           [](const TMP4Tag& tag) {
             ASSERT_EQ(tag.Atoms[1]->Count(), 1);
             // Two of the four bytes of "2024" are still in the file, yet the entry stays empty: a
             // payload is taken whole or not at all.
             EXPECT_TRUE(tag.Atoms[1]->Datas[0]->Data.empty());
           }},
      {.what = "file cut inside a child header",
       .file = Truncated(tagged, day.Length() - 12),
       .result = 0,
       .ids = {u"©nam", u"©day"},
       .check = [](const TMP4Tag& tag) { EXPECT_EQ(tag.Atoms[1]->Count(), 0); }},
      {.what = "file cut inside an item header",
       .file = Truncated(tagged, day.Length() - 4),
       .result = 0,
       .ids = {u"©nam"}},
  };
  for (const auto& c : cases) RunCase(c);
}

// Moves of more than 4 GiB, over sparse files that cost no disk: `tail` is written at `tailAt`.
TEST(ReaderTest, MovesOfMoreThan4GiB) {
  // The header claims 2^32 + 16 bytes, 16 of them its own. Cut to 32 bits the size would be 16,
  // and the walk would go on inside the hole instead of at the moov 4 GiB further on.
  const TBytes mdatFirst = File({Ftyp(), Box("mdat").Large(k4G + 16)});
  // A list with a large size over the whole file, whose item ends in a child of size 0: the list
  // goes on at the item's end, in a hole of zeros that reads as no item, so the item 4 GiB on is
  // not reached through millions of empty ones.
  const TBytes junkChild = File(
      {Ftyp(),
       Box("moov",
           {Box("udta", {Meta({Box("ilst", {Box("©nam", {TextData("Big"), Box("junk").Size(0)})}).Large(2 * k4G)})})})
           .Size(0)});
  struct Case {
    const char* what;
    TBytes head;
    // Where the tail begins, counted from the start of the file. For the first case this is the
    // exact end of mdat; for the second it is 4 GiB behind the broken child and still inside the
    // claimed list.
    std::uint64_t tailAt;
    TBytes tail;
  } cases[] = {
      {"mdat with a large size above 2^32 skipped whole", mdatFirst, FindBox(mdatFirst, "mdat") + k4G + 16,
       File({Box("moov", {Box("udta", {Meta({Ilst({TextItem("©nam", "Big")})})})})})},
      {"item child of size 0 ends its item, the hole behind it the list", junkChild, FindBox(junkChild, "junk") + k4G,
       File({TextItem("©day", "Far")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TScratchDir scratch;
    const std::string path = (scratch / "big.mp4").string();
    {
      // The block closes the stream before the load, because a file held open for writing
      // elsewhere cannot be loaded.
      mp4tag::TFileStream out(path, mp4tag::TFileMode::Create);
      out.WriteBuffer(c.head.data(), c.head.size());
      // Moving beyond the end and writing there leaves a hole that reads as zeros.
      out.SetPosition(static_cast<std::int64_t>(c.tailAt));
      out.WriteBuffer(c.tail.data(), c.tail.size());
    }
    TMP4Tag tag;
    EXPECT_EQ(tag.LoadFromFile(mp4tag::FromUtf8(path)), 0);
    // Both cases expect the same single item: in the first it stands in the tail, in the second in
    // the head, and there the tail's ©day must not turn up.
    EXPECT_EQ(Ids(tag), std::vector<std::u16string>{u"©nam"});
    EXPECT_EQ(tag.GetText(u"©nam"), u"Big");
  }
}

// A read error inside the item list cuts the load short, even where the stream would read on behind it:
// the load says 5, never 0 with half an item, and the tag remembers it, so that a save refuses to write what
// it holds although the file reads whole again. The second item's payload is larger than a load's read
// buffer, so that its read goes to the stream, which fails that one read.
TEST(ReaderTest, AReadErrorInsideTheListCutsTheLoadShort) {
  // Differs from TBrokenStream in two ways: it fails a single read and then works again, and it
  // goes by where a read starts, so one that begins earlier and runs across the spot passes.
  class TOnceBrokenStream : public mp4tag::TMemoryStream {
   public:
    TOnceBrokenStream(TBytes bytes, std::int64_t brokenAt) : TMemoryStream(std::move(bytes)), brokenAt_(brokenAt) {}
    std::size_t Read(void* buffer, std::size_t count) override {
      if (!failed_ && Position() >= brokenAt_) {
        // Set before the throw, so that the next read at the same place succeeds. This is what
        // would let a careless loader carry on and report success.
        failed_ = true;
        throw mp4tag::EStreamError("disk error");
      }
      return TMemoryStream::Read(buffer, count);
    }

   private:
    std::int64_t brokenAt_;
    bool failed_ = false;
  };
  const TBytes file = WithList(Ilst({TextItem("©nam", "Title"), TextItem("©day", std::string(1 << 20, 'x'))}));
  // Skips the item's header of 8 bytes and the data box's 16, up to the first payload byte, where
  // the read of the payload begins.
  const auto payload = static_cast<std::int64_t>(FindBox(file, "©day") + 8 + 16);

  TOnceBrokenStream stream(file, payload);
  TMP4Tag tag;
  EXPECT_EQ(tag.LoadFromStream(stream), mp4tag::kResultReadError);
  // The flag outlives the load, and the save below depends on it.
  EXPECT_TRUE(tag.LoadCutShort);

  TScratchDir scratch;
  const auto path = scratch / "movie.mp4";
  WriteFileBytes(path, file);
  // The file on disk is whole and only the tag is not, so the refusal has to come from what the
  // tag remembers.
  EXPECT_EQ(tag.SaveToFile(path), mp4tag::kResultListIncomplete);
  EXPECT_EQ(ReadFileBytes(path), file);

  // The list read straight from the stream: the error passes on, the item it met is kept as far as it got.
  TOnceBrokenStream direct(file, payload);
  TMP4Tag walked;
  const auto list = static_cast<std::int64_t>(FindBox(file, "ilst"));
  // Called directly, ReadItemList lets the exception through; turning it into a result code is
  // left to LoadFromStream.
  EXPECT_THROW(mp4tag::ReadItemList(direct, list + 8, static_cast<std::int64_t>(file.size()), &walked),
               mp4tag::EStreamError);
  // The second item is in the tag although its payload failed, so the ids alone do not tell a
  // complete load from a broken one.
  EXPECT_EQ(Ids(walked), (std::vector<std::u16string>{u"©nam", u"©day"}));

  // The tag of a load that completes, and a cleared tag, are saved.
  EXPECT_EQ(tag.LoadFromFile(path), mp4tag::kResultOk);
  // A complete load into the same tag takes the mark away, and the save that follows is accepted.
  EXPECT_FALSE(tag.LoadCutShort);
  tag.SetText(u"©nam", u"Another");
  EXPECT_EQ(tag.SaveToFile(path), mp4tag::kResultOk);
  const TBytes saved = ReadFileBytes(path);
  // The offset is looked up again in the saved bytes, since the title has grown from 5 to 7 bytes
  // and what lies behind it may have moved.
  TOnceBrokenStream again(saved, static_cast<std::int64_t>(FindBox(saved, "©day") + 8 + 16));
  EXPECT_EQ(tag.LoadFromStream(again), mp4tag::kResultReadError);
  // Clearing drops the half-read items together with the mark. What is saved next is the caller's
  // own list, not the remains of a load.
  tag.Clear();
  EXPECT_FALSE(tag.LoadCutShort);
  tag.SetText(u"©nam", u"Fresh");
  EXPECT_EQ(tag.SaveToFile(path), mp4tag::kResultOk);
}

// The two item readers on their own, as a caller outside the walk uses them.
TEST(ReaderTest, ReadAtomAndReadAtomData) {
  struct Case {
    const char* what;
    TBox item;
    // An item counts as read once it has a child, even an unknown one that leaves no entry;
    // without children the answer is false.
    bool result;
  } cases[] = {
      {"an item with a data child", TextItem("©nam", "Title"), true},
      {"an item without children", Box("©nam"), false},
      {"an item with only an unknown child", Box("©nam", {Box("xtra")}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TBytes bytes = c.item.Bytes();
    // The added bytes are zeros. With them in the stream, a reader that went past the end of its
    // item would leave a different position.
    bytes.resize(bytes.size() + 8);  // the next item's place
    mp4tag::TMemoryStream stream(bytes);
    TMP4Tag tag;
    // The atom starts without a name, so the id checked below can only come from the stream.
    mp4tag::TMP4Atom& atom = *tag.AddAtom(u"");
    EXPECT_EQ(tag.ReadAtom(stream, atom), c.result);
    // The position must be right for the false result too, so that a caller can go on with the
    // next item.
    EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(c.item.Length()));
    EXPECT_EQ(atom.ID, Type("©nam"));
  }

  TMP4Tag tag;
  mp4tag::TMP4AtomData data;
  mp4tag::TMemoryStream whole(TextData("abc").Bytes());
  EXPECT_TRUE(tag.ReadAtomData(whole, data));
  EXPECT_EQ(data.Data, TBytes({'a', 'b', 'c'}));
  mp4tag::TMP4AtomData cut;
  mp4tag::TMemoryStream truncated(Truncated(TextData("abc").Bytes(), 1));
  // One payload byte is missing. The reader says so and leaves the data empty instead of handing
  // out "ab".
  EXPECT_FALSE(tag.ReadAtomData(truncated, cut));
  EXPECT_TRUE(cut.Data.empty());
}

// One open and one read for both: the load and the planned save say what LoadFromFile and PlanSave say apart.
TEST(ReaderTest, LoadAndPlanSaveSayWhatALoadAndAPlannedSaveSayApart) {
  TScratchDir scratch{BinaryDir()};
  const TBox list = Ilst({TextItem("©nam", "Title"), TextItem("©ART", "Artist")});
  const struct {
    const char* what;
    // An optional tells a missing file from an empty one, as both are cases here.
    std::optional<TBytes> bytes;  // none: no file
  } cases[] = {
      {"a whole file", WithList(list)},
      {"a list behind a large mdat", File({Ftyp(), Box("mdat").Zeros(200000), Box("moov", {Mvhd(), ItemsUdta({})})})},
      {"a box claiming 4 GiB in front of moov",
       File({Ftyp(), Box("wide").Zeros(8).Size(0xFFFFFFFF), Box("moov", {Mvhd(), ItemsUdta({TextItem("©nam", "x")})})})},
      {"an mdat cut off before moov", File({Ftyp(), Box("mdat").Zeros(64).Size(100000)})},
      {"ftyp without moov", File({Ftyp(), Box("free").Zeros(16)})},
      {"a list cut short", Truncated(WithList(list), 20)},
      {"no MP4 at all", TBytes(100, 'x')},
      {"an empty file", TBytes{}},
      {"no file", std::nullopt},
  };
  // The plan needs a tag with something to save; an empty one is tried at the end.
  TMP4Tag probe;
  probe.SetText(u"©nam", u"-");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = scratch / "file.mp4";
    // All cases share one path, so the file of the case before has to go, or the case without a
    // file would meet it.
    std::filesystem::remove(path);
    if (c.bytes) WriteFileBytes(path, *c.bytes);
    // The separate calls run first and set the expectation. Neither they nor the joined call may
    // write, so all three see the same bytes.
    TMP4Tag apart;
    const std::int32_t loaded = apart.LoadFromFile(path);
    const std::int32_t planned = mp4tag::PlanSave(probe, path);
    TMP4Tag together;
    // Starts at a value that no plan is expected to give, so a call that leaves it unset is
    // noticed.
    std::int32_t plannedTogether = -1;
    EXPECT_EQ(mp4tag::LoadAndPlanSave(together, path, probe, plannedTogether), loaded);
    EXPECT_EQ(plannedTogether, planned);
    EXPECT_EQ(together.Count(), apart.Count());
    EXPECT_EQ(together.GetText(u"©nam"), apart.GetText(u"©nam"));
    EXPECT_EQ(together.FileName, apart.FileName);
    // Compared after all three calls, so a write by any of them would show.
    if (c.bytes) EXPECT_EQ(ReadFileBytes(path), *c.bytes) << "nothing written";
  }
  TMP4Tag empty, tag;
  std::int32_t planned = -1;
  WriteFileBytes(scratch / "file.mp4", WithList(list));
  EXPECT_EQ(mp4tag::LoadAndPlanSave(tag, scratch / "file.mp4", empty, planned), mp4tag::kResultOk);
  // The two answers are independent: the load succeeds while the plan for an empty tag reports
  // nothing to save.
  EXPECT_EQ(planned, mp4tag::kResultNothingToSave);
}

// A visitor ends the list when it returns false; what it raises reaches the caller, not a result code, and the
// file is closed either way.

}  // namespace

namespace {

// A file that cannot be opened gives its caller the OS's reason with the code, from the open itself: a caller
// that asked again later could meet a file that has changed since (a lock released, a file made).
TEST(OpenErrorTest, AFileThatCannotBeOpenedSaysWhyFromTheOpenItself) {
  TScratchDir scratch;
  const std::filesystem::path missing = scratch / "missing.mp4", folder = scratch / "folder.mp4",
                              locked = scratch / "locked.mp4";
  // A directory with a file's name: the path exists, but opening it as a file must give EISDIR.
  std::filesystem::create_directory(folder);
  WriteFileBytes(locked, NoMedia());
  // Lives to the end of the test, so the lock is in place for every attempt on this path.
  const mp4tag::TFileStream holder(locked, mp4tag::TFileMode::OpenReadWrite);  // another writer holds it
  struct TCase {
    std::filesystem::path File;
    int Expected;
  };
  for (const TCase& c : {TCase{missing, ENOENT}, TCase{folder, EISDIR}, TCase{locked, EBUSY}}) {
    SCOPED_TRACE(c.File.filename().string());
    TMP4Tag tag;
    EXPECT_EQ(tag.LoadFromFile(c.File), mp4tag::kResultCannotOpen);
    // The result code is the same for all three paths; only the error number tells them apart.
    EXPECT_EQ(tag.OpenFailure.OsError, c.Expected);
    if (c.File == missing) continue;  // a save makes a missing file
    tag.SetText(u"\u00A9nam", u"New");
    EXPECT_EQ(tag.SaveToFile(c.File), mp4tag::kResultCannotOpen);
    // The save makes its own attempt to open the file and must report the same reason as the load.
    EXPECT_EQ(tag.OpenFailure.OsError, c.Expected);
  }
  // A single tag goes through two failures with different reasons and then a success, so a reason
  // left over from an earlier open would show.
  TMP4Tag tag;
  EXPECT_EQ(tag.LoadFromFile(locked), mp4tag::kResultCannotOpen);
  EXPECT_EQ(tag.LoadFromFile(folder), mp4tag::kResultCannotOpen);
  // The directory gives way to a real file of the same name, so the same path that just failed can
  // now be opened.
  std::filesystem::remove(folder);
  WriteFileBytes(folder, NoMedia());
  EXPECT_EQ(tag.LoadFromFile(folder), mp4tag::kResultOk);
  EXPECT_EQ(tag.OpenFailure.OsError, 0) << "an open that succeeds clears the reason";
}

}  // namespace
