/*
 * Exercises an in-memory list of tagged items: adding, finding, changing, deleting, clearing and
 * copying. The tests build a tag in code, act on it through an id or a position, then compare the
 * ids in list order with the expected ones. Helper-made items carry their starting position in
 * their text, so two items with the same id can still be told apart after others have moved. An id
 * can be given as four bytes or as text, and both forms must reach the same item. Where ids
 * repeat, the single-value calls work on the first match, while the multiple-value calls cover all
 * matches.
 */
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "mp4tag/mp4tag.h"

using namespace mp4tag;

namespace {

using Bytes = std::vector<std::uint8_t>;

const TAtomName kTitle{0xA9, 'n', 'a', 'm'};

// The ids of the tag's items in list order, as text; checks the back-links too.
std::vector<std::u16string> Ids(const TMP4Tag& tag) {
  std::vector<std::u16string> ids;
  for (std::size_t i = 0; i < tag.Atoms.size(); ++i) {
    // Comparing positions on each call means that a test which deletes or moves items also proves
    // the renumbering, with no check of its own. EXPECT rather than ASSERT lets the loop finish
    // and still return the full list.
    EXPECT_EQ(tag.Atoms[i]->Index, static_cast<std::int32_t>(i));
    EXPECT_EQ(tag.Atoms[i]->Parent, &tag);
    ids.push_back(AtomNameToStr(tag.Atoms[i]->ID));
  }
  return ids;
}

// A tag holding one item per id, each with its id and position as text.
void Fill(TMP4Tag& tag, std::initializer_list<const char16_t*> ids) {
  for (const char16_t* id : ids) {
    TMP4Atom* atom = tag.AddAtom(id);
    // Relies on AddAtom having set Index already. Position 1 with id "©nam" gives "©nam#1". The
    // position is written as one character counted from '0', so it is a digit only for the first
    // ten items.
    atom->SetAsText(std::u16string(id) + u"#" + std::u16string(1, char16_t(u'0' + atom->Index)));
  }
}

TEST(TagTest, CreateGivesAnEmptyTag) {
  const TMP4Tag tag;
  EXPECT_EQ(tag.Count(), 0);
  EXPECT_TRUE(tag.FileName.empty());
  EXPECT_FALSE(tag.Loaded);
  EXPECT_EQ(tag.Size, 0u);
  EXPECT_EQ(tag.Version, 0);
  EXPECT_EQ(tag.Flags, 0u);
  EXPECT_EQ(tag.PaddingToWrite, 4088u);
  // Compared by address: a new tag points at the shared UTF-8 encoding object, not at an equal
  // copy of it.
  EXPECT_EQ(tag.UTF8Encoding, &TEncoding::UTF8());
}

TEST(TagTest, AddAtomAlwaysAppends) {
  TMP4Tag tag;
  TMP4Atom* first = tag.AddAtom(u"©nam");
  TMP4Atom* second = tag.AddAtom(kTitle);
  // Empty text is accepted as an id and gives four zero characters, as the check on the list below
  // shows; the call does not fail or return null.
  TMP4Atom* blank = tag.AddAtom(u"");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(Ids(tag), (std::vector<std::u16string>{u"©nam", u"©nam", std::u16string(4, u'\0')}));
  EXPECT_EQ(second->Count(), 0);
  EXPECT_TRUE(second->mean.Data.empty());
  EXPECT_TRUE(second->name.Data.empty());
}

TEST(TagTest, FirstItemWithTheIdWins) {
  TMP4Tag tag;
  Fill(tag, {u"aaaa", u"©nam", u"bbbb", u"©nam"});
  EXPECT_EQ(tag.FindAtom(kTitle), tag.Atoms[1].get());
  EXPECT_EQ(tag.FindAtom(u"©nam"), tag.Atoms[1].get());
  EXPECT_EQ(tag.FindAtom(u"cccc"), nullptr);
  // The suffix shows which duplicate was read: "#1" is the item Fill put at position 1, not the
  // one at position 3.
  EXPECT_EQ(tag.GetText(kTitle), u"©nam#1");

  // Writing by id follows the same rule as reading: position 1 changes and the duplicate at
  // position 3 keeps its text.
  EXPECT_TRUE(tag.SetInteger16(u"©nam", 7));
  EXPECT_EQ(tag.Atoms[1]->GetAsInteger16(), 7);
  EXPECT_EQ(tag.Atoms[3]->GetAsText(), u"©nam#3");

  // Starts with an entry to prove that the call replaces the list instead of appending to it. The
  // integer item is delivered as decimal text, "7", next to the plain text of the other.
  TStrings values{u"left over"};
  EXPECT_TRUE(tag.GetMultipleValues(u"©nam", values));
  EXPECT_EQ(values, (TStrings{u"7", u"©nam#3"}));

  // Deleting by id removes one item per call. The later duplicate then becomes the first match, so
  // the next read gives "©nam#3".
  EXPECT_TRUE(tag.DeleteAtom(kTitle));
  EXPECT_EQ(Ids(tag), (std::vector<std::u16string>{u"aaaa", u"bbbb", u"©nam"}));
  EXPECT_EQ(tag.GetText(u"©nam"), u"©nam#3");
  EXPECT_FALSE(tag.DeleteAtom(u"cccc"));
}

TEST(TagTest, BothIdFormsMeetOnTheSameItem) {
  TMP4Tag tag;
  EXPECT_TRUE(tag.SetText(u"©nam", u"Title"));
  EXPECT_EQ(tag.GetText(kTitle), u"Title");
  EXPECT_TRUE(tag.SetText(kTitle, u"Other"));
  EXPECT_EQ(tag.GetText(u"©nam"), u"Other");
  EXPECT_EQ(tag.Count(), 1);
}

// Each setter, in both id forms: on a tag without the id it appends one item at
// the end; set again, it changes that item and appends nothing.
TEST(TagTest, SettersAppendAtTheEndThenChangeInPlace) {
  // One row per setter overload, with the bytes and data type it must store. Numbers are stored
  // high byte first, so 0x0102 becomes 1, 2. The zero and false rows matter because such values
  // must still create an item, unlike empty text.
  struct Case {
    const char* what;
    std::function<bool(TMP4Tag&, const TAtomName&)> byId;
    std::function<bool(TMP4Tag&, const std::u16string&)> byText;
    Bytes payload;
    std::uint32_t dataType;
  };
// The generic lambda compiles for either id type, so the same call text fills both the byId and
// the byText column. The call must name its id argument `id`, the lambda's parameter. Integer
// arguments carry explicit types where the one-value and the split overloads have to be told
// apart; the split form takes the low part first.
#define SETTER(call) [](TMP4Tag& t, const auto& id) { return t.call; }
  const Case cases[] = {
      {"SetText", SETTER(SetText(id, u"é")), SETTER(SetText(id, u"é")), {0xC3, 0xA9}, 1},
      {"SetInteger8 0", SETTER(SetInteger8(id, 0)), SETTER(SetInteger8(id, 0)), {0}, 0},
      {"SetInteger16", SETTER(SetInteger16(id, 0x0102)), SETTER(SetInteger16(id, 0x0102)), {1, 2}, 0},
      {"SetInteger32", SETTER(SetInteger32(id, 0x01020304)), SETTER(SetInteger32(id, 0x01020304)), {1, 2, 3, 4}, 0},
      {"SetInteger48 value", SETTER(SetInteger48(id, std::int64_t{0x010203040506})),
       SETTER(SetInteger48(id, std::int64_t{0x010203040506})), {1, 2, 3, 4, 5, 6}, 0},
      {"SetInteger48 parts", SETTER(SetInteger48(id, std::uint32_t{0x03040506}, std::uint16_t{0x0102})),
       SETTER(SetInteger48(id, std::uint32_t{0x03040506}, std::uint16_t{0x0102})), {1, 2, 3, 4, 5, 6}, 0},
      {"SetInteger64 value", SETTER(SetInteger64(id, std::int64_t{0x0102030405060708})),
       SETTER(SetInteger64(id, std::int64_t{0x0102030405060708})), {1, 2, 3, 4, 5, 6, 7, 8}, 0},
      {"SetInteger64 parts", SETTER(SetInteger64(id, std::uint32_t{0x05060708}, std::uint32_t{0x01020304})),
       SETTER(SetInteger64(id, std::uint32_t{0x05060708}, std::uint32_t{0x01020304})), {1, 2, 3, 4, 5, 6, 7, 8}, 0},
      {"SetBool false", SETTER(SetBool(id, false)), SETTER(SetBool(id, false)), {0}, 0},
  };
#undef SETTER
  for (const auto& c : cases) {
    for (bool textForm : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (textForm ? " by text" : " by id"));
      TMP4Tag tag;
      // Two other items come first, so an append has to show up at position 2 and a setter that
      // inserted elsewhere or overwrote a neighbour would fail.
      Fill(tag, {u"aaaa", u"bbbb"});
      const auto set = [&](TMP4Tag& t) { return textForm ? c.byText(t, u"zzzz") : c.byId(t, {'z', 'z', 'z', 'z'}); };
      EXPECT_TRUE(set(tag));
      EXPECT_EQ(Ids(tag), (std::vector<std::u16string>{u"aaaa", u"bbbb", u"zzzz"}));
      const TMP4Atom& added = *tag.Atoms[2];
      ASSERT_EQ(added.Count(), 1);
      EXPECT_EQ(added.Datas[0]->Data, c.payload);
      EXPECT_EQ(added.Datas[0]->DataType, c.dataType);

      // Puts different bytes in the entry first; otherwise a second call that did nothing would
      // pass, as the payload would already be right.
      tag.Atoms[2]->Datas[0]->SetAsText(u"before");
      EXPECT_TRUE(set(tag));
      EXPECT_EQ(tag.Count(), 3);
      EXPECT_EQ(tag.Atoms[2]->Datas[0]->Data, c.payload);
    }
  }
}

