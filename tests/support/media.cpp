/*
 * Runs programs as child processes, has ffmpeg make small media files and pictures, reads and
 * writes items through mutagen, and looks at files box by box. The program side builds on
 * TRunningProgram, which keeps a child's standard streams in files; RunProgram waits for the
 * child, and RunProgramOrThrow turns a failing exit code into an exception. Media is made on first
 * use and shared by the whole test program, so a test that changes a file works on a copy. The box
 * side builds on WalkBoxes, a flat list of boxes with their paths, from which the chunk offset
 * helpers find the tables they read or rewrite.
 */
#include "tests/support/media.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "bigendian.h"
#include "boxheader.h"
#include "mp4tag/stream.h"
#include "tests/support/paths.h"

namespace testsupport {

namespace fs = std::filesystem;

// Programs (ffmpeg, mutagen, the built tools) run on the Linux side only: the Windows build's tests use the
// box-level helpers alone.
#ifndef _WIN32

extern "C" char** environ;

namespace {

// A file that cannot be opened gives an empty string, not an error; ReadFileBytes is the one that
// throws.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string JsonQuote(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      // The cast matters where char is signed: without it the bytes of a UTF-8 character would be
      // negative and taken for control characters.
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// The key of one line of mutagen_tool.py's dump: a JSON string as Python's json.dumps writes it with
// ensure_ascii off, so only quotes, backslashes and control characters are escaped.
std::string JsonUnquote(const std::string& quoted) {
  std::string text;
  // Starts behind the opening quote and stops in front of the closing one; written as i + 1 <
  // size() so that an empty string does not wrap around.
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != '\\') {
      text += quoted[i];
      continue;
    }
    const char kind = quoted[++i];
    switch (kind) {
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case 'b': text += '\b'; break;
      case 'f': text += '\f'; break;
      case 'u':
        text += static_cast<char>(std::stoi(quoted.substr(i + 1, 4), nullptr, 16));
        i += 4;
        break;
      default: text += kind;
    }
  }
  return text;
}

fs::path MutagenScript() { return SourceDir() / "tests" / "support" / "mutagen_tool.py"; }

// Shared by every test of one program; removed when the program ends.
TScratchDir& CacheDir() {
  static TScratchDir dir;
  return dir;
}

// With `-v error` stderr holds errors alone, which DecodeErrors relies on. `-nostdin` keeps ffmpeg
// from reading its input, and `-y` lets it write over an existing file without asking.
const std::vector<std::string> kFfmpeg = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
// Keeps out of the files what depends on the build or the time, such as encoder version strings.
const std::vector<std::string> kBitExact = {"-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact"};

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::string> Source(const std::string& graph) { return {"-f", "lavfi", "-i", graph}; }

const std::vector<std::string> kVideo = Source("testsrc=size=160x120:rate=25:duration=1");
const std::vector<std::string> kAudio = Source("sine=frequency=440:sample_rate=44100:duration=1");
const std::vector<std::string> kSecondAudio = Source("sine=frequency=660:sample_rate=44100:duration=1");

// Builds the whole ffmpeg command. The order of the parts counts: ffmpeg applies options to the
// next file named, so inputs come first, then the codecs and flags of the output, and the output's
// path last.
std::vector<std::string> MediaCommand(TMediaFileKind kind, bool tagged, const fs::path& output) {
  const std::vector<std::string> codecs = {"-c:v", "mpeg4", "-c:a", "aac"};
  std::vector<std::string> inputs_and_codecs;
  std::vector<std::string> flags;
  switch (kind) {
    // Both kinds share one command: ffmpeg picks the container from the output's extension, and
    // MediaExtension gives .mov to QuickTime.
    case TMediaFileKind::MoovAtEnd:
    case TMediaFileKind::QuickTime:
      inputs_and_codecs = Concat({kVideo, kAudio, codecs});
      break;
    case TMediaFileKind::FastStart:
      inputs_and_codecs = Concat({kVideo, kAudio, codecs});
      flags = {"-movflags", "+faststart"};
      break;
    case TMediaFileKind::Fragmented:
      inputs_and_codecs = Concat({kVideo, kAudio, codecs});
      flags = {"-movflags", "frag_keyframe+empty_moov"};
      break;
    case TMediaFileKind::AudioOnly:
      inputs_and_codecs = Concat({kAudio, {"-c:a", "aac"}});
      break;
    case TMediaFileKind::MultiTrack: {
      const fs::path subtitles = CacheDir() / "subtitles.srt";
      WriteText(subtitles, "1\n00:00:00,000 --> 00:00:00,800\nHello\n\n");
      // The four maps take every input: video, two tones, subtitles. Left to itself ffmpeg would
      // pick one audio stream and drop the other.
      inputs_and_codecs = Concat({kVideo, kAudio, kSecondAudio, {"-i", subtitles.string()},
                                  {"-map", "0", "-map", "1", "-map", "2", "-map", "3"}, codecs, {"-c:s", "mov_text"}});
      break;
    }
  }
  std::vector<std::string> metadata;
  if (tagged) metadata = {"-metadata", std::string("title=") + kMediaTitle, "-metadata", std::string("comment=") + kMediaComment};
  return Concat({kFfmpeg, inputs_and_codecs, kBitExact, metadata, flags, {output.string()}});
}

