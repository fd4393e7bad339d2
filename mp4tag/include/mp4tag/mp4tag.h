/// @file
/// The one header a user of the library needs: it includes every public header.
///
/// @mainpage mp4tag
/// mp4tag reads and writes the metadata item list (`moov/udta/meta/ilst`) of MP4, MOV and M4A files
/// without touching their media. Include `mp4tag/mp4tag.h`, link `mp4tag::mp4tag` (CMake:
/// `find_package(mp4tag CONFIG)`) or `$(pkg-config --cflags --libs mp4tag)`; the library needs C++20.
///
/// @section quick_read Read
/// A mp4tag::TMP4Tag holds the items of one file in file order; every text is UTF-16.
/// @code
/// mp4tag::TMP4Tag tag;
/// const std::int32_t loaded = tag.LoadFromFile(std::filesystem::path("clip.mp4"));
/// if (loaded == mp4tag::kResultOk) {              // kResultNoItems: an MP4 file without items yet
///   std::cout << mp4tag::ToUtf8(tag.GetText(u"©nam")) << "\n";  // "" when there is no title
///   std::cout << tag.GetTrack() << "/" << tag.GetTotalTracks() << " " << mp4tag::ToUtf8(tag.GetGenre()) << "\n";
///   for (const auto& item : tag.Atoms) std::cout << mp4tag::ToUtf8(mp4tag::AtomNameToStr(item->ID)) << "\n";
/// }
/// @endcode
///
/// @section quick_set Set
/// Setters act on the first item with the id and add it when it is missing; an empty text deletes it.
/// The well-known items have setters of their own, and mp4tag::kItemNames gives the names people use.
/// @code
/// tag.SetText(u"©nam", u"Holiday");
/// tag.SetText(u"©day", u"2026");
/// tag.SetTrack(3, 12);
/// tag.SetGenre(u"Rock");                          // a listed genre is stored as its number
/// tag.DeleteAtom(u"covr");
/// mp4tag::TMP4AtomData* image = tag.AddAtom(u"covr")->AddData();
/// image->DataType = 13;                           // 13 JPEG, 14 PNG
/// image->Data = jpegBytes;                        // std::vector<std::uint8_t>
/// @endcode
///
/// @section quick_save Save
/// mp4tag::TMP4Tag::SaveToFile writes the items back, in place when they fit, else by rewriting the boxes
/// on the path and shifting the media offsets; the file plays as before. mp4tag::TMP4Tag::UpdateFile loads,
/// changes and saves under one lock, so no other save slips in between.
/// @code
/// std::int32_t saved = tag.SaveToFile(std::filesystem::path("clip.mp4"));
/// saved = tag.UpdateFile("clip.mp4", [](mp4tag::TMP4Tag& loaded) {
///   loaded.SetText(u"©cmt", u"checked");
///   return true;                                  // false: no save
/// });
/// @endcode
///
/// @section quick_copy Copy
/// mp4tag::TMP4Tag::SaveCopy writes a new file: the source with this tag's items. The source is not
/// touched, and the copy appears under its name only once it is whole; a mp4tag::TProgress callback sees
/// the bytes go and can cancel.
/// @code
/// tag.SetText(u"©cmt", u"copy 1");
/// const std::int32_t copied = tag.SaveCopy("clip.mp4", "clip-1.mp4");  // kResultTargetExists if it exists
/// @endcode
///
/// @section quick_errors Errors
/// Every file operation returns a code of mp4tag::TMP4Result; mp4tag::LoadResultText and
/// mp4tag::SaveResultText put one in a sentence for the user. A save refuses before it writes a byte what
/// it cannot do safely (no `moov`, a damaged box, an offset that cannot follow the media) and leaves the file
/// as it was. When the file services fail during a save (a full disk), it raises mp4tag::EStreamError, whose
/// message names the file and the reason, after putting the file back.
/// @code
/// if (saved != mp4tag::kResultOk) std::cerr << mp4tag::ToUtf8(mp4tag::SaveResultText(saved)) << "\n";
/// try {
///   tag.SaveToFile(std::filesystem::path("clip.mp4"));
/// } catch (const mp4tag::EStreamError& error) {
///   std::cerr << error.what() << "\n";
/// }
/// @endcode
#pragma once

#include "mp4tag/atom.h"
#include "mp4tag/atomname.h"
#include "mp4tag/encoding.h"
#include "mp4tag/errors.h"
#include "mp4tag/stream.h"
#include "mp4tag/strconv.h"
#include "mp4tag/tag.h"
#include "mp4tag/version.h"
#include "mp4tag/wellknown.h"