// Empty text acts as a delete and takes only one item, so the former third item answers the next
// read with its old suffix "#2".
TEST(TagTest, EmptyTextDeletesOnlyTheFirstItem) {
  TMP4Tag tag;
  Fill(tag, {u"©nam", u"aaaa", u"©nam"});
  EXPECT_TRUE(tag.SetText(u"©nam", u""));
  EXPECT_EQ(Ids(tag), (std::vector<std::u16string>{u"aaaa", u"©nam"}));
  EXPECT_EQ(tag.GetText(u"©nam"), u"©nam#2");
}

TEST(TagTest, EmptyTextForAMissingIdChangesNothing) {
  TMP4Tag tag;
  Fill(tag, {u"aaaa"});
  // Success is reported although there is nothing to delete, and no blank item is added.
  EXPECT_TRUE(tag.SetText(kTitle, u""));
  EXPECT_EQ(Ids(tag), (std::vector<std::u16string>{u"aaaa"}));
}

TEST(TagTest, GettersOfAMissingIdGiveDefaultsAndLeaveInOutValues) {
  TMP4Tag tag;
  Fill(tag, {u"aaaa"});
  for (bool textForm : {false, true}) {
    SCOPED_TRACE(textForm);
    const TAtomName id{'z', 'z', 'z', 'z'};
    const std::u16string text = u"zzzz";
    // Distinct nonzero starting values, so that a getter which zeroed or swapped its outputs for a
    // missing id would be caught.
    std::uint32_t low = 11, high32 = 12;
    std::uint16_t high16 = 13;
    if (textForm) {
      EXPECT_EQ(tag.GetText(text), u"");
      EXPECT_EQ(tag.GetInteger(text), 0);
      EXPECT_EQ(tag.GetInteger8(text), 0);
      EXPECT_EQ(tag.GetInteger16(text), 0);
      EXPECT_EQ(tag.GetInteger32(text), 0u);
      EXPECT_FALSE(tag.GetBool(text));
      // The split getters report a missing id with -1, not 0, and leave the outputs alone. A
      // stored -1 gives the same result, so the return value by itself does not prove absence.
      EXPECT_EQ(tag.GetInteger48(text, low, high16), -1);
      EXPECT_EQ(tag.GetInteger64(text, low, high32), -1);
    } else {
      EXPECT_EQ(tag.GetText(id), u"");
      EXPECT_EQ(tag.GetInteger(id), 0);
      EXPECT_EQ(tag.GetInteger8(id), 0);
      EXPECT_EQ(tag.GetInteger16(id), 0);
      EXPECT_EQ(tag.GetInteger32(id), 0u);
      EXPECT_FALSE(tag.GetBool(id));
      EXPECT_EQ(tag.GetInteger48(id, low, high16), -1);
      EXPECT_EQ(tag.GetInteger64(id, low, high32), -1);
    }
    EXPECT_EQ(low, 11u);
    EXPECT_EQ(high16, 13);
    EXPECT_EQ(high32, 12u);
  }
}

