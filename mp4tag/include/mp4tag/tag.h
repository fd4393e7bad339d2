/// @file
/// The tag of one MP4 file: its ordered item list, typed access to items, loading and saving.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mp4tag/atom.h"
#include "mp4tag/atomname.h"
#include "mp4tag/encoding.h"
#include "mp4tag/errors.h"
#include "mp4tag/export.h"
#include "mp4tag/stream.h"

namespace mp4tag {

/// A list of texts, as GetMultipleValues and SetMultipleValues take them.
using TStrings = std::vector<std::u16string>;

/// Results of LoadFromFile, SaveToFile and the other file operations of TMP4Tag.
enum TMP4Result : std::int32_t {
  kResultOk = 0,               ///< load: items read; save: list written
  kResultNoItems = 1,          ///< load: an MP4 file, but no item was read
  kResultNothingToSave = 2,    ///< save: the tag holds no items; nothing done
  kResultCannotOpen = 4,       ///< the file cannot be opened (or created)
  kResultReadError = 5,        ///< load: an error was raised while walking the file
  kResultNotMP4 = 9,           ///< load: neither begins with `ftyp` nor holds a top-level `moov` box
  kResultStcoPatchFailed = 11,  ///< save: a 32-bit chunk-offset table could not be shifted
  kResultCo64PatchFailed = 12,  ///< save: a 64-bit chunk-offset table could not be shifted
  kResultNoMoov = 13,           ///< save: a non-empty file without a top-level `moov`; untouched
  kResultHeaderWouldGrow = 14,  ///< save: a box on the path would need a header of another length; untouched
  kResultDamaged = 15,  ///< save: a box on the path overruns its parent or the file, or is smaller than its own
                        ///< header; untouched
  kResultTargetExists = 16,    ///< SaveCopy: the target already exists; nothing done
  kResultListIncomplete = 17,  ///< save: the file's item list cannot be read to its end, or the tag holds
                               ///< what a load cut short read of it, so replacing it would drop items; untouched
  kResultCancelled = 18,  ///< save: the progress callback asked to stop; the file is as it was, no copy made
  kResultRolledBack = 19,      ///< load: an interrupted save of the file waits to be rolled back (or its copy
                               ///< completed); the items are those of the file once settled, and the file was
                               ///< not changed. RecoverFile: an interrupted save was rolled back or completed
  kResultForeignJournal = 20,  ///< RecoverFile: files beside this one, named as a save's, are not ours or no
                               ///< longer fit the file; they were not applied and were left where they are
};

/// What a result code of LoadFromFile means, in one sentence for the user.
MP4TAG_EXPORT std::u16string LoadResultText(std::int32_t Code);
/// What a result code of a save (SaveToFile, SaveCopy, RemoveItemList, UpdateFile) means, in one sentence
/// for the user.
MP4TAG_EXPORT std::u16string SaveResultText(std::int32_t Code);

/// Reports the bytes a long save has moved out of those it will move; returning
/// false cancels the save, which then leaves every file as it was.
using TProgress = std::function<bool(std::int64_t Done, std::int64_t Total)>;

/// A file beside a video named as a save's, as RecoverFile met it.
struct TLeftoverNote {
  std::filesystem::path Path;  ///< the file met beside the video
  std::u16string Note;         ///< what it is and what was done with it, in one sentence
};

/// Settles what an interrupted save left beside `FileName` (docs/save.md, docs/leftovers.md): rolls back an
/// undo journal or completes a copy back that still fits the file byte for byte, removes what a finished or
/// stopped save left, and leaves alone (or, with `SetAside`, renames ".NAME.mp4tag-set-aside-RANDOM") what is
/// not ours or no longer fits the file, whose bytes are then kept. A load never does this: it reads the file
/// as it will be once settled and returns kResultRolledBack; the next save of the file settles it first.
/// Returns kResultOk when nothing needed doing (or only finished leftovers were removed), kResultRolledBack
/// when it rolled back an interrupted save or completed its copy, kResultForeignJournal when something was
/// left alone or set aside, or kResultCannotOpen when the file cannot be opened for reading and writing; it
/// raises EStreamError when the roll-back fails (the journal then stays). `Found`, when given, receives each
/// file met beside the video and what was done with it; `OpenFailure`, when given, why the file could not be
/// opened (OsError 0 when it could).
MP4TAG_EXPORT std::int32_t RecoverFile(const std::filesystem::path& FileName, std::vector<TLeftoverNote>* Found = nullptr,
                                       bool SetAside = false, TOpenFailure* OpenFailure = nullptr);
/// The undo journal that stands beside `FileName` (of whoever), or an empty path when there is none.
MP4TAG_EXPORT std::filesystem::path UndoJournalPath(const std::filesystem::path& FileName);


/// What a save of `Tag` into the existing `FileName` meets before it writes a byte, found by planning the
/// save in memory: nothing is written and no file is made. kResultOk when the save would write; otherwise the
/// code with which it would refuse the file untouched (kResultNothingToSave, kResultNoMoov, kResultDamaged,
/// kResultListIncomplete, ...); kResultCannotOpen when the file cannot be read. A file whose save was
/// interrupted is planned as it will be once settled.
MP4TAG_EXPORT std::int32_t PlanSave(const TMP4Tag& Tag, const std::filesystem::path& FileName);

/// Loads `Tag` from `FileName` as TMP4Tag::LoadFromFile does and returns its result, and gives `Planned` what
/// PlanSave(Probe, FileName) gives, planned over the same open file and the bytes the load read: a small
/// file is opened and read once for both. `Planned` is kResultCannotOpen when the file cannot be opened.
MP4TAG_EXPORT std::int32_t LoadAndPlanSave(TMP4Tag& Tag, const std::filesystem::path& FileName, const TMP4Tag& Probe,
                                           std::int32_t& Planned);

/// The ways a save reaches the disk, in the order a save prefers them (docs/save.md). Every route writes the
/// same bytes; they differ in what they cost and in what a crash midway leaves.
enum class TSaveRoute {
  InPlace,           ///< the list and its padding rewritten where they stand, under an undo journal
  InPlaceInMemory,   ///< the same, with the old bytes held in memory instead of a journal
  CloneAndRename,    ///< a new file that shares the media's extents, renamed over the old one
  BlockInsert,       ///< whole blocks inserted in front of the media, under an undo journal
  EndRewrite,        ///< the end of the file rewritten where it stands, under an undo journal
  NewFileAndRename,  ///< a whole new file beside the old one, renamed over it
  CopyBack,          ///< a whole new file beside the old one, copied into it (keeps its links and attributes)
  NewFile,           ///< a file that did not exist (or a SaveCopy target): made beside, named once whole
};
/// The route's name in words: "in place", "clone and rename", ...
MP4TAG_EXPORT const char* SaveRouteName(TSaveRoute Route);

/// A route a save preferred to the one it took, and why it did not apply.
struct TDeclinedRoute {
  TSaveRoute Route = TSaveRoute::InPlace;  ///< the route
  std::string Reason;                      ///< why not, in a few words
};

/// How a save reached the disk: the route it took (none when it wrote nothing), and the routes it preferred
/// that declined, in order.
struct TSaveReport {
  std::optional<TSaveRoute> Route;      ///< the route taken; empty when nothing was written
  std::vector<TDeclinedRoute> Declined;  ///< the routes before it that did not apply
};

/// Writes `Count` zero bytes (none for 0 or less).
MP4TAG_EXPORT void WritePadding(TStream& MP4Stream, std::int32_t Count);

/// The tag of one MP4 file: its items in file order, loaded from a file and saved into it.
///
/// Every operation on an item id comes in two overloads: one with the id as TAtomName, one with a text
/// id ("©nam"), which is converted by StrToAtomName and then does the same. Operations by id act on the
/// first item with that id; only GetMultipleValues and SetMultipleValues act on all of them.
class MP4TAG_EXPORT TMP4Tag {
 public:
  /// An empty tag with 4088 bytes of padding to write.
  TMP4Tag();
  /// Frees the items.
  ~TMP4Tag();
  TMP4Tag(const TMP4Tag&) = delete;
  TMP4Tag& operator=(const TMP4Tag&) = delete;

