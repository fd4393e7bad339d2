// UpdateItems beside UpdateFile with the same change on byte-built lists: the same result and the same bytes,
// whichever way the save goes, while the tag holds only the items asked for and the others stay in the file
// as runs; and a partial save stopped at any step leaves the old file or the new one.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "mp4tag/mp4tag.h"
#include "mp4tag/partiallist.h"
#include "mp4tag/saveplan.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/faultsteps.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace mp4tag;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using TWanted = std::function<bool(const TAtomName&)>;
using TChange = std::function<bool(TMP4Tag&)>;

// Every item with one of the ids.
std::function<TWanted()> Ids(std::initializer_list<const char*> ids) {
  std::vector<TAtomName> names;
  for (const char* id : ids) names.push_back(Type(id));
  return [names] {
    return [names](const TAtomName& id) { return std::find(names.begin(), names.end(), id) != names.end(); };
  };
}

// Only the first item with the id: the question comes once per item, in file order.
std::function<TWanted()> FirstOf(const char* id) {
  return [name = Type(id)] {
    return [name, seen = false](const TAtomName& id) mutable {
      const bool first = id == name && !seen;
      seen = seen || first;
      return first;
    };
  };
}

TChange Title(std::size_t length) {
  return [length](TMP4Tag& tag) { return tag.SetText(u"©nam", std::u16string(length, u'n')); };
}

TBox Comment(std::size_t length) { return TextItem("©cmt", std::string(length, 'c')); }

// Items that TMP4Atom::Write does not give back as they stand.
TBox UnknownChild() { return Box("©too", {TextData("encoder"), Box("xtra").Zeros(3)}); }
TBox NameBeforeMean() { return Box("----", {Name("MOOD"), Mean("com.apple.iTunes"), TextData("calm")}); }
TBox EmptyMean() { return Box("©wrt", {Box("mean"), TextData("writer")}); }

// A list of many kinds around a title: items in front of it, behind it, free-form ones.
TBox MixedIlst() {
  return Ilst({TextItem("©ART", "artist"), TextItem("©nam", "title"), TextItem("©alb", "album"),
               FreeFormItem("com.apple.iTunes", "MOOD", "calm"), Comment(40), TextItem("©day", "2024")});
}

// Builds the file twice: once to learn where the media starts, then with chunk offsets into it.
TBytes WithMedia(const std::function<TBytes(std::uint64_t)>& build) {
  const TBytes probe = build(0);
  return build(FindBox(probe, "mdat") + 8);
}

// moov { trak, udta { meta { hdlr, ilst, free } } } in front of the media.
TBytes FastStart(const TBox& ilst, std::size_t freeBehindList = 0) {
  return WithMedia([&](std::uint64_t media) {
    TBox meta = Meta({Handler(), ilst});
    if (freeBehindList > 0) meta.Add(Box("free").Zeros(freeBehindList - 8));
    return File({Ftyp(), Box("moov", {Mvhd(), MediaTrak({media, media + 100}), Box("udta", {meta})}), MediaData()});
  });
}

// The media in front of moov.
TBytes MoovAtEnd(const TBox& ilst) {
  return WithMedia([&](std::uint64_t media) {
    return File(
        {Ftyp(), MediaData(), Box("moov", {Mvhd(), MediaTrak({media}), Box("udta", {Meta({Handler(), ilst})})})});
  });
}

struct TCase {
  std::string Name;
  TBytes File;
  std::function<TWanted()> Wanted;
  TChange Change;
  std::int32_t Result = kResultOk;
  std::int32_t Held = 0;   // the items the tag holds when the change runs
  std::int64_t Other = 0;  // and those it leaves in the file
};