TEST(TagTest, GettersReadTheFirstItemThroughBothIdForms) {
  TMP4Tag tag;
  tag.SetInteger48(u"int6", std::uint32_t{5}, std::uint16_t{2});
  tag.SetInteger64(u"int8", std::int64_t{-3});
  tag.SetBool(u"flag", true);
  std::uint32_t low = 0, high32 = 0;
  std::uint16_t high16 = 0;
  // The high part counts in units of 2^32: 2 * 2^32 + 5 is 0x200000005.
  EXPECT_EQ(tag.GetInteger48(TAtomName{'i', 'n', 't', '6'}, low, high16), 0x200000005);
  EXPECT_EQ(low, 5u);
  EXPECT_EQ(high16, 2);
  EXPECT_EQ(tag.GetInteger64(TAtomName{'i', 'n', 't', '8'}, low, high32), -3);
  EXPECT_EQ(high32, 0xFFFFFFFFu);
  EXPECT_EQ(tag.GetInteger(u"int6"), 0x200000005);
  // The payload is 00 02 00 00 00 05. The 8-bit getter takes its first byte, 0, and the 16-bit
  // getter its first two, 2, so neither returns the low end of the number, which is 5.
  EXPECT_EQ(tag.GetInteger8(u"int6"), 0);
  EXPECT_EQ(tag.GetInteger16(u"int6"), 2);
  EXPECT_EQ(tag.GetInteger32(u"int6"), 0x200u);
  EXPECT_TRUE(tag.GetBool(TAtomName{'f', 'l', 'a', 'g'}));
  EXPECT_EQ(tag.GetText(u"int8"), u"-3");
}

