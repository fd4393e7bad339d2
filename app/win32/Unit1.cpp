#include "app/win32/Unit1.h"

#include <commctrl.h>
#include <commdlg.h>

#include <shlwapi.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/batch.h"
#include "app/win32/style.h"

std::filesystem::path NewFileName;

namespace {

// Widens a label to its caption, as the toolkit's self-sizing labels do: the widths laid out are what Tahoma
// gave where the window was designed, and another Tahoma (Wine's, say) may need a few pixels more.
void WidenToCaption(HWND label) {
  wchar_t text[64];
  const int length = GetWindowTextW(label, text, 64);
  const HDC dc = GetDC(label);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
  SIZE extent{};
  GetTextExtentPoint32W(dc, text, length, &extent);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  RECT bounds{};
  GetWindowRect(label, &bounds);
  if (extent.cx > bounds.right - bounds.left)
    SetWindowPos(label, nullptr, 0, 0, extent.cx, bounds.bottom - bounds.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

constexpr int kClientWidth = 218, kClientHeight = 254;
constexpr int kGroupTop = 8;  // the group box's place in the window; its controls are placed inside it
constexpr int kGroupWidth = 218, kGroupHeight = 250;
constexpr int kCloseX = 133, kCloseY = 204;
constexpr UINT kProgressDelayMs = 400;  // a batch shorter than this shows no progress
constexpr int kProgressSteps = 1000;    // the bar covers the whole batch, each copy's bytes included

// Control ids; 1 and 2 are the dialog keys' IDOK and IDCANCEL.
enum : int { kButton1 = 101, kButton2, kButton4 };

constexpr UINT kProgressReported = WM_APP + 1;

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::u16string ToU16(const std::wstring& text) { return {text.begin(), text.end()}; }

std::wstring FromUtf8(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  wide.resize(wide.size() - 1);
  return wide;
}

std::wstring SizeText(std::int64_t bytes) {
  wchar_t text[32];
  StrFormatByteSizeW(bytes, text, 32);
  return text;
}

ATOM RegisterWindowClass(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW kind{};
  kind.cbSize = sizeof kind;
  kind.lpfnWndProc = procedure;
  kind.hInstance = GetModuleHandleW(nullptr);
  kind.hIcon = LoadIconW(kind.hInstance, MAKEINTRESOURCEW(1));
  kind.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  kind.hbrBackground = vantrelle::FaceBrush();
  kind.lpszClassName = name;
  return RegisterClassExW(&kind);
}

}  // namespace

// The progress of a running batch: a small window above the main one, shown once the batch has run a
// moment, with the copy being made, a bar and Cancel. It runs each pass's work on a thread of its own
// while this thread's messages go on, so that the windows repaint and Cancel is seen during a copy.
class TBatchProgress {
 public:
  TBatchProgress(HWND owner, HFONT font, int dpi) : owner_(owner) {
    static const ATOM kind = RegisterWindowClass(L"TBatchProgress", WindowProc);
    const auto scale = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
    RECT frame{0, 0, scale(300), scale(110)};
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
    RECT ownerFrame{};
    GetWindowRect(owner, &ownerFrame);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    window_ = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(kind), L"Vantrelle", style,
                              (ownerFrame.left + ownerFrame.right - width) / 2,
                              (ownerFrame.top + ownerFrame.bottom - height) / 2, width, height, owner, nullptr,
                              GetModuleHandleW(nullptr), this);
    label_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, scale(12), scale(10), scale(276), scale(30),
                             window_, nullptr, nullptr, nullptr);
    bar_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, scale(12), scale(46), scale(276),
                           scale(16), window_, nullptr, nullptr, nullptr);
    cancel_ = CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                              scale(213), scale(74), scale(75), scale(25), window_,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)), nullptr, nullptr);
    for (HWND control : {label_, cancel_}) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    SendMessageW(bar_, PBM_SETRANGE32, 0, kProgressSteps);
    vantrelle::DarkenWindow(window_);
    // As a modal dialog: the main window takes no input while the batch runs.
    EnableWindow(owner_, FALSE);
    SetTimer(window_, 1, kProgressDelayMs, nullptr);
  }

  ~TBatchProgress() {
    EnableWindow(owner_, TRUE);  // before the progress window goes, so that the main window is activated again
    DestroyWindow(window_);
  }

  TBatchProgress(const TBatchProgress&) = delete;
  TBatchProgress& operator=(const TBatchProgress&) = delete;

  // The top window of the batch, above which a message is shown.
  HWND Top() const { return IsWindowVisible(window_) ? window_ : owner_; }
  HWND Handle() const { return window_; }

  bool Cancelled() const { return cancelled_; }
  void Cancel() {
    cancelled_ = true;
    EnableWindow(cancel_, FALSE);
    SetWindowTextW(label_, L"Cancelling...");
  }

  void StartPass(std::int32_t pass, std::int32_t passes) {
    pass_ = pass;
    passes_ = passes;
    copyDone_ = 0;
    copyTotal_ = 0;
    Show();
  }

  // On the thread of a pass: keeps how far the copy has got and asks this thread to show it.
  bool Report(std::int64_t done, std::int64_t total) {
    copyDone_ = done;
    copyTotal_ = total;
    if (!reportPosted_.exchange(true)) PostMessageW(window_, kProgressReported, 0, 0);
    return !cancelled_;
  }

  void RunWork(const std::function<void()>& work, TForm1& form) {
    const HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread worker([&] {
      work();  // catches what it raises; the batch raises it again on this thread
      SetEvent(finished);
    });
    bool quit = false;
    WPARAM exitCode = 0;
    // Messages are handled until the worker is done, however they arrive (a window being moved runs a loop
    // of its own, in which a wake-up message could be lost; the event is not).
    while (MsgWaitForMultipleObjectsEx(1, &finished, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          quit = true;  // kept for the main loop, once the pass has ended
          exitCode = message.wParam;
        } else if (!form.TranslateDialogKeys(message)) {
          TranslateMessage(&message);
          DispatchMessageW(&message);
        }
      }
    }
    worker.join();
    CloseHandle(finished);
    if (quit) PostQuitMessage(static_cast<int>(exitCode));
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE)
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<TBatchProgress*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      switch (message) {
        case WM_TIMER:
          KillTimer(window, 1);
          self->shown_ = true;
          self->Show();
          return 0;
        case kProgressReported:
          self->reportPosted_ = false;
          self->Show();
          return 0;
        case WM_COMMAND:
          if (LOWORD(wParam) == IDCANCEL) self->Cancel();  // Cancel or Esc; Enter (IDOK) never stops a batch
          return 0;
        case WM_CLOSE:
          self->Cancel();
          return 0;
        case WM_CTLCOLORSTATIC:
          if (HBRUSH brush = vantrelle::ControlColours(reinterpret_cast<HDC>(wParam), false)) {
            return reinterpret_cast<LRESULT>(brush);
          }
          break;
        default:
          break;
      }
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void Show() {
    if (!shown_ || cancelled_) return;  // a late report of a cancelled copy would undo "Cancelling..."
    std::wstring label = L"Copy " + std::to_wstring(pass_) + L" of " + std::to_wstring(passes_);
    const std::int64_t done = copyDone_, total = copyTotal_;
    if (total > 0) label += L"\n" + SizeText(done) + L" of " + SizeText(total);
    SetWindowTextW(label_, label.c_str());
    const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
    SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>((pass_ - 1 + share) / passes_ * kProgressSteps), 0);
    if (!IsWindowVisible(window_)) {
      ShowWindow(window_, SW_SHOW);
      SetFocus(window_);  // not on Cancel: Enter, meant for a message above, must not stop the batch
    }
  }

  HWND owner_;
  HWND window_ = nullptr;
  HWND label_ = nullptr;
  HWND bar_ = nullptr;
  HWND cancel_ = nullptr;
  bool shown_ = false;
  std::int32_t pass_ = 0;
  std::int32_t passes_ = 0;
  std::atomic<bool> cancelled_{false};
  std::atomic<std::int64_t> copyDone_{0};
  std::atomic<std::int64_t> copyTotal_{0};
  std::atomic<bool> reportPosted_{false};
};

