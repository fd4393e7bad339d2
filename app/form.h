// The windows described once, without a toolkit: every control with its name, role, rectangle, caption, font
// and tab position; the extension list; the palette; and the view of a running batch that gives every label,
// bar value and message. The Qt and the Win32 window only draw this and pass events in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle {

struct TRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  friend bool operator==(const TRect&, const TRect&) = default;
};

enum class TControlKind { GroupBox, Label, Edit, Button, ComboBox, List, ProgressBar };

// What a control is for; a window wires its events by role.
enum class TRole {
  Options,     // the group box that holds the main window's controls
  Caption,     // a label naming the field beside it
  SourceFile,  // the source file's full name
  Browse,      // "...": the file-open dialog
  Count,       // the number of copies
  Title,       // the title written into each copy
  Extension,   // the extension of the copies
  Save,        // runs the batch
  Close,       // closes its window
  Status,      // what the batch is doing
  Bar,         // how far the batch has got
  Cancel,      // stops the batch
  Summary,     // what the batch made, and where
  Names,       // the names of the copies made
  OpenFolder,  // opens the copies' folder in the file manager
};

// The edges a control keeps its distance to when its window grows.
enum : unsigned { kAnchorLeft = 1, kAnchorTop = 2, kAnchorRight = 4, kAnchorBottom = 8 };

struct TControl {
  std::string_view Name;
  TControlKind Kind;
  TRole Role;
  // In the window's client area for a control of the window itself; in GroupBox1's for the controls in it.
  TRect Rect;
  std::u16string_view Caption;
  bool Bold;
  int TabOrder;  // -1: not reached by Tab
  unsigned Anchors;
  bool InGroupBox;
};

struct TWindowDescription {
  std::string_view Name;
  std::u16string_view Caption;
  int ClientWidth;
  int ClientHeight;
  std::span<const TControl> Controls;
};

inline constexpr std::u16string_view kFontFamily = u"Tahoma";
inline constexpr int kFontPixels = 11;  // font height -11 at 96 pixels per inch

// The main window; "Close" keeps its distance to the right and bottom edges, the group box grows with the window.
const TWindowDescription& MainWindow();
// The batch's progress: shown once a batch has run a moment, with what it does, a bar and Cancel.
const TWindowDescription& ProgressWindow();
// What the last batch made: beside the main window, with the copies' names and "Open folder".
const TWindowDescription& CopiesMadeWindow();

// The control of `Window` named `Name`; raises std::out_of_range for another name.
const TControl& ControlNamed(const TWindowDescription& Window, std::string_view Name);
// The controls in the order the Tab key walks them.
std::vector<const TControl*> TabOrder(const TWindowDescription& Window);

// Where `Control` lies once its window's client area has grown by `GrowX` × `GrowY` pixels.
TRect AnchoredRect(const TControl& Control, int GrowX, int GrowY);

// Where a window of `Width` × `Height` goes beside the window at `Main` (frames, screen pixels), inside
// `WorkArea`: to its right, else its left, below or above, whichever first leaves the main window uncovered.
TRect BesideRect(const TRect& Main, int Width, int Height, const TRect& WorkArea);

// The extensions `ComboBox1` lists, in order, and the one it shows at first.
inline constexpr std::array<std::u16string_view, 7> kExtensions = {u".mp4", u".mov",    u".avi",  u".mmv",
                                                                   u".MPEGPS", u".flv", u".MPEG4"};
inline constexpr std::u16string_view kFirstExtension = u".mp4";

struct TColour {
  std::uint8_t Red;
  std::uint8_t Green;
  std::uint8_t Blue;
};

// The colours of the look "TabletDark".
struct TPalette {
  TColour Face;          // window and control faces
  TColour Field;         // text fields and lists
  TColour Text;          // every text
  TColour Frame;         // the group box's frame
  TColour Button;        // a button's face
  TColour Light;         // the bevels of controls, light to dark
  TColour Midlight;
  TColour Mid;
  TColour Dark;
  TColour Shadow;
  TColour Accent;        // selection, the bar, the icon's play mark
  TColour AccentText;    // text on the accent
  TColour DisabledText;
  TColour Placeholder;
  TColour Link;
  TColour IconFilm;      // the icon's film frame
};
inline constexpr TPalette kTabletDark = {
    {45, 45, 48},   {30, 30, 32},    {230, 230, 230}, {110, 110, 116}, {62, 62, 66},   {80, 80, 84},
    {70, 70, 74},   {50, 50, 54},    {25, 25, 27},    {0, 0, 0},       {0, 122, 204},  {255, 255, 255},
    {120, 120, 120}, {140, 140, 140}, {90, 170, 240}, {40, 44, 52}};

// A name as the windows show it: Windows' UTF-16 as it is, POSIX bytes read as UTF-8.
std::u16string PathText(const std::filesystem::path& Path);

// A size in binary units: "512 bytes", "1.5 KiB", "3.0 MiB", "4.2 GiB".
std::u16string SizeText(std::int64_t Bytes);

// The count as typed, without the blanks around it.
std::u16string TrimCount(const std::u16string& Typed);
// Counts above this are asked about before a copy is made.
inline constexpr std::int32_t kCountAskedAbove = 1000;
// The question for a count above kCountAskedAbove; empty for any other text, which goes to the batch as it is.
std::u16string ConfirmCountText(const std::u16string& CountText);

// The message when no file manager could be started for `Folder`.
std::u16string NoFileManagerText(const std::filesystem::path& Folder);

enum class TBatchState { Idle, Running, Cancelling, Ended };

// A batch as the windows show it. Everything runs on the window's thread except Report and Cancelled, which
// the thread of a pass calls.
class TBatchView {
 public:
  static constexpr int kBarSteps = 1000;       // the bar covers the whole batch, each copy's bytes included
  static constexpr int kShowAfterMs = 400;     // a batch shorter than this shows no progress

  void Start();
  void StartPass(std::int32_t Pass, std::int32_t Passes);
  void CopyMade(const std::filesystem::path& FileName);
  // A line worth showing above the copies (the batch's notes, such as a source copied as it will be once
  // an interrupted save of it is settled).
  void Note(const std::string& Line);
  // Asks the batch to stop: the copy under way stops at once, and no pass follows.
  void Cancel();
  void End();

  // On the thread of a pass: how far its copy has got. True when the window should be asked to show it; no
  // further asking until Shown().
  bool Report(std::int64_t Done, std::int64_t Total);
  void Shown();
  bool Cancelled() const { return cancelled_; }

  TBatchState State() const { return state_; }
  // "Copy 2 of 3", with "1.5 MiB of 3.0 MiB" below it once the copy's size is known; "Cancelling...".
  std::u16string Status() const;
  int BarValue() const;
  bool CancelEnabled() const { return state_ == TBatchState::Running; }
  const std::vector<std::filesystem::path>& Copies() const { return copies_; }
  // The folder the copies went to; empty when none was made.
  std::filesystem::path Folder() const;
  // "3 copies made in FOLDER:", or "Cancelled after 1 of 3 copies. Made in FOLDER:", under the batch's notes.
  std::u16string Summary() const;
  // The copies' names without their folder, as the list shows them.
  std::vector<std::u16string> Names() const;

 private:
  TBatchState state_ = TBatchState::Idle;
  std::int32_t pass_ = 0;
  std::int32_t passes_ = 0;
  std::vector<std::filesystem::path> copies_;
  std::vector<std::u16string> notes_;
  std::atomic<bool> cancelled_{false};
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> total_{0};
  std::atomic<bool> asked_{false};
};

}  // namespace vantrelle
