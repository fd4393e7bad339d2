/*
 * Holds the values of tag items and writes them out as MP4 boxes. A TMP4Atom owns a list of
 * TMP4AtomData, whose Parent and Index lead back to it, plus the two bodies mean and name. The
 * atom's getters and setters forward to the first data entry, and the setters create that entry
 * when the list is empty. An entry stores raw bytes with a type code, so each conversion works on
 * big-endian bytes and checks or sets that code. When writing, the atom works out its total size
 * first, then emits its header, mean, name and the entries in list order.
 */
#include "mp4tag/atom.h"

#include <algorithm>
#include <new>

#include "bigendian.h"
#include "mp4tag/encoding.h"
#include "ownedlist.h"
#include "mp4tag/tag.h"

namespace mp4tag {

namespace {

const TAtomName kDataBoxType{'d', 'a', 't', 'a'};

// Writes every byte or reports false; a stream error counts as a refusal.
bool WriteAll(TStream& stream, const void* bytes, std::size_t count) noexcept {
  // The function is noexcept, so an exception that left it would end the program; it becomes an
  // ordinary false here. Zero bytes count as written when the stream returns 0.
  try {
    return stream.Write(bytes, count) == count;
  } catch (...) {
    return false;
  }
}

bool WriteBoxHeader(TStream& stream, std::uint32_t size, const TAtomName& type) noexcept {
  std::uint8_t header[8];
  WriteBigEndian32(header, size);
  std::copy(type.begin(), type.end(), header + 4);
  return WriteAll(stream, header, sizeof header);
}

}  // namespace

bool TMP4AtomBody::WriteBody(TStream& MP4Stream, const TAtomName& BoxType) const {
  // An empty body has no box at all, which is why TMP4Atom leaves such bodies out of both its size
  // and its output.
  if (Data.empty()) return false;
  return WriteBoxHeader(MP4Stream, static_cast<std::uint32_t>(8 + Data.size()), BoxType) &&
         WriteAll(MP4Stream, Data.data(), Data.size());
}

bool TMP4AtomBody::AssignBody(const TMP4AtomBody* Source) {
  if (Source == this) return true;  // clearing first would wipe the source
  Data.clear();
  if (Source != nullptr) Data = Source->Data;
  return true;
}

const TEncoding& TMP4AtomData::Encoding() const {
  // The encoding belongs to the owner two levels up. An entry outside an atom, or in an atom
  // without an owner, falls back to UTF-8, so every link is tested before use.
  if (Parent != nullptr && Parent->Parent != nullptr && Parent->Parent->UTF8Encoding != nullptr)
    return *Parent->Parent->UTF8Encoding;
  return TEncoding::UTF8();
}

std::uint64_t TMP4AtomData::ReadPadded(std::size_t count) const {
  // The zero fill goes behind the stored bytes, so short data ends up in the high bytes: the
  // single byte 05 read with count 2 gives 0x0500, not 5. Longer data is cut to its first count
  // bytes. The count must not exceed 8, the size of the buffer.
  std::uint8_t bytes[8] = {};
  std::copy_n(Data.begin(), std::min(count, Data.size()), bytes);
  return ReadBigEndian(bytes, count);
}

std::u16string TMP4AtomData::GetAsText() const {
  if (DataType != kDataTypeText) return {};
  return Encoding().GetString(Data);
}

std::int64_t TMP4AtomData::GetAsInteger() const {
  std::uint32_t low = 0;
  std::uint16_t high16 = 0;
  std::uint32_t high32 = 0;
  // The stored length picks the reader, and lengths without a case, such as 0 or 3, give 0. The
  // readers up to six bytes yield unsigned values, so one byte FF becomes 255; only eight bytes
  // can give a negative number for integer data.
  switch (Data.size()) {
    case 1:
      return GetAsInteger8();
    case 2:
      return GetAsInteger16();
    case 4:
      return GetAsInteger32();
    case 6:
      return GetAsInteger48(low, high16);
    case 8:
      return GetAsInteger64(low, high32);
    default:
      return 0;
  }
}

std::uint8_t TMP4AtomData::GetAsInteger8() const {
  if (!IsInteger() || Data.empty()) return 0;
  return Data[0];
}

std::uint16_t TMP4AtomData::GetAsInteger16() const {
  if (!IsInteger()) return 0;
  return static_cast<std::uint16_t>(ReadPadded(2));
}

std::uint32_t TMP4AtomData::GetAsInteger32() const {
  if (!IsInteger()) return 0;
  if (Data.size() == 4) return ReadBigEndian32(Data.data());
  // Any other length is taken least significant byte first, as stored files expect.
  std::uint32_t value = 0;
  // The loop starts at the last byte it uses and ends at the first, so the bytes 01 02 give
  // 0x0201, which is 513. GetAsInteger16 reads the same bytes as 0x0102, which is 258.
  for (std::size_t i = std::min<std::size_t>(4, Data.size()); i > 0; --i) value = (value << 8) | Data[i - 1];
  return value;
}

std::int64_t TMP4AtomData::GetAsInteger48(std::uint32_t& LowDWord, std::uint16_t& HighWord) const {
  // Data of another type zeroes both halves and returns -1, whereas the narrower readers return 0.
  // TMP4Atom::GetAsText relies on this -1.
  if (!IsInteger()) {
    LowDWord = 0;
    HighWord = 0;
    return -1;
  }
  const std::uint64_t value = ReadPadded(6);
  LowDWord = static_cast<std::uint32_t>(value);
  HighWord = static_cast<std::uint16_t>(value >> 32);
  return static_cast<std::int64_t>(value);
}

std::int64_t TMP4AtomData::GetAsInteger64(std::uint32_t& LowDWord, std::uint32_t& HighDWord) const {
  if (!IsInteger()) {
    LowDWord = 0;
    HighDWord = 0;
    return -1;
  }
  const std::uint64_t value = ReadPadded(8);
  LowDWord = static_cast<std::uint32_t>(value);
  HighDWord = static_cast<std::uint32_t>(value >> 32);
  return static_cast<std::int64_t>(value);
}

bool TMP4AtomData::GetAsBool() const { return GetAsInteger8() != 0; }

bool TMP4AtomData::SetAsText(const std::u16string& Text) {
  Data = Encoding().GetBytes(Text);
  DataType = kDataTypeText;
  return true;
}

bool TMP4AtomData::SetInteger(std::uint64_t Value, std::size_t ByteCount) {
  // The length is set before the write because WriteBigEndian stores into existing bytes. It keeps
  // only the low ByteCount bytes: 0x0102 with a count of 2 is stored as 01 02. The length matters
  // later, as GetAsInteger chooses its reader by it.
  Data.assign(ByteCount, 0);
  WriteBigEndian(Data.data(), Value, ByteCount);
  DataType = kDataTypeInteger;
  return true;
}

bool TMP4AtomData::SetAsInteger8(std::uint8_t Value) { return SetInteger(Value, 1); }
bool TMP4AtomData::SetAsInteger16(std::uint16_t Value) { return SetInteger(Value, 2); }
bool TMP4AtomData::SetAsInteger32(std::uint32_t Value) { return SetInteger(Value, 4); }

bool TMP4AtomData::SetAsInteger48(std::int64_t Value) {
  // Bits 48 to 63 are dropped, so -1 is stored as six bytes FF and reads back as 281474976710655.
  // The cast to unsigned keeps the sign out of the shift.
  return SetAsInteger48(static_cast<std::uint32_t>(Value), static_cast<std::uint16_t>(static_cast<std::uint64_t>(Value) >> 32));
}

bool TMP4AtomData::SetAsInteger48(std::uint32_t LowDWord, std::uint16_t HighWord) {
  return SetInteger((std::uint64_t{HighWord} << 32) | LowDWord, 6);
}

bool TMP4AtomData::SetAsInteger64(std::int64_t Value) { return SetInteger(static_cast<std::uint64_t>(Value), 8); }

bool TMP4AtomData::SetAsInteger64(std::uint32_t LowDWord, std::uint32_t HighDWord) {
  return SetInteger((std::uint64_t{HighDWord} << 32) | LowDWord, 8);
}

bool TMP4AtomData::SetAsBool(bool Value) { return SetInteger(Value ? 1 : 0, 1); }

// Reserved keeps its value, as do Parent and Index.
void TMP4AtomData::Clear() {
  DataType = 0;
  Data.clear();
}

bool TMP4AtomData::Write(TStream& MP4Stream) const {
  std::uint8_t header[16];
  // The size counts the 16 header bytes: size, type name, DataType and Reserved, four bytes each.
  // Five bytes of data give 21, the same sum that CalculateAtomSize adds for this entry.
  WriteBigEndian32(header, static_cast<std::uint32_t>(16 + Data.size()));
  std::copy(kDataBoxType.begin(), kDataBoxType.end(), header + 4);
  WriteBigEndian32(header + 8, DataType);
  // Reserved goes out lowest byte first, unlike the other numbers in the header: 0x01020304
  // becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) header[12 + i] = static_cast<std::uint8_t>(Reserved >> (8 * i));
  return WriteAll(MP4Stream, header, sizeof header) && WriteAll(MP4Stream, Data.data(), Data.size());
}

// On success the parent has destroyed this very object, so neither the caller nor code added here
// may touch it afterwards.
bool TMP4AtomData::Delete() { return Parent != nullptr && Parent->DeleteData(Index); }

bool TMP4AtomData::Assign(const TMP4AtomData* MP4AtomData) {
  if (MP4AtomData == this) return true;  // clearing first would wipe the source
  Clear();
  if (MP4AtomData != nullptr) {
    // Parent and Index are not copied, since they describe where this entry stands in its own list
    // and DeleteData depends on them.
    DataType = MP4AtomData->DataType;
    Reserved = MP4AtomData->Reserved;
    Data = MP4AtomData->Data;
  }
  return true;
}

TMP4AtomData* TMP4Atom::AddData() {
  try {
    // Grows geometrically; a list that cannot grow stays as it was.
    auto& entry = Datas.emplace_back(std::make_unique<TMP4AtomData>());
    // The back link and index must be set before the entry is handed out: Encoding and Delete both
    // go through them. The atom keeps ownership, and the returned pointer is only borrowed.
    entry->Parent = this;
    entry->Index = Count() - 1;
    return entry.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Setters overwrite the first entry and leave later ones alone. The result is null when the first
// entry cannot be allocated, which the setters report as false.
TMP4AtomData* TMP4Atom::FirstDataForWriting() { return Datas.empty() ? AddData() : Datas.front().get(); }

std::u16string TMP4Atom::GetAsText() const {
  if (Datas.empty()) return {};
  const TMP4AtomData& first = *Datas.front();
  if (first.DataType == kDataTypeText) return first.GetAsText();
  const std::int64_t value = first.GetAsInteger();
  // The value -1 stands for no integer and gives empty text. For types that are not integers this
  // happens only with six or eight bytes of data; at other lengths the reader returns 0 and the
  // text is "0".
  if (value == -1) return {};
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

std::int64_t TMP4Atom::GetAsInteger() const { return Datas.empty() ? 0 : Datas.front()->GetAsInteger(); }
std::uint8_t TMP4Atom::GetAsInteger8() const { return Datas.empty() ? 0 : Datas.front()->GetAsInteger8(); }
std::uint16_t TMP4Atom::GetAsInteger16() const { return Datas.empty() ? 0 : Datas.front()->GetAsInteger16(); }
std::uint32_t TMP4Atom::GetAsInteger32() const { return Datas.empty() ? 0 : Datas.front()->GetAsInteger32(); }
bool TMP4Atom::GetAsBool() const { return !Datas.empty() && Datas.front()->GetAsBool(); }

std::int64_t TMP4Atom::GetAsInteger48(std::uint32_t& LowDWord, std::uint16_t& HiWord) const {
  if (!Datas.empty()) return Datas.front()->GetAsInteger48(LowDWord, HiWord);
  LowDWord = 0;
  HiWord = 0;
  return -1;
}

std::int64_t TMP4Atom::GetAsInteger64(std::uint32_t& LowDWord, std::uint32_t& HiDWord) const {
  if (!Datas.empty()) return Datas.front()->GetAsInteger64(LowDWord, HiDWord);
  LowDWord = 0;
  HiDWord = 0;
  return -1;
}

bool TMP4Atom::SetAsText(const std::u16string& Text) {
  TMP4AtomData* data = FirstDataForWriting();
  return data != nullptr && data->SetAsText(Text);
}

bool TMP4Atom::SetAsInteger8(std::uint8_t Value) {
  TMP4AtomData* data = FirstDataForWriting();
  return data != nullptr && data->SetAsInteger8(Value);
}

bool TMP4Atom::SetAsInteger16(std::uint16_t Value) {
  TMP4AtomData* data = FirstDataForWriting();
  return data != nullptr && data->SetAsInteger16(Value);
}

bool TMP4Atom::SetAsInteger32(std::uint32_t Value) {
  TMP4AtomData* data = FirstDataForWriting();
  return data != nullptr && data->SetAsInteger32(Value);
}

bool TMP4Atom::SetAsInteger48(std::int64_t Value) {
  TMP4AtomData* data = FirstDataForWriting();
  return data != nullptr && data->SetAsInteger48(Value);
}

bool TMP4Atom::SetAsInteger48(std::uint32_t LowDWord, std::uint16_t HiWord) {
  TMP4AtomData* data = FirstDataForWriting();
  return data != nullptr && data->SetAsInteger48(LowDWord, HiWord);
}

bool TMP4Atom::SetAsInteger64(std::int64_t Value) {
  TMP4AtomData* data = FirstDataForWriting();
  return data != nullptr && data->SetAsInteger64(Value);
}

bool TMP4Atom::SetAsInteger64(std::uint32_t LowDWord, std::uint32_t HiDWord) {
  TMP4AtomData* data = FirstDataForWriting();
  return data != nullptr && data->SetAsInteger64(LowDWord, HiDWord);
}

bool TMP4Atom::SetAsBool(bool Value) {
  TMP4AtomData* data = FirstDataForWriting();
  return data != nullptr && data->SetAsBool(Value);
}

void TMP4Atom::Clear() {
  Datas.clear();
  mean.Clear();
  name.Clear();
}

// Must count exactly what Write emits, because the size goes out ahead of the content. With 20
// bytes in mean, an empty name and one entry of 5 bytes, the sum is 8 + 28 + 21 = 57.
std::uint32_t TMP4Atom::CalculateAtomSize() const {
  std::uint32_t size = 8;
  if (!mean.Data.empty()) size += 8 + static_cast<std::uint32_t>(mean.Data.size());
  if (!name.Data.empty()) size += 8 + static_cast<std::uint32_t>(name.Data.size());
  for (const auto& data : Datas) size += 16 + static_cast<std::uint32_t>(data->Data.size());
  return size;
}

bool TMP4Atom::Write(TStream& MP4Stream) const {
  // The first failure ends the write, and whatever already reached the stream stays there.
  if (!WriteBoxHeader(MP4Stream, CalculateAtomSize(), ID)) return false;
  if (!mean.Data.empty() && !mean.Write(MP4Stream)) return false;
  if (!name.Data.empty() && !name.Write(MP4Stream)) return false;
  for (const auto& data : Datas) {
    if (!data->Write(MP4Stream)) return false;
  }
  return true;
}

void TMP4Atom::Delete() {
  if (Parent != nullptr) Parent->DeleteAtom(Index);
}

bool TMP4Atom::DeleteData(std::int32_t Index) {
  if (Index < 0 || Index >= Count()) return false;
  // Destroying the entry leaves a null slot, which has to be closed at once because the getters,
  // CalculateAtomSize and Write dereference entries without a null test.
  Datas[static_cast<std::size_t>(Index)].reset();
  CompactAtomDataList();
  return true;
}

bool TMP4Atom::Deletemean() {
  mean.Clear();
  return true;
}

bool TMP4Atom::Deletename() {
  name.Clear();
  return true;
}

void TMP4Atom::CompactAtomDataList() { CloseEmptySlot(Datas); }

bool TMP4Atom::Assign(const TMP4Atom* MP4Atom) {
  if (MP4Atom == this) return true;  // clearing first would wipe the source
  Clear();
  // A null source just empties the atom; ID and Flags stay as they were.
  if (MP4Atom == nullptr) return true;
  ID = MP4Atom->ID;
  Flags = MP4Atom->Flags;
  for (const auto& source : MP4Atom->Datas) {
    TMP4AtomData* data = AddData();
    // Running out of memory is thrown here rather than returned, and the atom then holds only the
    // entries copied so far.
    if (data == nullptr) throw std::bad_alloc();
    data->Assign(source.get());
  }
  mean.Assign(&MP4Atom->mean);
  name.Assign(&MP4Atom->name);
  return true;
}

}  // namespace mp4tag
