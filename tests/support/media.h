// Real media for the integration tests: files that ffmpeg makes at test time, items that mutagen adds,
// and the checks that compare a file before and after a save. Every helper throws (failing the test,
// never skipping it) when ffmpeg or mutagen is missing or fails; scripts/install-deps.sh installs both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/paths.h"

namespace testsupport {

// ---- Running programs ------------------------------------------------------------------------------

struct TProgramResult {
  int ExitCode = -1;  // the exit status, or 128 + the signal that ended the program
  std::string Out;
  std::string Err;
};

// argv[0] (looked up on PATH) started with the arguments as given, no shell; `input` is its stdin.
// Throws when the program cannot be started at all. A program still running when the object goes
// is killed.
class TRunningProgram {
 public:
  explicit TRunningProgram(const std::vector<std::string>& argv, const std::string& input = {});
  ~TRunningProgram();
  TRunningProgram(const TRunningProgram&) = delete;
  TRunningProgram& operator=(const TRunningProgram&) = delete;

  std::string OutSoFar() const;  // what it has written to stdout until now
  bool Running() const;
  void Signal(int signal) const;
  TProgramResult Wait();

 private:
  TScratchDir io_;
  int pid_ = 0;
  mutable int status_ = 0;
  mutable bool ended_ = false;
};

// Starts the program and waits for it to end.
TProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = {});

// Runs it and throws with its stderr unless it exits with 0; returns its stdout.
std::string RunProgramOrThrow(const std::vector<std::string>& argv, const std::string& input = {});

// The built `mp4tag` program.
std::filesystem::path Mp4tagProgram();

// Runs the built `mp4tag` program with the arguments; `input` is its stdin.
TProgramResult RunMp4tag(const std::vector<std::string>& arguments, const std::string& input = {});

// The lines of a program's output, without their line ends.
std::vector<std::string> SplitLines(const std::string& text);

// The Python that has Debian's mutagen (the first python3 on PATH may not).
inline constexpr char kPython[] = "/usr/bin/python3";

// ---- Media made by ffmpeg ----------------------------------------------------------------------------

enum class TMediaFileKind {
  MoovAtEnd,   // .mp4, video and audio, moov behind mdat (ffmpeg's default)
  FastStart,   // .mp4 with -movflags +faststart: moov in front of mdat
  Fragmented,  // .mp4 with -movflags frag_keyframe+empty_moov: moof/mdat pairs and an mfra index
  QuickTime,   // .mov (ffmpeg writes its tags QuickTime style, straight into udta: no item list)
  AudioOnly,   // .m4a, AAC only
  MultiTrack,  // .mp4, video, two audio tracks and a mov_text subtitle track
};

inline constexpr TMediaFileKind kAllMediaFileKinds[] = {TMediaFileKind::MoovAtEnd,  TMediaFileKind::FastStart,
                                                TMediaFileKind::Fragmented, TMediaFileKind::QuickTime,
                                                TMediaFileKind::AudioOnly,  TMediaFileKind::MultiTrack};

// A short name for test names and file names ("moov_at_end").
std::string MediaFileKindName(TMediaFileKind kind);
inline void PrintTo(TMediaFileKind kind, std::ostream* out) { *out << MediaFileKindName(kind); }

// The title and comment that tagged media carry (UTF-8), written with -metadata title=... comment=...
inline constexpr char kMediaTitle[] = "Vantrelle clip \xC2\xA9 2024 \xE2\x80\x93 \xC3\xBCml\xC3\xA4ut";
inline constexpr char kMediaComment[] = "made by ffmpeg for a test";

// The environment variable that names the folder of media made once per test run (ctest sets it for the
// tests that need media; its setup test make_test_media fills the folder with MakeTestMedia). A test program
// run by hand without it makes the media it uses itself, once per program.
inline constexpr char kTestMediaVariable[] = "VANTRELLE_TEST_MEDIA";

// The file of that kind, made once and shared by the tests: never change it, copy it first. `tagged` adds
// the title and comment above.
const std::filesystem::path& MediaFile(TMediaFileKind kind, bool tagged = true);

// A fresh copy of MediaFile(kind, tagged) at `target`.
void CopyMediaFile(TMediaFileKind kind, const std::filesystem::path& target, bool tagged = true);

