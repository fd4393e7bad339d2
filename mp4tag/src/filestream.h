// The open file behind a TFileStream, which the public header does not show.
#pragma once

#include <memory>

#include "io/file.h"
#include "mp4tag/stream.h"

namespace mp4tag {

struct TFileStream::TOpenFile {
  std::unique_ptr<io::TFile> File;
};

struct TFileStreamAccess {
  static io::TFile& File(const TFileStream& Stream) { return *Stream.file_->File; }
  static std::unique_ptr<TFileStream> Over(std::unique_ptr<io::TFile> File) {
    return std::unique_ptr<TFileStream>(new TFileStream(std::make_unique<TFileStream::TOpenFile>(std::move(File))));
  }
};

// The stream's open file.
inline io::TFile& FileOf(const TFileStream& Stream) { return TFileStreamAccess::File(Stream); }
// A stream over a file the library opened itself, at position 0.
inline std::unique_ptr<TFileStream> FileStreamOver(std::unique_ptr<io::TFile> File) {
  return TFileStreamAccess::Over(std::move(File));
}

}  // namespace mp4tag
