/// @file
/// One metadata item of an item list, its data entries and its free-form
/// `mean`/`name` boxes, and the exact bytes an item is written as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mp4tag/atomname.h"
#include "mp4tag/export.h"
#include "mp4tag/stream.h"

namespace mp4tag {

class TEncoding;
class TMP4Atom;
class TMP4Tag;

/// Data type of a big-endian integer entry.
inline constexpr std::uint32_t kDataTypeInteger = 0;
/// Data type of a UTF-8 text entry.
inline constexpr std::uint32_t kDataTypeText = 1;
/// Data type of a signed big-endian integer entry; read exactly like kDataTypeInteger.
inline constexpr std::uint32_t kDataTypeSignedInteger = 21;

/// The body of a `mean` or `name` box: every byte behind its 8-byte header,
/// kept whole and never interpreted. An empty body means the item has no such box.
/// A free-form item's body is four version and flag bytes followed by UTF-8 text.
class MP4TAG_EXPORT TMP4AtomBody {
 public:
  TMP4AtomBody(const TMP4AtomBody&) = delete;
  TMP4AtomBody& operator=(const TMP4AtomBody&) = delete;

  /// The bytes behind the box header.
  std::vector<std::uint8_t> Data;
  /// The owning item; no operation sets or reads it.
  TMP4Atom* Parent = nullptr;

  /// Empties the body, so that the box is no longer written.
  void Clear() { Data.clear(); }

 protected:
  // The box type comes from the derived class, not a field: a list may hold millions of items.
  TMP4AtomBody() = default;
  ~TMP4AtomBody() = default;
  /// Copies the bytes of `Source` (nothing for null); false when memory runs out.
  bool AssignBody(const TMP4AtomBody* Source);
  /// Writes the box of type `BoxType`; false when the body is empty (nothing written) or a write fails.
  bool WriteBody(TStream& MP4Stream, const TAtomName& BoxType) const;
};

/// The `mean` box of a free-form (`----`) item: the domain of its name, such as "com.apple.iTunes".
class MP4TAG_EXPORT TMP4Atommean : public TMP4AtomBody {
 public:
  /// An empty body.
  TMP4Atommean() = default;
  /// Copies the body of `MP4Atommean`; false when memory runs out.
  bool Assign(const TMP4Atommean* MP4Atommean) { return AssignBody(MP4Atommean); }
  /// Writes the box; false when the body is empty (nothing written) or a write fails.
  bool Write(TStream& MP4Stream) const { return WriteBody(MP4Stream, {'m', 'e', 'a', 'n'}); }
};

/// The `name` box of a free-form (`----`) item.
class MP4TAG_EXPORT TMP4Atomname : public TMP4AtomBody {
 public:
  /// An empty body.
  TMP4Atomname() = default;
  /// Copies the body of `MP4Atomname`; false when memory runs out.
  bool Assign(const TMP4Atomname* MP4Atomname) { return AssignBody(MP4Atomname); }
  /// Writes the box; false when the body is empty (nothing written) or a write fails.
  bool Write(TStream& MP4Stream) const { return WriteBody(MP4Stream, {'n', 'a', 'm', 'e'}); }
};

/// One `data` box of an item: a data type and a payload.
class MP4TAG_EXPORT TMP4AtomData {
 public:
  /// An empty entry of data type 0.
  TMP4AtomData() = default;
  TMP4AtomData(const TMP4AtomData&) = delete;
  TMP4AtomData& operator=(const TMP4AtomData&) = delete;

  std::vector<std::uint8_t> Data;  ///< the payload behind the 16-byte header
  std::uint32_t DataType = 0;      ///< 0 or 21 integer, 1 UTF-8 text, 13 JPEG, 14 PNG, ...
  std::uint32_t Reserved = 0;      ///< the four bytes behind the type; first file byte in the least significant place
  TMP4Atom* Parent = nullptr;      ///< the owning item
  std::int32_t Index = 0;          ///< its place in the owner's Datas

  /// @name Reading the payload
  ///@{

  /// The payload as UTF-8 text, or as a big-endian integer of 1, 2, 4, 6 or 8 bytes (missing bytes
  /// read as zero). A payload of another data type reads as empty text, 0, false, or -1 with the out
  /// values 0.
  std::u16string GetAsText() const;
  std::int64_t GetAsInteger() const;
  std::uint8_t GetAsInteger8() const;
  std::uint16_t GetAsInteger16() const;
  std::uint32_t GetAsInteger32() const;
  std::int64_t GetAsInteger48(std::uint32_t& LowDWord, std::uint16_t& HighWord) const;
  std::int64_t GetAsInteger64(std::uint32_t& LowDWord, std::uint32_t& HighDWord) const;
  bool GetAsBool() const;
  ///@}

  /// @name Setting the payload
  ///@{

