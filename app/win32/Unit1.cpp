#include "win32/Unit1.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "batch.h"
#include "platform.h"
#include "win32/style.h"

std::filesystem::path NewFileName;

namespace {

using vantrelle::TControl;
using vantrelle::TControlKind;
using vantrelle::TRole;
using vantrelle::TWindowDescription;

constexpr int kFirstControlId = 100;  // a control's id is this plus its place in its window's description
constexpr UINT kProgressReported = WM_APP + 1;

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

std::wstring Wide(std::u16string_view text) { return {text.begin(), text.end()}; }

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

// A window's frame around a client area of the description's size, at `dpi`.
SIZE FrameSize(const TWindowDescription& window, DWORD style, DWORD exStyle, int dpi) {
  RECT frame{0, 0, MulDiv(window.ClientWidth, dpi, 96), MulDiv(window.ClientHeight, dpi, 96)};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

struct TNativeKind {
  const wchar_t* ClassName;
  DWORD Style;
  DWORD ExStyle;
};

TNativeKind NativeKind(const TControl& control) {
  switch (control.Kind) {
    case TControlKind::GroupBox:
      return {L"BUTTON", BS_GROUPBOX, 0};
    case TControlKind::Label:
      // A caption is one line, at least as wide as its text; what the batch says may wrap, and names an "&".
      return {L"STATIC", control.Role == TRole::Caption ? DWORD{SS_LEFTNOWORDWRAP} : DWORD{SS_LEFT | SS_NOPREFIX},
              0};
    case TControlKind::Edit:
      return {L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
    case TControlKind::Button:
      return {L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0};
    case TControlKind::ComboBox:
      return {WC_COMBOBOXW, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, 0};
    case TControlKind::List:
      return {L"LISTBOX", WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT, WS_EX_CLIENTEDGE};
    case TControlKind::ProgressBar:
      return {PROGRESS_CLASSW, 0, 0};
  }
  return {L"STATIC", 0, 0};
}

// Makes the controls of `window` in `parent`, those in the group box placed inside it, at `dpi`. Tab follows
// the order in which controls are made, so the tab stops come first, in their order. Returns the controls
// in the order of the description.
std::vector<HWND> MakeControls(const TWindowDescription& window, HWND parent, int dpi, HFONT font, HFONT bold) {
  const auto scale = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
  std::vector<const TControl*> order;
  for (const TControl& control : window.Controls)
    if (control.Kind == TControlKind::GroupBox) order.push_back(&control);
  for (const TControl* control : vantrelle::TabOrder(window)) order.push_back(control);
  for (const TControl& control : window.Controls)
    if (control.TabOrder < 0 && control.Kind != TControlKind::GroupBox) order.push_back(&control);

  vantrelle::TRect groupBox{};
  for (const TControl& control : window.Controls)
    if (control.Kind == TControlKind::GroupBox) groupBox = control.Rect;
  std::vector<HWND> made(window.Controls.size());
  for (const TControl* control : order) {
    const auto index = static_cast<int>(control - window.Controls.data());
    const TNativeKind kind = NativeKind(*control);
    const int left = control->Rect.Left + (control->InGroupBox ? groupBox.Left : 0);
    const int top = control->Rect.Top + (control->InGroupBox ? groupBox.Top : 0);
    // A drop-down combo box's window includes its list, room here for every extension below the field.
    const int height = control->Kind == TControlKind::ComboBox
                           ? control->Rect.Height * static_cast<int>(1 + vantrelle::kExtensions.size())
                           : control->Rect.Height;
    const HWND handle = CreateWindowExW(
        kind.ExStyle, kind.ClassName, Wide(control->Caption).c_str(),
        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | kind.Style, scale(left), scale(top), scale(control->Rect.Width),
        scale(height), parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + index)),
        GetModuleHandleW(nullptr), nullptr);
    SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(control->Bold ? bold : font), FALSE);
    if (control->Role == TRole::Caption) WidenToCaption(handle);
    made[static_cast<std::size_t>(index)] = handle;
  }
  return made;
}

// The control of `window` that `message` (a WM_COMMAND) comes from, or null.
const TControl* CommandControl(const TWindowDescription& window, WPARAM wParam) {
  const int index = static_cast<int>(LOWORD(wParam)) - kFirstControlId;
  if (index < 0 || index >= static_cast<int>(window.Controls.size())) return nullptr;
  return &window.Controls[static_cast<std::size_t>(index)];
}