std::vector<TCase> Cases() {
  const TBytes mixed = FastStart(MixedIlst(), 400);
  std::vector<TCase> cases = {
      {"in place, the items behind a longer title move", mixed, Ids({"©nam"}), Title(30), kResultOk, 1, 5},
      {"in place, the items behind a shorter title move", mixed, Ids({"©nam"}), Title(2), kResultOk, 1, 5},
      {"in place, nothing moves", mixed, Ids({"©nam"}), Title(5), kResultOk, 1, 5},
      {"in place, the last item changes", mixed, Ids({"©day"}),
       [](TMP4Tag& tag) { return tag.SetText(u"©day", u"2025-01-01"); }, kResultOk, 1, 5},
      {"rewrite in front of the media", FastStart(MixedIlst()), Ids({"©nam"}), Title(3000), kResultOk, 1, 5},
      {"rewrite at the end of the file", MoovAtEnd(MixedIlst()), Ids({"©nam"}), Title(3000), kResultOk, 1, 5},
      {"the first item deleted", mixed, Ids({"©ART"}), [](TMP4Tag& tag) { return tag.DeleteAtom(0); }, kResultOk, 1,
       5},
      {"an item added behind the list", mixed, Ids({"©grp"}),
       [](TMP4Tag& tag) { return tag.SetText(u"©grp", u"group"); }, kResultOk, 0, 6},
      {"a deleted item's place is not taken by the one added after it", mixed, Ids({"©nam"}),
       [](TMP4Tag& tag) {
         tag.DeleteAtom(u"©nam");
         return tag.SetText(u"©nam", u"title");
       },
       kResultOk, 1, 5},
      {"an item made anew where a deleted one was goes behind the list", mixed, Ids({"©nam"}),
       [](TMP4Tag& tag) {
         // What an allocator that hands the deleted item's memory to the next item does.
         const auto found = std::find_if(tag.Atoms.begin(), tag.Atoms.end(),
                                         [](const auto& atom) { return atom->ID == Type("©nam"); });
         std::unique_ptr<TMP4Atom> reused = std::move(*found);
         tag.Atoms.erase(found);
         reused->Clear();
         reused->Size = 0;
         tag.Atoms.push_back(std::move(reused));
         return tag.Atoms.back()->SetAsText(u"title");
       },
       kResultOk, 1, 5},
      {"every held item deleted while others remain", mixed, Ids({"©nam", "©day"}),
       [](TMP4Tag& tag) { return tag.DeleteAtom(u"©nam") && tag.DeleteAtom(u"©day"); }, kResultOk, 2, 4},
      {"every item deleted", FastStart(Ilst({TextItem("©nam", "a"), TextItem("©nam", "b")})), Ids({"©nam"}),
       [](TMP4Tag& tag) {
         tag.Clear();
         return true;
       },
       kResultNothingToSave, 2, 0},
      {"free-form items", mixed, Ids({"----"}),
       [](TMP4Tag& tag) { return tag.FindAtom(u"----")->SetAsText(u"restless and far longer"); }, kResultOk, 1, 5},
      {"only the first of several items with the id",
       FastStart(Ilst({TextItem("©nam", "one"), Comment(10), TextItem("©nam", "two"), TextItem("©nam", "3")}), 100),
       FirstOf("©nam"), Title(9), kResultOk, 1, 3},
      {"kept items that are not written back as they stand",
       FastStart(Ilst({TextItem("©nam", "t"), UnknownChild(), NameBeforeMean(), EmptyMean(), Comment(5)}), 200),
       Ids({"©nam"}), Title(25), kResultOk, 1, 4},
      {"no list yet", WithMedia([](std::uint64_t media) {
         return File({Ftyp(), Box("moov", {Mvhd(), MediaTrak({media})}), MediaData()});
       }),
       Ids({"©nam"}), Title(4), kResultOk, 0, 0},
      {"the change declines", mixed, Ids({"©nam"}), [](TMP4Tag&) { return false; }, kResultOk, 1, 5},
      {"a list that does not read whole",
       FastStart(Ilst({TextItem("©nam", "t"), Comment(10), TextItem("©day", "x").Size(200)}), 400), Ids({"©nam"}),
       Title(20), kResultListIncomplete, 1, 2},
      {"a damaged offset table", WithMedia([](std::uint64_t media) {
         TBox stco = FullBox("stco", 0, 0).U32(3).U32(static_cast<std::uint32_t>(media));
         TBox trak = Box("trak", {Box("mdia", {Box("minf", {Box("stbl", {stco})})})});
         return File({Ftyp(), Box("moov", {Mvhd(), trak, Box("udta", {Meta({Handler(), MixedIlst()})})}), MediaData()});
       }),
       Ids({"©nam"}), Title(3000), kResultStcoPatchFailed, 1, 5},
  };
  return cases;
}

class PartialUpdateTest : public ::testing::Test {
 protected:
  fs::path Whole() const { return scratch_ / "whole.mp4"; }
  fs::path Partial() const { return scratch_ / "partial.mp4"; }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch_.Path())) names.insert(entry.path().filename());
    return names;
  }

  // Runs every case through UpdateFile and UpdateItems and compares.
  void CompareAll() {
    for (const TCase& c : Cases()) {
      SCOPED_TRACE(c.Name);
      WriteFileBytes(Whole(), c.File);
      WriteFileBytes(Partial(), c.File);
      TMP4Tag whole;
      const std::int32_t wholeResult = whole.UpdateFile(Whole(), c.Change);
      TMP4Tag partial;
      std::int32_t held = -1;
      std::int64_t other = -1;
      const auto change = [&](TMP4Tag& tag, std::int64_t others) {
        held = tag.Count();
        other = others;
        return c.Change(tag);
      };
      const std::int32_t partialResult = partial.UpdateItems(Partial(), c.Wanted(), change);
      EXPECT_EQ(wholeResult, c.Result);
      EXPECT_EQ(partialResult, c.Result);
      EXPECT_EQ(held, c.Held);
      EXPECT_EQ(other, c.Other);
      const TBytes saved = ReadFileBytes(Partial());
      EXPECT_EQ(saved, ReadFileBytes(Whole()));
      EXPECT_EQ(saved != c.File, c.Result == kResultOk && c.Name != "the change declines");
      EXPECT_EQ(Names(), (std::set<std::string>{"partial.mp4", "whole.mp4"}));
    }
  }

  TScratchDir scratch_{BinaryDir()};  // the temporary directory may be tmpfs, which inserts no blocks
};

