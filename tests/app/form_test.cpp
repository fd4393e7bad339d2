// The windows' description and the batch view, as both windows draw them.
#include <gtest/gtest.h>

#include <string>

#include "form.h"
#include "mp4tag/encoding.h"

namespace {

using vantrelle::TBatchState;
using vantrelle::TBatchView;
using vantrelle::TRect;

// Gives UTF-8, so that values can be compared with plain literals and a failed check prints
// readable text.
std::string Utf8(const std::u16string& text) { return mp4tag::ToUtf8(text); }

TEST(Form, MainWindowHasTheControlsAsDesigned) {
  const auto& main = vantrelle::MainWindow();
  EXPECT_EQ(main.Caption, u"Vantrelle");
  EXPECT_EQ(main.ClientWidth, 218);
  EXPECT_EQ(main.ClientHeight, 254);
  const struct {
    const char* name;
    TRect rect;
    std::u16string_view caption;
    bool bold;
  } expected[] = {
      {"GroupBox1", {0, 8, 218, 250}, u" Options: ", true}, {"Label1", {18, 28, 49, 13}, u"File name:", false},
      {"Edit1", {73, 25, 104, 21}, u"", false},             {"Button2", {183, 23, 25, 25}, u"...", true},
      {"Label2", {18, 64, 90, 13}, u"Number Of Videos:", false}, {"Edit2", {114, 64, 55, 21}, u"", true},
      {"Label4", {18, 104, 24, 13}, u"Title:", false},      {"Edit3", {56, 101, 121, 21}, u"", false},
      {"Label3", {10, 163, 47, 13}, u"Extension", false},   {"ComboBox1", {63, 160, 145, 21}, u"ComboBox1", true},
      {"Button4", {12, 204, 75, 25}, u"Save", true},        {"Button1", {133, 204, 75, 25}, u"Close", true},
  };
  // The loop looks up only the names in the table, so the equal sizes are what catches a control
  // that was added to the window but not here.
  ASSERT_EQ(main.Controls.size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const auto& control = vantrelle::ControlNamed(main, e.name);
    EXPECT_EQ(control.Rect, e.rect);
    EXPECT_EQ(control.Caption, e.caption);
    EXPECT_EQ(control.Bold, e.bold);
    // The group box is the one control that sits on the window itself; the other eleven have to be
    // marked as lying in it.
    EXPECT_EQ(control.InGroupBox, control.Name != "GroupBox1");
  }
  EXPECT_THROW(vantrelle::ControlNamed(main, "Edit9"), std::out_of_range);
}

// Only controls that take the keyboard appear in the order, so labels and the group box are left
// out. The order is not that of the layout: Edit2 and Edit3 come after the buttons.
TEST(Form, TabWalksEachWindowInItsOrder) {
  const struct {
    const vantrelle::TWindowDescription& window;
    std::vector<std::string_view> order;
  } cases[] = {
      {vantrelle::MainWindow(), {"Edit1", "Button2", "Button4", "Button1", "Edit2", "ComboBox1", "Edit3"}},
      {vantrelle::ProgressWindow(), {"Cancel"}},
      {vantrelle::CopiesMadeWindow(), {"Names", "OpenFolder", "Close"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> walked;
    for (const auto* control : vantrelle::TabOrder(c.window)) walked.push_back(control->Name);
    EXPECT_EQ(walked, c.order) << c.window.Name;
  }
}

// Each control within what holds it: the group box's controls within the group box, the others within their
// window (the group box itself hangs 4 pixels below the main window's client area, as designed).
TEST(Form, EveryControlLiesInsideWhatHoldsIt) {
  for (const auto* window : {&vantrelle::MainWindow(), &vantrelle::ProgressWindow(), &vantrelle::CopiesMadeWindow()}) {
    for (const auto& control : window->Controls) {
      if (control.Kind == vantrelle::TControlKind::GroupBox) continue;
      SCOPED_TRACE(std::string(window->Name) + "." + std::string(control.Name));
      // A grouped control's rectangle counts from the group box's corner, so the holder's Left and
      // Top play no part. Button1 ends at 133 + 75 = 208 of 218 across and at 204 + 25 = 229 of
      // 250 down.
      const TRect holder = control.InGroupBox ? vantrelle::ControlNamed(*window, "GroupBox1").Rect
                                              : TRect{0, 0, window->ClientWidth, window->ClientHeight};
      const TRect& r = control.Rect;
      EXPECT_GE(r.Left, 0);
      EXPECT_GE(r.Top, 0);
      EXPECT_LE(r.Left + r.Width, holder.Width);
      EXPECT_LE(r.Top + r.Height, holder.Height);
    }
  }
}

// The window grows by 100 x 50. The group box takes that up in its size (218 + 100, 250 + 50),
// Button1 in its position (133 + 100, 204 + 50), and the other two stay as they are.
TEST(Form, MaximisedTheGroupBoxGrowsAndCloseKeepsItsCorner) {
  const auto& main = vantrelle::MainWindow();
  const struct {
    const char* name;
    TRect grown;
  } cases[] = {{"GroupBox1", {0, 8, 318, 300}}, {"Button1", {233, 254, 75, 25}}, {"Button4", {12, 204, 75, 25}},
               {"ComboBox1", {63, 160, 145, 21}}};
  for (const auto& c : cases)
    EXPECT_EQ(vantrelle::AnchoredRect(vantrelle::ControlNamed(main, c.name), 100, 50), c.grown) << c.name;
}

// The sides are tried in the order right, left, below, above, with a gap of 8: 100 + 220 + 8 =
// 328, 700 - 8 - 420 = 272, 100 + 280 + 8 = 388, 400 - 8 - 220 = 172. A window that would reach
// below the work area is moved up, to 700 - 220 = 480. With no side free it goes to the right
// edge, 1000 - 420 = 580.
TEST(Form, TheCopiesMadeWindowGoesBesideTheMainOne) {
  const TRect work{0, 0, 1000, 700};
  const struct {
    const char* what;
    TRect main;
    TRect beside;
  } cases[] = {
      {"room on the right", {100, 100, 220, 280}, {328, 100, 420, 220}},
      {"no room on the right", {700, 100, 220, 280}, {272, 100, 420, 220}},
      {"room below only", {300, 100, 400, 280}, {300, 388, 420, 220}},
      {"room above only", {300, 400, 400, 280}, {300, 172, 420, 220}},
      {"low on the screen", {100, 600, 220, 280}, {328, 480, 420, 220}},
      {"no room anywhere", {0, 0, 1000, 700}, {580, 0, 420, 220}},
  };
  for (const auto& c : cases) EXPECT_EQ(vantrelle::BesideRect(c.main, 420, 220, work), c.beside) << c.what;
}

TEST(Form, TheExtensionListAndTheFirstExtension) {
  EXPECT_EQ(vantrelle::kExtensions.size(), 7u);
  EXPECT_EQ(vantrelle::kExtensions.front(), vantrelle::kFirstExtension);
  EXPECT_EQ(vantrelle::kExtensions[4], u".MPEGPS");  // its case as listed
}

TEST(Form, SizesInBinaryUnits) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},          {1023, "1023 bytes"},          {1024, "1.0 KiB"},
               {1536, "1.5 KiB"},       {1048524, "1023.9 KiB"},       {1048575, "1.0 MiB"},
               {5LL << 30, "5.0 GiB"},  {(5LL << 30) + (1LL << 29), "5.5 GiB"}};
  for (const auto& c : cases) EXPECT_EQ(Utf8(vantrelle::SizeText(c.bytes)), c.text) << c.bytes;
}