  std::u16string FileName;                       ///< the file last loaded or saved (its name in UTF-16)
  bool Loaded = false;                           ///< true after a load that read the item list
  /// True while the items are those of a load that a read error cut short (kResultReadError inside the
  /// item list): a save of them would write a half-read item, so SaveToFile refuses. Clear resets it.
  bool LoadCutShort = false;
  std::uint32_t Size = 0;                        ///< not used by the library
  std::vector<std::unique_ptr<TMP4Atom>> Atoms;  ///< the items in file order
  std::uint8_t Version = 0;                      ///< the `meta` box's version byte
  std::uint32_t Flags = 0;  ///< the `meta` flag bytes, first file byte least significant
  /// Bytes of `free` padding a rewrite leaves behind the list. Where the rewrite moves the media behind
  /// `moov` (the list outgrew its room in a faststart file), the padding is the largest size up to this one
  /// that moves the media by a whole number of 4 KiB blocks, so that the media can keep its blocks (inserted
  /// in front of it, or cloned); where no such size exists, exactly this. Never more than asked, and the same
  /// on every file system and OS: the same file and tag always give the same bytes.
  std::uint32_t PaddingToWrite = 0;
  /// How the last save (SaveToFile, SaveCopy, RemoveItemList, UpdateFile) reached the disk; reset when one
  /// starts.
  TSaveReport LastSave;
  /// Why the last kResultCannotOpen of a load or a save of this tag could not open its file, as the open met
  /// it: the OS's reason (ENOENT, EACCES, EISDIR, EINVAL for a file that is not a regular file, EBUSY while
  /// another program holds the file locked, ...) and what the name stood for; OsError 0 after a load or save
  /// that opened its file.
  TOpenFailure OpenFailure;
  const TEncoding* UTF8Encoding = nullptr;  ///< the codec of every text payload: TEncoding::UTF8()

