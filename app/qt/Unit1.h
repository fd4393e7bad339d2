// The main window: its controls and the handlers behind them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include "form.h"

class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;

// The full name of the copy being made in the current pass, as the bytes it is.
extern std::filesystem::path NewFileName;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);

  QGroupBox* GroupBox1;
  QLabel* Label1;
  QLineEdit* Edit1;
  QPushButton* Button2;
  QLabel* Label2;
  QLineEdit* Edit2;
  QLabel* Label4;
  QLineEdit* Edit3;
  QLabel* Label3;
  QComboBox* ComboBox1;
  QPushButton* Button4;
  QPushButton* Button1;

  // Seams through which a test answers in place of a person.
  // Runs the file-open dialog: the chosen file's full name, or empty text on cancel.
  std::function<QString(QWidget* Parent)> OpenDialog;
  // Shows a modal message box with an OK button above `Parent` and waits for it to close.
  std::function<void(QWidget* Parent, QMessageBox::Icon Icon, const QString& Caption, const QString& Text)>
      ShowMessage;
  // Called on the thread of a pass each time its copy reports how far it has got; a test holds a copy
  // here to act while it runs.
  std::function<void(std::int64_t Done, std::int64_t Total)> CopyProgress;
  // Asks a question with Yes and No above `Parent`; true for Yes.
  std::function<bool(QWidget* Parent, const QString& Caption, const QString& Text)> AskYesNo;
  // Opens a folder in the desktop's file manager; false when none could be started.
  std::function<bool(const QString& Folder)> OpenFolder;

  // What the last batch made: the copies' names and a button that opens their folder. A window of its own
  // beside this one, shown after a batch that made copies; it waits for nothing and leaves the keyboard here.
  QDialog* CopiesMade = nullptr;

  void FormCreate();
  void Button1Click();
  void Button2Click();
  void Button4Click();

  // Takes `FileName` as the source, as "..." does: into the file name, its folder the working directory.
  // For a file dropped on the window or named on the command line; a folder that cannot be entered is shown.
  void OpenFile(const QString& FileName);
  // The program's arguments: `vantrelle FILE` takes FILE as OpenFile does; no argument changes nothing.
  void TakeArguments(const QStringList& Arguments);

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The default error handler: an error escaping a click handler is shown, and the window goes on.
  void RunHandler(const std::function<void()>& Handler);
  void ShowBox(QMessageBox::Icon Icon, const QString& Text);
  void ShowBatch();
  void CancelBatch();
  void ShowCopiesMade();

  vantrelle::TBatchView batch_;
  QProgressDialog* progress_ = nullptr;  // while a batch runs
  bool closeWhenBatchEnds_ = false;
};
