/*
 * Holds one process-wide choice, dark or system look, and answers the window code's questions
 * about colours from it. TrySetStyle sets the choice and has to run before the first window asks
 * for a brush, since FaceBrush settles its answer on the first call. DarkenWindow then treats a
 * finished window once, title bar and child controls, while ControlColours answers each colour
 * message as it comes.
 */
#include "win32/style.h"

#include <commctrl.h>
#include <dwmapi.h>
#include <uxtheme.h>

#include "form.h"

namespace vantrelle {

namespace {

bool dark = false;

constexpr COLORREF Colour(const TColour& colour) { return RGB(colour.Red, colour.Green, colour.Blue); }

constexpr COLORREF kFace = Colour(kTabletDark.Face);
constexpr COLORREF kField = Colour(kTabletDark.Field);
constexpr COLORREF kText = Colour(kTabletDark.Text);
constexpr COLORREF kFrame = Colour(kTabletDark.Frame);

HBRUSH Brush(COLORREF colour) { return CreateSolidBrush(colour); }

// A group box draws its caption in the visual style's colour whatever the colour messages say, so in the
// dark look it is drawn here: a light frame and a light caption on the dark face.
LRESULT CALLBACK PaintDarkGroupBox(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (message != WM_PAINT) return DefSubclassProc(box, message, wParam, lParam);
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(box, &paint);
  RECT area;
  GetClientRect(box, &area);
  const HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)));
  wchar_t caption[64] = {};
  GetWindowTextW(box, caption, 64);
  SIZE text{};
  GetTextExtentPoint32W(dc, caption, lstrlenW(caption), &text);
  // The frame's top edge runs through the middle of the caption: a text 16 pixels high puts it 8
  // pixels down.
  const int frameTop = text.cy / 2;
  const HPEN pen = CreatePen(PS_SOLID, 1, kFrame);
  const HGDIOBJ oldPen = SelectObject(dc, pen);
  const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, area.left, area.top + frameTop, area.right, area.bottom);
  SetBkColor(dc, kFace);
  SetTextColor(dc, kText);
  // Drawn after the frame, so that the caption's opaque background covers the line behind the
  // letters.
  ExtTextOutW(dc, area.left + 8, area.top, ETO_OPAQUE, nullptr, caption, static_cast<UINT>(lstrlenW(caption)),
              nullptr);
  // The pen has to leave the device context before it is deleted.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldFont);
  DeleteObject(pen);
  EndPaint(box, &paint);
  return 0;
}

BOOL CALLBACK DarkenControl(HWND control, LPARAM) {
  wchar_t kind[32] = {};
  GetClassNameW(control, kind, 32);
  // A group box is a "Button" too; its kind is a value in the masked style bits, not a flag, so it
  // is compared whole.
  if (lstrcmpiW(kind, L"Button") == 0 && (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX) {
    SetWindowSubclass(control, PaintDarkGroupBox, 0, 0);
  } else {
    SetWindowTheme(control, L"DarkMode_Explorer", nullptr);  // dark buttons, scroll bars and lists where known
  }
  return TRUE;
}

}  // namespace

bool TrySetStyle(const std::wstring& Name, const std::function<void(const std::wstring& Message)>& ShowError) {
  if (Name == L"TabletDark") {
    dark = true;
    return true;
  }
  ShowError(L"Style '" + Name + L"' not found.");
  return false;
}

HBRUSH FaceBrush() {
  // Made once and shared by all callers, who must not delete it.
  static const HBRUSH face = dark ? Brush(kFace) : GetSysColorBrush(COLOR_BTNFACE);
  return face;
}

void DarkenWindow(HWND Window) {
  if (!dark) return;
  constexpr DWORD kUseImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE, Windows 10 2004 and later
  const BOOL on = TRUE;
  DwmSetWindowAttribute(Window, kUseImmersiveDarkMode, &on, sizeof on);  // older systems keep a light title bar
  // Reaches only the controls that exist by now, so they must be created before the call.
  EnumChildWindows(Window, DarkenControl, 0);
}

HBRUSH ControlColours(HDC Dc, bool Field) {
  if (!dark) return nullptr;
  static const HBRUSH field = Brush(kField);
  SetTextColor(Dc, kText);
  // Matches the brush returned below; otherwise the text would stand on blocks of another colour.
  SetBkColor(Dc, Field ? kField : kFace);
  return Field ? field : FaceBrush();
}

}  // namespace vantrelle
