// The main window: its controls and the handlers behind them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QString>
#include <QWidget>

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
  // Opens a folder in the desktop's file manager.
  std::function<void(const QString& Folder)> OpenFolder;

  // What the last batch made: the copies' names and a button that opens their folder. A window of its own
  // beside this one, shown after a batch that made copies; it waits for nothing.
  QDialog* CopiesMade = nullptr;

  void FormCreate();
  void Button1Click();
  void Button2Click();
  void Button4Click();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The default error handler: an error escaping a click handler is shown, and the window goes on.
  void RunHandler(void (TForm1::*Handler)());
  void ShowBox(QMessageBox::Icon Icon, const QString& Text);
  void ShowCopyProgress();
  void ShowCopiesMade(const std::vector<std::filesystem::path>& Copies);

  // The batch that runs, if any: its dialog, and what the worker of a pass shares with this thread.
  QProgressDialog* progress_ = nullptr;
  std::int32_t pass_ = 0;
  std::int32_t passes_ = 0;
  std::atomic<bool> cancelled_{false};
  std::atomic<std::int64_t> copyDone_{0};
  std::atomic<std::int64_t> copyTotal_{0};
  std::atomic<bool> progressPosted_{false};
  bool closeWhenBatchEnds_ = false;
};