// An item that exists but holds no data entry reads like a missing one, except
// that the split outputs are set to 0.
TEST(TagTest, ItemWithoutEntriesReadsAsDefaults) {
  TMP4Tag tag;
  tag.AddAtom(u"void");
  std::uint32_t low = 11;
  std::uint16_t high16 = 13;
  EXPECT_EQ(tag.GetText(u"void"), u"");
  EXPECT_EQ(tag.GetInteger(u"void"), 0);
  EXPECT_EQ(tag.GetInteger48(u"void", low, high16), -1);
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(high16, 0);
  TStrings values;
  // Unlike a missing id, an item without entries counts as found and contributes one empty string.
  EXPECT_TRUE(tag.GetMultipleValues(u"void", values));
  EXPECT_EQ(values, TStrings{u""});
}

TEST(TagTest, DeleteAtomByPositionCompactsAndRenumbers) {
  struct Case {
    std::int32_t index;
    bool deleted;
    std::vector<std::u16string> remaining;
  } cases[] = {
      {0, true, {u"bbbb", u"cccc"}},
      {1, true, {u"aaaa", u"cccc"}},
      {2, true, {u"aaaa", u"bbbb"}},
      {-1, false, {u"aaaa", u"bbbb", u"cccc"}},
      {3, false, {u"aaaa", u"bbbb", u"cccc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    TMP4Tag tag;
    Fill(tag, {u"aaaa", u"bbbb", u"cccc"});
    EXPECT_EQ(tag.DeleteAtom(c.index), c.deleted);
    EXPECT_EQ(Ids(tag), c.remaining);
  }
  TMP4Tag empty;
  EXPECT_FALSE(empty.DeleteAtom(0));
}

TEST(TagTest, ItemDeletesItselfThroughItsTag) {
  TMP4Tag tag;
  Fill(tag, {u"aaaa", u"bbbb", u"cccc"});
  // The item finds its tag through its Parent link, so the list closes up and renumbers as it does
  // for a deletion made on the tag. The text of the last item keeps "#2" although it now stands at
  // position 1.
  tag.Atoms[1]->Delete();
  EXPECT_EQ(Ids(tag), (std::vector<std::u16string>{u"aaaa", u"cccc"}));
  EXPECT_EQ(tag.GetText(u"cccc"), u"cccc#2");
}

TEST(TagTest, MultipleValuesReplaceEveryItemOfTheId) {
  TMP4Tag tag;
  Fill(tag, {u"aaaa", u"©ART", u"bbbb"});
  // The old item is removed and the new ones go to the end, so the id moves behind "bbbb". An
  // empty value here makes an item with one empty text entry, where SetText would delete.
  tag.SetMultipleValues(u"©ART", {u"One", u"", u"Three"});
  EXPECT_EQ(Ids(tag), (std::vector<std::u16string>{u"aaaa", u"bbbb", u"©ART", u"©ART", u"©ART"}));
  const TMP4Atom& blank = *tag.Atoms[3];
  ASSERT_EQ(blank.Count(), 1);
  EXPECT_TRUE(blank.Datas[0]->Data.empty());
  EXPECT_EQ(blank.Datas[0]->DataType, kDataTypeText);

  TStrings values;
  EXPECT_TRUE(tag.GetMultipleValues(TAtomName{0xA9, 'A', 'R', 'T'}, values));
  EXPECT_EQ(values, (TStrings{u"One", u"", u"Three"}));

  // An empty list removes the id altogether. Reading it afterwards returns false and still empties
  // the caller's list.
  tag.SetMultipleValues(TAtomName{0xA9, 'A', 'R', 'T'}, {});
  EXPECT_EQ(Ids(tag), (std::vector<std::u16string>{u"aaaa", u"bbbb"}));
  values = {u"left over"};
  EXPECT_FALSE(tag.GetMultipleValues(u"©ART", values));
  EXPECT_TRUE(values.empty());
}

TEST(TagTest, ClearKeepsFileNameLoadedAndPadding) {
  TMP4Tag tag;
  Fill(tag, {u"aaaa", u"bbbb"});
  tag.FileName = u"/tmp/x.mp4";
  tag.Loaded = true;
  tag.Version = 1;
  tag.Flags = 0x000102;
  // Set away from the default of 4088, so that a Clear which restored the default would be
  // noticed.
  tag.PaddingToWrite = 10;
  tag.Clear();
  EXPECT_EQ(tag.Count(), 0);
  EXPECT_EQ(tag.Version, 0);
  EXPECT_EQ(tag.Flags, 0u);
  EXPECT_EQ(tag.FileName, u"/tmp/x.mp4");
  EXPECT_TRUE(tag.Loaded);
  EXPECT_EQ(tag.PaddingToWrite, 10u);
}

TEST(TagTest, AssignMakesADeepCopy) {
  TMP4Tag source;
  Fill(source, {u"aaaa", u"----", u"aaaa"});
  source.Atoms[1]->mean.Data = {0, 0, 0, 0, 'c', 'o', 'm'};
  source.Atoms[1]->Flags = 4;
  source.FileName = u"source.mp4";
  source.Loaded = true;
  source.Version = 2;
  source.Flags = 3;
  source.PaddingToWrite = 100;
  source.Size = 77;

  TMP4Tag copy;
  // The target starts with an item of its own to show that Assign replaces the list and does not
  // add to it.
  Fill(copy, {u"gone"});
  EXPECT_TRUE(copy.Assign(&source));
  EXPECT_EQ(Ids(copy), Ids(source));
  EXPECT_EQ(copy.FileName, u"source.mp4");
  EXPECT_TRUE(copy.Loaded);
  EXPECT_EQ(copy.Version, 2);
  EXPECT_EQ(copy.Flags, 3u);
  EXPECT_EQ(copy.PaddingToWrite, 100u);
  // Size is the one field set on the source that does not carry over: it is 77 there and 0 in the
  // copy.
  EXPECT_EQ(copy.Size, 0u);
  EXPECT_EQ(copy.UTF8Encoding, &TEncoding::UTF8());
  for (std::size_t i = 0; i < source.Atoms.size(); ++i) {
    TMemoryStream sourceBytes, copyBytes;
    // Comparing the written bytes covers the whole serialized item at once; the address check
    // after it proves that the items are not shared.
    source.Atoms[i]->Write(sourceBytes);
    copy.Atoms[i]->Write(copyBytes);
    EXPECT_EQ(copyBytes.Bytes, sourceBytes.Bytes);
    EXPECT_NE(copy.Atoms[i].get(), source.Atoms[i].get());
  }
  EXPECT_EQ(copy.Atoms[1]->Flags, 4u);

  // Changes the copy in three ways, by text, by `mean` and by deletion. Any storage shared with
  // the source would show in the checks that follow.
  copy.SetText(u"aaaa", u"changed");
  copy.Atoms[1]->mean.Data.clear();
  copy.DeleteAtom(2);
  EXPECT_EQ(source.GetText(u"aaaa"), u"aaaa#0");
  EXPECT_EQ(source.Atoms[1]->mean.Data.size(), 7u);
  EXPECT_EQ(source.Count(), 3);
}

TEST(TagTest, AssignFromNothingClears) {
  TMP4Tag tag;
  Fill(tag, {u"aaaa"});
  tag.Version = 1;
  // A null source is valid input: it counts as success and leaves the tag without items.
  EXPECT_TRUE(tag.Assign(nullptr));
  EXPECT_EQ(tag.Count(), 0);
  EXPECT_EQ(tag.Version, 0);
  EXPECT_EQ(tag.PaddingToWrite, 4088u);
}

TEST(TagTest, AssignFromItselfKeepsEverything) {
  TMP4Tag tag;
  Fill(tag, {u"aaaa", u"bbbb"});
  tag.Version = 1;
  // Emptying the target before reading the source would lose everything here, since both are the
  // same object.
  EXPECT_TRUE(tag.Assign(&tag));
  EXPECT_EQ(Ids(tag), (std::vector<std::u16string>{u"aaaa", u"bbbb"}));
  EXPECT_EQ(tag.GetText(u"bbbb"), u"bbbb#1");
  EXPECT_EQ(tag.Version, 1);
}

TEST(TagTest, CoverArtCountIsTheEntryCountOfTheFirstCoverItem) {
  TMP4Tag tag;
  EXPECT_EQ(tag.CoverArtCount(), 0);
  Fill(tag, {u"aaaa"});
  TMP4Atom* first = tag.AddAtom(u"covr");
  // Three entries in one item against one entry in the next: the result 3 rules out counting
  // items, which gives 2, and adding up all entries, which gives 4.
  for (int i = 0; i < 3; ++i) first->AddData()->DataType = 13;
  tag.AddAtom(u"covr")->AddData();
  EXPECT_EQ(tag.CoverArtCount(), 3);
  tag.DeleteAtom(u"covr");
  EXPECT_EQ(tag.CoverArtCount(), 1);
}

}  // namespace
