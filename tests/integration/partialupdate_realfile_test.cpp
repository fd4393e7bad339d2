// UpdateItems on real files from ffmpeg (and mutagen): the bytes UpdateFile gives for the same change, on
// every layout and whichever way the save goes; the media decodes the same, and mutagen reads the items.
#include <filesystem>
#include <functional>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "mp4tag/mp4tag.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace mp4tag;
using namespace testsupport;

namespace {

// Name becomes the suffix of the test's name, so it must be unique and hold only ASCII letters,
// digits and underscores, as GoogleTest demands.
struct TRealFileCase {
  std::string Name;
  TMediaFileKind Kind;
  bool Rich = false;  // mutagen's cover art, free-form item and numbers added
};

void PrintTo(const TRealFileCase& c, std::ostream* out) { *out << c.Name; }

std::vector<TRealFileCase> RealFileCases() {
  std::vector<TRealFileCase> cases;
  for (TMediaFileKind kind : kAllMediaFileKinds) cases.push_back({MediaFileKindName(kind), kind});
  cases.push_back({"fast_start_rich", TMediaFileKind::FastStart, true});
  cases.push_back({"moov_at_end_rich", TMediaFileKind::MoovAtEnd, true});
  return cases;
}

// One edit, run through both UpdateFile and UpdateItems. Wanted holds UTF-8 ids and must cover the
// items Change looks up, since a partial load brings in only those; Change's bool is handed back
// to the library as it is.
struct TChangeCase {
  std::string Name;
  std::vector<std::string> Wanted;  // the ids loaded
  std::function<bool(TMP4Tag&)> Change;
};

std::vector<TChangeCase> ChangeCases() {
  return {
      {"a short title", {"\xC2\xA9nam"}, [](TMP4Tag& tag) { return tag.SetText(u"©nam", u"Stamped"); }},
      {"a title too long for the room", {"\xC2\xA9nam"},
       [](TMP4Tag& tag) { return tag.SetText(u"©nam", std::u16string(6000, u'T')); }},
      {"the comment deleted", {"\xC2\xA9" "cmt"},
       [](TMP4Tag& tag) {
         tag.DeleteAtom(u"©cmt");  // a QuickTime file has none: its empty list is then refused
         return true;
       }},
      {"an item added", {"\xC2\xA9grp"}, [](TMP4Tag& tag) { return tag.SetText(u"©grp", u"group"); }},
      {"the free-form item", {"----"},
       [](TMP4Tag& tag) {
         // Only the rich cases are given a free-form item. Elsewhere FindAtom gives null and a
         // ©grp text is set instead, an id outside Wanted, so there the change adds an item that
         // was not asked for.
         TMP4Atom* atom = tag.FindAtom(u"----");
         return atom != nullptr ? atom->SetAsText(u"restless") : tag.SetText(u"©grp", u"no free-form item");
       }},
  };
}

class PartialUpdateRealFileTest : public ::testing::TestWithParam<TRealFileCase> {};

// Makes each change on two copies of one source, through UpdateFile on the first and UpdateItems
// on the second, then compares results and bytes. UpdateFile's outcome is the yardstick, so no
// expected bytes are stored here.
TEST_P(PartialUpdateRealFileTest, GivesTheBytesOfUpdateFile) {
  const TRealFileCase& c = GetParam();
  TScratchDir scratch(BinaryDir());  // where blocks can be inserted
  const std::string extension = MediaFile(c.Kind).extension().string();
  const auto source = scratch / ("source" + extension);
  CopyMediaFile(c.Kind, source);
  if (c.Rich) MutagenAddRichItems(source);
  // Taken after the rich items are added and before any change, as the reference for the streams.
  const std::string hash = StreamHash(source);
  for (const TChangeCase& change : ChangeCases()) {
    SCOPED_TRACE(change.Name);
    const auto whole = scratch / ("whole" + extension);
    const auto partial = scratch / ("partial" + extension);
    // The two names are reused for each change, so without overwrite_existing the second round's
    // copy would throw. Copying afresh also keeps one change from building on the last.
    std::filesystem::copy_file(source, whole, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(source, partial, std::filesystem::copy_options::overwrite_existing);
    TMP4Tag wholeTag;
    const std::int32_t result = wholeTag.UpdateFile(whole, change.Change);
    std::vector<TAtomName> wanted;
    for (const std::string& id : change.Wanted) wanted.push_back(StrToAtomName(FromUtf8(id)));
    TMP4Tag partialTag;
    const auto isWanted = [&](const TAtomName& id) {
      return std::find(wanted.begin(), wanted.end(), id) != wanted.end();
    };
    // The ids are checked before the change runs, because the change itself may add an item that
    // was not wanted.
    const auto changeHeld = [&](TMP4Tag& tag, std::int64_t) {
      for (const auto& atom : tag.Atoms) EXPECT_TRUE(isWanted(atom->ID));
      return change.Change(tag);
    };
    EXPECT_EQ(partialTag.UpdateItems(partial, isWanted, changeHeld), result);
    const auto saved = ReadFileBytes(partial);
    EXPECT_EQ(saved, ReadFileBytes(whole));
    // The bytes must differ from the source exactly when the result is kResultOk; any other result
    // has to leave the file as it was.
    EXPECT_EQ(saved != ReadFileBytes(source), result == kResultOk);
    EXPECT_TRUE(result == kResultOk || (c.Kind == TMediaFileKind::QuickTime && result == kResultNothingToSave));
    // The text must match the name in ChangeCases, as it selects the one change that gets the
    // stream and mutagen checks.
    if (change.Name == "a title too long for the room") {
      EXPECT_EQ(StreamHash(partial), hash);
      EXPECT_EQ(ChunkOffsetBytes(partial), ChunkOffsetBytes(source));
      auto items = MutagenItems(source);
      // MutagenItems gives an item's values as text in list form, so one title reads ["TTT..."].
      // Indexing replaces the source's title or adds one where there was none.
      items["\u00a9nam"] = "[\"" + std::string(6000, 'T') + "\"]";
      EXPECT_EQ(MutagenItems(partial), items);
    }
  }
}

// Damaged lists, from bytes changed at random (a fixed seed, so a failure repeats): the results and bytes of
// UpdateFile, and no crash, hang or sanitizer report.
TEST(PartialUpdateDamagedTest, GivesTheResultsAndBytesOfUpdateFile) {
  constexpr int kMutations = 300;
  TScratchDir scratch(BinaryDir());
  const auto source = scratch / "source.mp4";
  const auto whole = scratch / "whole.mp4";
  const auto partial = scratch / "partial.mp4";
  for (const TMediaFileKind kind : {TMediaFileKind::FastStart, TMediaFileKind::MoovAtEnd}) {
    SCOPED_TRACE(MediaFileKindName(kind));
    CopyMediaFile(kind, source);
    MutagenAddRichItems(source);
    const std::vector<std::uint8_t> original = ReadFileBytes(source);
    TBoxInfo ilst;
    for (const TBoxInfo& box : WalkBoxes(original))
      if (box.Type == "ilst") ilst = box;
    // Besides proving that a list was found, this keeps the range below valid: with size 0 its
    // upper end would fall under its lower.
    ASSERT_GT(ilst.Size, 0);
    std::mt19937 random(static_cast<std::uint32_t>(kind) + 1);
    const auto change = [](TMP4Tag& tag) { return tag.SetText(u"©nam", u"A title of some length"); };
    std::set<std::int32_t> results;
    for (int mutation = 0; mutation < kMutations; ++mutation) {
      SCOPED_TRACE("mutation " + std::to_string(mutation));
      // Starts again from the undamaged bytes, so damage does not pile up from one mutation to the
      // next.
      std::vector<std::uint8_t> bytes = original;
      // Both ends of the distribution are inclusive, hence the - 1; the damage stays inside the
      // item list.
      std::uniform_int_distribution<std::int64_t> at(ilst.Position, ilst.End() - 1);
      // One to four bytes are hit. The mask is 1 to 255 (a remainder of 0 gives 1, 254 gives 255),
      // never 0, so each hit alters its byte, though a second hit on the same byte can undo the
      // first.
      for (int flip = std::uniform_int_distribution<int>(1, 4)(random); flip > 0; --flip)
        bytes[static_cast<std::size_t>(at(random))] ^= static_cast<std::uint8_t>(random() % 255 + 1);
      WriteFileBytes(whole, bytes);
      WriteFileBytes(partial, bytes);
      const std::int32_t result = TMP4Tag().UpdateFile(whole, change);
      results.insert(result);
      // Gathered in a flag and checked once after the call; it stays true if the callback never
      // runs, as may happen when the list is refused.
      bool onlyTitles = true;
      const auto changeHeld = [&](TMP4Tag& tag, std::int64_t) {
        for (const auto& atom : tag.Atoms) onlyTitles = onlyTitles && atom->ID == StrToAtomName(u"©nam");
        return change(tag);
      };
      EXPECT_EQ(TMP4Tag().UpdateItems(partial, [](const TAtomName& id) { return id == StrToAtomName(u"©nam"); },
                                      changeHeld),
                result);
      EXPECT_TRUE(onlyTitles);
      // Holds for failed updates too. ASSERT ends the test at the first mismatch, with the kind
      // and mutation number in the trace.
      ASSERT_EQ(ReadFileBytes(partial), ReadFileBytes(whole));
    }
    // The set is fresh for each kind, so each must show both outcomes; otherwise the mutations
    // would have exercised only one side.
    EXPECT_TRUE(results.contains(kResultOk) && results.contains(kResultListIncomplete)) << "damage that tells";
  }
}

INSTANTIATE_TEST_SUITE_P(Media, PartialUpdateRealFileTest, ::testing::ValuesIn(RealFileCases()),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
