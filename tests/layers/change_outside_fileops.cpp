// Built by the layering tests with the library's internal headers: a change to a file made anywhere but in
// the file operations needs a key that only they can make. CHANGE 0 changes a file through them (it builds);
// CHANGE 1 makes a key of its own to change the file behind them, which the compiler refuses.
#include "fileops.h"

int main() {
  mp4tag::io::TFile file("never-opened", mp4tag::io::TOpenMode::ReadWrite);
#if CHANGE == 0
  mp4tag::fileops::SetSize(file, 0);
#else
  file.SetSize(mp4tag::io::TChangeKey{}, 0);
#endif
  return 0;
}
