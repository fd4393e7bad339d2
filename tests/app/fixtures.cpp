/*
 * Prepares the video the app tests copy from, moves the process into a folder for a while, and
 * checks the copies found afterwards. ExpectStampedCopy ties most of it together: it tests the
 * name with IsCopyName, reads the tags of copy and source, unpacks single texts with SingleText
 * and tests the random ones with IsTenLetters. The caller's set gathers those random values over
 * several calls, so a test can count the distinct ones. The working directory belongs to the whole
 * process, so TWorkingDir objects have to nest.
 */
#include "tests/app/fixtures.h"

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "tests/support/media.h"

namespace apptest {

void MakeSourceVideo(const std::filesystem::path& target) {
  testsupport::CopyMediaFile(testsupport::TMediaFileKind::MoovAtEnd, target);
  testsupport::MutagenSet(target, std::string(R"({"©ART":[")") + kSourceArtist + R"("],"covr":[{"jpeg":")" +
                                      testsupport::ImageFile(testsupport::TImageFormat::Jpeg).string() + R"("}]})");
}

std::string SingleText(const std::map<std::string, std::string>& items, const std::string& key) {
  // Takes one quoted text free of quotes and backslashes: ["abc"] gives abc, while ["a","b"] or a
  // text with an escape gives "".
  static const std::regex oneText(R"re(\["([^"\\]*)"\])re");
  std::smatch match;
  const auto found = items.find(key);
  if (found == items.end() || !std::regex_match(found->second, match, oneText)) return "";
  return match[1];
}

TWorkingDir::TWorkingDir(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

TWorkingDir::~TWorkingDir() {
  // The error_code overload keeps the destructor from throwing when the previous folder cannot be
  // entered again.
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

std::vector<std::filesystem::path> FilesStartingWith(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(prefix)) files.push_back(entry.path());
  // directory_iterator promises no order, so sorting makes results comparable.
  std::sort(files.begin(), files.end());
  return files;
}

bool IsCopyName(const std::string& name, const std::string& prefix, const std::string& extension) {
  static const std::regex guid(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
  // With prefix "clips", start is 6; "clips-{GUID}.mp4" has 48 characters, which leaves 48 - 6 - 4
  // = 38 for the GUID.
  const std::size_t start = prefix.size() + 1;
  // The size check keeps the subtraction below from wrapping when prefix and extension overlap, as
  // in "a-b" with "a" and "-b".
  if (!name.starts_with(prefix + "-") || !name.ends_with(extension) || name.size() < start + extension.size())
    return false;
  return std::regex_match(name.substr(start, name.size() - start - extension.size()), guid);
}

bool IsTenLetters(const std::string& text) {
  return text.size() == 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::string ReadFileText(const std::filesystem::path& file) {
  const auto bytes = testsupport::ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

void ExpectStampedCopy(const std::filesystem::path& copy, const std::filesystem::path& source,
                       const std::string& prefix, const std::string& extension, const std::string& title,
                       std::set<std::string>& randomValues) {
  SCOPED_TRACE(copy.string());
  EXPECT_TRUE(IsCopyName(copy.filename().string(), prefix, extension));
  const auto items = testsupport::MutagenItems(copy);
  const auto sourceItems = testsupport::MutagenItems(source);
  EXPECT_EQ(SingleText(items, "©nam"), title);
  EXPECT_EQ(items.at("©ART"), sourceItems.at("©ART"));
  EXPECT_EQ(items.at("covr"), sourceItems.at("covr"));
  for (const char* key : {"©day", "©cmt"}) {
    const std::string value = SingleText(items, key);
    EXPECT_TRUE(IsTenLetters(value)) << key << " " << value;
    randomValues.insert(value);
  }
  EXPECT_EQ(testsupport::StreamHash(copy), testsupport::StreamHash(source));
}

}  // namespace apptest