// Only white space at the ends goes, so "3 4" stays whole. The question starts above 1000. Text
// that is no number, and a negative number, raise no question here.
TEST(Form, ACountIsTrimmedAndALargeOneAskedAbout) {
  const struct {
    std::u16string typed;
    std::u16string trimmed;
    bool asked;
  } cases[] = {{u" 3 ", u"3", false},       {u"\t12\n", u"12", false}, {u"   ", u"", false},
               {u"3 4", u"3 4", false},     {u"1000", u"1000", false}, {u" 1001", u"1001", true},
               {u"100000", u"100000", true}, {u"abc", u"abc", false},  {u"-5000", u"-5000", false}};
  for (const auto& c : cases) {
    const std::u16string trimmed = vantrelle::TrimCount(c.typed);
    EXPECT_EQ(trimmed, c.trimmed) << Utf8(c.typed);
    // An empty text from ConfirmCountText means that nothing needs to be asked. It is given the
    // trimmed count, as " 1001" shows.
    EXPECT_EQ(!vantrelle::ConfirmCountText(trimmed).empty(), c.asked) << Utf8(c.typed);
  }
  EXPECT_EQ(Utf8(vantrelle::ConfirmCountText(u"100000")),
            "Make 100000 copies? Each one is a whole copy of the source file.");
}

