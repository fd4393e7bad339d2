// The look "TabletDark" of the Windows window: our own dark colours, as far as Win32 lets a program colour
// its controls (the parts a control draws from the visual style alone keep the system's look).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace vantrelle {

// Applies the style `Name` to the windows made after the call. Only "TabletDark" exists: any other name
// shows `ShowError` the message "Style 'Name' not found." and keeps the default look.
bool TrySetStyle(const std::wstring& Name, const std::function<void(const std::wstring& Message)>& ShowError);

// The brush of a window's background: the dark face, or the system's button face.
HBRUSH FaceBrush();

// Darkens the title bar of a top-level window and the parts of its themed controls that can be darkened.
void DarkenWindow(HWND Window);

// The answer to WM_CTLCOLORSTATIC, WM_CTLCOLOREDIT and WM_CTLCOLORLISTBOX: sets the text colours of `Dc` and
// returns the background brush (`Field` for the text fields and lists), or null for the system's colours.
HBRUSH ControlColours(HDC Dc, bool Field);

}  // namespace vantrelle