  /// The payload becomes UTF-8 text of data type 1, or a big-endian integer of that many bytes of data
  /// type 0 (a flag is one byte). False (entry unchanged) when memory runs out.
  bool SetAsText(const std::u16string& Text);
  bool SetAsInteger8(std::uint8_t Value);
  bool SetAsInteger16(std::uint16_t Value);
  bool SetAsInteger32(std::uint32_t Value);
  bool SetAsInteger48(std::int64_t Value);
  bool SetAsInteger48(std::uint32_t LowDWord, std::uint16_t HighWord);
  bool SetAsInteger64(std::int64_t Value);
  bool SetAsInteger64(std::uint32_t LowDWord, std::uint32_t HighDWord);
  bool SetAsBool(bool Value);
  ///@}

  /// Empties the payload and sets the data type to 0.
  void Clear();
  /// Writes the `data` box; false when a write fails.
  bool Write(TStream& MP4Stream) const;
  /// Deletes this entry from its item; on true the entry no longer exists.
  bool Delete();
  /// Copies type, reserved bytes and payload of `MP4AtomData`; false when memory runs out.
  bool Assign(const TMP4AtomData* MP4AtomData);

 private:
  bool IsInteger() const { return DataType == kDataTypeInteger || DataType == kDataTypeSignedInteger; }
  // The first `count` payload bytes, missing ones as zero, big-endian.
  std::uint64_t ReadPadded(std::size_t count) const;
  bool SetInteger(std::uint64_t Value, std::size_t ByteCount);
  // The owning tag's codec; the shared one for an entry outside a tag.
  const TEncoding& Encoding() const;
};

/// One item of the list: an id, the `mean` and `name` of a free-form item, and data entries.
class MP4TAG_EXPORT TMP4Atom {
 public:
  /// An item without id, boxes or entries.
  TMP4Atom() = default;
  TMP4Atom(const TMP4Atom&) = delete;
  TMP4Atom& operator=(const TMP4Atom&) = delete;

  TAtomName ID{};                                     ///< the item's id
  std::uint32_t Size = 0;                             ///< as last read from a file; not used for writing
  TMP4Atommean mean;                                  ///< the `mean` box of a free-form item
  TMP4Atomname name;                                  ///< the `name` box of a free-form item
  std::vector<std::unique_ptr<TMP4AtomData>> Datas;  ///< the data entries in file order
  std::uint32_t Flags = 0;                            ///< not used by the library
  TMP4Tag* Parent = nullptr;                          ///< the owning tag
  std::int32_t Index = 0;                             ///< its place in the owner's Atoms

  /// Appends an entry; null (list unchanged) when memory runs out.
  TMP4AtomData* AddData();

  /// @name Reading the first data entry
  ///@{

  /// As the getters of TMP4AtomData; an item without entries reads as empty
  /// text, 0, false, or -1 with the out values 0.
  std::u16string GetAsText() const;
  std::int64_t GetAsInteger() const;
  std::uint8_t GetAsInteger8() const;
  std::uint16_t GetAsInteger16() const;
  std::uint32_t GetAsInteger32() const;
  std::int64_t GetAsInteger48(std::uint32_t& LowDWord, std::uint16_t& HiWord) const;
  std::int64_t GetAsInteger64(std::uint32_t& LowDWord, std::uint32_t& HiDWord) const;
  bool GetAsBool() const;
  ///@}

  /// @name Setting the first data entry
  ///@{

  /// As the setters of TMP4AtomData, creating the entry when the item has none.
  bool SetAsText(const std::u16string& Text);
  bool SetAsInteger8(std::uint8_t Value);
  bool SetAsInteger16(std::uint16_t Value);
  bool SetAsInteger32(std::uint32_t Value);
  bool SetAsInteger48(std::int64_t Value);
  bool SetAsInteger48(std::uint32_t LowDWord, std::uint16_t HiWord);
  bool SetAsInteger64(std::int64_t Value);
  bool SetAsInteger64(std::uint32_t LowDWord, std::uint32_t HiDWord);
  bool SetAsBool(bool Value);
  ///@}

  /// The number of data entries.
  std::int32_t Count() const { return static_cast<std::int32_t>(Datas.size()); }
  /// Removes the entries and the `mean` and `name` boxes; the id stays.
  void Clear();
  /// The bytes Write writes.
  std::uint32_t CalculateAtomSize() const;
  /// Writes the item box with its `mean`, `name` and `data` boxes; false when a write fails.
  bool Write(TStream& MP4Stream) const;
  /// Asks the owning tag to delete this item, which destroys it.
  void Delete();
  /// Deletes the entry at `Index`; false when there is none.
  bool DeleteData(std::int32_t Index);
  /// Empties the `mean` box (always true).
  bool Deletemean();
  /// Empties the `name` box (always true).
  bool Deletename();
  /// Closes the gaps deleted entries left and renumbers the rest.
  void CompactAtomDataList();
  /// Copies id, boxes and entries of `MP4Atom`; false when memory runs out.
  bool Assign(const TMP4Atom* MP4Atom);

 private:
  // The first entry, added when missing; null when it cannot be added.
  TMP4AtomData* FirstDataForWriting();
};

}  // namespace mp4tag
