// The Windows window in this process, on Wine's display: a dropped file, Esc during a batch and the copies
// made beside the window, drawn from the same description as the Linux window. window_test.py runs it on a
// virtual display with VANTRELLE_TEST_SOURCE naming a small video.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "form.h"
#include "win32/Unit1.h"
#include "win32/style.h"

namespace {

// Gives at most 1023 characters and cuts a longer text; a window without text gives an empty
// string. For a window of another thread in this process the call waits until that thread handles
// messages.
std::wstring Text(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

std::wstring Wide(std::u16string_view text) { return {text.begin(), text.end()}; }

// Sends `FileNames` to `Window` as Explorer drops them: a DROPFILES block of wide names.
void DropFiles(HWND Window, const std::vector<std::wstring>& FileNames) {
  // Each name ends in a zero and the list in one more: a and b become a, 0, b, 0, 0. Without the
  // last zero the reader would run on past the names.
  std::wstring names;
  for (const auto& name : FileNames) names += name + L'\0';
  names += L'\0';
  const std::size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
  // GHND gives movable memory filled with zeros, so the drop point and the fields not set below
  // are zero.
  const HGLOBAL memory = GlobalAlloc(GHND, bytes);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  // An offset from the start of the block, not a pointer: the names follow right after the
  // structure.
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  SendMessageW(Window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);  // the window frees it
}

// Handles what is queued now and returns when the queue is empty; it does not wait for messages
// still to come.
void Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Each test gets a fresh fixture and so a form of its own. The style and the working directory
// belong to the process and outlast a test, so a test sets the directory it needs.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    // A static local: the controls and the style are set up once, in the first test, and later
    // tests reuse the result.
    static const bool styled = [] {
      INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
      InitCommonControlsEx(&controls);
      return vantrelle::TrySetStyle(L"TabletDark", [](const std::wstring&) {});
    }();
    ASSERT_TRUE(styled);
    const char* source = std::getenv("VANTRELLE_TEST_SOURCE");
    ASSERT_NE(source, nullptr) << "VANTRELLE_TEST_SOURCE names no video";
    source_ = std::filesystem::path(source);
    ShowWindow(form_.Handle, SW_SHOWNORMAL);
    SetForegroundWindow(form_.Handle);
    Pump();
  }

  std::filesystem::path source_;
  TForm1 form_;
};

