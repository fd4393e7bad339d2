// The main window: its controls and the handlers behind them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <QMessageBox>
#include <QString>
#include <QWidget>

class QComboBox;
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
  // Shows a modal message box with an OK button above `Parent` and waits for it to close; `Informative`
  // (maybe empty) says below `Text` what it means.
  std::function<void(QWidget* Parent, QMessageBox::Icon Icon, const QString& Caption, const QString& Text,
                     const QString& Informative)>
      ShowMessage;
  // Called on the thread of a pass each time its copy reports how far it has got; a test holds a copy
  // here to act while it runs.
  std::function<void(std::int64_t Done, std::int64_t Total)> CopyProgress;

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
  void ShowBox(QMessageBox::Icon Icon, const QString& Text, const QString& Informative = {});
  void ShowCopyProgress();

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