  /// @name The item list
  ///@{

  /// Deletes every item.
  void Clear();
  /// The number of items.
  std::int32_t Count() const { return static_cast<std::int32_t>(Atoms.size()); }
  /// Appends an item with the id and no entries; null (list unchanged) when memory runs out.
  TMP4Atom* AddAtom(const TAtomName& AtomName);
  /// Appends an item with the text id; as AddAtom(const TAtomName&).
  TMP4Atom* AddAtom(const std::u16string& AtomName);
  /// The first item with the id; null when there is none.
  TMP4Atom* FindAtom(const TAtomName& AtomName) const;
  /// The first item with the text id; null when there is none.
  TMP4Atom* FindAtom(const std::u16string& AtomName) const;
  /// Deletes the item at `Index`; false when there is none.
  bool DeleteAtom(std::int32_t Index);
  /// Deletes the first item with the id; false when there is none.
  bool DeleteAtom(const TAtomName& AtomName);
  /// Deletes the first item with the text id; false when there is none.
  bool DeleteAtom(const std::u16string& AtomName);
  /// Closes the gaps deleted items left and renumbers the rest.
  void CompactAtomList();
  /// The number of data entries of the first `covr` item: its images.
  std::int32_t CoverArtCount() const;
  /// Replaces the items and settings with deep copies of those of `MP4Tag` (null empties the tag).
  bool Assign(const TMP4Tag* MP4Tag);
  /// Fills `List` with the text of the first entry of every item with the id; false when there is none.
  bool GetMultipleValues(const TAtomName& AtomName, TStrings& List) const;
  /// As GetMultipleValues(const TAtomName&, TStrings&) const, with a text id.
  bool GetMultipleValues(const std::u16string& AtomName, TStrings& List) const;
  /// Replaces the items with the id by one item for each text of `List`, appended in order. Raises
  /// std::bad_alloc when memory runs out.
  void SetMultipleValues(const TAtomName& AtomName, const TStrings& List);
  /// As SetMultipleValues(const TAtomName&, const TStrings&), with a text id.
  void SetMultipleValues(const std::u16string& AtomName, const TStrings& List);
  ///@}

  /// @name Typed getters
  ///@{

