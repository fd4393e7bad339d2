// Vantrelle for Windows: one window that turns a video into a batch of uniquely named, uniquely stamped copies.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <filesystem>

#include "win32/Unit1.h"
#include "win32/style.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int CmdShow) {
  // The file-open dialog's shell parts want COM on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  // Each top-level window of its own has a taskbar button: nothing to switch on for the main one.
  vantrelle::TrySetStyle(L"TabletDark", [](const std::wstring& message) { ShowMessageBox(nullptr, message); });
  int exitCode = 0;
  {
    TForm1 Form1;
    ShowWindow(Form1.Handle, CmdShow);
    UpdateWindow(Form1.Handle);
    // `vantrelle FILE`, as "Open with" starts it: the file is taken as "..." takes it.
    int count = 0;
    if (wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
      // A name relative to where the program was started names the same file once the working directory moves.
      if (count > 1) Form1.OpenFile(std::filesystem::absolute(arguments[1]).wstring());
      LocalFree(arguments);
    }
    MSG message;
    BOOL got;
    while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
      if (!Form1.TranslateDialogKeys(message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    exitCode = got == -1 ? 1 : static_cast<int>(message.wParam);
  }
  NewFileName.clear();
  CoUninitialize();
  return exitCode;
}
