#include "tools/mp4tag/extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "mp4tag/tag.h"
#include "tools/mp4tag/images.h"
#include "tools/mp4tag/results.h"

namespace mp4tagcli {

namespace {

// Creates `path` (never over an existing file) with `bytes`; an empty text on success, else the reason.
std::string WriteNewFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? "it exists already; not replaced" : std::strerror(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const int writeError = done < bytes.size() ? errno : 0;
  if (::close(fd) != 0 || writeError != 0) {
    const std::string reason = std::strerror(writeError != 0 ? writeError : errno);
    ::unlink(path.c_str());  // half an image is no image
    return reason;
  }
  return {};
}

}  // namespace

int RunExtractCover(const std::filesystem::path& file, const std::filesystem::path& directory, std::ostream& out,
                    std::ostream& err) {
  mp4tag::TMP4Tag tag;
  const std::int32_t loaded = tag.LoadFromFile(file);
  if (!LoadSucceeded(loaded)) {
    err << "mp4tag: " << file.string() << ": " << LoadFailureText(loaded, file, TAccess::Read) << "\n";
    return 1;
  }
  std::vector<const mp4tag::TMP4AtomData*> images;
  for (const auto& atom : tag.Atoms) {
    if (atom->ID != mp4tag::TAtomName{'c', 'o', 'v', 'r'}) continue;
    for (const auto& data : atom->Datas) images.push_back(data.get());
  }
  if (images.empty()) {
    err << "mp4tag: " << file.string() << ": no cover art\n";
    return 1;
  }
  int exitCode = 0;
  for (std::size_t k = 0; k < images.size(); ++k) {
    std::string name = file.stem().string() + "-cover";
    if (images.size() > 1) name.append("-").append(std::to_string(k + 1));
    const std::filesystem::path target =
        directory / (name + "." + ImageExtension(images[k]->DataType, images[k]->Data));
    const std::string failure = WriteNewFile(target, images[k]->Data);
    if (failure.empty()) {
      out << target.string() << "\n";
    } else {
      err << "mp4tag: " << target.string() << ": " << failure << "\n";
      exitCode = 1;
    }
  }
  return exitCode;
}

}  // namespace mp4tagcli
