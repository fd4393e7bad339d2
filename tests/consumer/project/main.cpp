// Reads a file's title, sets a track, cover art and a comment, saves a stamped copy, and reads the copy back:
// the calls the README's recipes show, through the installed headers alone.
#include <mp4tag/mp4tag.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: consumer FILE COVER.png COPY\n";
    return 2;
  }
  mp4tag::TMP4Tag tag;
  const std::int32_t loaded = tag.LoadFromFile(std::filesystem::path(argv[1]));
  if (loaded != mp4tag::kResultOk) {
    std::cerr << mp4tag::ToUtf8(mp4tag::LoadResultText(loaded)) << "\n";
    return 1;
  }
  std::cout << "title: " << mp4tag::ToUtf8(tag.GetText(u"\u00A9nam")) << "\n";
  tag.SetTrack(3, 12);
  tag.DeleteAtom(u"covr");
  mp4tag::TMP4Atom* cover = tag.AddAtom(u"covr");
  mp4tag::TMP4AtomData* image = cover->AddData();
  image->DataType = 14;  // PNG
  std::ifstream png(argv[2], std::ios::binary);
  image->Data.assign(std::istreambuf_iterator<char>(png), std::istreambuf_iterator<char>());
  tag.SetText(u"\u00A9cmt", mp4tag::FromUtf8(std::string("stamped by mp4tag ") + MP4TAG_VERSION_STRING));
  const std::int32_t saved = tag.SaveCopy(argv[1], argv[3]);
  if (saved != mp4tag::kResultOk) {
    std::cerr << mp4tag::ToUtf8(mp4tag::SaveResultText(saved)) << "\n";
    return 1;
  }
  mp4tag::TMP4Tag copy;
  if (copy.LoadFromFile(std::filesystem::path(argv[3])) != mp4tag::kResultOk) return 1;
  std::cout << "copy: track " << copy.GetTrack() << "/" << copy.GetTotalTracks() << ", " << copy.CoverArtCount()
            << " image, " << mp4tag::ToUtf8(copy.GetText(u"\u00A9cmt")) << "\n";
  return 0;
}
