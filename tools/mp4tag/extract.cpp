/*
 * Loads the tag of a file, gathers the data of its "covr" items and writes each image to a new
 * file. A load that fails, or a tag without images, ends the run before anything is written. A
 * write that fails is reported and the loop goes on, so the images behind it still get their
 * files.
 */
#include "extract.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "mp4tag/tag.h"
#include "images.h"
#include "results.h"

namespace mp4tagcli {

int RunExtractCover(const std::filesystem::path& file, const std::filesystem::path& directory, std::ostream& out,
                    std::ostream& err) {
  mp4tag::TMP4Tag tag;
  const std::int32_t loaded = tag.LoadFromFile(file);
  if (!LoadSucceeded(loaded)) {
    err << "mp4tag: " << vantrelle::Utf8Of(file) << ": " << LoadFailureText(loaded, tag.OpenFailure, TAccess::Read)
        << "\n";
    return 1;
  }
  // The pointers borrow from `tag`, which has to stay alive and unchanged until the last image is
  // written.
  std::vector<const mp4tag::TMP4AtomData*> images;
  for (const auto& atom : tag.Atoms) {
    if (atom->ID != mp4tag::TAtomName{'c', 'o', 'v', 'r'}) continue;
    for (const auto& data : atom->Datas) images.push_back(data.get());
  }
  if (images.empty()) {
    err << "mp4tag: " << vantrelle::Utf8Of(file) << ": no cover art\n";
    return 1;
  }
  int exitCode = 0;
  for (std::size_t k = 0; k < images.size(); ++k) {
    std::string name = vantrelle::Utf8Of(file.stem()) + "-cover";
    // One image gives "clip-cover.jpg", two give "clip-cover-1.jpg" and "clip-cover-2.png".
    if (images.size() > 1) name.append("-").append(std::to_string(k + 1));
    const std::filesystem::path target =
        directory / vantrelle::PathFromUtf8(name + "." + ImageExtension(images[k]->DataType, images[k]->Data));
    const std::string failure = vantrelle::WriteNewFile(target, images[k]->Data);
    if (failure.empty()) {
      out << vantrelle::Utf8Of(target) << "\n";
    } else {
      err << "mp4tag: " << vantrelle::Utf8Of(target) << ": " << failure << "\n";
      exitCode = 1;
    }
  }
  return exitCode;
}

}  // namespace mp4tagcli