std::string MediaExtension(TMediaFileKind kind) {
  switch (kind) {
    case TMediaFileKind::QuickTime: return ".mov";
    case TMediaFileKind::AudioOnly: return ".m4a";
    default: return ".mp4";
  }
}

}  // namespace

// ---- Running programs ------------------------------------------------------------------------------

TRunningProgram::TRunningProgram(const std::vector<std::string>& argv, const std::string& input) {
  if (argv.empty()) throw std::invalid_argument("RunProgram: no program");
  // Files rather than pipes: no deadlock however much the program writes.
  const fs::path inPath = io_ / "stdin", outPath = io_ / "stdout", errPath = io_ / "stderr";
  // The input stands complete in its file before the program starts, so the program reads it to
  // the end and then sees end of file.
  WriteText(inPath, input);
  WriteText(outPath, "");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // posix_spawnp finds the end of the arguments by this null pointer. The others point into
  // `argv`, which outlives the call.
  args.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself and does not promise to set errno. Throwing here
  // skips the destructor, so no signal goes to a process that was never started.
  if (spawned != 0) {
    throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(spawned) +
                             " (scripts/install-deps.sh installs what the tests need)");
  }
}

TRunningProgram::~TRunningProgram() {
  // The process number of a collected program may already belong to another process, so it must
  // not be signalled any more.
  if (ended_) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string TRunningProgram::OutSoFar() const { return ReadText(io_ / "stdout"); }

// WNOHANG makes waitpid return 0 while the program runs. Once it returns the process number, the
// status is used up and a second call would fail; that is why status_ and ended_ keep the result
// for Wait() and the destructor.
bool TRunningProgram::Running() const {
  if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

// Returns as soon as the signal is sent; whether the program ended from it shows in Running() or
// Wait().
void TRunningProgram::Signal(int signal) const {
  if (::kill(pid_, signal) != 0) throw std::runtime_error("kill: " + std::string(std::strerror(errno)));
}

TProgramResult TRunningProgram::Wait() {
  // A program that Running() saw end is already collected.
  while (!ended_ && ::waitpid(pid_, &status_, 0) < 0) {
    // A signal to the test program itself may interrupt the wait; then it is simply taken up
    // again.
    if (errno != EINTR) throw std::runtime_error("waitpid: " + std::string(std::strerror(errno)));
  }
  ended_ = true;
  TProgramResult result;
  // Follows the shell's convention for a program ended by a signal: SIGKILL, number 9, gives 137.
  result.ExitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  result.Out = ReadText(io_ / "stdout");
  result.Err = ReadText(io_ / "stderr");
  return result;
}

TProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  // The temporary lives to the end of this statement, so Wait() has read the output files before
  // they go with it.
  return TRunningProgram(argv, input).Wait();
}

std::filesystem::path Mp4tagProgram() { return BinaryDir() / "tools" / "mp4tag" / "mp4tag"; }

TProgramResult RunMp4tag(const std::vector<std::string>& arguments, const std::string& input) {
  std::vector<std::string> argv{Mp4tagProgram().string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(argv, input);
}

// A newline at the end adds no empty last line, but empty lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// For commands that have to succeed: any exit code but 0 throws, with the command, the code and
// what the program wrote to stderr.
std::string RunProgramOrThrow(const std::vector<std::string>& argv, const std::string& input) {
  TProgramResult result = RunProgram(argv, input);
  if (result.ExitCode != 0) {
    std::string command;
    for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + arg;
    throw std::runtime_error(command + " failed with " + std::to_string(result.ExitCode) + ": " + result.Err);
  }
  return std::move(result.Out);
}

// ---- Media made by ffmpeg ----------------------------------------------------------------------------

std::string MediaFileKindName(TMediaFileKind kind) {
  switch (kind) {
    case TMediaFileKind::MoovAtEnd: return "moov_at_end";
    case TMediaFileKind::FastStart: return "faststart";
    case TMediaFileKind::Fragmented: return "fragmented";
    case TMediaFileKind::QuickTime: return "quicktime";
    case TMediaFileKind::AudioOnly: return "audio_only";
    case TMediaFileKind::MultiTrack: return "multitrack";
  }
  return "unknown";
}

namespace {

// MakeTestMedia writes under these names and MadeOnce looks them up, so both must get them from
// here. The tagged QuickTime file is "quicktime_tagged.mov".
std::string MediaFileName(TMediaFileKind kind, bool tagged) {
  return MediaFileKindName(kind) + (tagged ? "_tagged" : "") + MediaExtension(kind);
}

std::string ImageFileName(TImageFormat format) { return format == TImageFormat::Jpeg ? "cover.jpg" : "cover.png"; }

// The format follows the file's extension.
void MakeImage(const fs::path& file) {
  // The test pattern has no duration and would run on for ever; `-frames:v 1` ends it after the
  // first picture.
  RunProgramOrThrow(Concat({kFfmpeg, Source("testsrc=size=64x48"), {"-frames:v", "1"}, kBitExact, {file.string()}}));
}

// `name` in the folder of media made once per test run, when there is one and it holds the file; else made
// by `make` into this program's own cache.
fs::path MadeOnce(const std::string& name, const std::function<void(const fs::path&)>& make) {
  if (const char* folder = std::getenv(kTestMediaVariable); folder != nullptr && *folder != 0)
    if (const fs::path file = fs::path(folder) / name; fs::is_regular_file(file)) return file;
  // When `make` throws, the callers have not stored a path yet, so the next call tries again.
  const fs::path file = CacheDir() / name;
  make(file);
  return file;
}

}  // namespace

// The reference stays valid for the rest of the program, since a std::map does not move its
// entries when others are added. The file behind it is shared: change a copy from CopyMediaFile
// instead.
const fs::path& MediaFile(TMediaFileKind kind, bool tagged) {
  static std::map<std::pair<TMediaFileKind, bool>, fs::path> made;
  const auto key = std::make_pair(kind, tagged);
  if (const auto found = made.find(key); found != made.end()) return found->second;
  const fs::path file = MadeOnce(MediaFileName(kind, tagged), [&](const fs::path& to) {
    RunProgramOrThrow(MediaCommand(kind, tagged, to));
  });
  return made.emplace(key, file).first->second;
}

void CopyMediaFile(TMediaFileKind kind, const fs::path& target, bool tagged) {
  fs::copy_file(MediaFile(kind, tagged), target, fs::copy_options::overwrite_existing);
}

const fs::path& ImageFile(TImageFormat format) {
  static std::map<TImageFormat, fs::path> made;
  if (const auto found = made.find(format); found != made.end()) return found->second;
  const fs::path file = MadeOnce(ImageFileName(format), MakeImage);
  return made.emplace(format, file).first->second;
}

// Fills `folder` with every kind of media, tagged and not, and both pictures, for MadeOnce to find
// later. The parent folder must exist. Runs for the same folder must not overlap, as each begins
// by removing the unfinished folders of the others.
void MakeTestMedia(const fs::path& folder) {
  const fs::path parent = folder.parent_path().empty() ? "." : folder.parent_path();
  const std::string base = folder.filename().string();
  // What an earlier run that was stopped half-way left.
  for (const auto& entry : fs::directory_iterator(parent)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(base + ".new-") || name.starts_with(base + ".old-")) fs::remove_all(entry.path());
  }
  // Made whole beside the folder, then put in its place: a folder under the name is never half made.
  TScratchDir fresh(parent);
  // The scratch folder's own name makes this one unique: "media" with a scratch folder "abc" gives
  // "media.new-abc". It lies in the same parent as the target, so the last rename stays on one
  // file system and is a single step.
  const fs::path making = parent / (base + ".new-" + fresh.Path().filename().string());
  fs::rename(fresh.Path(), making);
  for (const TMediaFileKind kind : kAllMediaFileKinds)
    for (const bool tagged : {false, true})
      RunProgramOrThrow(MediaCommand(kind, tagged, making / MediaFileName(kind, tagged)));
  for (const TImageFormat format : {TImageFormat::Jpeg, TImageFormat::Png})
    MakeImage(making / ImageFileName(format));
  // A rename cannot replace a folder that holds files, so the old one steps aside first. Until the
  // new one is in place there is no folder under the name, and MadeOnce then falls back to the
  // program's own cache.
  if (fs::exists(folder)) {
    const fs::path old = parent / (base + ".old-" + fresh.Path().filename().string());
    fs::rename(folder, old);
    fs::remove_all(old);
  }
  fs::rename(making, folder);
}

// One line per stream, with a hash of the decoded picture or sound and of the subtitles as stored.
// Moving boxes or changing tags leaves the text the same; a chunk offset that points to wrong
// bytes shows.
std::string StreamHash(const fs::path& file) {
  return RunProgramOrThrow(Concat({kFfmpeg, {"-i", file.string(), "-map", "0", "-c:s", "copy", "-f", "streamhash", "-"}}));
}

// Decodes every stream and throws the output away; an empty result means that ffmpeg had nothing
// to report. A failing exit code is part of the answer here, so this does not throw for it, and
// one that comes without a message gets a text of its own.
std::string DecodeErrors(const fs::path& file) {
  const TProgramResult result = RunProgram(Concat({kFfmpeg, {"-i", file.string(), "-map", "0", "-c:s", "ass", "-f", "null", "-"}}));
  if (result.ExitCode != 0 && result.Err.empty()) return "ffmpeg exited with " + std::to_string(result.ExitCode);
  return result.Err;
}

// ---- Items through mutagen -------------------------------------------------------------------------

void MutagenSet(const fs::path& file, const std::string& itemsJson) {
  // The JSON goes as one argument and no shell is involved, so it needs no further quoting.
  RunProgramOrThrow({kPython, MutagenScript().string(), "set", file.string(), itemsJson});
}

void MutagenAddRichItems(const fs::path& file) {
  std::ostringstream items;
  // Strings go through JsonQuote, also the picture paths, which may hold quotes or backslashes;
  // ImageFile makes the pictures when they do not exist yet. Numbers are written bare, and track
  // and disc as pairs of number and total.
  items << "{\"covr\":[{\"jpeg\":" << JsonQuote(ImageFile(TImageFormat::Jpeg).string()) << "},{\"png\":"
        << JsonQuote(ImageFile(TImageFormat::Png).string()) << "}],"
        << JsonQuote(std::string("----:") + kFreeFormMean + ":" + kFreeFormName) << ":[" << JsonQuote(kFreeFormText)
        << "],\"trkn\":[[" << kRichTrack << "," << kRichTotalTracks << "]],\"disk\":[[" << kRichDisc << ","
        << kRichTotalDiscs << "]],\"stik\":[" << kRichMediaKind << "],\"sfID\":[" << kRichCountry << "],\"tmpo\":["
        << kRichTempo << "]}";
  MutagenSet(file, items.str());
}

// Maps each key to its value as the dump writes it: keys are unquoted, values stay JSON text. The
// dump has to hold one item per line.
std::map<std::string, std::string> MutagenItems(const fs::path& file) {
  std::istringstream dump(RunProgramOrThrow({kPython, MutagenScript().string(), "dump", file.string()}));
  std::map<std::string, std::string> items;
  std::string line;
  while (std::getline(dump, line)) {
    if (line == "{" || line == "}" || line.empty()) continue;
    if (line.back() == ',') line.pop_back();
    // The key is the JSON string up to the first unescaped quote after the opening one.
    std::size_t end = 1;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    // `end` is the closing quote and the value starts three characters on, behind the colon and
    // the space. In "tmpo": [120] the quote is character 5 and the value starts at 8.
    if (end + 3 > line.size() || line.compare(end + 1, 2, ": ") != 0) throw std::runtime_error("bad dump line: " + line);
    items[JsonUnquote(line.substr(0, end + 1))] = line.substr(end + 3);
  }
  return items;
}

#endif  // _WIN32

// ---- Box-level helpers -------------------------------------------------------------------------------

namespace {

// Boxes whose content is a row of boxes. WalkLevel goes into no others except the items of an
// ilst, so offset tables are found only while each box on their path is listed here.
const std::set<std::string> kContainers = {"moov", "trak", "mdia", "minf", "stbl", "udta", "meta",
                                           "ilst", "moof", "traf", "mfra", "mvex", "edts", "dinf"};

std::string TypeText(const mp4tag::TAtomName& type) { return std::string(type.begin(), type.end()); }

// Adds the boxes between `begin` and `end` to the list, each followed at once by its descendants,
// so a parent's index is lower than its children's. A header that makes no progress or runs past
// `end` finishes the level quietly, and what was found so far stays.
void WalkLevel(mp4tag::TMemoryStream& stream, std::int64_t begin, std::int64_t end, int parent,
               std::vector<TBoxInfo>& boxes) {
  // Items are named by their tag, so no list of types could cover them; their place in ilst is
  // what makes them containers. Their own children are not entered.
  const bool inIlst = parent >= 0 && boxes[parent].Type == "ilst";
  std::int64_t position = begin;
  while (position + 8 <= end) {
    stream.SetPosition(position);
    const mp4tag::TBoxHeader header = mp4tag::ReadBoxHeader(stream);
    if (!header.MakesProgress() || header.End() > end) return;
    TBoxInfo box;
    box.Type = TypeText(header.Type);
    box.Position = header.Position;
    box.Size = header.Size;
    box.HeaderLength = header.HeaderLength;
    box.Parent = parent;
    box.Depth = parent < 0 ? 0 : boxes[parent].Depth + 1;
    // The types of the ancestors without the box's own: an stco has "moov/trak/mdia/minf/stbl", a
    // top-level box an empty path.
    box.Path = parent < 0 ? "" : (boxes[parent].Path.empty() ? "" : boxes[parent].Path + "/") + boxes[parent].Type;
    boxes.push_back(box);
    const int index = static_cast<int>(boxes.size()) - 1;
    if (inIlst || kContainers.count(box.Type) != 0) {
      std::int64_t contentStart = header.ContentStart();
      if (box.Type == "meta") {
        // A full box, unless written QuickTime style: then its first child, a handler, starts at once.
        std::uint8_t probe[8] = {};
        stream.SetPosition(contentStart);
        // Bytes 4 to 7 hold the first child's type when it starts at once, and its size when
        // version and flags come first. ManyBoxesFile writes four zeros and then the hdlr size 33,
        // so there the 4 bytes are skipped.
        const bool quickTimeStyle = stream.Read(probe, 8) == 8 && std::memcmp(probe + 4, "hdlr", 4) == 0;
        if (!quickTimeStyle) contentStart += 4;
      }
      WalkLevel(stream, contentStart, header.End(), index, boxes);
    }
    position = header.End();
  }
}

// Does not check bounds: the caller must know that `width` bytes from `position` on lie within
// `bytes`.
std::uint64_t BigEndianAt(const std::vector<std::uint8_t>& bytes, std::int64_t position, std::size_t width) {
  return mp4tag::ReadBigEndian(bytes.data() + position, width);
}

}  // namespace

// Positions count from the start of `bytes`, so they are file positions only when `bytes` is the
// whole file.
std::vector<TBoxInfo> WalkBoxes(const std::vector<std::uint8_t>& bytes) {
  mp4tag::TMemoryStream stream(bytes);
  std::vector<TBoxInfo> boxes;
  WalkLevel(stream, 0, stream.Size(), -1, boxes);
  return boxes;
}

std::vector<std::uint8_t> ReadFileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

namespace {

// The media offsets held by the boxes of `bytes`: one top-level box.
void AddMediaOffsets(const std::vector<std::uint8_t>& bytes, std::vector<std::uint64_t>& offsets) {
  for (const TBoxInfo& box : WalkBoxes(bytes)) {
    const std::int64_t content = box.Position + box.HeaderLength;
    const std::int64_t end = box.End();
    if ((box.Type == "stco" || box.Type == "co64") && box.Path == "moov/trak/mdia/minf/stbl" && content + 8 <= end) {
      const std::size_t width = box.Type == "stco" ? 4 : 8;
      const std::uint64_t entries = BigEndianAt(bytes, content + 4, 4);
      // The count comes from the file and may promise more than the box holds, so entries past its
      // end are left out. A 20-byte stco has room for one: 8 + 8 + 4 = 20.
      for (std::uint64_t k = 0; k < entries && content + 8 + static_cast<std::int64_t>((k + 1) * width) <= end; ++k)
        offsets.push_back(BigEndianAt(bytes, content + 8 + static_cast<std::int64_t>(k * width), width));
    } else if (box.Type == "tfhd" && box.Path == "moof/traf" && content + 16 <= end) {
      // Flag 1 says that a base data offset is present. It then stands behind version, flags and
      // track number, in bytes 8 to 15 of the content.
      const bool explicitBase = (BigEndianAt(bytes, content, 4) & 0x000001) != 0;
      if (explicitBase) offsets.push_back(BigEndianAt(bytes, content + 8, 8));
    } else if (box.Type == "tfra" && box.Path == "mfra" && content + 16 <= end) {
      const std::size_t wide = bytes[content] == 1 ? 8 : 4;
      const std::uint64_t lengths = BigEndianAt(bytes, content + 8, 4);
      // Three numbers close each entry, and two bits apiece give their lengths less one, hence the
      // 3 added. With all lengths 0 in version 0 an entry takes 2 * 4 + 3 = 11 bytes; the offset
      // is its second field, behind the time.
      const std::size_t numbers = ((lengths >> 4) & 3) + ((lengths >> 2) & 3) + (lengths & 3) + 3;
      const std::size_t entrySize = 2 * wide + numbers;
      const std::uint64_t entries = BigEndianAt(bytes, content + 12, 4);
      for (std::uint64_t k = 0; k < entries; ++k) {
        const std::int64_t entry = content + 16 + static_cast<std::int64_t>(k * entrySize);
        if (entry + static_cast<std::int64_t>(entrySize) > end) break;
        offsets.push_back(BigEndianAt(bytes, entry + static_cast<std::int64_t>(wide), wide));
      }
    }
  }
}

}  // namespace

// Reads only the boxes that hold offsets and the bytes at the offsets, so that files of many gigabytes (sparse
// ones among them) cost what their boxes cost.
std::vector<std::vector<std::uint8_t>> ChunkOffsetBytes(const fs::path& file, std::size_t count) {
  mp4tag::TFileStream in(file, mp4tag::TFileMode::OpenRead);
  const std::int64_t size = in.Size();
  std::vector<std::uint64_t> offsets;
  // A chunk may be shorter than `count`: stop at the end of the top-level box that holds it, so that
  // the bytes of a box behind it (moov, which a save changes) are not taken for media bytes.
  std::vector<std::int64_t> topLevelEnds;
  for (std::int64_t position = 0; position + 8 <= size;) {
    in.SetPosition(position);
    const mp4tag::TBoxHeader box = mp4tag::ReadBoxHeader(in);
    // Bytes behind a broken box still count as one stretch up to the end of the file, see `limit`
    // below.
    if (!box.MakesProgress() || box.End() > size) break;
    const std::string type = TypeText(box.Type);
    if (type == "moov" || type == "moof" || type == "mfra") {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(box.Size));
      in.SetPosition(box.Position);
      in.ReadBuffer(bytes.data(), bytes.size());
      AddMediaOffsets(bytes, offsets);
    }
    topLevelEnds.push_back(box.End());
    position = box.End();
  }
  std::vector<std::vector<std::uint8_t>> found;
  for (const std::uint64_t offset : offsets) {
    // An offset past the end of the file gives an empty entry and no exception, so `found` keeps
    // one entry per offset, in the order of the tables.
    const std::uint64_t from = std::min<std::uint64_t>(offset, static_cast<std::uint64_t>(size));
    // The first end greater than `from`, so an offset right at a box's end belongs to the next
    // box. With ends 32, 140 and 212, offset 140 is held by the last box, and 16 bytes asked for
    // at 204 give 8.
    const auto holder = std::upper_bound(topLevelEnds.begin(), topLevelEnds.end(), static_cast<std::int64_t>(from));
    const auto limit = static_cast<std::uint64_t>(holder == topLevelEnds.end() ? size : *holder);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(from + count, limit) - from));
    in.SetPosition(static_cast<std::int64_t>(from));
    in.ReadBuffer(bytes.data(), bytes.size());
    found.push_back(std::move(bytes));
  }
  return found;
}

