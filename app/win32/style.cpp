#include "app/win32/style.h"

#include <dwmapi.h>
#include <uxtheme.h>

namespace vantrelle {

namespace {

bool dark = false;

constexpr COLORREF kFace = RGB(45, 45, 48);
constexpr COLORREF kField = RGB(30, 30, 32);
constexpr COLORREF kText = RGB(230, 230, 230);

HBRUSH Brush(COLORREF colour) { return CreateSolidBrush(colour); }

BOOL CALLBACK DarkenControl(HWND control, LPARAM) {
  wchar_t kind[32] = {};
  GetClassNameW(control, kind, 32);
  if (lstrcmpiW(kind, L"Button") == 0 && (GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX) {
    SetWindowTheme(control, L"", L"");  // unthemed, the group box draws its caption in our text colour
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
  static const HBRUSH face = dark ? Brush(kFace) : GetSysColorBrush(COLOR_BTNFACE);
  return face;
}

void DarkenWindow(HWND Window) {
  if (!dark) return;
  constexpr DWORD kUseImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE, Windows 10 2004 and later
  const BOOL on = TRUE;
  DwmSetWindowAttribute(Window, kUseImmersiveDarkMode, &on, sizeof on);  // older systems keep a light title bar
  EnumChildWindows(Window, DarkenControl, 0);
}

HBRUSH ControlColours(HDC Dc, bool Field) {
  if (!dark) return nullptr;
  static const HBRUSH field = Brush(kField);
  SetTextColor(Dc, kText);
  SetBkColor(Dc, Field ? kField : kFace);
  return Field ? field : FaceBrush();
}

}  // namespace vantrelle
