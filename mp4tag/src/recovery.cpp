#include "recovery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fileops.h"
#include "filestream.h"
#include "io/file.h"
#include "journalformat.h"
#include "planwriter.h"
#include "savefiles.h"

namespace mp4tag {

namespace {

std::filesystem::path ResolvedOrAsGiven(const std::filesystem::path& path) {
  try {
    return io::Resolved(path);
  } catch (const EStreamError&) {
    return path;
  }
}

template <typename Record>
bool SameFile(const Record& record, const TFileStream& file) {
  const io::TFileIdentity now = FileOf(file).Info().Identity;
  return record.Device == now.Device && record.Inode == now.Inode && record.BirthTime == now.BirthTime;
}

// Segment comparisons: a segment is at most one block, read whole.
class TSegments {
 public:
  explicit TSegments(TStream& file) : file_(file) {}

  // Reads the file's segment [at, end); false when the file ends first.
  bool Load(std::int64_t at, std::int64_t end) {
    bytes_.resize(static_cast<std::size_t>(end - at));
    file_.SetPosition(at);
    return file_.Read(bytes_.data(), bytes_.size()) == bytes_.size();
  }
  bool Equals(TStream& other, std::int64_t at) {
    other_.resize(bytes_.size());
    other.SetPosition(at);
    return other.Read(other_.data(), other_.size()) == other_.size() && other_ == bytes_;
  }
  bool Zeros() const { return std::all_of(bytes_.begin(), bytes_.end(), [](std::uint8_t b) { return b == 0; }); }
  std::uint64_t Hash() const { return SegmentHash(bytes_.data(), static_cast<std::int64_t>(bytes_.size())); }

