// A program that takes mp4tag as a DLL, through the public header alone: it stamps a new file and reads the
// item back. Exits 0 when it reads what it wrote.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "mp4tag/mp4tag.h"

int main() {
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  const std::filesystem::path file =
      std::filesystem::path(folder) / (L"mp4tag-dll-" + std::to_wstring(GetCurrentProcessId()) + L".m4a");
  mp4tag::TMP4Tag tag;
  tag.SetText(u"©nam", u"Taken from the DLL");
  const std::int32_t saved = tag.SaveToFile(file);
  mp4tag::TMP4Tag again;
  const std::int32_t loaded = again.LoadFromFile(file);
  std::filesystem::remove(file);
  const bool same = again.GetText(u"©nam") == u"Taken from the DLL";
  std::printf("saved %d, loaded %d, %s\n", saved, loaded, same ? "read back" : "not read back");
  return saved == 0 && loaded == 0 && same ? 0 : 1;
}
