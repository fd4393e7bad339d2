#include "planwriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bigendian.h"
#include "fileops.h"
#include "filestream.h"

namespace mp4tag {

namespace {

constexpr std::int64_t kBlock = 1 << 20;       // bytes patched or zeroed at a time
constexpr std::int64_t kCopyStep = 64 << 20;   // bytes copied in the kernel between two progress reports
// The kernel copies fastest into a destination aligned to the page cache's large folios (a third faster
// than at a mere page boundary on a 6.x kernel), so a copy reaches such a boundary first.
constexpr std::int64_t kCopyAlignment = 64 << 10;

[[noreturn]] void Fail(const std::string& what, const TFileStream& file, int error) {
  throw EStreamError(what + " \"" + file.Path().string() + "\". " + std::strerror(error), error);
}

}  // namespace

void ReadAt(TFileStream& file, std::int64_t position, std::uint8_t* bytes, std::int64_t count) {
  if (FileOf(file).ReadAt(position, bytes, static_cast<std::size_t>(count)) != static_cast<std::size_t>(count))
    Fail("Cannot read from file", file, EIO);  // the file was cut short under us
}

void WriteAt(TFileStream& file, std::int64_t position, const std::uint8_t* bytes, std::int64_t count) {
  const auto want = static_cast<std::size_t>(count);
  if (fileops::WriteAt(FileOf(file), position, bytes, want) != want) Fail("Cannot write to file", file, ENOSPC);
}

void CopyBytes(TFileStream& in, std::int64_t from, TFileStream& out, std::int64_t to, std::int64_t length) {
  while (length > 0) {
    std::int64_t step = std::min(length, kCopyStep);
    if (const std::int64_t head = (kCopyAlignment - to % kCopyAlignment) % kCopyAlignment; head > 0 && head < step)
      step = head;
    const std::int64_t n = fileops::CopyRange(FileOf(out), FileOf(in), from, to, step);
    if (n < step) {
      // The kernel could not (or the source ended): the rest goes through a buffer, which reports a short file.
      from += n;
      to += n;
      length -= n;
      break;
    }
    from += n;
    to += n;
    length -= n;
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(length, kBlock)));
  while (length > 0) {
    const std::int64_t chunk = std::min(length, kBlock);
    ReadAt(in, from, buffer.data(), chunk);
    WriteAt(out, to, buffer.data(), chunk);
    from += chunk;
    to += chunk;
    length -= chunk;
  }
}

namespace {

// Adds the plan's shifts to the offset fields that pass through a buffer on their way to the new file.
class TOffsetPatcher {
 public:
  // The old file's byte at position p is read from `old` at p + `oldOffset`.
  TOffsetPatcher(const TSavePlan& plan, TFileStream* old, std::int64_t oldOffset)
      : plan_(plan), tables_(plan.Tables), old_(old), oldOffset_(oldOffset) {}

  // The next old-file position at or after `from`, below `to`, where a table's fields start; `to` when none.
  std::int64_t NextTable(std::int64_t from, std::int64_t to) const {
    for (std::size_t i = FirstReaching(from); i < tables_.size() && tables_[i].FirstEntry < to; ++i)
      if (End(tables_[i]) > from) return std::max(from, tables_[i].FirstEntry);
    return to;
  }

  // Where a buffered run that starts at the table fields covering `from` ends, at `limit` at the most.
  // Tables close to one another share the run, so a million small tables cost a few reads, not a copy each.
  std::int64_t TableRunEnd(std::int64_t from, std::int64_t limit) const {
    constexpr std::int64_t kNearby = 64 << 10;
    std::int64_t end = from;
    for (std::size_t i = FirstReaching(from); i < tables_.size() && tables_[i].FirstEntry <= end + kNearby; ++i) {
      end = std::max(end, End(tables_[i]));
      if (end >= limit) return limit;
    }
    return end;
  }

  // `bytes` holds the old file's [start, start + count); shifts every field that overlaps it.
  void Patch(std::int64_t start, std::uint8_t* bytes, std::int64_t count) const {
    const std::int64_t end = start + count;
    for (std::size_t i = FirstReaching(start); i < tables_.size() && tables_[i].FirstEntry < end; ++i) {
      const TOffsetTable& table = tables_[i];
      if (End(table) <= start) continue;
      const std::int64_t skip = std::max<std::int64_t>(0, start - table.FirstEntry - table.Width + 1);
      const auto first = static_cast<std::uint64_t>((skip + table.Stride - 1) / table.Stride);
      for (std::uint64_t entry = first; entry < table.Entries; ++entry) {
        const std::int64_t field = table.FirstEntry + static_cast<std::int64_t>(entry) * table.Stride;
        if (field >= end) break;
        PatchField(table, field, start, bytes, count);
      }
    }
  }