enum class TImageFormat { Jpeg, Png };

// A small still image made by ffmpeg, made once as MediaFile is.
const std::filesystem::path& ImageFile(TImageFormat format);

// Makes every MediaFile and ImageFile into `folder`, replacing what stands there only once all is made.
void MakeTestMedia(const std::filesystem::path& folder);

// `ffmpeg -v error -i FILE -map 0 -f streamhash -`: one hash line per stream (of the decoded frames; of the
// packets for subtitles, which ffmpeg cannot hand to streamhash decoded).
std::string StreamHash(const std::filesystem::path& file);

// What `ffmpeg -v error -i FILE -map 0 -f null -` prints while decoding every stream (subtitles are
// decoded and converted to ASS, which the null muxer takes): empty for a sound file.
// A file ffmpeg cannot open at all gives its error text, not an exception.
std::string DecodeErrors(const std::filesystem::path& file);

// ---- Items through mutagen -------------------------------------------------------------------------

// Sets items with mutagen and saves. `itemsJson` is a JSON object from mutagen keys ("©nam", "trkn",
// "----:MEAN:NAME") to lists of values: texts, integers, booleans, [number, total] pairs for trkn and
// disk, {"jpeg": PATH} or {"png": PATH} for covr, and texts for free-form keys.
void MutagenSet(const std::filesystem::path& file, const std::string& itemsJson);

// The items MutagenAddRichItems adds.
inline constexpr char kFreeFormMean[] = "com.apple.iTunes";
inline constexpr char kFreeFormName[] = "Vantrelle Mood";
inline constexpr char kFreeFormText[] = "calm";
inline constexpr std::uint16_t kRichTrack = 3, kRichTotalTracks = 12, kRichDisc = 1, kRichTotalDiscs = 2;
inline constexpr int kRichMediaKind = 9;          // stik: Movie (mutagen writes it in one byte)
inline constexpr int kRichCountry = 143441;       // sfID: United States
inline constexpr int kRichTempo = 120;            // tmpo

// Adds cover art (ImageFile Jpeg, then Png), the free-form item above, trkn, disk, stik, sfID and tmpo.
void MutagenAddRichItems(const std::filesystem::path& file);

// Every item mutagen reads: its key → the JSON of its value list (sorted keys, no blanks, UTF-8).
// Cover art reads as {"bytes":N,"format":"jpeg"|"png","sha256":HEX}, free-form values as
// {"dataformat":N,"value":TEXT}. A file without an item list gives an empty map.
std::map<std::string, std::string> MutagenItems(const std::filesystem::path& file);

// ---- Box-level helpers -------------------------------------------------------------------------------

// One box met by WalkBoxes.
struct TBoxInfo {
  std::string Type;  // the four type bytes as they stand
  std::int64_t Position = 0;
  std::int64_t Size = 0;
  std::int64_t HeaderLength = 0;
  int Parent = -1;  // index into the walk's list; -1 at the top level
  int Depth = 0;
  std::string Path;  // "moov/trak/mdia"

  std::int64_t End() const { return Position + Size; }
};

// Every box of the containers on the usual paths (moov, trak, mdia, minf, stbl, udta, meta, ilst and its
// items, moof, traf, mfra, mvex, edts, dinf), in file order. A box whose size is below its header's
// length, or that runs past its parent, ends its level.
std::vector<TBoxInfo> WalkBoxes(const std::vector<std::uint8_t>& bytes);

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

// The first `count` bytes (fewer at the end of the file) at every offset the file uses to reach its media:
// each entry of every stco and co64 table on moov/trak/mdia/minf/stbl, each explicit base data offset
// of a fragment's tfhd, and each moof offset of an mfra/tfra index; in file order. A save that keeps the
// media reachable gives the same list before and after.
std::vector<std::vector<std::uint8_t>> ChunkOffsetBytes(const std::filesystem::path& file, std::size_t count = 16);

// Rewrites every stco table of the file as a co64 table, growing the boxes around it and shifting the
// offsets into the media behind moov by the growth. Returns how many tables were converted.
int ConvertStcoToCo64(const std::filesystem::path& file);

}  // namespace testsupport