TForm1::TForm1() {
  static const ATOM kind = RegisterWindowClass(L"TForm1", WindowProc);
  const HDC screen = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  const auto tahoma = [this](int weight) {
    return CreateFontW(-Scale(11), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
  };
  font_ = tahoma(FW_NORMAL);
  boldFont_ = tahoma(FW_BOLD);

  // A fixed border: the edges do not drag, but the title bar keeps its minimise and maximise buttons.
  // Not WS_CLIPCHILDREN: the window's face must be painted inside the group box, which paints only its frame.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  RECT frame{0, 0, Scale(kClientWidth), Scale(kClientHeight)};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  Handle = CreateWindowExW(0, MAKEINTATOM(kind), L"Vantrelle", style, (work.left + work.right - width) / 2,
                           (work.top + work.bottom - height) / 2, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), this);
  if (Handle == nullptr) throw std::runtime_error("Cannot create the main window.");

  // Made in the tab order (Edit1, "...", Save, Close, Edit2, ComboBox1, Edit3), which is the order the Tab
  // key follows.
  const DWORD child = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  GroupBox1 = Place(L"BUTTON", L" Options: ", child | BS_GROUPBOX, 0, 0, kGroupWidth, kGroupHeight, true);
  Edit1 = Place(L"EDIT", L"", child | WS_TABSTOP | ES_AUTOHSCROLL, 73, 25, 104, 21, false, 0, WS_EX_CLIENTEDGE);
  Button2 = Place(L"BUTTON", L"...", child | WS_TABSTOP | BS_PUSHBUTTON, 183, 23, 25, 25, true, kButton2);
  Button4 = Place(L"BUTTON", L"Save", child | WS_TABSTOP | BS_PUSHBUTTON, 12, 204, 75, 25, true, kButton4);
  Button1 = Place(L"BUTTON", L"Close", child | WS_TABSTOP | BS_PUSHBUTTON, kCloseX, kCloseY, 75, 25, true, kButton1);
  Edit2 = Place(L"EDIT", L"", child | WS_TABSTOP | ES_AUTOHSCROLL, 114, 64, 55, 21, true, 0, WS_EX_CLIENTEDGE);
  // The height of a drop-down combo box includes its list; the field is set to 21 pixels below.
  ComboBox1 = Place(WC_COMBOBOXW, L"ComboBox1", child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                    63, 160, 145, 150, true);
  Edit3 = Place(L"EDIT", L"", child | WS_TABSTOP | ES_AUTOHSCROLL, 56, 101, 121, 21, false, 0, WS_EX_CLIENTEDGE);
  // A label is one line, at least as wide as its caption.
  const DWORD label = child | SS_LEFTNOWORDWRAP;
  Label1 = Place(L"STATIC", L"File name:", label, 18, 28, 49, 13, false);
  Label2 = Place(L"STATIC", L"Number Of Videos:", label, 18, 64, 90, 13, false);
  Label4 = Place(L"STATIC", L"Title:", label, 18, 104, 24, 13, false);
  Label3 = Place(L"STATIC", L"Extension", label, 10, 163, 47, 13, false);
  for (const HWND caption : {Label1, Label2, Label4, Label3}) WidenToCaption(caption);
  // Beneath its controls, so that it never paints over them; it takes no part in the tab order.
  SetWindowPos(GroupBox1, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  RECT field{};
  GetWindowRect(ComboBox1, &field);  // a drop-down combo box's window is its field while the list is closed
  const auto itemHeight = static_cast<int>(SendMessageW(ComboBox1, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
  const int fieldBorders = field.bottom - field.top - itemHeight;
  SendMessageW(ComboBox1, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), Scale(21) - fieldBorders);

  vantrelle::DarkenWindow(Handle);
  FormCreate();
}

TForm1::~TForm1() {
  if (Handle != nullptr) DestroyWindow(Handle);
  DeleteObject(font_);
  DeleteObject(boldFont_);
}

int TForm1::Scale(int Pixels) const { return MulDiv(Pixels, dpi_, 96); }

HWND TForm1::Place(const wchar_t* Kind, const wchar_t* Caption, DWORD Style, int X, int Y, int Width, int Height,
                   bool Bold, int Id, DWORD ExStyle) {
  const HWND control = CreateWindowExW(ExStyle, Kind, Caption, Style, Scale(X), Scale(kGroupTop + Y), Scale(Width),
                                       Scale(Height), Handle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)),
                                       GetModuleHandleW(nullptr), nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(Bold ? boldFont_ : font_), FALSE);
  return control;
}