HWND ControlHandle(const TWindowDescription& window, const std::vector<HWND>& made, std::string_view name) {
  return made[static_cast<std::size_t>(&vantrelle::ControlNamed(window, name) - window.Controls.data())];
}

LRESULT ColourControls(UINT message, WPARAM wParam, bool& handled) {
  const bool field = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
  HBRUSH brush = nullptr;
  if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN || field)
    brush = vantrelle::ControlColours(reinterpret_cast<HDC>(wParam), field);
  handled = brush != nullptr;
  return reinterpret_cast<LRESULT>(brush);
}

}  // namespace

int ShowMessageBox(HWND Owner, const std::wstring& Text, UINT Buttons) {
  // Above every window, so that it is seen and answered first, with the program's own icon.
  MSGBOXPARAMSW box{};
  box.cbSize = sizeof box;
  box.hwndOwner = Owner;
  box.hInstance = GetModuleHandleW(nullptr);
  box.lpszText = Text.c_str();
  box.lpszCaption = L"Vantrelle";
  box.dwStyle = Buttons | MB_USERICON | MB_TOPMOST | MB_SETFOREGROUND;
  box.lpszIcon = MAKEINTRESOURCEW(1);
  return MessageBoxIndirectW(&box);
}

// The progress of a running batch: a small window above the main one, shown once the batch has run a
// moment, with what the batch does, a bar and Cancel. It runs each pass's work on a thread of its own
// while this thread's messages go on, so that the windows repaint and Cancel is seen during a copy.
class TBatchProgress {
 public:
  TBatchProgress(HWND owner, vantrelle::TBatchView& view, HFONT font, int dpi) : owner_(owner), view_(view) {
    static const ATOM kind = RegisterWindowClass(L"TBatchProgress", WindowProc);
    const TWindowDescription& description = vantrelle::ProgressWindow();
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const SIZE frame = FrameSize(description, style, WS_EX_DLGMODALFRAME, dpi);
    RECT ownerFrame{};
    GetWindowRect(owner, &ownerFrame);
    window_ = CreateWindowExW(WS_EX_DLGMODALFRAME, MAKEINTATOM(kind), Wide(description.Caption).c_str(), style,
                              (ownerFrame.left + ownerFrame.right - frame.cx) / 2,
                              (ownerFrame.top + ownerFrame.bottom - frame.cy) / 2, frame.cx, frame.cy, owner, nullptr,
                              GetModuleHandleW(nullptr), this);
    const std::vector<HWND> made = MakeControls(description, window_, dpi, font, font);
    status_ = ControlHandle(description, made, "Status");
    bar_ = ControlHandle(description, made, "Bar");
    cancel_ = ControlHandle(description, made, "Cancel");
    SendMessageW(bar_, PBM_SETRANGE32, 0, vantrelle::TBatchView::kBarSteps);
    vantrelle::DarkenWindow(window_);
    // As a modal dialog: the main window takes no input while the batch runs.
    EnableWindow(owner_, FALSE);
    SetTimer(window_, 1, vantrelle::TBatchView::kShowAfterMs, nullptr);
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

  // On the thread of a pass: keeps how far the copy has got and asks this thread to show it.
  bool Report(std::int64_t done, std::int64_t total) {
    if (view_.Report(done, total)) PostMessageW(window_, kProgressReported, 0, 0);
    return !view_.Cancelled();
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

  void Show() {
    view_.Shown();
    if (!shown_) return;
    SetWindowTextW(status_, Wide(view_.Status()).c_str());
    EnableWindow(cancel_, view_.CancelEnabled());
    SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(view_.BarValue()), 0);
    if (!IsWindowVisible(window_)) {
      ShowWindow(window_, SW_SHOW);
      SetFocus(window_);  // not on Cancel: Enter, meant for a message above, must not stop the batch
    }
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
          self->Show();
          return 0;
        case WM_COMMAND: {
          // Cancel, or Esc (IDCANCEL); Enter (IDOK) never stops a batch.
          const TControl* control = CommandControl(vantrelle::ProgressWindow(), wParam);
          if (LOWORD(wParam) == IDCANCEL || (control != nullptr && control->Role == TRole::Cancel)) self->Cancel();
          return 0;
        }
        case WM_CLOSE:
          self->Cancel();
          return 0;
        case WM_CTLCOLORSTATIC: {
          bool handled = false;
          const LRESULT brush = ColourControls(message, wParam, handled);
          if (handled) return brush;
          break;
        }
        default:
          break;
      }
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  void Cancel() {
    view_.Cancel();
    shown_ = true;  // "Cancelling..." shows at once
    Show();
  }

  HWND owner_;
  vantrelle::TBatchView& view_;
  HWND window_ = nullptr;
  HWND status_ = nullptr;
  HWND bar_ = nullptr;
  HWND cancel_ = nullptr;
  bool shown_ = false;

  friend class TForm1;
};

// What the last batch made: a window of its own beside the main one, with the copies' names and "Open folder".
// It waits for nothing and leaves the keyboard where it was.
class TCopiesMade {
 public:
  TCopiesMade(TForm1& form, HFONT font, int dpi) : form_(form) {
    static const ATOM kind = RegisterWindowClass(L"TCopiesMade", WindowProc);
    const TWindowDescription& description = vantrelle::CopiesMadeWindow();
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const SIZE frame = FrameSize(description, style, WS_EX_TOOLWINDOW, dpi);
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, MAKEINTATOM(kind), Wide(description.Caption).c_str(), style, 0, 0,
                              frame.cx, frame.cy, form.Handle, nullptr, GetModuleHandleW(nullptr), this);
    const std::vector<HWND> made = MakeControls(description, window_, dpi, font, font);
    summary_ = ControlHandle(description, made, "Summary");
    names_ = ControlHandle(description, made, "Names");
    vantrelle::DarkenWindow(window_);
  }
  ~TCopiesMade() { DestroyWindow(window_); }
  TCopiesMade(const TCopiesMade&) = delete;
  TCopiesMade& operator=(const TCopiesMade&) = delete;

