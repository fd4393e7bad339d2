// The setup test of every test that uses media: ffmpeg makes them once per test run into the folder given.
#include <exception>
#include <iostream>

#include "tests/support/media.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_test_media FOLDER\n";
    return 2;
  }
  try {
    testsupport::MakeTestMedia(argv[1]);
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