TEST_F(Window, TheControlsAreWhereTheDescriptionPutsThem) {
  const auto& description = vantrelle::MainWindow();
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  const auto scale = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
  RECT client{};
  GetClientRect(form_.Handle, &client);
  EXPECT_EQ(client.right, scale(description.ClientWidth));
  EXPECT_EQ(client.bottom, scale(description.ClientHeight));
  // The controls' places count from the group box. Both offsets are added before scaling because
  // MulDiv rounds: at 120 dpi, 5 + 5 scales to 13, but 5 scaled twice gives only 6 + 6 = 12.
  const vantrelle::TRect groupBox = vantrelle::ControlNamed(description, "GroupBox1").Rect;
  const std::pair<const char*, HWND> controls[] = {{"Edit1", form_.Edit1}, {"Button4", form_.Button4},
                                                   {"Button1", form_.Button1}, {"Edit3", form_.Edit3}};
  for (const auto& [name, handle] : controls) {
    const auto& control = vantrelle::ControlNamed(description, name);
    RECT rect{};
    GetWindowRect(handle, &rect);
    // The RECT is passed as two points, its corners, and turned from screen coordinates into those
    // of the form's client area.
    MapWindowPoints(nullptr, form_.Handle, reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(rect.left, scale(control.Rect.Left + groupBox.Left)) << name;
    EXPECT_EQ(rect.top, scale(control.Rect.Top + groupBox.Top)) << name;
    EXPECT_EQ(Text(handle), Wide(control.Caption)) << name;
  }
  EXPECT_EQ(SendMessageW(form_.ComboBox1, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(vantrelle::kExtensions.size()));
  EXPECT_EQ(Text(form_.ComboBox1), Wide(vantrelle::kFirstExtension));
}

TEST_F(Window, ADroppedFileFillsTheFileNameAndMovesTheWorkingDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  const std::filesystem::path folder = source_.parent_path();
  const std::wstring dropped = (folder / L"dropped clip.mov").wstring();
  DropFiles(form_.Handle, {dropped});
  EXPECT_EQ(Text(form_.Edit1), dropped);
  EXPECT_EQ(std::filesystem::current_path(), folder);

  // Two at once are not taken: which would be the source?
  DropFiles(form_.Handle, {source_.wstring(), dropped + L"2"});
  EXPECT_EQ(Text(form_.Edit1), dropped);
  // The drop changed the directory of the whole process, so it is put back for the tests that
  // follow.
  std::filesystem::current_path(before);
}

// More than 1,000 copies are asked about first, with the program's icon; No makes nothing.
TEST_F(Window, ALargeCountIsAskedAboutFirst) {
  const std::filesystem::path clips = source_.parent_path() / L"asked";
  std::filesystem::create_directories(clips);
  std::filesystem::current_path(clips);
  SetWindowTextW(form_.Edit1, source_.c_str());
  SetWindowTextW(form_.Edit2, L" 2000 ");
  std::wstring question;
  bool ourIcon = false;
  // The click below does not return while the question is open, so another thread has to answer
  // it. It gives up after about 30 seconds (600 tries of 50 ms).
  std::thread answerer([&] {
    for (int tries = 0; tries < 600; ++tries) {
      const HWND box = FindWindowW(L"#32770", L"Vantrelle");
      if (box != nullptr && IsWindowVisible(box)) {
        for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
          wchar_t kind[16] = {};
          GetClassNameW(child, kind, 16);
          const LONG style = GetWindowLongW(child, GWL_STYLE);
          // The icon and the text are both Static controls; the type bits of the style tell them
          // apart.
          if (lstrcmpiW(kind, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
            ourIcon = SendMessageW(child, STM_GETICON, 0, 0) != 0;
          } else if (lstrcmpiW(kind, L"Static") == 0 && !Text(child).empty()) {
            question = Text(child);
          }
        }
        // Posted and not sent, so the thread ends without waiting for the box to close. The icon
        // and the text are read before this, while the box still exists.
        PostMessageW(box, WM_COMMAND, IDNO, 0);
        return;
      }
      Sleep(50);
    }
  });
  SendMessageW(form_.Handle, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(form_.Button4), BN_CLICKED),
               reinterpret_cast<LPARAM>(form_.Button4));
  // The thread writes `question` and `ourIcon` through references, so they are read after it has
  // ended.
  answerer.join();
  EXPECT_EQ(question, L"Make 2000 copies? Each one is a whole copy of the source file.");
  EXPECT_TRUE(ourIcon);
  std::size_t made = 0;
  for (const auto& entry : std::filesystem::directory_iterator(source_.parent_path()))
    made += entry.path().filename().wstring().rfind(L"asked-", 0) == 0;
  EXPECT_EQ(made, 0u);
}

// Esc stops the batch; the copies made show beside the window, say that the batch was cancelled, and the
// keyboard stays on "Save".
TEST_F(Window, EscCancelsAndTheCopiesMadeShowBesideWithTheKeyboardKept) {
  const std::filesystem::path clips = source_.parent_path() / L"clips";
  std::filesystem::create_directories(clips);
  std::filesystem::current_path(clips);
  SetWindowTextW(form_.Edit1, source_.c_str());
  SetWindowTextW(form_.Edit2, L" 500 ");
  // The click is sent as a message and moves no focus, so the button gets it here for the check at
  // the end.
  SetFocus(form_.Button4);

  // Esc, typed once the progress shows.
  std::thread typist([] {
    for (int tries = 0; tries < 600; ++tries) {
      const HWND progress = FindWindowW(L"TBatchProgress", nullptr);
      if (progress != nullptr && IsWindowVisible(progress)) {
        // Gives the batch time to finish some copies, since the test needs more than none and
        // fewer than 500.
        Sleep(300);
        // Goes in as keyboard input and reaches whichever window has the focus, as a typed key
        // would; hence SetUp brings the form to the front.
        keybd_event(VK_ESCAPE, 0, 0, 0);
        keybd_event(VK_ESCAPE, 0, KEYEVENTF_KEYUP, 0);
        return;
      }
      Sleep(50);
    }
  });
  SendMessageW(form_.Handle, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(form_.Button4), BN_CLICKED),
               reinterpret_cast<LPARAM>(form_.Button4));
  typist.join();
  Pump();

  std::size_t made = 0;
  for (const auto& entry : std::filesystem::directory_iterator(source_.parent_path()))
    made += entry.path().filename().wstring().rfind(L"clips-", 0) == 0;
  EXPECT_GT(made, 0u);
  EXPECT_LT(made, 500u);

  const HWND copies = form_.CopiesMade();
  ASSERT_NE(copies, nullptr);
  EXPECT_TRUE(IsWindowVisible(copies));
  EXPECT_EQ(Text(copies), Wide(vantrelle::CopiesMadeWindow().Caption));
  const HWND summary = FindWindowExW(copies, nullptr, L"STATIC", nullptr);
  // `made` was counted on disk, so the number shown must match the files that exist, with no
  // half-made copy left over.
  EXPECT_EQ(Text(summary), L"Cancelled after " + std::to_wstring(made) + L" of 500 copies. Made in " +
                               source_.parent_path().wstring() + L":");
  RECT main{}, beside{}, overlap{};
  GetWindowRect(form_.Handle, &main);
  GetWindowRect(copies, &beside);
  // IntersectRect returns zero when the rectangles share no area; windows that merely touch pass.
  EXPECT_FALSE(IntersectRect(&overlap, &main, &beside));
  EXPECT_EQ(GetActiveWindow(), form_.Handle);
  EXPECT_EQ(GetFocus(), form_.Button4);
}

}  // namespace