  /// The first entry of the first item with the id, read as TMP4AtomData reads it; a missing item gives
  /// empty text, 0, false, or -1 with the in-out values untouched.
  std::u16string GetText(const TAtomName& AtomName) const;
  std::u16string GetText(const std::u16string& AtomName) const;
  std::int64_t GetInteger(const TAtomName& AtomName) const;
  std::int64_t GetInteger(const std::u16string& AtomName) const;
  std::uint8_t GetInteger8(const TAtomName& AtomName) const;
  std::uint8_t GetInteger8(const std::u16string& AtomName) const;
  std::uint16_t GetInteger16(const TAtomName& AtomName) const;
  std::uint16_t GetInteger16(const std::u16string& AtomName) const;
  std::uint32_t GetInteger32(const TAtomName& AtomName) const;
  std::uint32_t GetInteger32(const std::u16string& AtomName) const;
  std::int64_t GetInteger48(const TAtomName& AtomName, std::uint32_t& LowDWord, std::uint16_t& HiWord) const;
  std::int64_t GetInteger48(const std::u16string& AtomName, std::uint32_t& LowDWord, std::uint16_t& HiWord) const;
  std::int64_t GetInteger64(const TAtomName& AtomName, std::uint32_t& LowDWord, std::uint32_t& HiDWord) const;
  std::int64_t GetInteger64(const std::u16string& AtomName, std::uint32_t& LowDWord, std::uint32_t& HiDWord) const;
  bool GetBool(const TAtomName& AtomName) const;
  bool GetBool(const std::u16string& AtomName) const;
  ///@}

  /// @name Typed setters
  ///@{

  /// Set the first entry of the first item with the id, appended when missing, as TMP4AtomData sets it.
  /// An empty text deletes the first item instead. False (tag unchanged) when memory runs out.
  bool SetText(const TAtomName& AtomName, const std::u16string& Text);
  bool SetText(const std::u16string& AtomName, const std::u16string& Text);
  bool SetInteger8(const TAtomName& AtomName, std::uint8_t Value);
  bool SetInteger8(const std::u16string& AtomName, std::uint8_t Value);
  bool SetInteger16(const TAtomName& AtomName, std::uint16_t Value);
  bool SetInteger16(const std::u16string& AtomName, std::uint16_t Value);
  bool SetInteger32(const TAtomName& AtomName, std::uint32_t Value);
  bool SetInteger32(const std::u16string& AtomName, std::uint32_t Value);
  bool SetInteger48(const TAtomName& AtomName, std::int64_t Value);
  bool SetInteger48(const std::u16string& AtomName, std::int64_t Value);
  bool SetInteger48(const TAtomName& AtomName, std::uint32_t LowDWord, std::uint16_t HighWord);
  bool SetInteger48(const std::u16string& AtomName, std::uint32_t LowDWord, std::uint16_t HighWord);
  bool SetInteger64(const TAtomName& AtomName, std::int64_t Value);
  bool SetInteger64(const std::u16string& AtomName, std::int64_t Value);
  bool SetInteger64(const TAtomName& AtomName, std::uint32_t LowDWord, std::uint32_t HighDWord);
  bool SetInteger64(const std::u16string& AtomName, std::uint32_t LowDWord, std::uint32_t HighDWord);
  bool SetBool(const TAtomName& AtomName, bool Value);
  bool SetBool(const std::u16string& AtomName, bool Value);
  ///@}

  /// @name Loading
  ///@{

  /// Clears the tag and reads the items of the file's first `moov/udta/meta/ilst`: 0 when at least one
  /// item was read, 1 for an MP4 file without items, 4, 5 or 9 otherwise (see TMP4Result). The path is
  /// taken as the bytes it holds.
  std::int32_t LoadFromFile(const std::filesystem::path& FileName);
  /// As LoadFromFile(const std::filesystem::path&); the UTF-16 name is converted to UTF-8 exactly or
  /// refused with 4, never patched up.
  std::int32_t LoadFromFile(const std::u16string& FileName);
  /// As LoadFromFile(const std::u16string&).
  std::int32_t LoadFromFile(const char16_t* FileName) { return LoadFromFile(std::u16string(FileName)); }
  /// The same walk over an open stream; used by LoadFromFile and by callers
  /// that hold a file in memory. Does not touch `FileName`.
  std::int32_t LoadFromStream(TStream& MP4Stream);
  /// Reads the item box at the stream's position into `MP4Atom`; false when nothing of it could be read.
  bool ReadAtom(TStream& MP4Stream, TMP4Atom& MP4Atom);
  /// Reads the `data` box at the stream's position into `MP4AtomData`; false when it could not be read
  /// whole.
  bool ReadAtomData(TStream& MP4Stream, TMP4AtomData& MP4AtomData);
  ///@}

