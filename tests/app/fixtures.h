// Helpers of the app tests beyond tests/support: the source video, the working directory, the copies' names.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace apptest {

// A real MP4 (ffmpeg) with a title, a comment, an artist and cover art (mutagen).
void MakeSourceVideo(const std::filesystem::path& target);
inline constexpr char kSourceArtist[] = "Source artist";

// The one text of an item as MutagenItems shows it (["text"]), or "" when it is not one plain text.
std::string SingleText(const std::map<std::string, std::string>& items, const std::string& key);

// Makes `dir` the working directory until the object goes.
class TWorkingDir {
 public:
  explicit TWorkingDir(const std::filesystem::path& dir);
  ~TWorkingDir();
  TWorkingDir(const TWorkingDir&) = delete;
  TWorkingDir& operator=(const TWorkingDir&) = delete;

 private:
  std::filesystem::path previous_;
};

// The files directly in `dir` whose names start with `prefix`, sorted.
std::vector<std::filesystem::path> FilesStartingWith(const std::filesystem::path& dir, const std::string& prefix);

// True when `name` is `prefix` + "-{GUID}" + `extension`, the GUID in its upper-case 38-character form.
bool IsCopyName(const std::string& name, const std::string& prefix, const std::string& extension);

// True when `text` is exactly ten letters from a-z and A-Z.
bool IsTenLetters(const std::string& text);

std::string ReadFileText(const std::filesystem::path& file);

// Checks one copy of `source` made in the working directory `prefix` with `extension`: its name,
// the typed title, ten random letters in ©day and ©cmt (collected into `randomValues`), the
// source's other items kept, and the same streams. Reports through gtest assertions.
void ExpectStampedCopy(const std::filesystem::path& copy, const std::filesystem::path& source,
                       const std::string& prefix, const std::string& extension, const std::string& title,
                       std::set<std::string>& randomValues);

}  // namespace apptest
