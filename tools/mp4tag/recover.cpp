/*
 * Runs the library's recovery over each given file in turn and turns its result code into one line
 * for the user, followed by a line for each note the library left in `found`. A file that cannot
 * be opened or whose recovery throws goes to `err` and makes the status 1, and the loop goes on
 * with the next file.
 */
#include "recover.h"

#include <algorithm>

#include "platform.h"
#include "mp4tag/encoding.h"
#include "mp4tag/tag.h"
#include "keeptime.h"
#include "results.h"

namespace mp4tagcli {

int RunRecover(const std::vector<std::filesystem::path>& files, bool setAside, bool keepTime, std::ostream& out,
               std::ostream& err) {
  int status = 0;
  for (const auto& file : files) {
    std::vector<mp4tag::TLeftoverNote> found;
    try {
      // Read before the recovery, which may write the file and so change this time.
      const auto keptTime = keepTime ? ModificationTime(file) : std::nullopt;
      mp4tag::TOpenFailure openFailure;
      const std::int32_t result = mp4tag::RecoverFile(file, &found, setAside, &openFailure);
      if (result == mp4tag::kResultCannotOpen) {
        err << "mp4tag: " << vantrelle::Utf8Of(file) << ": "
            << LoadFailureText(result, openFailure, TAccess::ReadWrite) << "\n";
        status = 1;
        continue;
      }
      // An interrupted copy of a new file into one with other hard links is completed, not rolled back.
      const bool completed = std::any_of(found.begin(), found.end(), [](const mp4tag::TLeftoverNote& note) {
        // Tested on the file name alone, so a directory with such a name does not count.
        return vantrelle::Utf8Of(note.Path.filename()).find(".mp4tag-redo-") != std::string::npos;
      });
      out << vantrelle::Utf8Of(file) << ": "
          << (result == mp4tag::kResultRolledBack
                  ? completed ? "an interrupted save was completed; the file is the saved one"
                              : "an interrupted save was rolled back; the file is as it was before it"
              : result == mp4tag::kResultForeignJournal
                  ? "left as it is; files beside it named as a save's were not applied (below says why)"
              : found.empty() ? "nothing to recover"
                              : "the file is whole")
          << "\n";
      // Only a rolled-back or completed save is followed by a restored time; with other results
      // the time is left alone.
      if (keptTime && result == mp4tag::kResultRolledBack) {
        if (const std::string why = SetModificationTime(file, *keptTime); !why.empty()) {
          err << "mp4tag: " << vantrelle::Utf8Of(file) << ": its modification time was not kept: " << why << "\n";
          status = 1;
        }
      }
    } catch (const std::exception& error) {
      err << "mp4tag: " << vantrelle::Utf8Of(file) << ": the roll-back failed: " << error.what() << "\n";
      status = 1;
    }
    // Also reached after an exception, so notes gathered before the failure are still shown.
    for (const mp4tag::TLeftoverNote& note : found)
      out << "  " << vantrelle::Utf8Of(note.Path) << ": " << mp4tag::ToUtf8(note.Note) << "\n";
  }
  return status;
}

}  // namespace mp4tagcli
