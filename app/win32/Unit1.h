// The main window of the Windows build: its controls and the handlers behind them.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

// The full name of the copy being made in the current pass.
extern std::filesystem::path NewFileName;

class TBatchProgress;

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

  // Gives the keyboard's dialog keys (Tab, Space, Enter, Esc) to the window or the batch's progress window
  // that `Message` is for; false when the message is not one of theirs.
  bool TranslateDialogKeys(MSG& Message);

 private:
  static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
  LRESULT HandleMessage(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam);
  HWND Place(const wchar_t* Kind, const wchar_t* Caption, DWORD Style, int X, int Y, int Width, int Height,
             bool Bold, int Id = 0, DWORD ExStyle = 0);
  int Scale(int Pixels) const;
  // The anchors: the group box keeps its distance to every edge, "Close" to the right and bottom ones.
  void FollowAnchors(int ClientWidth, int ClientHeight);
  // The default error handler: an error escaping a click handler is shown, and the window goes on.
  void RunHandler(void (TForm1::*Handler)());
  void ShowBox(UINT Icon, const std::wstring& Text);

  int dpi_ = 96;
  HFONT font_ = nullptr;
  HFONT boldFont_ = nullptr;
  HWND focus_ = nullptr;              // the control that had the keyboard when the window was last active
  TBatchProgress* batch_ = nullptr;  // the batch that runs, if any
  bool closeWhenBatchEnds_ = false;
};