 private:
  static std::int64_t End(const TOffsetTable& table) {
    return table.FirstEntry + static_cast<std::int64_t>(table.Entries - 1) * table.Stride + table.Width;
  }

  std::size_t FirstReaching(std::int64_t position) const {
    // The tables do not overlap, so their ends rise in file order.
    const auto first = std::partition_point(tables_.begin(), tables_.end(),
                                            [&](const TOffsetTable& table) { return End(table) <= position; });
    return static_cast<std::size_t>(first - tables_.begin());
  }

  void PatchField(const TOffsetTable& table, std::int64_t field, std::int64_t start, std::uint8_t* bytes,
                  std::int64_t count) const {
    std::uint8_t value[8];
    const auto width = static_cast<std::size_t>(table.Width);
    const bool inside = field >= start && field + table.Width <= start + count;
    if (inside)
      std::memcpy(value, bytes + (field - start), width);
    else
      ReadAt(*old_, field + oldOffset_, value, table.Width);  // a field cut by the buffer's edge
    const std::uint64_t old = ReadBigEndian(value, width);
    std::uint64_t shifted = old;
    for (const TOffsetShift& shift : plan_.Shifts)
      if (shift.Kind == table.Kind && old >= static_cast<std::uint64_t>(std::max<std::int64_t>(shift.From, 0)))
        shifted = old + static_cast<std::uint64_t>(shift.Delta);
    if (shifted == old) return;
    WriteBigEndian(value, shifted, width);
    for (std::size_t i = 0; i < width; ++i) {
      const std::int64_t at = field + static_cast<std::int64_t>(i) - start;
      if (at >= 0 && at < count) bytes[at] = value[i];
    }
  }

  const TSavePlan& plan_;
  const TOffsetTables& tables_;  // in file order, none empty: a million need no sorted copy
  TFileStream* old_;  // fields are only read from it when the plan has tables
  std::int64_t oldOffset_;
};

// Counts the bytes of the new file as they are written, and asks whether to go on.
class TProgressCounter {
 public:
  TProgressCounter(const TProgress& progress, std::int64_t total) : progress_(progress), total_(total) {}
  bool Add(std::int64_t bytes) {
    done_ += bytes;
    return !progress_ || progress_(done_, total_);
  }

 private:
  const TProgress& progress_;
  std::int64_t total_;
  std::int64_t done_ = 0;
};

// Writes the bytes of a plan's new file at their places in an output file.
class TPieceWriter {
 public:
  // The old file's byte at position p is read from `old` at p + `oldOffset`; the new file's byte at p goes
  // to `out` at p + `outOffset`. A `fresh` output is empty, so zeros and the old file's holes can stay holes;
  // otherwise every byte is written.
  TPieceWriter(const TSavePlan& plan, TFileStream* old, std::int64_t oldOffset, TFileStream& out,
               std::int64_t outOffset, bool fresh)
      : plan_(plan), old_(old), oldOffset_(oldOffset), out_(out), outOffset_(outOffset), fresh_(fresh),
        patcher_(plan, old, oldOffset) {}

  // Writes the new file's bytes [from, to). False when `counter` cancels.
  bool Write(std::int64_t from, std::int64_t to, TProgressCounter& counter) {
    std::int64_t position = 0;  // where the piece starts in the new file
    for (const TPiece& piece : plan_.Pieces) {
      const std::int64_t first = std::max(from, position);
      const std::int64_t last = std::min(to, position + piece.Size());
      if (first < last && !WritePiece(piece, first - position, first, last - first, counter)) return false;
      position += piece.Size();
      if (position >= to) break;
    }
    return true;
  }