  HWND Handle() const { return window_; }

  void Show(const vantrelle::TBatchView& view) {
    folder_ = view.Folder();
    SetWindowTextW(summary_, Wide(view.Summary()).c_str());
    SendMessageW(names_, LB_RESETCONTENT, 0, 0);
    for (const auto& name : view.Names())
      SendMessageW(names_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(name).c_str()));
    RECT main{}, frame{}, work{};
    GetWindowRect(form_.Handle, &main);
    GetWindowRect(window_, &frame);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const vantrelle::TRect beside = vantrelle::BesideRect(
        {main.left, main.top, main.right - main.left, main.bottom - main.top}, frame.right - frame.left,
        frame.bottom - frame.top, {work.left, work.top, work.right - work.left, work.bottom - work.top});
    // Shown without taking the keyboard from where the user was.
    SetWindowPos(window_, HWND_TOP, beside.Left, beside.Top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE)
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<TCopiesMade*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      switch (message) {
        case WM_COMMAND: {
          const TControl* control = CommandControl(vantrelle::CopiesMadeWindow(), wParam);
          if (HIWORD(wParam) == BN_CLICKED && control != nullptr && control->Role == TRole::OpenFolder) {
            self->form_.OpenFolder(self->folder_);
          } else if (LOWORD(wParam) == IDCANCEL ||
                     (HIWORD(wParam) == BN_CLICKED && control != nullptr && control->Role == TRole::Close)) {
            ShowWindow(window, SW_HIDE);
          }
          return 0;
        }
        case WM_CLOSE:
          ShowWindow(window, SW_HIDE);
          return 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORLISTBOX: {
          bool handled = false;
          const LRESULT brush = ColourControls(message, wParam, handled);
          if (handled) return brush;
          break;
        }
        default:
          break;
      }
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  TForm1& form_;
  HWND window_ = nullptr;
  HWND summary_ = nullptr;
  HWND names_ = nullptr;
  std::filesystem::path folder_;
};