// Works on the bytes in memory and writes the file only at the end, so an exception on the way
// leaves it as it was. Returns the number of tables converted; tables that were co64 before are
// not counted.
int ConvertStcoToCo64(const fs::path& file) {
  std::vector<std::uint8_t> bytes = ReadFileBytes(file);
  const std::vector<TBoxInfo> boxes = WalkBoxes(bytes);
  std::int64_t moovEnd = -1;
  std::vector<const TBoxInfo*> tables;
  for (const TBoxInfo& box : boxes) {
    if (box.Type == "moof") throw std::runtime_error("ConvertStcoToCo64: fragmented files are not handled");
    if (box.Type == "moov" && box.Parent < 0 && moovEnd < 0) moovEnd = box.End();
    if (box.Type == "stco" && box.Path == "moov/trak/mdia/minf/stbl") tables.push_back(&box);
  }
  // Back to front, so that the boxes still to be converted and their parents keep their positions.
  std::int64_t growth = 0;
  for (auto table = tables.rbegin(); table != tables.rend(); ++table) {
    const TBoxInfo& stco = **table;
    const std::int64_t content = stco.Position + stco.HeaderLength;
    const std::uint32_t entries = static_cast<std::uint32_t>(BigEndianAt(bytes, content + 4, 4));
    // An exact fit is needed because the whole box is replaced: 8 bytes of header, 8 of version,
    // flags and count, and 4 per entry.
    if (stco.HeaderLength != 8 || stco.Size != 16 + 4 * static_cast<std::int64_t>(entries))
      throw std::runtime_error("ConvertStcoToCo64: an stco box whose size disagrees with its entry count");
    std::vector<std::uint8_t> co64(16 + 8 * static_cast<std::size_t>(entries));
    mp4tag::WriteBigEndian32(co64.data(), static_cast<std::uint32_t>(co64.size()));
    std::memcpy(co64.data() + 4, "co64", 4);
    std::copy(bytes.begin() + content, bytes.begin() + content + 8, co64.begin() + 8);  // version, flags, count
    for (std::uint32_t k = 0; k < entries; ++k)
      mp4tag::WriteBigEndian64(co64.data() + 16 + 8 * k, BigEndianAt(bytes, content + 8 + 4 * k, 4));
    // Each entry takes 4 bytes more: a table of 3 goes from 28 to 40 bytes and grows by 12.
    const std::int64_t grown = static_cast<std::int64_t>(co64.size()) - stco.Size;
    const auto at = bytes.begin() + stco.Position;
    bytes.erase(at, at + stco.Size);
    // The position is worked out anew because erase made `at` invalid.
    bytes.insert(bytes.begin() + stco.Position, co64.begin(), co64.end());
    for (int parent = stco.Parent; parent >= 0; parent = boxes[parent].Parent) {
      const TBoxInfo& box = boxes[parent];
      // The size is read from the bytes and not from `boxes`, since tables converted before may
      // have made this parent larger already.
      const std::uint64_t size = BigEndianAt(bytes, box.Position, 4) + static_cast<std::uint64_t>(grown);
      if (box.HeaderLength != 8 || size > 0xFFFFFFFFu) throw std::runtime_error("ConvertStcoToCo64: box too large");
      mp4tag::WriteBigEndian32(bytes.data() + box.Position, static_cast<std::uint32_t>(size));
    }
    growth += grown;
  }
  // The media behind moov moved by the growth; offsets in front of moov did not.
  for (const TBoxInfo& box : WalkBoxes(bytes)) {
    // Takes in the tables that were co64 from the start, whose media moved just the same.
    if (box.Type != "co64" || box.Path != "moov/trak/mdia/minf/stbl") continue;
    const std::int64_t content = box.Position + box.HeaderLength;
    const std::uint64_t entries = BigEndianAt(bytes, content + 4, 4);
    for (std::uint64_t k = 0; k < entries && content + 16 + static_cast<std::int64_t>(8 * k) <= box.End(); ++k) {
      std::uint8_t* entry = bytes.data() + content + 8 + 8 * k;
      const std::uint64_t offset = mp4tag::ReadBigEndian64(entry);
      // The entries still hold the old positions, so they are compared with moov's old end. With
      // an old end of 5000 and a growth of 12, offset 5008 becomes 5020 and offset 40 stays.
      if (static_cast<std::int64_t>(offset) >= moovEnd) mp4tag::WriteBigEndian64(entry, offset + growth);
    }
  }
  WriteFileBytes(file, bytes);
  return static_cast<int>(tables.size());
}

}  // namespace testsupport