// The bar runs to 1000 over the whole batch: finished passes plus the share of the current one,
// divided by the number of passes. At 2048 of 3072 bytes in pass 2 of 4 that is (1 + 2/3) / 4 *
// 1000 = 416.67, cut to 416.
TEST(BatchView, ShowsEachPassWithItsBytesAndTheBarOverTheWholeBatch) {
  TBatchView view;
  EXPECT_EQ(view.State(), TBatchState::Idle);
  view.Start();
  view.StartPass(2, 4);
  EXPECT_EQ(Utf8(view.Status()), "Copy 2 of 4");  // the copy's size not known yet
  EXPECT_EQ(view.BarValue(), 250);
  // Report returns true when the display should be refreshed, then false until Shown is called.
  // The bytes are taken over in either case, so the status below already says 2.0 KiB.
  EXPECT_TRUE(view.Report(1536, 3072));
  EXPECT_FALSE(view.Report(2048, 3072));  // asked once until shown
  EXPECT_EQ(Utf8(view.Status()), "Copy 2 of 4\n2.0 KiB of 3.0 KiB");
  EXPECT_EQ(view.BarValue(), 416);
  view.Shown();
  EXPECT_TRUE(view.Report(3072, 3072));
  EXPECT_EQ(view.BarValue(), 500);
  EXPECT_TRUE(view.CancelEnabled());
  // A new pass drops the byte line of the one before, while the bar stays at 500: two finished
  // passes of four.
  view.StartPass(3, 4);
  EXPECT_EQ(Utf8(view.Status()), "Copy 3 of 4");
  EXPECT_EQ(view.BarValue(), 500);
}

TEST(BatchView, EndedShowsTheCopiesMadeAndWhetherItWasCancelled) {
  const std::filesystem::path folder = std::filesystem::path("videos") / "day one";
  const std::u16string folderText = vantrelle::PathText(folder);
  struct TCase {
    int made;
    bool cancel;
    std::string note;
    std::u16string summary;
  };
  // The last case makes no copy, so its summary is empty even though a note was given, and its
  // folder is empty as well.
  const TCase cases[] = {{3, false, "", u"3 copies made in " + folderText + u":"},
                         {1, false, "", u"1 copy made in " + folderText + u":"},
                         {1, true, "", u"Cancelled after 1 of 3 copies. Made in " + folderText + u":"},
                         {2, false, "Copied as settled.", u"Copied as settled.\n2 copies made in " + folderText + u":"},
                         {0, false, "Copied as settled.", u""}};
  TBatchView view;
  for (const auto& c : cases) {
    view.Start();  // each batch shows its own copies and notes only
    if (!c.note.empty()) view.Note(c.note);
    // Each case plans three passes, however many it makes; that is where "1 of 3" in the cancelled
    // summary comes from.
    for (int pass = 1; pass <= c.made; ++pass) {
      view.StartPass(pass, 3);
      view.CopyMade(folder / ("copy" + std::to_string(pass) + ".mp4"));
    }
    if (c.cancel) {
      view.Cancel();
      EXPECT_EQ(view.State(), TBatchState::Cancelling);
      EXPECT_EQ(Utf8(view.Status()), "Cancelling...");
      EXPECT_FALSE(view.CancelEnabled());
      EXPECT_TRUE(view.Cancelled());
    }
    // End leads to Ended from both Running and Cancelling, and the mark that the batch was
    // cancelled outlasts it until the next Start.
    view.End();
    EXPECT_EQ(view.State(), TBatchState::Ended);
    EXPECT_EQ(view.Cancelled(), c.cancel);
    EXPECT_EQ(Utf8(view.Summary()), Utf8(c.summary));
    // Stops the test on a wrong count, so that front() below is not called on an empty list.
    ASSERT_EQ(view.Names().size(), static_cast<std::size_t>(c.made));
    if (c.made > 0) {
      EXPECT_EQ(view.Names().front(), u"copy1.mp4");
    }
    EXPECT_EQ(view.Folder(), c.made > 0 ? folder : std::filesystem::path());
  }
}

// Cancel is ignored both before a batch starts and after it ended, so a late request cannot turn a
// finished batch into a cancelled one.
TEST(BatchView, CancelOnlyStopsARunningBatch) {
  TBatchView view;
  view.Cancel();
  EXPECT_FALSE(view.Cancelled());
  view.Start();
  view.End();
  view.Cancel();
  EXPECT_EQ(view.State(), TBatchState::Ended);
  EXPECT_FALSE(view.Cancelled());
}

}  // namespace