 private:
  TStream& file_;
  std::vector<std::uint8_t> bytes_, other_;
};

// A save grows the file to its new size before it writes, and cuts it only once every new byte is in (a
// roll-back, the other way round): it leaves the old size or the new one, never one between, which a cut or
// an append by another program would.
bool SizeLeftByTheWrite(std::int64_t size, std::int64_t oldSize, std::int64_t newSize) {
  return size == oldSize || size == newSize;
}

// An undo journal against the file. The save wrote the journal whole before it touched the file, then
// (for a block insert) put the blocks in, then wrote the new bytes from At on and set the new size: every
// segment of the region then holds its old bytes (moved behind the blocks once they are in), its new bytes,
// or, inside the blocks, zeros. A roll-back cut short (PutOldBytesBack) leaves the blocks taken out again
// (the new bytes behind them moved back with the old ones), or the file grown back to its old size (zeros
// behind the new end) and old bytes over new ones.
void JudgeJournal(TFileStream& file, TJudgedLeftover& judged, TStream& journal, const TUndoRecord& r) {
  judged.Leftover.Why = TLeftAlone::ChangedSince;
  if (!SameFile(r, file)) {
    judged.Leftover.Why = TLeftAlone::OtherFile;
    return;
  }
  const std::int64_t size = file.Size();
  std::int64_t shift = 0;     // the blocks are in: the old byte at p stands at p + shift
  std::int64_t newShift = 0;  // the blocks were taken out again: the new byte at p + newShift stands at p
  if (r.InsertLength > 0) {
    if (size == r.SizeBefore + r.InsertLength)
      shift = r.InsertLength;
    else if (size == r.SizeBefore)
      newShift = r.InsertLength;
    else
      return;
  } else if (!SizeLeftByTheWrite(size, r.SizeBefore, r.NewSize)) {
    return;
  }
  const std::int64_t oldEnd = r.At + r.OldLength, newEnd = r.At + r.NewLength();
  // Zeros that a save or a roll-back puts in: the inserted blocks, or the room the file grows by before the
  // bytes that fill it are written.
  const bool grown = r.InsertLength == 0 && size == std::max(r.SizeBefore, r.NewSize);
  const std::int64_t zerosFrom = shift > 0 ? r.At : grown ? std::min(r.SizeBefore, r.NewSize) : size;
  const std::int64_t zerosTo = shift > 0 ? r.At + shift : size;
  const std::int64_t end = std::min(size, std::max(newEnd - newShift, oldEnd + shift));
  TSegments segment(file);
  bool allNew = newShift == 0;
  for (std::int64_t at = r.At, next; at < end; at = next) {
    next = SegmentEnd(at, end, {newEnd, newEnd - newShift, oldEnd + shift, r.At + shift});
    if (!segment.Load(at, next)) return;
    if (next + newShift <= newEnd && segment.Equals(journal, JournalNewBytesAt(r) + (at + newShift - r.At))) continue;
    allNew = false;
    const bool old = at - shift >= r.At && next - shift <= oldEnd &&
                     segment.Equals(journal, kJournalOldBytesAt + (at - shift - r.At));
    if (!old && !(at >= zerosFrom && next <= zerosTo && segment.Zeros())) return;
  }
  if (size < r.SizeBefore && !allNew) return;  // cut only once every new byte is in
  judged.Leftover.Why = TLeftAlone::None;
  judged.Verdict = allNew && size == r.NewSize ? TVerdict::Remove : TVerdict::RollBack;
  judged.Undo = r;
  judged.Inserted = shift;
}

// A redo file against the file. The copy writes the new file's bytes over the old ones from the start, then
// sets the new size: every segment holds its old bytes (as hashed) or its new ones.
void JudgeRedo(TFileStream& file, TJudgedLeftover& judged, TStream& redo, const TRedoRecord& r) {
  judged.Leftover.Why = TLeftAlone::ChangedSince;
  if (!SameFile(r, file)) {
    judged.Leftover.Why = TLeftAlone::OtherFile;
    return;
  }
  const std::int64_t size = file.Size();
  if (!SizeLeftByTheWrite(size, r.OldSize, r.NewSize)) return;
  TSegments segment(file);
  bool allNew = size == r.NewSize;
  std::size_t index = 0;
  for (std::int64_t at = 0, next; at < size; at = next, ++index) {
    next = SegmentEnd(at, size, {r.NewSize, r.OldSize});
    if (!segment.Load(at, next)) return;
    if (next <= r.NewSize && segment.Equals(redo, at)) continue;
    allNew = false;
    const bool grownInto = size > r.OldSize && at >= r.OldSize && segment.Zeros();  // grown, not yet written
    if (!grownInto && (next > r.OldSize || index >= r.OldHashes.size() || segment.Hash() != r.OldHashes[index]))
      return;
  }
  if (size < r.OldSize && !allNew) return;  // cut only once every new byte is in
  judged.Leftover.Why = TLeftAlone::None;
  judged.Verdict = allNew ? TVerdict::Remove : TVerdict::Complete;
  judged.Length = r.NewSize;
}

TJudgedLeftover Judge(TFileStream& file, TLeftover leftover) {
  TJudgedLeftover judged;
  judged.Leftover = std::move(leftover);
  TLeftover& found = judged.Leftover;
  if (found.Why != TLeftAlone::None) return judged;
  if (found.Kind == TLeftoverKind::NewFile) {
    judged.Verdict = TVerdict::Remove;  // never the file itself: a new file waits under this name only
    return judged;
  }
  auto opened = OpenLeftover(found);
  if (!opened) {
    found.Why = TLeftAlone::Unreadable;
    return judged;
  }
  judged.Stream = FileStreamOver(std::move(opened));
  try {
    if (found.Kind == TLeftoverKind::UndoJournal) {
      TUndoRecord record;
      if (!ReadJournal(*judged.Stream, record)) {
        found.Why = TLeftAlone::NotOurFormat;
        return judged;
      }
      JudgeJournal(file, judged, *judged.Stream, record);
    } else {
      TRedoRecord record;
      if (!ReadRedoRecord(*judged.Stream, record)) {
        found.Why = TLeftAlone::NotOurFormat;
        return judged;
      }
      JudgeRedo(file, judged, *judged.Stream, record);
    }
  } catch (const EStreamError&) {
    found.Why = TLeftAlone::Unreadable;
  }
  if (found.Why != TLeftAlone::None) judged.Verdict = TVerdict::LeaveAlone;
  return judged;
}

// The file read as it is once rolled back or completed: `pieces` says where each range of it comes from.
class TSettledView : public TStream {
 public:
  struct TRange {
    TStream* Source;
    std::int64_t Start, End, SourceAt;  // [Start, End) of the view is the source's from SourceAt on
  };
  TSettledView(std::shared_ptr<TFileStream> leftover, std::vector<TRange> ranges, std::int64_t size)
      : leftover_(std::move(leftover)), ranges_(std::move(ranges)), size_(size) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    for (const TRange& range : ranges_) {
      if (done == count || position_ >= size_) break;
      if (position_ < range.Start || position_ >= range.End) continue;
      const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(range.End - position_, count - done));
      range.Source->SetPosition(range.SourceAt + (position_ - range.Start));
      const std::size_t got = range.Source->Read(bytes + done, chunk);
      done += got;
      position_ += static_cast<std::int64_t>(got);
      if (got < chunk) break;
    }
    return done;
  }
  std::size_t Write(const void*, std::size_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    const std::int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? position_ : size_;
    if (base + offset < 0) throw EStreamError("Cannot move before the start of a file read as settled");
    return position_ = base + offset;
  }
  std::int64_t Size() override { return size_; }
  void SetSize(std::int64_t) override { throw EStreamError("A file read as settled cannot be changed"); }