void TForm1::FormCreate() {
  SendMessageW(ComboBox1, CB_RESETCONTENT, 0, 0);
  for (const wchar_t* extension : {L".mp4", L".mov", L".avi", L".mmv", L".MPEGPS", L".flv", L".MPEG4"})
    SendMessageW(ComboBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(extension));
  SetWindowTextW(ComboBox1, L".mp4");
}

void TForm1::Button1Click() { PostMessageW(Handle, WM_CLOSE, 0, 0); }

void TForm1::Button2Click() {
  std::vector<wchar_t> fileName(32768, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = Handle;
  dialog.lpstrFile = fileName.data();
  dialog.nMaxFile = static_cast<DWORD>(fileName.size());
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;  // nothing that keeps the working directory
  if (!GetOpenFileNameW(&dialog)) return;
  SetWindowTextW(Edit1, fileName.data());
  // The dialog leaves the working directory in the file's folder; said here too, so that it holds wherever
  // the dialog comes from.
  SetCurrentDirectoryW(std::filesystem::path(fileName.data()).parent_path().c_str());
}

void TForm1::Button4Click() {
  if (batch_ != nullptr) return;
  const std::u16string countText = ToU16(WindowText(Edit2));
  TBatchProgress progress(Handle, font_, dpi_);
  batch_ = &progress;
  struct TBatchEnd {
    TForm1& form;
    ~TBatchEnd() {
      form.batch_ = nullptr;
      if (form.closeWhenBatchEnds_) PostMessageW(form.Handle, WM_CLOSE, 0, 0);
    }
  } batchEnd{*this};

  vantrelle::TBatchHooks hooks;
  hooks.ReadInput = [this] {
    return vantrelle::TPassInput{std::filesystem::path(WindowText(Edit1)), ToU16(WindowText(Edit3)),
                                 ToU16(WindowText(ComboBox1))};
  };
  hooks.BeforePass = [&progress](std::int32_t pass, std::int32_t count) {
    progress.StartPass(pass, count);
    return !progress.Cancelled();
  };
  hooks.RunWork = [&progress, this](const std::function<void()>& work) { progress.RunWork(work, *this); };
  hooks.Progress = [&progress](std::int64_t done, std::int64_t total) { return progress.Report(done, total); };
  vantrelle::RunBatch(countText, NewFileName, hooks);
}

bool TForm1::TranslateDialogKeys(MSG& Message) {
  if (batch_ != nullptr && (Message.hwnd == batch_->Handle() || IsChild(batch_->Handle(), Message.hwnd)))
    return ::IsDialogMessageW(batch_->Handle(), &Message);
  return ::IsDialogMessageW(Handle, &Message);
}

void TForm1::FollowAnchors(int ClientWidth, int ClientHeight) {
  const int growX = ClientWidth - Scale(kClientWidth), growY = ClientHeight - Scale(kClientHeight);
  SetWindowPos(GroupBox1, nullptr, 0, 0, Scale(kGroupWidth) + growX, Scale(kGroupHeight) + growY,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(Button1, nullptr, Scale(kCloseX) + growX, Scale(kGroupTop + kCloseY) + growY, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(Handle, nullptr, TRUE);
}

void TForm1::RunHandler(void (TForm1::*Handler)()) {
  try {
    (this->*Handler)();
  } catch (const std::exception& error) {
    ShowBox(MB_ICONERROR, FromUtf8(error.what()));
  }
}

void TForm1::ShowBox(UINT Icon, const std::wstring& Text) {
  // Above every window, and above the batch's progress while it shows, so that it is seen and answered first.
  MessageBoxW(batch_ != nullptr ? batch_->Top() : Handle, Text.c_str(), L"Vantrelle",
              MB_OK | Icon | MB_TOPMOST | MB_SETFOREGROUND);
}

LRESULT CALLBACK TForm1::WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(LParam)->lpCreateParams);
    form->Handle = Window;
    SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
  return form != nullptr ? form->HandleMessage(Window, Message, WParam, LParam)
                         : DefWindowProcW(Window, Message, WParam, LParam);
}

LRESULT TForm1::HandleMessage(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_COMMAND:
      if (HIWORD(WParam) == BN_CLICKED) {
        switch (LOWORD(WParam)) {
          case kButton1:
            RunHandler(&TForm1::Button1Click);
            return 0;
          case kButton2:
            RunHandler(&TForm1::Button2Click);
            return 0;
          case kButton4:
            RunHandler(&TForm1::Button4Click);
            return 0;
          default:
            break;
        }
      }
      break;
    case WM_SIZE:
      if (WParam != SIZE_MINIMIZED && GroupBox1 != nullptr) FollowAnchors(LOWORD(LParam), HIWORD(LParam));
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:  // the group box asks so on some systems
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX: {
      const bool field = Message == WM_CTLCOLOREDIT || Message == WM_CTLCOLORLISTBOX;
      if (HBRUSH brush = vantrelle::ControlColours(reinterpret_cast<HDC>(WParam), field))
        return reinterpret_cast<LRESULT>(brush);
      break;
    }
    case WM_CLOSE:
      if (batch_ != nullptr) {  // the running batch stops at once; the window closes when it has ended
        closeWhenBatchEnds_ = true;
        batch_->Cancel();
        return 0;
      }
      DestroyWindow(Window);
      return 0;
    case WM_ACTIVATE:
      // A plain window forgets which control had the keyboard when another window (a message, the progress
      // of a batch, another program) took it; the dialog keys need it back.
      if (LOWORD(WParam) == WA_INACTIVE) {
        focus_ = GetFocus();
      } else {
        SetFocus(focus_ != nullptr && IsChild(Window, focus_) ? focus_ : Edit1);
      }
      return 0;
    case WM_DESTROY:
      Handle = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(Window, Message, WParam, LParam);
}
