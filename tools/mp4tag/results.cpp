#include "tools/mp4tag/results.h"

#include <filesystem>
#include <system_error>

#include "mp4tag/tag.h"

namespace mp4tagcli {

namespace {

// The library reports only that the file could not be opened; the file system tells the likely reason.
std::string CannotOpenReason(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return "cannot be opened: no such file";
  if (std::filesystem::is_directory(status)) return "cannot be opened: it is a directory";
  return "cannot be opened for reading (no access, or another program is writing it)";
}

}  // namespace

std::string LoadResultText(std::int32_t code, const std::string& path, std::int32_t count) {
  switch (code) {
    case mp4tag::kResultOk: return std::to_string(count) + (count == 1 ? " item" : " items");
    case mp4tag::kResultNoItems: return "no items (an MP4 file without an item list, or with an empty one)";
    case mp4tag::kResultCannotOpen: return CannotOpenReason(path);
    case mp4tag::kResultReadError: return "a read error stopped the walk through its boxes";
    case mp4tag::kResultNotMP4: return "not an MP4 file (no ftyp box at the start)";
    default: return "unexpected load result " + std::to_string(code);
  }
}

std::string SaveResultText(std::int32_t code) {
  switch (code) {
    case mp4tag::kResultOk: return "saved";
    case mp4tag::kResultNothingToSave:
      return "nothing to save: the file would hold no items (an item list cannot be emptied); file unchanged";
    case mp4tag::kResultCannotOpen:
      return "cannot be opened for reading and writing (no access, or another program is using it)";
    case mp4tag::kResultStcoPatchFailed:
      return "the items were written, but shifting the 32-bit chunk offsets failed: the media may not play";
    case mp4tag::kResultCo64PatchFailed:
      return "the items were written, but shifting the 64-bit chunk offsets failed: the media may not play";
    case mp4tag::kResultNoMoov: return "not an MP4 file with a moov box; file unchanged";
    case mp4tag::kResultHeaderWouldGrow:
      return "a box on the path to the item list would need a header of another length; file unchanged";
    case mp4tag::kResultDamaged:
      return "a box on the path to the item list is damaged (it overruns its parent or the file); file unchanged";
    default: return "unexpected save result " + std::to_string(code);
  }
}

}  // namespace mp4tagcli