TForm1::TForm1() {
  static const ATOM kind = RegisterWindowClass(L"TForm1", WindowProc);
  const HDC screen = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  const auto tahoma = [this](int weight) {
    return CreateFontW(-Scale(vantrelle::kFontPixels), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                       Wide(vantrelle::kFontFamily).c_str());
  };
  font_ = tahoma(FW_NORMAL);
  boldFont_ = tahoma(FW_BOLD);

  // A fixed border: the edges do not drag, but the title bar keeps its minimise and maximise buttons.
  // Not WS_CLIPCHILDREN: the window's face must be painted inside the group box, which paints only its frame.
  const TWindowDescription& description = vantrelle::MainWindow();
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  const SIZE frame = FrameSize(description, style, WS_EX_ACCEPTFILES, dpi_);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Takes dropped files: a video dropped on the window becomes the source.
  Handle = CreateWindowExW(WS_EX_ACCEPTFILES, MAKEINTATOM(kind), Wide(description.Caption).c_str(), style,
                           (work.left + work.right - frame.cx) / 2, (work.top + work.bottom - frame.cy) / 2, frame.cx,
                           frame.cy, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (Handle == nullptr) throw std::runtime_error("Cannot create the main window.");

  controls_ = MakeControls(description, Handle, dpi_, font_, boldFont_);
  const auto named = [&](std::string_view name) { return ControlHandle(description, controls_, name); };
  GroupBox1 = named("GroupBox1");
  Label1 = named("Label1");
  Edit1 = named("Edit1");
  Button2 = named("Button2");
  Label2 = named("Label2");
  Edit2 = named("Edit2");
  Label4 = named("Label4");
  Edit3 = named("Edit3");
  Label3 = named("Label3");
  ComboBox1 = named("ComboBox1");
  Button4 = named("Button4");
  Button1 = named("Button1");
  // Beneath its controls, so that it never paints over them; it takes no part in the tab order.
  SetWindowPos(GroupBox1, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The combo box's field as described: its window is the field while the list is closed.
  RECT field{};
  GetWindowRect(ComboBox1, &field);
  const auto itemHeight = static_cast<int>(SendMessageW(ComboBox1, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
  const int fieldBorders = field.bottom - field.top - itemHeight;
  SendMessageW(ComboBox1, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
               Scale(vantrelle::ControlNamed(description, "ComboBox1").Rect.Height) - fieldBorders);

  vantrelle::DarkenWindow(Handle);
  FormCreate();
}

TForm1::~TForm1() {
  copiesMade_.reset();
  if (Handle != nullptr) DestroyWindow(Handle);
  DeleteObject(font_);
  DeleteObject(boldFont_);
}

int TForm1::Scale(int Pixels) const { return MulDiv(Pixels, dpi_, 96); }

HWND TForm1::CopiesMade() const { return copiesMade_ != nullptr ? copiesMade_->Handle() : nullptr; }

void TForm1::FormCreate() {
  SendMessageW(ComboBox1, CB_RESETCONTENT, 0, 0);
  for (const auto extension : vantrelle::kExtensions)
    SendMessageW(ComboBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(extension).c_str()));
  SetWindowTextW(ComboBox1, Wide(vantrelle::kFirstExtension).c_str());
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
  if (GetOpenFileNameW(&dialog)) OpenFile(fileName.data());
}

void TForm1::OpenFile(const std::wstring& FileName) {
  SetWindowTextW(Edit1, FileName.c_str());
  // As the file dialog leaves it: the copies then land beside the folder that holds the source. Said here
  // too, so that it holds wherever the file comes from.
  RunHandler([&] { vantrelle::SetCurrentDir(std::filesystem::path(FileName).parent_path()); });
}

void TForm1::OpenFolder(const std::filesystem::path& Folder) {
  const auto opened = reinterpret_cast<INT_PTR>(
      ShellExecuteW(Handle, L"explore", Folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (opened <= 32) ShowBox(Wide(vantrelle::NoFileManagerText(Folder)));
}

void TForm1::Button4Click() {
  if (batch_ != nullptr) return;
  const std::u16string countText = vantrelle::TrimCount(ToU16(WindowText(Edit2)));
  if (const std::u16string question = vantrelle::ConfirmCountText(countText); !question.empty()) {
    if (ShowMessageBox(Handle, Wide(question), MB_YESNO | MB_DEFBUTTON2) != IDYES) return;  // Enter says No
  }
  view_.Start();
  struct TBatchEnd {
    TForm1& form;
    ~TBatchEnd() { form.BatchEnded(); }
  } batchEnd{*this};  // once the progress window has gone
  TBatchProgress progress(Handle, view_, font_, dpi_);
  batch_ = &progress;

  vantrelle::TBatchHooks hooks;
  hooks.ReadInput = [this] {
    return vantrelle::TPassInput{std::filesystem::path(WindowText(Edit1)), ToU16(WindowText(Edit3)),
                                 ToU16(WindowText(ComboBox1))};
  };
  hooks.BeforePass = [this, &progress](std::int32_t pass, std::int32_t count) {
    if (view_.Cancelled()) return false;
    view_.StartPass(pass, count);
    progress.Show();
    return true;
  };
  hooks.RunWork = [&progress, this](const std::function<void()>& work) { progress.RunWork(work, *this); };
  hooks.Progress = [&progress](std::int64_t done, std::int64_t total) { return progress.Report(done, total); };
  hooks.AfterPass = [this](const std::filesystem::path& fileName) { view_.CopyMade(fileName); };
  hooks.Note = [this](const std::string& line) { view_.Note(line); };
  vantrelle::RunBatch(countText, NewFileName, hooks);
}

void TForm1::CancelBatch() {
  if (batch_ != nullptr) batch_->Cancel();
}

void TForm1::BatchEnded() {
  batch_ = nullptr;
  view_.End();
  if (!view_.Copies().empty()) {
    if (copiesMade_ == nullptr) copiesMade_ = std::make_unique<TCopiesMade>(*this, font_, dpi_);
    copiesMade_->Show(view_);
  }
  if (closeWhenBatchEnds_) PostMessageW(Handle, WM_CLOSE, 0, 0);
}

bool TForm1::TranslateDialogKeys(MSG& Message) {
  for (const HWND window : {batch_ != nullptr ? batch_->Handle() : nullptr, CopiesMade()}) {
    if (window != nullptr && (Message.hwnd == window || IsChild(window, Message.hwnd)))
      return ::IsDialogMessageW(window, &Message);
  }
  return ::IsDialogMessageW(Handle, &Message);
}

void TForm1::FollowAnchors(int ClientWidth, int ClientHeight) {
  const TWindowDescription& description = vantrelle::MainWindow();
  const int growX = ClientWidth - Scale(description.ClientWidth);
  const int growY = ClientHeight - Scale(description.ClientHeight);
  const vantrelle::TRect groupBox = vantrelle::ControlNamed(description, "GroupBox1").Rect;
  for (std::size_t i = 0; i < description.Controls.size(); ++i) {
    const TControl& control = description.Controls[i];
    if (control.Anchors == (vantrelle::kAnchorLeft | vantrelle::kAnchorTop)) continue;  // stays where it is
    TControl scaled = control;
    const int offsetX = control.InGroupBox ? groupBox.Left : 0, offsetY = control.InGroupBox ? groupBox.Top : 0;
    scaled.Rect = {Scale(control.Rect.Left + offsetX), Scale(control.Rect.Top + offsetY), Scale(control.Rect.Width),
                   Scale(control.Rect.Height)};
    const vantrelle::TRect rect = vantrelle::AnchoredRect(scaled, growX, growY);
    SetWindowPos(controls_[i], nullptr, rect.Left, rect.Top, rect.Width, rect.Height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(Handle, nullptr, TRUE);
}

void TForm1::RunHandler(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& error) {
    ShowBox(FromUtf8(error.what()));
  }
}

void TForm1::ShowBox(const std::wstring& Text) {
  // Above the batch's progress while it shows, so that it is answered first.
  ShowMessageBox(batch_ != nullptr ? batch_->Top() : Handle, Text);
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
    case WM_COMMAND: {
      if (LOWORD(WParam) == IDCANCEL) {  // Esc
        CancelBatch();
        return 0;
      }
      const TControl* control = CommandControl(vantrelle::MainWindow(), WParam);
      if (control == nullptr || HIWORD(WParam) != BN_CLICKED) break;
      switch (control->Role) {
        case TRole::Close:
          RunHandler([this] { Button1Click(); });
          return 0;
        case TRole::Browse:
          RunHandler([this] { Button2Click(); });
          return 0;
        case TRole::Save:
          RunHandler([this] { Button4Click(); });
          return 0;
        default:
          break;
      }
      break;
    }
    case WM_DROPFILES: {
      const auto drop = reinterpret_cast<HDROP>(WParam);
      // One file at a time, and none while a batch reads the source.
      if (batch_ == nullptr && DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
        const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
        std::wstring fileName(length + 1, L'\0');
        DragQueryFileW(drop, 0, fileName.data(), length + 1);
        fileName.resize(length);
        OpenFile(fileName);
      }
      DragFinish(drop);
      return 0;
    }
    case WM_SIZE:
      if (WParam != SIZE_MINIMIZED && GroupBox1 != nullptr) FollowAnchors(LOWORD(LParam), HIWORD(LParam));
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:  // the group box asks so on some systems
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX: {
      bool handled = false;
      const LRESULT brush = ColourControls(Message, WParam, handled);
      if (handled) return brush;
      break;
    }
    case WM_CLOSE:
      if (batch_ != nullptr) {  // the running batch stops at once; the window closes when it has ended
        closeWhenBatchEnds_ = true;
        CancelBatch();
        return 0;
      }
      copiesMade_.reset();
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
