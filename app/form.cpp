/*
 * Describes the main, progress and result windows as constant tables, and works out the positions,
 * texts and batch state they show, without using a GUI toolkit. ControlNamed, TabOrder and
 * AnchoredRect read the tables; BesideRect places a second window next to the main one. TBatchView
 * follows a batch: Start clears it, StartPass, Report and CopyMade feed it, Cancel and End change
 * its state, and Status, BarValue, Summary and Names turn that into what is displayed. Report and
 * Shown share a flag that keeps refresh requests from piling up.
 */
#include "form.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "mp4tag/encoding.h"
#include "mp4tag/strconv.h"

namespace vantrelle {

namespace {

constexpr unsigned kLeftTop = kAnchorLeft | kAnchorTop;
constexpr unsigned kAllEdges = kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom;
constexpr unsigned kRightBottom = kAnchorRight | kAnchorBottom;

using enum TControlKind;
using enum TRole;

// The rectangles and tab places agree with those the constructor in app/Unit1.cpp gives its
// controls. The number after the bold flag is the tab place, and -1 keeps a control out of
// TabOrder; the order of the rows does not affect tabbing.
constexpr TControl kMainControls[] = {
    {"GroupBox1", GroupBox, Options, {0, 8, 218, 250}, u" Options: ", true, -1, kAllEdges, false},
    {"Label1", Label, Caption, {18, 28, 49, 13}, u"File name:", false, -1, kLeftTop, true},
    {"Edit1", Edit, SourceFile, {73, 25, 104, 21}, u"", false, 0, kLeftTop, true},
    {"Button2", Button, Browse, {183, 23, 25, 25}, u"...", true, 1, kLeftTop, true},
    {"Label2", Label, Caption, {18, 64, 90, 13}, u"Number Of Videos:", false, -1, kLeftTop, true},
    {"Edit2", Edit, Count, {114, 64, 55, 21}, u"", true, 4, kLeftTop, true},
    {"Label4", Label, Caption, {18, 104, 24, 13}, u"Title:", false, -1, kLeftTop, true},
    {"Edit3", Edit, Title, {56, 101, 121, 21}, u"", false, 6, kLeftTop, true},
    {"Label3", Label, Caption, {10, 163, 47, 13}, u"Extension", false, -1, kLeftTop, true},
    {"ComboBox1", ComboBox, Extension, {63, 160, 145, 21}, u"ComboBox1", true, 5, kLeftTop, true},
    {"Button4", Button, Save, {12, 204, 75, 25}, u"Save", true, 2, kLeftTop, true},
    {"Button1", Button, Close, {133, 204, 75, 25}, u"Close", true, 3, kRightBottom, true},
};

constexpr TControl kProgressControls[] = {
    {"Status", Label, Status, {12, 10, 276, 30}, u"", false, -1, kLeftTop, false},
    {"Bar", ProgressBar, Bar, {12, 46, 276, 16}, u"", false, -1, kLeftTop, false},
    {"Cancel", Button, Cancel, {213, 74, 75, 25}, u"Cancel", false, 0, kLeftTop, false},
};

// The rows span 12 to 408 in a window 420 wide, leaving 12 on both sides; Close ends at 333 + 75 =
// 408 too. A change of width has to move these together.
constexpr TControl kCopiesMadeControls[] = {
    {"Summary", Label, Summary, {12, 10, 396, 78}, u"", false, -1, kLeftTop, false},
    {"Names", List, Names, {12, 92, 396, 126}, u"", false, 0, kLeftTop, false},
    {"OpenFolder", Button, OpenFolder, {252, 226, 75, 25}, u"Open folder", false, 1, kLeftTop, false},
    {"Close", Button, Close, {333, 226, 75, 25}, u"Close", false, 2, kLeftTop, false},
};

const TWindowDescription kMain{"Form1", u"Vantrelle", 218, 254, kMainControls};
const TWindowDescription kProgress{"Progress", u"Vantrelle", 300, 110, kProgressControls};
const TWindowDescription kCopiesMade{"CopiesMade", u"Vantrelle: copies made", 420, 260, kCopiesMadeControls};

// Decimal digits and the minus sign are ASCII, so widening char by char gives correct UTF-16.
std::u16string Number(std::int64_t value) {
  const std::string digits = std::to_string(value);
  return {digits.begin(), digits.end()};
}

}  // namespace

const TWindowDescription& MainWindow() { return kMain; }
const TWindowDescription& ProgressWindow() { return kProgress; }
const TWindowDescription& CopiesMadeWindow() { return kCopiesMade; }

// The match is exact, including case. An unknown name raises instead of returning null, so callers
// need no check.
const TControl& ControlNamed(const TWindowDescription& Window, std::string_view Name) {
  for (const TControl& control : Window.Controls)
    if (control.Name == Name) return control;
  throw std::out_of_range("No control " + std::string(Name) + " in " + std::string(Window.Name));
}

// The pointers lead into the window's own table and last as long as it does. Tab places must
// differ within a window, since the sort does not keep the order of equal ones.
std::vector<const TControl*> TabOrder(const TWindowDescription& Window) {
  std::vector<const TControl*> order;
  for (const TControl& control : Window.Controls)
    if (control.TabOrder >= 0) order.push_back(&control);
  std::ranges::sort(order, {}, &TControl::TabOrder);
  return order;
}

// GrowX and GrowY are measured from the design size, not from the last size. With 100 and 50,
// GroupBox1 becomes 318 by 300 and Button1 moves to (233, 254), while a control anchored left and
// top stays put.
TRect AnchoredRect(const TControl& Control, int GrowX, int GrowY) {
  TRect rect = Control.Rect;
  // A control anchored to both edges of a side stretches; to the far edge alone, it moves.
  if (Control.Anchors & kAnchorRight) {
    if (Control.Anchors & kAnchorLeft) rect.Width += GrowX;
    else rect.Left += GrowX;
  }
  if (Control.Anchors & kAnchorBottom) {
    if (Control.Anchors & kAnchorTop) rect.Height += GrowY;
    else rect.Top += GrowY;
  }
  return rect;
}

// Tries right, left, below and above in turn. With a main window at x = 1500, 218 wide, and a 300
// wide window in a work area from 0 to 1920, the right side gives 1726, slid back to 1620, which
// overlaps; the left side gives 1192 and is taken if the work area is tall enough.
TRect BesideRect(const TRect& Main, int Width, int Height, const TRect& WorkArea) {
  constexpr int kGap = 8;
  const TRect sides[] = {{Main.Left + Main.Width + kGap, Main.Top, Width, Height},   // right
                         {Main.Left - kGap - Width, Main.Top, Width, Height},        // left
                         {Main.Left, Main.Top + Main.Height + kGap, Width, Height},  // below
                         {Main.Left, Main.Top - kGap - Height, Width, Height}};      // above
  const auto keptInside = [&](TRect rect) {
    // The maximum is applied last, so a window larger than the work area keeps its left and top
    // edges visible and runs over at the far side.
    rect.Left = std::max(WorkArea.Left, std::min(rect.Left, WorkArea.Left + WorkArea.Width - Width));
    rect.Top = std::max(WorkArea.Top, std::min(rect.Top, WorkArea.Top + WorkArea.Height - Height));
    return rect;
  };
  // The comparisons are strict, so rectangles that merely touch do not overlap.
  const auto overlaps = [&](const TRect& rect) {
    return rect.Left < Main.Left + Main.Width && Main.Left < rect.Left + rect.Width &&
           rect.Top < Main.Top + Main.Height && Main.Top < rect.Top + rect.Height;
  };
  // The first side that, slid into the work area, stays clear of the main window.
  for (const TRect& side : sides)
    if (const TRect rect = keptInside(side); !overlaps(rect)) return rect;
  // No side is clear, so the right-hand place is used even though it covers part of the main
  // window.
  return keptInside(sides[0]);
}

std::u16string PathText(const std::filesystem::path& Path) {
#ifdef _WIN32
  return Path.u16string();
#else
  // Here a path is plain bytes, which are read as UTF-8 for display; the result is for showing,
  // not for opening files.
  return mp4tag::FromUtf8(Path.native());
#endif
}

// Below 1024 the count is exact; above, one decimal is kept, so 1536 reads "1.5 KiB". The largest
// 64-bit value is about 8 EiB, so the unit table is long enough.
std::u16string SizeText(std::int64_t Bytes) {
  if (Bytes < 1024) return Number(Bytes) + u" bytes";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(Bytes) / 1024.0;
  std::size_t unit = 0;
  // Rounded as shown: 1023.96 KiB reads "1.0 MiB", not "1024.0 KiB".
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return mp4tag::FromUtf8(text);
}

// The no-break space counts as a blank, as it can arrive with pasted text. Text of blanks alone
// gives an empty result.
std::u16string TrimCount(const std::u16string& Typed) {
  constexpr std::u16string_view kBlanks = u" \t\r\n\u00A0";
  const std::size_t first = Typed.find_first_not_of(kBlanks);
  if (first == std::u16string::npos) return {};
  // A non-blank is known to exist here, so the second search cannot fail. For " 12 " the first is
  // at 1 and the last at 2, giving a length of 2.
  return Typed.substr(first, Typed.find_last_not_of(kBlanks) - first + 1);
}

// Empty text means there is nothing to ask: the count is at or below kCountAskedAbove, or is no
// integer, which RunBatch reports itself.
std::u16string ConfirmCountText(const std::u16string& CountText) {
  std::int32_t count = 0;
  if (!mp4tag::TryStrToInt(CountText, count) || count <= kCountAskedAbove) return {};
  return u"Make " + Number(count) + u" copies? Each one is a whole copy of the source file.";
}

std::u16string NoFileManagerText(const std::filesystem::path& Folder) {
  return u"The folder \"" + PathText(Folder) + u"\" cannot be opened: no file manager is installed.";
}

void TBatchView::Start() {
  state_ = TBatchState::Running;
  pass_ = 0;
  passes_ = 0;
  copies_.clear();
  notes_.clear();
  cancelled_ = false;
  done_ = 0;
  total_ = 0;
  asked_ = false;
}

// The byte counts go back to zero so that the bar does not add the finished copy's bytes to the
// new pass.
void TBatchView::StartPass(std::int32_t Pass, std::int32_t Passes) {
  pass_ = Pass;
  passes_ = Passes;
  done_ = 0;
  total_ = 0;
}

void TBatchView::CopyMade(const std::filesystem::path& FileName) { copies_.push_back(FileName); }

// Counts only while running, so a second click changes nothing and a click after End cannot mark a
// finished batch as cancelled.
void TBatchView::Cancel() {
  if (state_ != TBatchState::Running) return;
  cancelled_ = true;
  state_ = TBatchState::Cancelling;
}

void TBatchView::End() { state_ = TBatchState::Ended; }

// Returns true when the caller should request a repaint. The exchange yields the old flag, so the
// first report gets true and later ones false until Shown clears it; the numbers are stored either
// way.
bool TBatchView::Report(std::int64_t Done, std::int64_t Total) {
  done_ = Done;
  total_ = Total;
  return !asked_.exchange(true);
}

void TBatchView::Shown() { asked_ = false; }

std::u16string TBatchView::Status() const {
  switch (state_) {
    case TBatchState::Running: {
      std::u16string status = u"Copy " + Number(pass_) + u" of " + Number(passes_);
      // Copied once so that the test and the text use the same total even if a report arrives in
      // between.
      const std::int64_t done = done_, total = total_;
      if (total > 0) status += u"\n" + SizeText(done) + u" of " + SizeText(total);
      return status;
    }
    case TBatchState::Cancelling:
      return u"Cancelling...";
    default:
      return {};
  }
}

// Finished passes plus the current one's share, over the number of passes: pass 2 of 4, half
// copied, gives (1 + 0.5) / 4 = 0.375 of kBarSteps, rounded down. The share is capped at 1, and a
// total still unknown counts as 0.
int TBatchView::BarValue() const {
  if (passes_ <= 0) return 0;
  const std::int64_t done = done_, total = total_;
  const double share = total > 0 ? static_cast<double>(std::min(done, total)) / static_cast<double>(total) : 0.0;
  return static_cast<int>((pass_ - 1 + share) / passes_ * kBarSteps);
}

std::filesystem::path TBatchView::Folder() const {
  // Every copy lands beside the working directory of its pass; the last one is where the user will look.
  return copies_.empty() ? std::filesystem::path() : copies_.back().parent_path();
}

void TBatchView::Note(const std::string& Line) { notes_.push_back(mp4tag::FromUtf8(Line)); }

// Empty when no copy was made, even if there are notes or the batch was cancelled. Otherwise the
// notes come first, a line each.
std::u16string TBatchView::Summary() const {
  if (copies_.empty()) return {};
  std::u16string summary;
  for (const std::u16string& note : notes_) summary += note + u"\n";
  const std::u16string folder = PathText(Folder());
  // Tested before the single-copy case, so stopping after one copy of five still reads "Cancelled
  // after 1 of 5 copies".
  if (cancelled_)
    return summary + u"Cancelled after " + Number(static_cast<std::int64_t>(copies_.size())) + u" of " +
           Number(passes_) + u" copies. Made in " + folder + u":";
  if (copies_.size() == 1) return summary + u"1 copy made in " + folder + u":";
  return summary + Number(static_cast<std::int64_t>(copies_.size())) + u" copies made in " + folder + u":";
}

// File names without folders, in the order the copies were made.
std::vector<std::u16string> TBatchView::Names() const {
  std::vector<std::u16string> names;
  for (const auto& copy : copies_) names.push_back(PathText(copy.filename()));
  return names;
}

}  // namespace vantrelle
