// The main window of the Windows build: its controls and the handlers behind them.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "form.h"

// The full name of the copy being made in the current pass.
extern std::filesystem::path NewFileName;

class TBatchProgress;
class TCopiesMade;

// A message box above `Owner` with the program's caption and icon; returns the button pressed.
int ShowMessageBox(HWND Owner, const std::wstring& Text, UINT Buttons = MB_OK);

class TForm1 {
 public:
  // Creates the window, centred on the screen and hidden; FormCreate has filled the extension list.
  TForm1();
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle = nullptr;
  HWND GroupBox1 = nullptr;
  HWND Label1 = nullptr;
  HWND Edit1 = nullptr;
  HWND Button2 = nullptr;
  HWND Label2 = nullptr;
  HWND Edit2 = nullptr;
  HWND Label4 = nullptr;
  HWND Edit3 = nullptr;
  HWND Label3 = nullptr;
  HWND ComboBox1 = nullptr;
  HWND Button4 = nullptr;
  HWND Button1 = nullptr;

  void FormCreate();
  void Button1Click();
  void Button2Click();
  void Button4Click();

  // Takes `FileName` as the source, as "..." does: into the file name, its folder the working directory.
  // For a file dropped on the window or named on the command line; a folder that cannot be entered is shown.
  void OpenFile(const std::wstring& FileName);
  // Opens `Folder` in Explorer, or says that it cannot.
  void OpenFolder(const std::filesystem::path& Folder);
  // The window of the copies the last batch made; null before the first batch that made one.
  HWND CopiesMade() const;

  // Gives the keyboard's dialog keys (Tab, Space, Enter, Esc) to the window or the batch's progress window
  // that `Message` is for; false when the message is not one of theirs.
  bool TranslateDialogKeys(MSG& Message);

 private:
  static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
  LRESULT HandleMessage(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
  int Scale(int Pixels) const;
  // The anchors: the group box keeps its distance to every edge, "Close" to the right and bottom ones.
  void FollowAnchors(int ClientWidth, int ClientHeight);
  // The default error handler: an error escaping a handler is shown, and the window goes on.
  void RunHandler(const std::function<void()>& Handler);
  void ShowBox(const std::wstring& Text);
  void CancelBatch();
  void BatchEnded();

  int dpi_ = 96;
  HFONT font_ = nullptr;
  HFONT boldFont_ = nullptr;
  std::vector<HWND> controls_;       // the main window's controls, in the order of their description
  HWND focus_ = nullptr;             // the control that had the keyboard when the window was last active
  vantrelle::TBatchView view_;
  TBatchProgress* batch_ = nullptr;  // the batch that runs, if any
  std::unique_ptr<TCopiesMade> copiesMade_;
  bool closeWhenBatchEnds_ = false;
};
