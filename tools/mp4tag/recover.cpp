#include "tools/mp4tag/recover.h"

#include "mp4tag/encoding.h"
#include "mp4tag/tag.h"
#include "tools/mp4tag/results.h"

namespace mp4tagcli {

int RunRecover(const std::vector<std::filesystem::path>& files, std::ostream& out, std::ostream& err) {
  int status = 0;
  for (const auto& file : files) {
    try {
      const std::int32_t result = mp4tag::RecoverFile(file);
      switch (result) {
        case mp4tag::kResultOk:
          out << file.string() << ": nothing to recover\n";
          break;
        case mp4tag::kResultRolledBack:
          out << file.string() << ": an interrupted save was rolled back; the file is as it was before it\n";
          break;
        case mp4tag::kResultForeignJournal:
          err << "mp4tag: " << file.string() << ": " << mp4tag::SetAsideJournalPath(file).string() << ": "
              << mp4tag::ToUtf8(mp4tag::SaveResultText(result)) << "\n";
          status = 1;
          break;
        default:
          err << "mp4tag: " << file.string() << ": " << LoadFailureText(result, file, TAccess::ReadWrite) << "\n";
          status = 1;
      }
    } catch (const std::exception& error) {
      err << "mp4tag: " << file.string() << ": the roll-back failed: " << error.what() << "\n";
      status = 1;
    }
  }
  return status;
}

}  // namespace mp4tagcli