  /// @name Saving
  ///@{

  /// The bytes of the `ilst` box the items make; 0 for no items.
  std::uint64_t CalculateSize() const;
  /// Writes the items into the file as its item list, in place when they fit the room the old list
  /// left, else by rewriting the boxes on the path and shifting the media offsets. 0 on success; 2 for
  /// an empty tag; every other code of TMP4Result leaves the file as it was. Raises EStreamError when
  /// the file services fail during the save; its State says what became of the file (docs/save.md). The
  /// path is taken as the bytes it holds.
  std::int32_t SaveToFile(const std::filesystem::path& FileName);
  /// As SaveToFile(const std::filesystem::path&); the UTF-16 name is converted to UTF-8 exactly or
  /// refused with 4, never patched up.
  std::int32_t SaveToFile(const std::u16string& FileName);
  /// As SaveToFile(const std::u16string&).
  std::int32_t SaveToFile(const char16_t* FileName) { return SaveToFile(std::u16string(FileName)); }
  /// Writes `TargetFileName`, which must not exist (16 otherwise, nothing
  /// touched), as `SourceFileName` with this tag's list. The target appears
  /// under its name only once it is complete. Its bytes are those a copy of the source
  /// followed by SaveToFile would get in the target's folder. Results as SaveToFile, and 18.
  std::int32_t SaveCopy(const std::filesystem::path& SourceFileName, const std::filesystem::path& TargetFileName,
                        const TProgress& Progress = {});
  /// Removes every item from the file: its list becomes empty (SaveToFile
  /// refuses an empty tag with 2). Does not touch this tag's items. Results as SaveToFile.
  std::int32_t RemoveItemList(const std::filesystem::path& FileName);
  /// Loads `FileName`, lets `Change` edit the items, and saves, holding the
  /// file locked throughout, so that no other save slips in between. Returns
  /// the load result when it is neither 0 nor 1 (nothing saved), else the
  /// save result; `Change` returning false skips the save and gives the load result.
  std::int32_t UpdateFile(const std::filesystem::path& FileName, const std::function<bool(TMP4Tag&)>& Change);
  ///@}

  /// @name Well-known items
  ///@{

  /// Items whose payloads carry a coded meaning (see wellknown.h). A setter returns false (tag unchanged)
  /// when memory runs out.
  /// The name of the `stik` media kind; empty when missing or unknown.
  std::u16string GetMediaType() const;
  /// Sets `stik` to the number of a writable name of kMediaKinds; false for another name.
  bool SetMediaType(const std::u16string& Media);
  /// The track number of `trkn`; 0 when missing.
  std::uint16_t GetTrack() const;
  /// The total of `trkn`; 0 when missing.
  std::uint16_t GetTotalTracks() const;
  /// The disc number of `disk`; 0 when missing.
  std::uint16_t GetDisc() const;
  /// The total of `disk`; 0 when missing.
  std::uint16_t GetTotalDiscs() const;
  /// Sets `trkn` to the number and total (8 bytes); 0 and 0 delete it.
  bool SetTrack(std::uint16_t Track, std::uint16_t TotalTracks);
  /// Sets `disk` to the number and total (6 bytes); 0 and 0 delete it.
  bool SetDisc(std::uint16_t Disc, std::uint16_t TotalDiscs);
  /// The genre: the name of the `gnre` number, else the text of `©gen`.
  std::u16string GetGenre() const;
  /// Stores a name of kGenreNames (any case) as its number in `gnre`, any other text in `©gen`.
  bool SetGenre(const std::u16string& Genre);
  /// The store country of `sfID` by name, or its number as text when kPurchaseCountries has no name.
  std::u16string GetPurchaseCountry() const;
  /// Sets `sfID` to a country of kPurchaseCountries by name, or to a number given as text (other text
  /// stores 0).
  bool SetPurchaseCountry(const std::u16string& Country);
  ///@}
};

}  // namespace mp4tag