TEST_F(PartialUpdateTest, GivesTheBytesAndResultsOfUpdateFile) { CompareAll(); }

TEST_F(PartialUpdateTest, GivesTheBytesOfUpdateFileWithoutBlockInserts) {
  TNoBlockInserts refusing;
  CompareAll();
}

TEST_F(PartialUpdateTest, GivesTheBytesOfUpdateFileWithoutUndoJournals) {
  TNoUndoJournals refusing;
  CompareAll();
}

// The tag may hold no more than the items asked for; the rest is a few runs of the old file, whatever their
// number.
TEST_F(PartialUpdateTest, KeptItemsAreRunsOfTheOldFile) {
  TBox ilst("ilst");
  for (int i = 0; i < 1000; ++i) ilst.Add(TextItem(i == 500 ? "©nam" : "©cmt", "item " + std::to_string(i)));
  const TBytes file = FastStart(ilst);
  TMemoryStream stream(file);
  TMP4Tag tag;
  const TWanted wanted = Ids({"©nam"})();
  TKeptItems kept(tag, wanted);
  ASSERT_EQ(LoadItemList(tag, stream, kept), kResultOk);
  kept.NoteHeld();
  ASSERT_EQ(tag.Count(), 1);
  EXPECT_EQ(kept.Count(), 999);
  ASSERT_TRUE(tag.SetText(u"©nam", u"a longer title"));
  ASSERT_TRUE(tag.SetText(u"©day", u"2024"));
  const std::vector<TPiece> items = std::move(kept).ListItems();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].Kind, TPiece::TKind::Source);
  EXPECT_EQ(items[1].Kind, TPiece::TKind::Bytes);
  EXPECT_EQ(items[2].Kind, TPiece::TKind::Source);
  EXPECT_EQ(items[3].Kind, TPiece::TKind::Bytes);
  TSavePlan plan;
  ASSERT_EQ(MakeSavePlan(tag, false, stream, plan, &items), kResultOk);
  EXPECT_FALSE(plan.InPlace);
  EXPECT_LT(plan.Pieces.size(), 20u) << "a rewrite: the path's headers, the list's runs and items, the tail";
}

// A partial save that dies or fails at any step leaves the old file or the new one, whole, once the file is
// opened again: in place with the kept items moving under the journal, and by inserting blocks. Where no
// journal can be made, the list is written in place as a save of the whole list writes it: a failed write
// puts the old bytes back, and a rewrite goes beside the old file.
TEST_F(PartialUpdateTest, AStopAtAnyStepLeavesTheOldFileOrTheNewOne) {
  const struct {
    const char* what;
    TBytes file;
    std::size_t title;
    bool journals;
  } cases[] = {
      {"in place, moving the kept items", FastStart(MixedIlst(), 400), 30, true},
      {"rewrite", FastStart(MixedIlst()), 3000, true},
      {"in place without a journal", FastStart(MixedIlst(), 400), 30, false},
      {"rewrite beside the old file", FastStart(MixedIlst()), 3000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<TNoUndoJournals> refusing;
    if (!c.journals) refusing.emplace();
    const auto save = [&] {
      TMP4Tag tag;
      const std::int32_t result = tag.UpdateItems(Partial(), Ids({"©nam"})(), [&](TMP4Tag& held, std::int64_t) {
        return Title(c.title)(held);
      });
      if (result != kResultOk) throw std::runtime_error("the save failed with " + std::to_string(result));
    };
    WriteFileBytes(Partial(), c.file);
    save();
    const TBytes saved = ReadFileBytes(Partial());
    ASSERT_NE(saved, c.file);
    for (const bool dies : {true, false}) {
      if (dies && !c.journals && c.title == 30) continue;  // an in-place write is not made to survive a death
      for (int step = 1;; ++step) {
        SCOPED_TRACE((dies ? "death at step " : "failure at step ") + std::to_string(step));
        WriteFileBytes(Partial(), c.file);
        bool stopped = false;
        if (dies) {
          stopped = DiesAtStep(step, save);
        } else {
          try {
            stopped = FailsAtStep(step, save);
          } catch (const EStreamError&) {
            stopped = true;
          }
        }
        const bool journal = fs::exists(UndoJournalPath(Partial()));
        const std::int32_t recovered = RecoverFile(Partial());
        EXPECT_TRUE(recovered == kResultOk || (journal && recovered == kResultRolledBack)) << recovered;
        const TBytes left = ReadFileBytes(Partial());
        EXPECT_TRUE(left == c.file || left == saved);
        if (!stopped) {
          EXPECT_EQ(left, saved);
        }
        // What a stop left beside the file goes with the next save.
        save();
        EXPECT_EQ(ReadFileBytes(Partial()), saved);
        EXPECT_EQ(Names(), std::set<std::string>{"partial.mp4"});
        if (!stopped) break;
        ASSERT_LT(step, 500) << "the save never completed";
      }
    }
  }
}

}  // namespace
