/*
 * Tests the memory, file and buffered streams, the locks a file stream takes on opening, and the
 * conversion of text to 32-bit integers. The streams are held to shared rules: Read may come back
 * short, ReadBuffer raises instead, and a refused seek leaves the position alone. The file tests
 * work in a scratch folder; the lock tests build on them and keep a second handle open on the same
 * file while they try each mode. The buffered view is compared with a plain memory stream under
 * the same operations, and a stream that counts its reads shows how often the view goes to its
 * source.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mp4tag/encoding.h"
#include "bufferedstream.h"
#include "io/file.h"
#include "mp4tag/stream.h"
#include "mp4tag/strconv.h"
#include "tests/support/failing_stream.h"
#include "tests/support/paths.h"

using namespace mp4tag;
using testsupport::TScratchDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The temporary stream closes at the end of the statement, so the content is in the file before
// the caller opens it.
void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, which fails against the non-empty
// contents the tests expect.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Of five bytes the reads get 3, then 2 of the 8 asked for, then 0: the end is no error for Read.
// ReadBuffer takes all or raises, here with one byte left of the two wanted.
TEST(MemoryStreamTest, ReadsShortAtTheEnd) {
  TMemoryStream stream(Bytes{1, 2, 3, 4, 5});
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, 3), 3u);
  EXPECT_EQ(stream.Read(buffer, 8), 2u);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(stream.Read(buffer, 8), 0u);
  stream.SetPosition(4);
  EXPECT_THROW(stream.ReadBuffer(buffer, 2), EStreamError);
}

// With three bytes and the position at 2, all three refused seeks aim at -1. The last seek, 3 - 3
// = 0, is the lowest that passes.
TEST(MemoryStreamTest, SeekBeforeTheStartRaisesAndKeepsThePosition) {
  TMemoryStream stream(Bytes{1, 2, 3});
  EXPECT_EQ(stream.Seek(2, TSeekOrigin::Begin), 2);
  EXPECT_THROW(stream.Seek(-3, TSeekOrigin::Current), EStreamError);
  EXPECT_THROW(stream.Seek(-4, TSeekOrigin::End), EStreamError);
  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::Begin), EStreamError);
  EXPECT_EQ(stream.Position(), 2);
  EXPECT_EQ(stream.Seek(-3, TSeekOrigin::End), 0);
}

TEST(MemoryStreamTest, WritingPastTheEndFillsTheGapWithZeros) {
  TMemoryStream stream(Bytes{1, 2});
  // Two past the end of two bytes is position 4. The write then puts its byte at index 4 and has
  // to fill 2 and 3 with zeros.
  EXPECT_EQ(stream.Seek(2, TSeekOrigin::End), 4);
  const std::uint8_t nine = 9;
  EXPECT_EQ(stream.Write(&nine, 1), 1u);
  EXPECT_EQ(stream.Bytes, (Bytes{1, 2, 0, 0, 9}));
  stream.SetPosition(1);
  stream.WriteBuffer(&nine, 1);
  EXPECT_EQ(stream.Bytes, (Bytes{1, 9, 0, 0, 9}));
}

TEST(MemoryStreamTest, SetSizeCutsAndExtendsAndKeepsThePosition) {
  TMemoryStream stream(Bytes{1, 2, 3, 4});
  stream.SetPosition(3);
  stream.SetSize(2);
  EXPECT_EQ(stream.Bytes, (Bytes{1, 2}));
  // The position may stand behind the end after a cut; a read from there gets nothing and does not
  // raise.
  EXPECT_EQ(stream.Position(), 3);
  std::uint8_t byte = 0;
  EXPECT_EQ(stream.Read(&byte, 1), 0u);
  // Growing again must bring zeros, not the 3 and 4 that were cut off.
  stream.SetSize(4);
  EXPECT_EQ(stream.Bytes, (Bytes{1, 2, 0, 0}));
  EXPECT_THROW(stream.SetSize(-1), EStreamError);
}

// In a 32-bit program a position past 4 GiB would be cut short to one near the start.
TEST(MemoryStreamTest, PositionsPastTheAddressSpaceAreRefused) {
  if constexpr (sizeof(std::size_t) >= sizeof(std::int64_t)) GTEST_SKIP() << "every position fits a 64-bit size";
  TMemoryStream stream(Bytes{1, 2});
  // The low 32 bits of this position are 0, so if it were cut short the write would land on the
  // first byte. The size tried next would likewise shrink to 1. The unchanged bytes at the end
  // rule out both.
  stream.SetPosition(std::int64_t{1} << 32);
  const std::uint8_t nine = 9;
  EXPECT_THROW(stream.Write(&nine, 1), EStreamError);
  EXPECT_THROW(stream.SetSize((std::int64_t{1} << 32) + 1), EStreamError);
  EXPECT_EQ(stream.Bytes, (Bytes{1, 2}));
}

// Copying starts at the current position of both streams and moves the source on: from 1, three
// bytes take it to 4.
TEST(MemoryStreamTest, CopyFromCopiesExactlyOrRaises) {
  TMemoryStream source(Bytes{1, 2, 3, 4, 5});
  source.SetPosition(1);
  TMemoryStream target(Bytes{9});
  target.SetPosition(1);
  target.CopyFrom(source, 3);
  EXPECT_EQ(target.Bytes, (Bytes{9, 2, 3, 4}));
  EXPECT_EQ(source.Position(), 4);
  // A count of 0 copies nothing: neither the byte still left nor the whole source is appended.
  target.CopyFrom(source, 0);
  EXPECT_EQ(target.Size(), 4);

  EXPECT_THROW(target.CopyFrom(source, 2), EStreamError);  // one byte left

  // Rewound, the source can supply all three bytes, so the error has to come from the writing
  // side.
  source.SetPosition(0);
  testsupport::TFailingStream refusing(2);
  EXPECT_THROW(refusing.CopyFrom(source, 3), EStreamError);
}

// gtest builds a new fixture for each test, so files made through Path in one test are not found
// by the next.
class FileStreamTest : public ::testing::Test {
 protected:
  TScratchDir dir_;
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
};

TEST_F(FileStreamTest, WritesAndReadsBack) {
  {
    // The inner scope closes the writer, so the reader opens a finished file that no stream still
    // holds.
    TFileStream out(Path("a.bin"), TFileMode::Create);
    out.WriteBuffer("hello world", 11);
    EXPECT_EQ(out.Size(), 11);
  }
  TFileStream in(Path("a.bin"), TFileMode::OpenRead);
  char buffer[16] = {};
  EXPECT_EQ(in.Seek(6, TSeekOrigin::Begin), 6);
  EXPECT_EQ(in.Read(buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(in.Read(buffer, sizeof buffer), 0u);
  EXPECT_THROW(in.Seek(-1, TSeekOrigin::Begin), EStreamError);
  // The reads ended at 11, and the refused seek has not moved it.
  EXPECT_EQ(in.Position(), 11);
  EXPECT_EQ(in.Seek(5, TSeekOrigin::End), 16);  // past the end is allowed
}

TEST_F(FileStreamTest, SetSizeCutsAndExtends) {
  WriteFile(Path("a.bin"), "abcdef");
  {
    TFileStream stream(Path("a.bin"), TFileMode::OpenReadWrite);
    stream.SetPosition(5);
    stream.SetSize(3);
    EXPECT_EQ(stream.Size(), 3);
    EXPECT_EQ(stream.Position(), 5);
    stream.SetSize(4);
  }
  // The length is given because a plain "abc\0" would end at its zero byte. The fourth byte is
  // that zero, not the old d: the file was cut to 3 before it grew to 4.
  EXPECT_EQ(ReadFile(Path("a.bin")), std::string("abc\0", 4));
}

TEST_F(FileStreamTest, CreateEmptiesAnExistingFile) {
  WriteFile(Path("a.bin"), "old content");
  TFileStream stream(Path("a.bin"), TFileMode::Create);
  // The size is asked while the stream is open, so the file must be emptied on opening, not on
  // closing.
  EXPECT_EQ(stream.Size(), 0);
}

TEST_F(FileStreamTest, OpeningWhatIsNotThereRaisesNamingTheFile) {
  std::filesystem::create_directory(Path("folder"));
  std::vector<std::pair<const char*, TFileMode>> cases = {
      {"missing.mp4", TFileMode::OpenRead}, {"missing.mp4", TFileMode::OpenReadWrite},
      {"folder", TFileMode::OpenRead}, {"folder", TFileMode::Create}};
#ifndef _WIN32  // no FIFOs in a Windows folder
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);  // opening it for reading must not wait for a writer
  cases.insert(cases.end(), {{"pipe", TFileMode::OpenRead}, {"pipe", TFileMode::OpenReadWrite}});
#endif
  for (const auto& [name, mode] : cases) {
    SCOPED_TRACE(name);
    try {
      TFileStream stream(Path(name), mode);
      // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "opened";
    } catch (const EStreamError& error) {
      EXPECT_NE(std::string(error.what()).find(Path(name)), std::string::npos) << error.what();
      // Through string_view the text is compared; on the bare pointer == would compare addresses.
      if (std::string_view(name) == "folder") {
        EXPECT_EQ(error.what(), "Cannot open \"" + Path(name) + "\". It is a folder, not a file");
      }
    }
  }
  // Opening for reading and writing must not create the file either.
  EXPECT_FALSE(std::filesystem::exists(Path("missing.mp4")));
  EXPECT_THROW(TFileStream("", TFileMode::OpenRead), EStreamError);
}

TEST_F(FileStreamTest, CreateNewRefusesExistingPathsAndSymbolicLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "mingw's std::filesystem makes no symbolic links (Windows itself only with a privilege)";
#endif
  WriteFile(Path("target"), "keep");
  std::filesystem::create_symlink(Path("target"), Path("link"));
  // A check that follows links would find nothing at this one, and an open that follows it would
  // create "nowhere". The link itself has to count as an existing path.
  std::filesystem::create_symlink(Path("nowhere"), Path("dangling"));
  for (const char* name : {"target", "link", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(TFileStream(Path(name), TFileMode::CreateNew), EStreamError);
  }
  EXPECT_EQ(ReadFile(Path("target")), "keep");
  EXPECT_FALSE(std::filesystem::exists(Path("nowhere")));

  TFileStream fresh(Path("fresh"), TFileMode::CreateNew);
  EXPECT_EQ(fresh.Size(), 0);
}

// The locks belong to the open file, not the process, so a second open file stands in for another program.
class FileLockTest : public FileStreamTest {
 protected:
  // The content is there to be lost: a refused Create that emptied the file first would show when
  // it is read back.
  void SetUp() override { WriteFile(Path("locked.mp4"), "media"); }

  // Call it once in a test: the new handle is opened before the one in other_ is let go, and would
  // meet that one's lock.
  void HoldLock(bool shared) {
    other_ = std::make_unique<mp4tag::io::TFile>(Path("locked.mp4"),
                                                 shared ? mp4tag::io::TOpenMode::Read : mp4tag::io::TOpenMode::ReadWrite);
  }

  // False when the open is refused, which must be for the lock (EBUSY, whichever call the back end locks with).
  bool Opens(TFileMode mode) {
    try {
      // The stream closes on return, so a successful try leaves no lock behind. With Create a
      // success would also empty the file, so the tests use that mode only where they expect a
      // refusal.
      TFileStream stream(Path("locked.mp4"), mode);
      return true;
    } catch (const EStreamError& error) {
      EXPECT_EQ(error.OsError, EBUSY) << error.what();
      return false;
    }
  }

  // As a member of the derived class it is destroyed before dir_, so the file is closed by the
  // time the scratch folder goes.
  std::unique_ptr<mp4tag::io::TFile> other_;
};

TEST_F(FileLockTest, ExclusiveLockShutsOutEveryMode) {
  HoldLock(false);
  EXPECT_FALSE(Opens(TFileMode::OpenRead));
  EXPECT_FALSE(Opens(TFileMode::OpenReadWrite));
  // Create has to get the lock before it empties the file; the read below checks that order.
  EXPECT_FALSE(Opens(TFileMode::Create));
  EXPECT_EQ(ReadFile(Path("locked.mp4")), "media") << "a file in use was emptied";
}

// Anyone who may read a file may take its shared lock: on POSIX that never keeps a writer out, and the writer
// that comes in keeps the next one out. On Windows a reader's handle denies writing, as the system shares files.
#ifdef _WIN32
constexpr bool kReadersKeepWritersOut = true;
#else
constexpr bool kReadersKeepWritersOut = false;
#endif

TEST_F(FileLockTest, SharedLockLetsReadersInAndWritersOneAtATime) {
  HoldLock(true);
  EXPECT_TRUE(Opens(TFileMode::OpenRead));
  EXPECT_EQ(Opens(TFileMode::OpenReadWrite), !kReadersKeepWritersOut);
  // Where a reader denies writing, no writer can get in beside the one held here, so the rest has
  // nothing to test.
  if (kReadersKeepWritersOut) return;
  {
    // The shared lock from HoldLock is still held, so what refuses the second writer is the first
    // one.
    const TFileStream writer(Path("locked.mp4"), TFileMode::OpenReadWrite);
    EXPECT_FALSE(Opens(TFileMode::OpenReadWrite));
    EXPECT_FALSE(Opens(TFileMode::Create));
  }
  EXPECT_EQ(ReadFile(Path("locked.mp4")), "media") << "a file in use was emptied";
  // The writers' lock goes with its writer: nothing stays beside the file.
  const std::filesystem::path folder = std::filesystem::path(Path("locked.mp4")).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder)) EXPECT_EQ(entry.path().filename(), "locked.mp4");
  EXPECT_TRUE(Opens(TFileMode::OpenReadWrite));
}

TEST_F(FileLockTest, OwnStreamsShareReadingAndReleaseOnClose) {
  auto reader = std::make_unique<TFileStream>(Path("locked.mp4"), TFileMode::OpenRead);
  EXPECT_TRUE(Opens(TFileMode::OpenRead));
  EXPECT_EQ(Opens(TFileMode::OpenReadWrite), !kReadersKeepWritersOut);
  // The reader has to go first: where readers keep writers out, the next open would fail.
  reader.reset();
  auto writer = std::make_unique<TFileStream>(Path("locked.mp4"), TFileMode::OpenReadWrite);
  // The order matters on POSIX: a writer gets in beside a reader, but a reader does not get in
  // beside a writer.
  EXPECT_FALSE(Opens(TFileMode::OpenRead));
  writer.reset();
  EXPECT_TRUE(Opens(TFileMode::OpenRead));
}

TEST(StrToIntTest, WholeTextMustBeADecimal32BitInteger) {
  // The rows stand on both sides of each limit. The lowest value is written as -2147483647 - 1
  // because 2147483648 by itself does not fit a 32-bit int.
  struct Case {
    std::u16string text;
    bool valid;
    std::int32_t value;
  } cases[] = {
      {u"abc", false, 0},         {u"", false, 0},
      {u"0", true, 0},            {u"-2", true, -2},
      {u"+7", true, 7},           {u" 1", false, 0},
      {u"1 ", false, 0},          {u"0x10", false, 0},
      {u"-", false, 0},           {u"007", true, 7},
      {u"2147483647", true, 2147483647},
      {u"2147483648", false, 0},  {u"-2147483648", true, -2147483647 - 1},
      {u"-2147483649", false, 0}, {u"99999999999999999999", false, 0},
      {u"１", false, 0},  // a full-width digit is no digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ToUtf8(c.text));
    // No row expects 12345, so a conversion that reports success without storing a value is
    // caught. What a failed one leaves here is not checked.
    std::int32_t value = 12345;
    EXPECT_EQ(TryStrToInt(c.text, value), c.valid);
    if (c.valid) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(StrToInt(c.text), c.value);
    } else {
      EXPECT_THROW(StrToInt(c.text), EConvertError);
    }
  }
}

TEST(StrToIntTest, ErrorNamesTheText) {
  try {
    StrToInt(u"abc");
    FAIL() << "converted";
  } catch (const EConvertError& error) {
    EXPECT_STREQ(error.what(), "'abc' is not a valid integer value");
  }
}

}  // namespace

namespace {

// A memory stream that counts the reads that reach it and fails those that touch `badFrom` onwards.
class TCountingStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  // The read is counted before it may fail, so refused reads count too. What decides is the number
  // of bytes asked for: with BadFrom 500, 8 bytes at 480 end at 488 and pass, while 4096 from the
  // same place fail.
  std::size_t Read(void* buffer, std::size_t count) override {
    ++Reads;
    if (Position() + static_cast<std::int64_t>(count) > BadFrom) throw EStreamError("bad sector");
    return TMemoryStream::Read(buffer, count);
  }
  int Reads = 0;
  // The default lies beyond the end of every read made here, so nothing fails until a test lowers
  // it.
  std::int64_t BadFrom = std::numeric_limits<std::int64_t>::max();
};

// As 7 is odd, the values repeat only after 256 bytes, so a read that is a few bytes off shows.
// Index 36 gives 255 and index 37 wraps to 6.
Bytes Counting(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// The same moves, reads and writes on a view (of several block sizes) and on a plain memory
// stream give the same bytes, positions and sizes.
TEST(BufferedStreamTest, BehavesLikeTheStreamItViews) {
  // Reads ask for up to 99 bytes, so a block of 1 or 5 is mostly smaller than the read, and with
  // 64 some reads fit in a block and some do not.
  for (const std::size_t block :
       {std::size_t{1}, std::size_t{5}, std::size_t{64}, TBufferedStream::kDefaultBlockSize}) {
    SCOPED_TRACE(block);
    TMemoryStream plain(Counting(300));
    TMemoryStream base(Counting(300));
    TBufferedStream view(base, block);
    // The fixed seed, set anew for each block size, makes every run repeat the same steps, so a
    // failure can be reproduced.
    std::uint32_t seed = 12345;
    const auto next = [&](std::uint32_t bound) { return (seed = seed * 1103515245 + 12345) % bound; };
    for (int step = 0; step < 2000; ++step) {
      // Of ten values, 0 to 2 seek from the start, 3 seeks from the current position, 4 to 8 read
      // and 9 writes.
      const std::uint32_t what = next(10);
      if (what < 3) {
        // Targets up to 339 go past the initial 300 bytes, so reads behind the end and writes that
        // leave a gap occur as well.
        const std::int64_t to = next(340);
        EXPECT_EQ(view.Seek(to, TSeekOrigin::Begin), plain.Seek(to, TSeekOrigin::Begin));
      } else if (what < 4) {
        const std::int64_t by = static_cast<std::int64_t>(next(40)) - 20;
        // The plain stream only tells that the target is negative and stays where it is; the view
        // must refuse the move and stay there too.
        if (plain.Position() + by < 0) {
          EXPECT_THROW(view.Seek(by, TSeekOrigin::Current), EStreamError);
          continue;
        }
        EXPECT_EQ(view.Seek(by, TSeekOrigin::Current), plain.Seek(by, TSeekOrigin::Current));
      } else if (what < 9) {
        // Both buffers start as zeros, so all count bytes can be compared even after a short read.
        std::uint8_t a[100] = {}, b[100] = {};
        const std::size_t count = next(100);
        ASSERT_EQ(view.Read(a, count), plain.Read(b, count));
        EXPECT_EQ(std::memcmp(a, b, count), 0);
      } else {
        const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(step), 1, 2};
        const std::size_t count = 1 + next(3);
        EXPECT_EQ(view.Write(bytes, count), plain.Write(bytes, count));
      }
      EXPECT_EQ(view.Position(), plain.Position());
      EXPECT_EQ(view.Size(), plain.Size());
    }
    // The view still exists here, so its writes must have reached the stream without waiting for
    // its destructor.
    EXPECT_EQ(base.Bytes, plain.Bytes);
  }
}

TEST(BufferedStreamTest, ReadsAheadInBlocksAndStartsAtTheStreamsPosition) {
  TCountingStream base(Counting(100000));
  base.SetPosition(10);
  TBufferedStream view(base, 4096);
  EXPECT_EQ(view.Position(), 10);
  std::uint8_t header[8];
  // 8-byte headers 16 bytes apart over 40 KB: one read of the stream per 4 KB block.
  for (std::int64_t at = 10; at + 8 <= 40010; at += 16) {
    view.SetPosition(at);
    view.ReadBuffer(header, sizeof header);
    ASSERT_EQ(header[0], static_cast<std::uint8_t>(at * 7 + 3));
  }
  EXPECT_EQ(base.Reads, 10);
  // A read of a block or more goes straight through.
  std::vector<std::uint8_t> large(5000);
  // This is beyond what the walk has read ahead. Filled block by block, 5000 bytes would take two
  // reads; passed straight through they take one.
  view.SetPosition(50000);
  view.ReadBuffer(large.data(), large.size());
  EXPECT_EQ(base.Reads, 11);
  EXPECT_EQ(large[0], static_cast<std::uint8_t>(50000 * 7 + 3));
}

// Walks nested in one another read through one view: the inner views give the same bytes, and each block of
// the stream is read once however many views read it.
TEST(BufferedStreamTest, AViewOfAViewReadsThroughIt) {
  TCountingStream base(Counting(100000));
  TBufferedStream outerView(base, 4096);
  // Passed as a TStream, it makes inner a view on the outer one; outerView itself would match the
  // copy constructor instead.
  TStream& outer = outerView;
  for (int walk = 0; walk < 3; ++walk) {
    TBufferedStream inner(outer);
    std::uint8_t header[8];
    for (std::int64_t at = 0; at + 8 <= 4096; at += 16) {
      inner.SetPosition(at);
      inner.ReadBuffer(header, sizeof header);
      // The last byte of the header is checked, so all eight must have arrived.
      ASSERT_EQ(header[7], static_cast<std::uint8_t>((at + 7) * 7 + 3));
    }
  }
  EXPECT_EQ(base.Reads, 1);
  // Written through the inner view, read back through every view.
  TBufferedStream inner(outer);
  // Position 100 lies in the block the outer view already holds, so the outer view must not answer
  // from its old copy.
  inner.SetPosition(100);
  const std::uint8_t written[3] = {0xAB, 0xCD, 0xEF};
  inner.WriteBuffer(written, sizeof written);
  std::uint8_t back[3] = {};
  outer.SetPosition(100);
  outer.ReadBuffer(back, sizeof back);
  EXPECT_EQ(std::memcmp(back, written, sizeof back), 0);
  EXPECT_EQ(base.Bytes[101], 0xCD);
}

// A fault further on in a block does not fail the bytes before it; a read that reaches it fails.
TEST(BufferedStreamTest, AFaultAheadFailsOnlyTheReadsThatReachIt) {
  TCountingStream base(Counting(1000));
  base.BadFrom = 500;
  TBufferedStream view(base, 4096);
  std::uint8_t bytes[8];
  // Reading ahead a whole block from 480 would cross 500 and fail, yet the eight bytes up to 488
  // have to be delivered.
  view.SetPosition(480);
  view.ReadBuffer(bytes, sizeof bytes);
  EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(480 * 7 + 3));
  // Bytes 496 to 503 include the bad ones from 500 on, so this time the error must come through.
  view.SetPosition(496);
  EXPECT_THROW(view.ReadBuffer(bytes, sizeof bytes), EStreamError);
}

}  // namespace