 private:
  std::shared_ptr<TFileStream> leftover_;
  std::vector<TRange> ranges_;
  std::int64_t size_;
  std::int64_t position_ = 0;
};

void Complete(TFileStream& file, const TJudgedLeftover& redo) {
  if (redo.Length > file.Size()) file.SetSize(redo.Length);  // grown first, as the copy it completes
  CopyBytes(*redo.Stream, 0, file, 0, redo.Length);
  file.SetSize(redo.Length);
  SyncFile(file);
}

bool RemovalRefused(const EStreamError& error) { return error.OsError == EACCES || error.OsError == EPERM; }

}  // namespace

std::vector<TJudgedLeftover> SurveyLeftovers(TFileStream& File) {
  std::vector<TJudgedLeftover> judged;
  // Only a journal or a redo file changes what the file reads as. The name needs no more than its last part
  // resolved, which spares a load an absolute name and the look-ups that make it.
  std::filesystem::path real = File.Path();
  try {
    real = FileOf(File).ResolvedName();
  } catch (const EStreamError&) {
  }
  const auto info = [&] { return FileOf(File).Info(); };
  for (TLeftover& leftover : FindLeftovers(real, info, {TLeftoverKind::UndoJournal, TLeftoverKind::Redo}))
    judged.push_back(Judge(File, std::move(leftover)));
  return judged;
}

std::unique_ptr<TStream> SettledView(TFileStream& File) {
  if (!FileOf(File).Unsettled()) return nullptr;  // no save of ours left anything that changes how it reads
  for (TJudgedLeftover& judged : SurveyLeftovers(File)) {
    if (judged.Verdict == TVerdict::Complete)
      return std::make_unique<TSettledView>(
          judged.Stream, std::vector<TSettledView::TRange>{{judged.Stream.get(), 0, judged.Length, 0}}, judged.Length);
    if (judged.Verdict == TVerdict::RollBack) {
      const TUndoRecord& r = judged.Undo;
      const std::int64_t regionEnd = r.At + r.OldLength;
      return std::make_unique<TSettledView>(
          judged.Stream,
          std::vector<TSettledView::TRange>{{&File, 0, r.At, 0},
                                            {judged.Stream.get(), r.At, regionEnd, kJournalOldBytesAt},
                                            {&File, regionEnd, r.SizeBefore, regionEnd + judged.Inserted}},
          r.SizeBefore);
    }
  }
  return nullptr;
}

void PutOldBytesBack(TFileStream& File, TStream& Journal, const TUndoRecord& Record) {
  if (Record.InsertLength > 0 && File.Size() == Record.SizeBefore + Record.InsertLength)
    fileops::CollapseRange(FileOf(File), Record.At, Record.InsertLength);
  // Grown back to the old size first, so that a roll-back cut short leaves a size only ours can.
  if (File.Size() < Record.SizeBefore) File.SetSize(Record.SizeBefore);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(Record.OldLength, 1 << 20)));
  for (std::int64_t done = 0; done < Record.OldLength;) {
    const std::int64_t chunk = std::min<std::int64_t>(Record.OldLength - done, 1 << 20);
    Journal.SetPosition(kJournalOldBytesAt + done);
    Journal.ReadBuffer(buffer.data(), static_cast<std::size_t>(chunk));
    WriteAt(File, Record.At + done, buffer.data(), chunk);
    done += chunk;
  }
  File.SetSize(Record.SizeBefore);
  SyncFile(File);
}

void RemoveLeftover(const std::filesystem::path& Path) {
  fileops::Remove(Path);
  SyncDirectoryOf(Path);
}

