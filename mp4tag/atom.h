// One metadata item of an item list, its data entries and its free-form
// `mean`/`name` boxes, and the exact bytes an item is written as.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mp4tag/atomname.h"
#include "mp4tag/stream.h"

namespace mp4tag {

class TEncoding;
class TMP4Atom;
class TMP4Tag;

// Data types of a data entry that the library gives a meaning.
inline constexpr std::uint32_t kDataTypeInteger = 0;
inline constexpr std::uint32_t kDataTypeText = 1;
inline constexpr std::uint32_t kDataTypeSignedInteger = 21;  // read exactly like kDataTypeInteger

// The body of a `mean` or `name` box: every byte behind its 8-byte header,
// kept whole and never interpreted. An empty body means the item has no such box.
class TMP4AtomBody {
 public:
  TMP4AtomBody(const TMP4AtomBody&) = delete;
  TMP4AtomBody& operator=(const TMP4AtomBody&) = delete;

  std::vector<std::uint8_t> Data;
  TMP4Atom* Parent = nullptr;  // no operation sets or reads it

  void Clear() { Data.clear(); }
  // Writes the box; false when the body is empty (nothing written) or a write fails.
  bool Write(TStream& MP4Stream) const;

 protected:
  explicit TMP4AtomBody(const TAtomName& BoxType) : boxType_(BoxType) {}
  ~TMP4AtomBody() = default;
  bool AssignBody(const TMP4AtomBody* Source);

 private:
  TAtomName boxType_;
};

class TMP4Atommean : public TMP4AtomBody {
 public:
  TMP4Atommean() : TMP4AtomBody({'m', 'e', 'a', 'n'}) {}
  bool Assign(const TMP4Atommean* MP4Atommean) { return AssignBody(MP4Atommean); }
};

class TMP4Atomname : public TMP4AtomBody {
 public:
  TMP4Atomname() : TMP4AtomBody({'n', 'a', 'm', 'e'}) {}
  bool Assign(const TMP4Atomname* MP4Atomname) { return AssignBody(MP4Atomname); }
};

// One `data` box of an item.
class TMP4AtomData {
 public:
  TMP4AtomData() = default;
  TMP4AtomData(const TMP4AtomData&) = delete;
  TMP4AtomData& operator=(const TMP4AtomData&) = delete;

  std::vector<std::uint8_t> Data;  // the payload behind the 16-byte header
  std::uint32_t DataType = 0;
  std::uint32_t Reserved = 0;  // first file byte in the least significant place
  TMP4Atom* Parent = nullptr;
  std::int32_t Index = 0;

  std::u16string GetAsText() const;
  std::int64_t GetAsInteger() const;
  std::uint8_t GetAsInteger8() const;
  std::uint16_t GetAsInteger16() const;
  std::uint32_t GetAsInteger32() const;
  std::int64_t GetAsInteger48(std::uint32_t& LowDWord, std::uint16_t& HighWord) const;
  std::int64_t GetAsInteger64(std::uint32_t& LowDWord, std::uint32_t& HighDWord) const;
  bool GetAsBool() const;

  bool SetAsText(const std::u16string& Text);
  bool SetAsInteger8(std::uint8_t Value);
  bool SetAsInteger16(std::uint16_t Value);
  bool SetAsInteger32(std::uint32_t Value);
  bool SetAsInteger48(std::int64_t Value);
  bool SetAsInteger48(std::uint32_t LowDWord, std::uint16_t HighWord);
  bool SetAsInteger64(std::int64_t Value);
  bool SetAsInteger64(std::uint32_t LowDWord, std::uint32_t HighDWord);
  bool SetAsBool(bool Value);

  void Clear();
  bool Write(TStream& MP4Stream) const;
  // Deletes this entry from its item; on true the entry no longer exists.
  bool Delete();
  bool Assign(const TMP4AtomData* MP4AtomData);

 private:
  bool IsInteger() const { return DataType == kDataTypeInteger || DataType == kDataTypeSignedInteger; }
  // The first `count` payload bytes, missing ones as zero, big-endian.
  std::uint64_t ReadPadded(std::size_t count) const;
  bool SetInteger(std::uint64_t Value, std::size_t ByteCount);
  // The owning tag's codec; the shared one for an entry outside a tag.
  const TEncoding& Encoding() const;
};

// One item of the list.
class TMP4Atom {
 public:
  TMP4Atom() = default;
  TMP4Atom(const TMP4Atom&) = delete;
  TMP4Atom& operator=(const TMP4Atom&) = delete;

  TAtomName ID{};
  std::uint32_t Size = 0;  // as last read from a file; not used for writing
  TMP4Atommean mean;
  TMP4Atomname name;
  std::vector<std::unique_ptr<TMP4AtomData>> Datas;
  std::uint32_t Flags = 0;
  TMP4Tag* Parent = nullptr;
  std::int32_t Index = 0;

  // Appends an entry; null (list unchanged) when memory runs out.
  TMP4AtomData* AddData();

  // These read the first data entry; an item without entries reads as empty
  // text, 0, false, or -1 with the out values 0.
  std::u16string GetAsText() const;
  std::int64_t GetAsInteger() const;
  std::uint8_t GetAsInteger8() const;
  std::uint16_t GetAsInteger16() const;
  std::uint32_t GetAsInteger32() const;
  std::int64_t GetAsInteger48(std::uint32_t& LowDWord, std::uint16_t& HiWord) const;
  std::int64_t GetAsInteger64(std::uint32_t& LowDWord, std::uint32_t& HiDWord) const;
  bool GetAsBool() const;

  // These set the first data entry, creating it when the item has none.
  bool SetAsText(const std::u16string& Text);
  bool SetAsInteger8(std::uint8_t Value);
  bool SetAsInteger16(std::uint16_t Value);
  bool SetAsInteger32(std::uint32_t Value);
  bool SetAsInteger48(std::int64_t Value);
  bool SetAsInteger48(std::uint32_t LowDWord, std::uint16_t HiWord);
  bool SetAsInteger64(std::int64_t Value);
  bool SetAsInteger64(std::uint32_t LowDWord, std::uint32_t HiDWord);
  bool SetAsBool(bool Value);

  std::int32_t Count() const { return static_cast<std::int32_t>(Datas.size()); }
  void Clear();
  std::uint32_t CalculateAtomSize() const;
  bool Write(TStream& MP4Stream) const;
  // Asks the owning tag to delete this item, which destroys it.
  void Delete();
  bool DeleteData(std::int32_t Index);
  bool Deletemean();
  bool Deletename();
  void CompactAtomDataList();
  bool Assign(const TMP4Atom* MP4Atom);

 private:
  // The first entry, added when missing; null when it cannot be added.
  TMP4AtomData* FirstDataForWriting();
};

}  // namespace mp4tag