 private:
  // Writes `length` bytes of `piece`, from `skip` bytes into it, at `at` in the new file.
  bool WritePiece(const TPiece& piece, std::int64_t skip, std::int64_t at, std::int64_t length,
                  TProgressCounter& counter) {
    switch (piece.Kind) {
      case TPiece::TKind::Bytes:
        WriteAt(out_, at + outOffset_, piece.Bytes.data() + skip, length);
        return counter.Add(length);
      case TPiece::TKind::Zeros:
        if (fresh_) return counter.Add(length);  // left as a hole
        for (std::int64_t done = 0; done < length;) {
          const std::int64_t chunk = std::min(length - done, kBlock);
          buffer_.assign(static_cast<std::size_t>(chunk), 0);
          WriteAt(out_, at + done + outOffset_, buffer_.data(), chunk);
          done += chunk;
          if (!counter.Add(chunk)) return false;
        }
        return true;
      case TPiece::TKind::Source:
        for (std::int64_t from = piece.SourceStart + skip, end = from + length; from < end;) {
          const std::int64_t to = at + (from - piece.SourceStart - skip);
          const std::int64_t tableStart = patcher_.NextTable(from, end);
          if (tableStart > from) {
            // Chunks end at whole steps of the new file, so each but the first starts aligned.
            const std::int64_t chunk = std::min(tableStart - from, kCopyStep - to % kCopyStep);
            if (fresh_)
              CopyFileRange(*old_, from + oldOffset_, out_, to + outOffset_, chunk);
            else
              CopyBytes(*old_, from + oldOffset_, out_, to + outOffset_, chunk);
            if (!counter.Add(chunk)) return false;
            from += chunk;
            continue;
          }
          const std::int64_t chunk = patcher_.TableRunEnd(from, std::min(end, from + kBlock)) - from;
          buffer_.resize(static_cast<std::size_t>(chunk));
          ReadAt(*old_, from + oldOffset_, buffer_.data(), chunk);
          patcher_.Patch(from, buffer_.data(), chunk);
          WriteAt(out_, to + outOffset_, buffer_.data(), chunk);
          if (!counter.Add(chunk)) return false;
          from += chunk;
        }
        return true;
    }
    return true;
  }

  const TSavePlan& plan_;
  TFileStream* old_;
  std::int64_t oldOffset_;
  TFileStream& out_;
  std::int64_t outOffset_;
  bool fresh_;
  const TOffsetPatcher patcher_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

void CopyFileRange(TFileStream& In, std::int64_t From, TFileStream& Out, std::int64_t To, std::int64_t Length) {
  const std::int64_t end = From + Length;
  while (From < end) {
    // Holes are skipped: the new, empty file keeps them as holes where the old one had them.
    const std::int64_t data = FileOf(In).NextData(From);
    if (data >= end) return;
    const std::int64_t hole = std::min(end, std::max(data, FileOf(In).NextHole(data)));
    if (hole == data) {
      CopyBytes(In, data, Out, To + (data - From), end - data);  // a back end that sees no end of the data
      return;
    }
    CopyBytes(In, data, Out, To + (data - From), hole - data);
    To += hole - From;
    From = hole;
  }
}

bool WriteNewFile(const TSavePlan& Plan, TFileStream* Old, TFileStream& Out, const TProgress& Progress) {
  TProgressCounter counter(Progress, Plan.NewSize);
  if (!counter.Add(0)) return false;
  if (!TPieceWriter(Plan, Old, 0, Out, 0, true).Write(0, Plan.NewSize, counter)) return false;
  Out.SetSize(Plan.NewSize);
  return true;
}

void WriteRegion(const TSavePlan& Plan, std::int64_t From, std::int64_t To, TFileStream& Old, std::int64_t OldOffset,
                 TFileStream& Out, std::int64_t OutOffset) {
  const TProgress none;
  TProgressCounter counter(none, To - From);
  TPieceWriter(Plan, &Old, OldOffset, Out, OutOffset, false).Write(From, To, counter);
}

void WriteInPlace(const TSavePlan& Plan, TFileStream& File) {
  // The pieces are written where they stand, so the list is not copied into one block first; only their old
  // bytes are kept, not those of the old items between them.
  std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> old;
  std::int64_t at = 0;
  for (const TPiece& piece : Plan.Pieces) {
    if (piece.Kind != TPiece::TKind::Source) {
      old.emplace_back(at, std::vector<std::uint8_t>(static_cast<std::size_t>(piece.Size())));
      ReadAt(File, at, old.back().second.data(), piece.Size());
    }
    at += piece.Size();
  }
  try {
    at = 0;
    for (const TPiece& piece : Plan.Pieces) {
      if (piece.Kind == TPiece::TKind::Bytes) WriteAt(File, at, piece.Bytes.data(), piece.Size());
      if (piece.Kind == TPiece::TKind::Zeros) {
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(piece.Length));
        WriteAt(File, at, zeros.data(), piece.Length);
      }
      at += piece.Size();
    }
  } catch (const EStreamError& error) {
    try {
      for (const auto& [position, bytes] : old)
        WriteAt(File, position, bytes.data(), static_cast<std::int64_t>(bytes.size()));
    } catch (const EStreamError&) {
      throw error.WithState(TFileState::ListMayBeDamaged);
    }
    throw error.WithState(TFileState::RolledBack);
  }
}

std::int64_t InPlaceLength(const TSavePlan& Plan) {
  std::int64_t length = 0;
  for (const TPiece& piece : Plan.Pieces)
    if (piece.Kind != TPiece::TKind::Source) length += piece.Size();
  return length;
}

}  // namespace mp4tag
