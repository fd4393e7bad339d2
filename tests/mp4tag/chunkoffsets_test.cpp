/*
 * Builds small MP4 files box by box, moves the chunk offsets in their stco or co64 tables, and
 * compares the outcome with a second file built with the expected offsets. Most checks compare
 * whole files, so a stray write shows as well as a missed entry. The return value is checked apart
 * from the bytes: a table whose entry count disagrees with its room gives false, yet the whole
 * entries it holds are still shifted. Broken box sizes, the search for mdat, large and scattered
 * tables and a file on disk have tests of their own.
 */
#include "chunkoffsets.h"
#include "offsettables.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/boxbuilder.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using namespace testsupport;
using mp4tag::TMemoryStream;

namespace {

// A given `count` replaces the stored entry count without touching the entries, so a table can
// contradict itself: Stco({10, 20, 30, 40}, 3) holds 16 bytes of entries under a count of 3. Left
// out, the count is the number of entries.
TBox Stco(std::initializer_list<std::uint32_t> entries, std::optional<std::uint32_t> count = std::nullopt) {
  TBox box = FullBox("stco", 0, 0).U32(count.value_or(static_cast<std::uint32_t>(entries.size())));
  for (std::uint32_t entry : entries) box.U32(entry);
  return box;
}

// Entries take 8 bytes here against 4 in stco, so Co64({10, 20}, 5) holds 16 bytes of entries
// under a count that asks for 40.
TBox Co64(std::initializer_list<std::uint64_t> entries, std::optional<std::uint32_t> count = std::nullopt) {
  TBox box = FullBox("co64", 0, 0).U32(count.value_or(static_cast<std::uint32_t>(entries.size())));
  for (std::uint64_t entry : entries) box.U64(entry);
  return box;
}

// A track whose sample table holds `table`, with the boxes a real track has around it.
TBox Track(const TBox& table) {
  // The table is reached through trak, mdia, minf and stbl. Other boxes stand in front of it in
  // trak, mdia and stbl, so a walk has to step over siblings by their sizes to get there.
  return Box("trak", {FullBox("tkhd", 0, 3).Zeros(80),
                      Box("mdia", {FullBox("mdhd", 0, 0).Zeros(20), Handler("soun"),
                                   Box("minf", {Box("stbl", {FullBox("stsd", 0, 0).U32(0), table})})})});
}

// The offsets put into the tracks need not point into this mdat: the tests check how the values
// move, not what they lead to.
TBytes Movie(std::initializer_list<TBox> tracks) {
  TBox moov = Box("moov", {Mvhd()});
  moov.Add(tracks);
  return File({Ftyp(), moov, Box("mdat").Zeros(32)});
}

enum class TTable { Stco, Co64 };

// The cast keeps the low 32 bits, so a negative shift turns into an addition modulo 2^32: -3961
// becomes 4294963335, and 4096 plus that wraps to 135. The co64 patch takes the signed 64-bit
// shift as it is.
bool Patch(TTable table, TMemoryStream& stream, std::int64_t shift) {
  return table == TTable::Stco ? mp4tag::PatchStcoOffsets(stream, static_cast<std::uint32_t>(shift))
                               : mp4tag::PatchCo64Offsets(stream, shift);
}

// The smallest offset that no longer fits a 32-bit entry.
constexpr std::uint64_t k4G = 1ull << 32;

TEST(ChunkOffsetsTest, ShiftsTheTablesOnTheSampleTablePath) {
  struct Case {
    const char* what;
    TTable table;
    std::int64_t shift;
    TBytes before;
    // False reports a table whose count and room disagree. It does not mean that the file was left
    // unchanged, so `after` can differ from `before` in those cases too.
    bool result;
    TBytes after;
  } cases[] = {
      {"stco shifted forward", TTable::Stco, 4151, Movie({Track(Stco({4096, 8192, 12288}))}), true,
       Movie({Track(Stco({8247, 12343, 16439}))})},
      {"stco shifted back through the low 32 bits", TTable::Stco, -3961, Movie({Track(Stco({4096, 8192, 12288}))}),
       true, Movie({Track(Stco({135, 4231, 8327}))})},
      {"stco entry wraps modulo 2^32", TTable::Stco, 16, Movie({Track(Stco({0xFFFFFFF8}))}), true,
       Movie({Track(Stco({8}))})},
      {"co64 beyond 2^32", TTable::Co64, 4151, Movie({Track(Co64({k4G, 7}))}), true,
       Movie({Track(Co64({4294971447ull, 4158}))})},
      {"co64 shifted back", TTable::Co64, -3961, Movie({Track(Co64({k4G + 4096}))}), true,
       Movie({Track(Co64({k4G + 135}))})},
      {"stco with a 16-byte header", TTable::Stco, 10, Movie({Track(Stco({100, 200}).Large())}), true,
       Movie({Track(Stco({110, 210}).Large())})},
      {"room for 4 entries, count says 3: all 4 shifted", TTable::Stco, 1, Movie({Track(Stco({10, 20, 30, 40}, 3))}),
       false, Movie({Track(Stco({11, 21, 31, 41}, 3))})},
      {"count says 5 for 2 entries", TTable::Co64, 1, Movie({Track(Co64({10, 20}, 5))}), false,
       Movie({Track(Co64({11, 21}, 5))})},
      {"two tracks: stco patch leaves co64 alone", TTable::Stco, 100, Movie({Track(Stco({1000})), Track(Co64({2000}))}),
       true, Movie({Track(Stco({1100})), Track(Co64({2000}))})},
      {"two tracks: co64 patch leaves stco alone", TTable::Co64, 100, Movie({Track(Stco({1000})), Track(Co64({2000}))}),
       true, Movie({Track(Stco({1000})), Track(Co64({2100}))})},
      {"two tracks, first bad, second good", TTable::Stco, 5, Movie({Track(Stco({10, 20}, 1)), Track(Stco({30}))}),
       false, Movie({Track(Stco({15, 25}, 1)), Track(Stco({35}))})},
      {"empty table", TTable::Stco, 5, Movie({Track(Stco({}))}), true, Movie({Track(Stco({}))})},
      {"no moov", TTable::Stco, 5, File({Ftyp(), Box("mdat", {Stco({1})})}), true,
       File({Ftyp(), Box("mdat", {Stco({1})})})},
      {"a table off the path is not touched", TTable::Stco, 5,
       File({Ftyp(), Box("moov", {Box("trak", {Stco({1}), Box("mdia", {Box("stbl", {Stco({2})})})})})}), true,
       File({Ftyp(), Box("moov", {Box("trak", {Stco({1}), Box("mdia", {Box("stbl", {Stco({2})})})})})})},
      {"a half entry at the end is left alone", TTable::Stco, 5,
       File({Ftyp(), Box("moov", {Track(Stco({10}).Raw({0, 0})), Track(Stco({20}))})}), false,
       File({Ftyp(), Box("moov", {Track(Stco({15}).Raw({0, 0})), Track(Stco({25}))})})},
      {"a table too small for its entry count", TTable::Stco, 5,
       File({Ftyp(), Box("moov", {Track(FullBox("stco", 0, 0)), Track(Stco({20}))})}), false,
       File({Ftyp(), Box("moov", {Track(FullBox("stco", 0, 0)), Track(Stco({25}))})})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream stream(c.before);
    EXPECT_EQ(Patch(c.table, stream, c.shift), c.result);
    // Sizes, counts and trailing bytes must survive as they were: a wrong entry count is reported
    // but not corrected.
    EXPECT_EQ(stream.Bytes, c.after);
  }
}

// Sizes that would send a walk backwards, nowhere, or far past the file end it promptly,
// and a count or size larger than the file sizes nothing.
TEST(ChunkOffsetsTest, HostileSizesEndTheWalk) {
  struct Case {
    const char* what;
    TBytes file;
    // True where the walk ends before it reaches a stco table, since having nothing to patch is no
    // failure. Only the last two cases reach a table, and both contradict their own size or count.
    bool stcoResult;
    // A bad size ends the walk at its own level only. The trak of size 3 stops the walk inside
    // moov, but moov's own size of 16 is sound, so the outer walk steps from 24 to 40 and finds
    // mdat there.
    bool findsMdat;
  } cases[] = {
      {"moov of size 0", File({Ftyp(), Box("moov", {Track(Stco({1}))}).Size(0)}), true, false},
      {"free of size 0 before moov", File({Ftyp(), Box("free").Size(0), Box("moov", {Track(Stco({1}))})}), true, false},
      {"free of size 7", File({Ftyp(), Box("free").Size(7), Box("mdat")}), true, false},
      {"large size below 16", File({Ftyp(), Box("free").Large(15), Box("mdat")}), true, false},
      {"large size of 2^63 - 1", File({Ftyp(), Box("free").Large(0x7FFFFFFFFFFFFFFFull), Box("mdat")}), true, false},
      {"negative large size", File({Ftyp(), Box("free").Large(0xFFFFFFFFFFFFFFF0ull), Box("mdat")}), true, false},
      {"trak of size 3 inside moov", File({Ftyp(), Box("moov", {Box("trak").Size(3)}), Box("mdat")}), true, true},
      {"entry count 2^32 - 1 in a small table", Movie({Track(Stco({1}, 0xFFFFFFFF))}), false, true},
      {"stco claims more than the file holds", File({Ftyp(), Box("moov", {Track(Stco({1, 2}).Size(0xFFFFFFF0))})}),
       false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream stream(c.file);
    EXPECT_EQ(mp4tag::PatchStcoOffsets(stream, 1), c.stcoResult);
    EXPECT_EQ(stream.Bytes.size(), c.file.size());  // nothing written past the end
    // Each call gets a stream of its own, so neither the position nor the bytes left by the one
    // before can affect it.
    TMemoryStream again(c.file);
    // No case holds a co64 table, so this patch succeeds even where the stco patch gives false.
    EXPECT_EQ(mp4tag::PatchCo64Offsets(again, 1), true);
    TMemoryStream find(c.file);
    EXPECT_EQ(mp4tag::FindMdatPosition(find), c.findsMdat ? static_cast<std::int64_t>(FindBox(c.file, "mdat")) : -1);
  }
  // A table that runs past the end of the file: the entries the file holds are shifted.
  TMemoryStream stream(File({Ftyp(), Box("moov", {Track(Stco({1, 2}).Size(0xFFFFFFF0))})}));
  // The result is already checked by the last case above; here only the bytes count. Both entries
  // go up by one, while the false size stays and the file does not grow.
  mp4tag::PatchStcoOffsets(stream, 1);
  EXPECT_EQ(stream.Bytes, File({Ftyp(), Box("moov", {Track(Stco({2, 3}).Size(0xFFFFFFF0))})}));
}

TEST(ChunkOffsetsTest, FindMdatPosition) {
  struct Case {
    const char* what;
    TBytes file;
    // Counted from the start of the file to the first byte of the box header, or -1 without a
    // top-level mdat. Ftyp() takes 24 bytes, so a moov of 8 + 12 bytes and an empty free of 8 put
    // mdat at 52.
    std::int64_t position;
  } cases[] = {
      {"mdat first after ftyp", File({Ftyp(), Box("mdat").Zeros(8), Box("moov")}), 24},
      {"mdat behind moov and free", File({Ftyp(), Box("moov").Zeros(12), Box("free"), Box("mdat")}), 52},
      {"the first of two", File({Ftyp(), Box("mdat"), Box("mdat")}), 24},
      {"16-byte header, size above 2^32", File({Ftyp(), Box("free").Zeros(4), Box("mdat").Large(k4G + 16)}), 36},
      {"mdat inside moov does not count", File({Ftyp(), Box("moov", {Box("mdat")})}), -1},
      {"no mdat", File({Ftyp(), Box("moov")}), -1},
      {"empty file", TBytes{}, -1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream stream(c.file);
    EXPECT_EQ(mp4tag::FindMdatPosition(stream), c.position);
  }
}

// A million entries go through in blocks; each one is shifted, the last one too.
TEST(ChunkOffsetsTest, ShiftsALargeTableWhole) {
  constexpr std::uint32_t kEntries = 1'000'000;
  TBox table = FullBox("co64", 0, 0).U32(kEntries);
  // Multiples of 256 make a shift of -1 borrow across bytes: entry 1 goes from 0x100 to 0xFF, and
  // entry 0 wraps to 2^64 - 1.
  for (std::uint32_t k = 0; k < kEntries; ++k) table.U64(std::uint64_t{k} << 8);
  TMemoryStream stream(Movie({Track(table)}));
  ASSERT_TRUE(mp4tag::PatchCo64Offsets(stream, -1));
  // The entries start behind the 8-byte box header, 4 bytes of version and flags, and the 4-byte
  // count.
  const std::size_t entries = FindBox(stream.Bytes, "co64") + 16;
  for (std::uint32_t k = 0; k < kEntries; k += 99'999) {
    std::uint64_t value = 0;
    // Entries are stored big-endian, so the first byte ends up highest.
    for (int b = 0; b < 8; ++b) value = value << 8 | stream.Bytes[entries + 8 * k + b];
    ASSERT_EQ(value, (std::uint64_t{k} << 8) - 1) << k;
  }
}

// Many small tables near one another, interleaved with tables of the other kind, and tables
// megabytes apart: each entry of the kind is shifted once, the others stay, and the shift reads
// and writes a window of many tables at a time rather than one table at a time.
TEST(ChunkOffsetsTest, ShiftsManyTablesNearAndFarThroughAWindow) {
  // Counts calls, not bytes, which is what tells a shared window from one access for each table.
  class TCountingStream : public TMemoryStream {
   public:
    using TMemoryStream::TMemoryStream;
    std::size_t Read(void* buffer, std::size_t count) override {
      ++Reads;
      return TMemoryStream::Read(buffer, count);
    }
    std::size_t Write(const void* buffer, std::size_t count) override {
      ++Writes;
      return TMemoryStream::Write(buffer, count);
    }
    int Reads = 0, Writes = 0;
  };
  constexpr std::uint32_t kTables = 3000;
  TBox near("stbl");
  // Every third table is co64, which leaves 2000 stco tables here. Each table of either kind takes
  // 24 bytes, so all 3000 fit in 72000 bytes. Values grow with k, so an entry written to the wrong
  // table shows.
  for (std::uint32_t k = 0; k < kTables; ++k) near.Add(k % 3 == 2 ? Co64({k4G + k}) : Stco({k, k + 1}));
  // The free box puts over a megabyte in front of the table. Used twice, it makes three groups:
  // the near tables and two single ones.
  const TBox far =
      Box("trak", {Box("mdia", {Box("minf", {Box("stbl", {Box("free").Zeros((1 << 20) + 64), Stco({7})})})})});
  TBox moov = Box("moov", {Mvhd(), Box("trak", {Box("mdia", {Box("minf", {near})})}), far, far});
  const TBytes before = File({Ftyp(), moov, Box("mdat").Zeros(32)});
  TCountingStream stream(before);
  const auto tables = mp4tag::FindOffsetTables(stream);
  // The search lists both kinds; picking one is left to the shift.
  ASSERT_EQ(tables.size(), kTables + 2);
  // The search has read the stream as well, and only the reads of the shift are to be counted.
  stream.Reads = 0;
  mp4tag::ShiftOffsets(stream, tables, mp4tag::TOffsetKind::Stco, 0, 5);
  // Three groups need few windows, while one read for each stco table would come to 2002.
  EXPECT_LE(stream.Reads, 4);
  EXPECT_LE(stream.Writes, 4);

  TBox shiftedNear("stbl");
  for (std::uint32_t k = 0; k < kTables; ++k) shiftedNear.Add(k % 3 == 2 ? Co64({k4G + k}) : Stco({k + 5, k + 6}));
  const TBox shiftedFar =
      Box("trak", {Box("mdia", {Box("minf", {Box("stbl", {Box("free").Zeros((1 << 20) + 64), Stco({12})})})})});
  const TBox shifted =
      Box("moov", {Mvhd(), Box("trak", {Box("mdia", {Box("minf", {shiftedNear})})}), shiftedFar, shiftedFar});
  EXPECT_TRUE(stream.Bytes == File({Ftyp(), shifted, Box("mdat").Zeros(32)}));
}

// The writer patches its target through a file stream.
TEST(ChunkOffsetsTest, PatchesAFileInPlace) {
  TScratchDir scratch;
  const auto path = scratch / "movie.mp4";
  const TBytes before = Movie({Track(Stco({4096, 8192})), Track(Co64({k4G}))});
  WriteFileBytes(path, before);
  {
    mp4tag::TFileStream stream(path.string(), mp4tag::TFileMode::OpenReadWrite);
    EXPECT_TRUE(mp4tag::PatchStcoOffsets(stream, 8));
    // Both patches share one stream, so the second is started from the beginning of the file
    // again.
    stream.SetPosition(0);
    EXPECT_TRUE(mp4tag::PatchCo64Offsets(stream, 8));
  }
  // The stream's scope has ended by now, so this reads the file as it was left on disk. Each patch
  // moved its own kind of table only.
  EXPECT_EQ(ReadFileBytes(path), Movie({Track(Stco({4104, 8200})), Track(Co64({k4G + 8}))}));
}

}  // namespace
