// The main window: its controls and the handlers behind them.
#pragma once

#include <functional>
#include <string>

#include <QMessageBox>
#include <QString>
#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The full name of the copy being made in the current pass.
extern std::u16string NewFileName;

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
  // Shows a modal message box with an OK button and waits for it to close.
  std::function<void(QWidget* Parent, QMessageBox::Icon Icon, const QString& Caption, const QString& Text)>
      ShowMessage;

  void FormCreate();
  void Button1Click();
  void Button2Click();
  void Button4Click();

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The default error handler: an error escaping a click handler is shown, and the window goes on.
  void RunHandler(void (TForm1::*Handler)());
  void ShowBox(QMessageBox::Icon Icon, const QString& Text);
};
