// The byte formats of the undo journal and the redo record: what is written reads back, and any damage or
// a size that disagrees with the record makes it no journal at all.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "journalformat.h"

using namespace mp4tag;

namespace {

// A journal of a region of 10 old bytes that becomes 14 new ones, sealed.
TMemoryStream SealedJournal(TUndoRecord& record) {
  record = {7, 42, 99, 100, 60, 0, 10, 104};
  TMemoryStream journal;
  const auto header = JournalHeader(record);
  journal.WriteBuffer(header.data(), header.size());
  for (int i = 0; i < record.OldLength + record.NewLength(); ++i) journal.WriteBuffer("\x5A", 1);
  journal.SetSize(JournalSize(record));
  SealJournal(journal, record);
  return journal;
}

TEST(JournalFormat, ASealedJournalReadsBackAndAnyChangedByteSpoilsIt) {
  TUndoRecord written;
  TMemoryStream journal = SealedJournal(written);
  TUndoRecord read;
  ASSERT_TRUE(ReadJournal(journal, read));
  EXPECT_EQ(read.Inode, 42u);
  EXPECT_EQ(read.NewLength(), 14);
  EXPECT_EQ(JournalNewBytesAt(read), kJournalHeaderSize + 10);
  for (std::size_t at = 0; at < journal.Bytes.size(); ++at) {
    TMemoryStream damaged(journal.Bytes);
    damaged.Bytes[at] ^= 0x01;
    EXPECT_FALSE(ReadJournal(damaged, read)) << "byte " << at;
  }
  TMemoryStream cut(std::vector<std::uint8_t>(journal.Bytes.begin(), journal.Bytes.end() - 1));
  EXPECT_FALSE(ReadJournal(cut, read));
}

TEST(JournalFormat, ARedoRecordHashesEverySegmentOfTheOldFileCutAtTheNewSize) {
  TRedoRecord record{1, 2, 3, 10000, 6000, {}};
  for (std::int64_t at = 0; at < record.OldSize; at = RedoSegmentEnd(record, at)) record.OldHashes.push_back(at);
  // 0-4096, 4096-6000, 6000-8192, 8192-10000.
  ASSERT_EQ(record.OldHashes.size(), 4u);
  TMemoryStream redo(std::vector<std::uint8_t>(6000, 0x11));
  AppendRedoRecord(redo, record);
  TRedoRecord read;
  ASSERT_TRUE(ReadRedoRecord(redo, read));
  EXPECT_EQ(read.OldHashes, record.OldHashes);
  EXPECT_EQ(read.NewSize, 6000);
  redo.Bytes[6001] ^= 0x80;
  EXPECT_FALSE(ReadRedoRecord(redo, read));
  TMemoryStream plain(std::vector<std::uint8_t>(6000, 0x11));
  EXPECT_FALSE(ReadRedoRecord(plain, read)) << "a new file without its record is no redo file";
}

TEST(JournalFormat, SegmentsAreBlocksCutAtEachRegionEdge) {
  EXPECT_EQ(SegmentEnd(0, 100000, {}), 4096);
  EXPECT_EQ(SegmentEnd(4000, 100000, {4050}), 4050);
  EXPECT_EQ(SegmentEnd(4050, 100000, {4050}), 4096);
  EXPECT_EQ(SegmentEnd(4096, 5000, {9000}), 5000);
}

}  // namespace
