/*
 * Holds a tag's items as an ordered list and reads or writes their values by name. The typed
 * getters and setters act on the first item with the name: getters go through ReadFirst, which
 * supplies a value for a missing item, and setters through WriteFirst, which appends one when
 * needed. Names may repeat, and the multiple-value methods handle all items of a name at once. The
 * list owns its items, so a pointer to one is good only until that item is deleted or the tag
 * cleared. Overloads taking a text name convert it and call the others.
 */
#include "mp4tag/tag.h"

#include <new>

#include "ownedlist.h"

namespace mp4tag {

namespace {

const TAtomName kCoverArt{'c', 'o', 'v', 'r'};

template <typename T, typename Getter>
T ReadFirst(const TMP4Tag& tag, const TAtomName& id, T missing, Getter get) {
  const TMP4Atom* atom = tag.FindAtom(id);
  return atom != nullptr ? get(*atom) : missing;
}

// Applies `set` to the first item with the id, appending the item when missing.
// When the value cannot be stored, an item appended here is taken out again.
template <typename Setter>
bool WriteFirst(TMP4Tag& tag, const TAtomName& id, Setter set) {
  TMP4Atom* atom = tag.FindAtom(id);
  const bool appended = atom == nullptr;
  if (appended) atom = tag.AddAtom(id);
  if (atom == nullptr) return false;
  if (set(*atom)) return true;
  // The appended item is the last, so taking it out moves no other. An item that was there before
  // stays in the list even when set fails.
  if (appended) tag.DeleteAtom(atom->Index);
  return false;
}

}  // namespace

TMP4Tag::TMP4Tag() : UTF8Encoding(&TEncoding::UTF8()) {
  Clear();
  // Clear leaves the padding alone, so this default is set once and a caller's own choice outlives
  // later clears.
  PaddingToWrite = 4088;
}

TMP4Tag::~TMP4Tag() { Clear(); }

// FileName, Loaded and PaddingToWrite stay as they were; a caller that needs them changed does so
// itself, as Assign does by copying them.
void TMP4Tag::Clear() {
  // Destroying an item frees all it owns: a pass that emptied each first would walk a million items twice.
  Atoms.clear();
  Version = 0;
  Flags = 0;
  LoadCutShort = false;
}

// Does not look for an item that already has the name. Items are allocated one by one, so pointers
// to earlier ones survive when the list grows. Null means memory ran out.
TMP4Atom* TMP4Tag::AddAtom(const TAtomName& AtomName) {
  try {
    // Grows geometrically; a list that cannot grow stays as it was.
    auto& atom = Atoms.emplace_back(std::make_unique<TMP4Atom>());
    atom->ID = AtomName;
    atom->Parent = this;
    // Must match the item's place in Atoms, because WriteFirst and SetText delete by it.
    atom->Index = Count() - 1;
    return atom.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

TMP4Atom* TMP4Tag::AddAtom(const std::u16string& AtomName) { return AddAtom(StrToAtomName(AtomName)); }

TMP4Atom* TMP4Tag::FindAtom(const TAtomName& AtomName) const {
  for (const auto& atom : Atoms) {
    if (SameAtomName(atom->ID, AtomName)) return atom.get();
  }
  return nullptr;
}

TMP4Atom* TMP4Tag::FindAtom(const std::u16string& AtomName) const { return FindAtom(StrToAtomName(AtomName)); }

bool TMP4Tag::DeleteAtom(std::int32_t Index) {
  if (Index < 0 || Index >= Count()) return false;
  // The slot is null until CompactAtomList closes it. The searches here dereference every entry,
  // so nothing may walk the list between these two calls.
  Atoms[static_cast<std::size_t>(Index)].reset();
  CompactAtomList();
  return true;
}

// Looks up the first item of the name only, and gives false when there is none; SetMultipleValues
// with an empty list removes them all.
bool TMP4Tag::DeleteAtom(const TAtomName& AtomName) {
  TMP4Atom* atom = FindAtom(AtomName);
  if (atom == nullptr) return false;
  atom->Delete();
  return true;
}

bool TMP4Tag::DeleteAtom(const std::u16string& AtomName) { return DeleteAtom(StrToAtomName(AtomName)); }

void TMP4Tag::CompactAtomList() { CloseEmptySlot(Atoms); }

// Counts within the first cover item; further items of that name are not added in.
std::int32_t TMP4Tag::CoverArtCount() const {
  const TMP4Atom* atom = FindAtom(kCoverArt);
  return atom != nullptr ? atom->Count() : 0;
}

bool TMP4Tag::Assign(const TMP4Tag* MP4Tag) {
  if (MP4Tag == this) return true;  // clearing first would wipe the source
  Clear();
  // A null source leaves an empty tag and counts as success, with FileName, Loaded and
  // PaddingToWrite as before.
  if (MP4Tag == nullptr) return true;
  FileName = MP4Tag->FileName;
  Loaded = MP4Tag->Loaded;
  LoadCutShort = MP4Tag->LoadCutShort;
  Version = MP4Tag->Version;
  Flags = MP4Tag->Flags;
  PaddingToWrite = MP4Tag->PaddingToWrite;
  for (const auto& source : MP4Tag->Atoms) {
    // Going through AddAtom gives each copy this tag as Parent and an Index of its own. If memory
    // runs out, the items copied so far stay in the list when the exception leaves.
    TMP4Atom* atom = AddAtom(source->ID);
    if (atom == nullptr) throw std::bad_alloc();
    atom->Assign(source.get());
  }
  return true;
}

// List is emptied first, so false always comes with an empty list. The texts follow the order of
// the items, and an item with empty text still adds an entry.
bool TMP4Tag::GetMultipleValues(const TAtomName& AtomName, TStrings& List) const {
  List.clear();
  for (const auto& atom : Atoms) {
    if (SameAtomName(atom->ID, AtomName)) List.push_back(atom->GetAsText());
  }
  return !List.empty();
}

bool TMP4Tag::GetMultipleValues(const std::u16string& AtomName, TStrings& List) const {
  return GetMultipleValues(StrToAtomName(AtomName), List);
}

void TMP4Tag::SetMultipleValues(const TAtomName& AtomName, const TStrings& List) {
  // Backwards, because a deletion moves the later items down: with the name at 0 and 2, deleting 2
  // first leaves 0 valid, where going forwards could skip a neighbour.
  for (std::int32_t i = Count() - 1; i >= 0; --i) {
    if (SameAtomName(Atoms[static_cast<std::size_t>(i)]->ID, AtomName)) DeleteAtom(i);
  }
  // New items go to the end of the list, not to the places of the old ones; an empty List just
  // removes the name.
  for (const auto& line : List) {
    TMP4Atom* atom = AddAtom(AtomName);
    if (atom == nullptr || !atom->SetAsText(line)) throw std::bad_alloc();
  }
}

void TMP4Tag::SetMultipleValues(const std::u16string& AtomName, const TStrings& List) {
  SetMultipleValues(StrToAtomName(AtomName), List);
}

std::u16string TMP4Tag::GetText(const TAtomName& AtomName) const {
  return ReadFirst(*this, AtomName, std::u16string(), [](const TMP4Atom& a) { return a.GetAsText(); });
}

std::int64_t TMP4Tag::GetInteger(const TAtomName& AtomName) const {
  return ReadFirst(*this, AtomName, std::int64_t{0}, [](const TMP4Atom& a) { return a.GetAsInteger(); });
}

// In this and the other getters that give 0 for a missing item, a stored 0 looks the same. Where 0
// has a meaning, ask FindAtom first, as GetMediaType does.
std::uint8_t TMP4Tag::GetInteger8(const TAtomName& AtomName) const {
  return ReadFirst(*this, AtomName, std::uint8_t{0}, [](const TMP4Atom& a) { return a.GetAsInteger8(); });
}

std::uint16_t TMP4Tag::GetInteger16(const TAtomName& AtomName) const {
  return ReadFirst(*this, AtomName, std::uint16_t{0}, [](const TMP4Atom& a) { return a.GetAsInteger16(); });
}

std::uint32_t TMP4Tag::GetInteger32(const TAtomName& AtomName) const {
  return ReadFirst(*this, AtomName, std::uint32_t{0}, [](const TMP4Atom& a) { return a.GetAsInteger32(); });
}

// A missing item gives -1, not 0, and LowDWord and HiWord then keep what the caller had in them,
// so set them beforehand or test the result.
std::int64_t TMP4Tag::GetInteger48(const TAtomName& AtomName, std::uint32_t& LowDWord, std::uint16_t& HiWord) const {
  return ReadFirst(*this, AtomName, std::int64_t{-1},
                   [&](const TMP4Atom& a) { return a.GetAsInteger48(LowDWord, HiWord); });
}

std::int64_t TMP4Tag::GetInteger64(const TAtomName& AtomName, std::uint32_t& LowDWord, std::uint32_t& HiDWord) const {
  return ReadFirst(*this, AtomName, std::int64_t{-1},
                   [&](const TMP4Atom& a) { return a.GetAsInteger64(LowDWord, HiDWord); });
}

bool TMP4Tag::GetBool(const TAtomName& AtomName) const {
  return ReadFirst(*this, AtomName, false, [](const TMP4Atom& a) { return a.GetAsBool(); });
}

std::u16string TMP4Tag::GetText(const std::u16string& AtomName) const { return GetText(StrToAtomName(AtomName)); }
std::int64_t TMP4Tag::GetInteger(const std::u16string& AtomName) const { return GetInteger(StrToAtomName(AtomName)); }
std::uint8_t TMP4Tag::GetInteger8(const std::u16string& AtomName) const { return GetInteger8(StrToAtomName(AtomName)); }
std::uint16_t TMP4Tag::GetInteger16(const std::u16string& AtomName) const {
  return GetInteger16(StrToAtomName(AtomName));
}
std::uint32_t TMP4Tag::GetInteger32(const std::u16string& AtomName) const {
  return GetInteger32(StrToAtomName(AtomName));
}
std::int64_t TMP4Tag::GetInteger48(const std::u16string& AtomName, std::uint32_t& LowDWord,
                                   std::uint16_t& HiWord) const {
  return GetInteger48(StrToAtomName(AtomName), LowDWord, HiWord);
}
std::int64_t TMP4Tag::GetInteger64(const std::u16string& AtomName, std::uint32_t& LowDWord,
                                   std::uint32_t& HiDWord) const {
  return GetInteger64(StrToAtomName(AtomName), LowDWord, HiDWord);
}
bool TMP4Tag::GetBool(const std::u16string& AtomName) const { return GetBool(StrToAtomName(AtomName)); }

bool TMP4Tag::SetText(const TAtomName& AtomName, const std::u16string& Text) {
  // Empty text removes the first item of the name and succeeds even if there was none; the number
  // setters below store a 0 as a value instead.
  if (Text.empty()) {
    if (const TMP4Atom* atom = FindAtom(AtomName)) DeleteAtom(atom->Index);
    return true;
  }
  return WriteFirst(*this, AtomName, [&](TMP4Atom& a) { return a.SetAsText(Text); });
}

bool TMP4Tag::SetInteger8(const TAtomName& AtomName, std::uint8_t Value) {
  return WriteFirst(*this, AtomName, [&](TMP4Atom& a) { return a.SetAsInteger8(Value); });
}

bool TMP4Tag::SetInteger16(const TAtomName& AtomName, std::uint16_t Value) {
  return WriteFirst(*this, AtomName, [&](TMP4Atom& a) { return a.SetAsInteger16(Value); });
}

bool TMP4Tag::SetInteger32(const TAtomName& AtomName, std::uint32_t Value) {
  return WriteFirst(*this, AtomName, [&](TMP4Atom& a) { return a.SetAsInteger32(Value); });
}

bool TMP4Tag::SetInteger48(const TAtomName& AtomName, std::int64_t Value) {
  return WriteFirst(*this, AtomName, [&](TMP4Atom& a) { return a.SetAsInteger48(Value); });
}

bool TMP4Tag::SetInteger48(const TAtomName& AtomName, std::uint32_t LowDWord, std::uint16_t HighWord) {
  return WriteFirst(*this, AtomName, [&](TMP4Atom& a) { return a.SetAsInteger48(LowDWord, HighWord); });
}

bool TMP4Tag::SetInteger64(const TAtomName& AtomName, std::int64_t Value) {
  return WriteFirst(*this, AtomName, [&](TMP4Atom& a) { return a.SetAsInteger64(Value); });
}

bool TMP4Tag::SetInteger64(const TAtomName& AtomName, std::uint32_t LowDWord, std::uint32_t HighDWord) {
  return WriteFirst(*this, AtomName, [&](TMP4Atom& a) { return a.SetAsInteger64(LowDWord, HighDWord); });
}

bool TMP4Tag::SetBool(const TAtomName& AtomName, bool Value) {
  return WriteFirst(*this, AtomName, [&](TMP4Atom& a) { return a.SetAsBool(Value); });
}

bool TMP4Tag::SetText(const std::u16string& AtomName, const std::u16string& Text) {
  return SetText(StrToAtomName(AtomName), Text);
}
bool TMP4Tag::SetInteger8(const std::u16string& AtomName, std::uint8_t Value) {
  return SetInteger8(StrToAtomName(AtomName), Value);
}
bool TMP4Tag::SetInteger16(const std::u16string& AtomName, std::uint16_t Value) {
  return SetInteger16(StrToAtomName(AtomName), Value);
}
bool TMP4Tag::SetInteger32(const std::u16string& AtomName, std::uint32_t Value) {
  return SetInteger32(StrToAtomName(AtomName), Value);
}
bool TMP4Tag::SetInteger48(const std::u16string& AtomName, std::int64_t Value) {
  return SetInteger48(StrToAtomName(AtomName), Value);
}
bool TMP4Tag::SetInteger48(const std::u16string& AtomName, std::uint32_t LowDWord, std::uint16_t HighWord) {
  return SetInteger48(StrToAtomName(AtomName), LowDWord, HighWord);
}
bool TMP4Tag::SetInteger64(const std::u16string& AtomName, std::int64_t Value) {
  return SetInteger64(StrToAtomName(AtomName), Value);
}
bool TMP4Tag::SetInteger64(const std::u16string& AtomName, std::uint32_t LowDWord, std::uint32_t HighDWord) {
  return SetInteger64(StrToAtomName(AtomName), LowDWord, HighDWord);
}
bool TMP4Tag::SetBool(const std::u16string& AtomName, bool Value) { return SetBool(StrToAtomName(AtomName), Value); }

}  // namespace mp4tag