std::int32_t SettleLeftovers(TFileStream& File, std::vector<TLeftoverNote>* Notes, bool SetAside) {
  const std::filesystem::path real = ResolvedOrAsGiven(File.Path());
  std::int32_t result = kResultOk;
  const auto note = [&](const std::filesystem::path& path, std::u16string what) {
    if (Notes != nullptr) Notes->push_back({path, std::move(what)});
  };
  // Each judged only once those before it are settled: a roll-back changes what the others see.
  for (TLeftover& found : FindLeftovers(real, [&] { return FileOf(File).Info(); })) {
    const TJudgedLeftover judged = Judge(File, std::move(found));
    const TLeftover& leftover = judged.Leftover;
    std::u16string what = LeftoverNoteText(leftover.Kind, judged.Verdict, leftover.Why);
    if (judged.Verdict == TVerdict::LeaveAlone) {
      result = result == kResultOk ? kResultForeignJournal : result;
      // Ours, but the file changed since: set aside, so that it takes no name a save needs and is never
      // applied later. Another's only when asked.
      const bool ours = leftover.Why == TLeftAlone::ChangedSince || leftover.Why == TLeftAlone::OtherFile ||
                        leftover.Why == TLeftAlone::NotOurFormat;
      if (ours || SetAside) {
        try {
          what += u"; set aside as " + FromUtf8(SetLeftoverAside(leftover, real).string());
        } catch (const EStreamError& error) {
          what += u"; it cannot be set aside: " + FromUtf8(error.what());
        }
      }
      note(leftover.Path, std::move(what));
      continue;
    }
    // Marked before it changes, so that loads look beside it until it is settled, also where the save that left
    // this did not mark it (the file was copied without its attributes, say).
    if (judged.Verdict != TVerdict::Remove && !FileOf(File).Unsettled()) fileops::MarkUnsettled(FileOf(File));
    if (judged.Verdict == TVerdict::RollBack) PutOldBytesBack(File, *judged.Stream, judged.Undo);
    if (judged.Verdict == TVerdict::Complete) Complete(File, judged);
    if (judged.Verdict != TVerdict::Remove) result = kResultRolledBack;
    try {
      if (!leftover.Twin.empty()) fileops::Remove(leftover.Twin);
      RemoveLeftover(leftover.Path);
    } catch (const EStreamError& error) {
      if (!RemovalRefused(error)) throw;
      // Another user's in a folder that only lets its owner remove it: judged by its bytes, it can never be
      // applied over a later save, so it only waits for them.
      what += u"; it could not be removed (" + FromUtf8(error.what()) + u"): its owner, user " +
              FromUtf8(std::to_string(leftover.Info.Owner)) + u", must remove it";
    }
    note(leftover.Path, std::move(what));
  }
  TakeMarkOffOnceSettled(FileOf(File), real);
  return result;
}

namespace {

std::int32_t OpenForWriting(const std::filesystem::path& fileName, std::unique_ptr<TFileStream>& file,
                            TOpenFailure& openFailure) {
  try {
    file = std::make_unique<TFileStream>(fileName, TFileMode::OpenReadWrite);
  } catch (const EStreamError& error) {
    openFailure = error.Opening;
    return kResultCannotOpen;
  }
  return kResultOk;
}

}  // namespace

std::int32_t OpenForSaving(const std::filesystem::path& FileName, std::unique_ptr<TFileStream>& File,
                           TOpenFailure& OpenFailure) {
  OpenFailure = {};
  if (const std::int32_t opened = OpenForWriting(FileName, File, OpenFailure); opened != kResultOk) return opened;
  SettleLeftovers(*File, nullptr, false);
  return kResultOk;
}

std::int32_t RecoverFile(const std::filesystem::path& FileName, std::vector<TLeftoverNote>* Found, bool SetAside,
                         TOpenFailure* OpenFailure) {
  std::unique_ptr<TFileStream> file;
  TOpenFailure openFailure;
  const std::int32_t opened = OpenForWriting(FileName, file, openFailure);
  if (OpenFailure != nullptr) *OpenFailure = openFailure;
  if (opened != kResultOk) return opened;
  return SettleLeftovers(*file, Found, SetAside);
}

std::filesystem::path UndoJournalPath(const std::filesystem::path& FileName) {
  const std::filesystem::path real = ResolvedOrAsGiven(FileName);
  const auto info = io::InfoOf(real);
  if (!info) return {};
  for (const TLeftover& leftover : FindLeftovers(real, [&] { return *info; }))
    if (leftover.Kind == TLeftoverKind::UndoJournal) return leftover.Path;
  return {};
}

}  // namespace mp4tag
