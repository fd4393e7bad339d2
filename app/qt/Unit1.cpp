#include "qt/Unit1.h"

#include <exception>
#include <map>
#include <memory>

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QThread>
#include <QUrl>

#include "batch.h"
#include "platform.h"
#include "qt/style.h"

std::filesystem::path NewFileName;

namespace {

using vantrelle::TControl;
using vantrelle::TControlKind;
using vantrelle::TWindowDescription;

// Runs `work` on a thread of its own while this thread's events go on, so the window repaints and a
// Cancel is seen while a copy runs.
void RunOffTheUiThread(const std::function<void()>& work) {
  QEventLoop loop;
  const std::unique_ptr<QThread> thread(QThread::create(work));
  QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
  thread->start();
  loop.exec();
  thread->wait();  // the loop ends early only when the application quits; the pass still ends first
}

QString Text(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString FileNameText(const std::filesystem::path& path) { return Text(vantrelle::PathText(path)); }

QString Name(std::string_view name) { return QLatin1String(name.data(), static_cast<qsizetype>(name.size())); }

QRect Rect(const vantrelle::TRect& rect) { return {rect.Left, rect.Top, rect.Width, rect.Height}; }

QFont FormFont(bool bold) {
  QFont font(Text(vantrelle::kFontFamily));
  font.setPixelSize(vantrelle::kFontPixels);
  font.setBold(bold);  // set either way, so a control inside the bold group box is not bold by inheritance
  return font;
}

QWidget* MakeControl(const TControl& control, QWidget* parent) {
  QWidget* widget = nullptr;
  switch (control.Kind) {
    case TControlKind::GroupBox:
      widget = new QGroupBox(Text(control.Caption), parent);
      break;
    case TControlKind::Label:
      widget = new QLabel(Text(control.Caption), parent);
      break;
    case TControlKind::Edit:
      widget = new QLineEdit(Text(control.Caption), parent);
      break;
    case TControlKind::Button:
      widget = new QPushButton(Text(control.Caption), parent);
      break;
    case TControlKind::ComboBox: {
      auto* combo = new QComboBox(parent);
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);  // Enter uses the typed extension; the list stays as it is
      combo->setEditText(Text(control.Caption));
      widget = combo;
      break;
    }
    case TControlKind::List:
      widget = new QListWidget(parent);
      break;
    case TControlKind::ProgressBar:
      widget = new QProgressBar(parent);
      break;
  }
  widget->setObjectName(Name(control.Name));
  widget->setGeometry(Rect(control.Rect));
  widget->setFont(FormFont(control.Bold));
  return widget;
}

// Makes the controls of `window` inside `top` (those in a group box inside it) and chains them in their tab
// order; returns them by name.
std::map<std::string_view, QWidget*> MakeControls(const TWindowDescription& window, QWidget* top) {
  std::map<std::string_view, QWidget*> made;
  QWidget* groupBox = nullptr;
  for (const TControl& control : window.Controls) {
    QWidget* widget = MakeControl(control, control.InGroupBox ? groupBox : top);
    if (control.Kind == TControlKind::GroupBox) groupBox = widget;
    made[control.Name] = widget;
  }
  const auto order = vantrelle::TabOrder(window);
  for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(made[order[i - 1]->Name], made[order[i]->Name]);
  return made;
}

template <typename T>
T* Named(const std::map<std::string_view, QWidget*>& made, std::string_view name) {
  return qobject_cast<T*>(made.at(name));
}

QSize ClientSize(const TWindowDescription& window) { return {window.ClientWidth, window.ClientHeight}; }

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  const TWindowDescription& form = vantrelle::MainWindow();
  setObjectName(Name(form.Name));
  setWindowTitle(Text(form.Caption));
  setWindowIcon(vantrelle::WindowIcon());
  // Tahoma is a Windows font; where it is missing, a narrow sans keeps the captions inside their fixed widths.
  QFont::insertSubstitutions(Text(vantrelle::kFontFamily),
                             {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans Condensed")});
  setFont(FormFont(false));
  setFixedSize(ClientSize(form));
  setAcceptDrops(true);

  const auto made = MakeControls(form, this);
  GroupBox1 = Named<QGroupBox>(made, "GroupBox1");
  Label1 = Named<QLabel>(made, "Label1");
  Edit1 = Named<QLineEdit>(made, "Edit1");
  Button2 = Named<QPushButton>(made, "Button2");
  Label2 = Named<QLabel>(made, "Label2");
  Edit2 = Named<QLineEdit>(made, "Edit2");
  Label4 = Named<QLabel>(made, "Label4");
  Edit3 = Named<QLineEdit>(made, "Edit3");
  Label3 = Named<QLabel>(made, "Label3");
  ComboBox1 = Named<QComboBox>(made, "ComboBox1");
  Button4 = Named<QPushButton>(made, "Button4");
  Button1 = Named<QPushButton>(made, "Button1");

  connect(Button1, &QPushButton::clicked, this, [this] { RunHandler([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { RunHandler([this] { Button2Click(); }); });
  connect(Button4, &QPushButton::clicked, this, [this] { RunHandler([this] { Button4Click(); }); });

  OpenDialog = [](QWidget* parent) { return QFileDialog::getOpenFileName(parent); };
  ShowMessage = [](QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) {
    // Shown only once no batch runs: nothing else modal is up, so the box is on top and has the focus, and
    // Enter answers its OK.
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
  };
  AskYesNo = [](QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);  // Enter on a count typed by mistake makes nothing
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec() == QMessageBox::Yes;
  };
  // Qt asks the desktop, or xdg-open where there is no desktop; false when neither can be started.
  OpenFolder = [](const QString& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };

  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  FormCreate();
}

void TForm1::FormCreate() {
  ComboBox1->clear();
  for (const auto extension : vantrelle::kExtensions) ComboBox1->addItem(Text(extension));
  ComboBox1->setEditText(Text(vantrelle::kFirstExtension));
}

void TForm1::Button1Click() { close(); }

void TForm1::Button2Click() {
  const QString fileName = OpenDialog(this);
  if (!fileName.isEmpty()) OpenFile(fileName);
}

void TForm1::OpenFile(const QString& FileName) {
  Edit1->setText(FileName);
  // As the Windows file dialog leaves it: the copies then land beside the folder that holds the source.
  RunHandler([&] {
    vantrelle::SetCurrentDir(std::filesystem::path(QFile::encodeName(FileName).toStdString()).parent_path());
  });
}

void TForm1::TakeArguments(const QStringList& Arguments) {
  // A name relative to where the program was started names the same file once the working directory moves.
  if (Arguments.size() > 1) OpenFile(QFileInfo(Arguments.at(1)).absoluteFilePath());
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (progress_ == nullptr && urls.size() == 1 && urls.front().isLocalFile()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (progress_ != nullptr || urls.size() != 1 || !urls.front().isLocalFile()) return;
  event->acceptProposedAction();
  OpenFile(urls.front().toLocalFile());
}

void TForm1::Button4Click() {
  if (progress_ != nullptr) return;  // a click that came through before the running batch's dialog showed
  const std::u16string countText = vantrelle::TrimCount(Edit2->text().toStdU16String());
  if (const std::u16string question = vantrelle::ConfirmCountText(countText); !question.empty()) {
    if (!AskYesNo(this, QGuiApplication::applicationDisplayName(), Text(question))) return;
  }
  QProgressDialog progress(this);
  progress.setObjectName(Name(vantrelle::ProgressWindow().Name));
  progress.setWindowModality(Qt::ApplicationModal);
  progress.setMinimumDuration(vantrelle::TBatchView::kShowAfterMs);
  progress.setAutoReset(false);
  progress.setAutoClose(false);
  progress.setRange(0, vantrelle::TBatchView::kBarSteps);
  // Enter belongs to the message shown above the dialog; it must never stop the batch.
  auto* cancel = new QPushButton(Text(vantrelle::ControlNamed(vantrelle::ProgressWindow(), "Cancel").Caption));
  cancel->setAutoDefault(false);
  progress.setCancelButton(cancel);
  // Cancel shows "Cancelling..." until the batch has stopped, instead of hiding the dialog at once; Esc goes
  // one way only, through eventFilter, whichever of our windows has the keyboard.
  disconnect(&progress, &QProgressDialog::canceled, &progress, &QProgressDialog::cancel);
  for (auto* shortcut : progress.findChildren<QShortcut*>()) shortcut->setEnabled(false);
  connect(&progress, &QProgressDialog::canceled, this, &TForm1::CancelBatch);
  progress_ = &progress;
  batch_.Start();
  qApp->installEventFilter(this);  // Esc, to whichever of our windows has the keyboard

  const auto batchEnded = qScopeGuard([&] {
    qApp->removeEventFilter(this);
    batch_.End();
    progress.hide();
    progress_ = nullptr;
    if (!batch_.Copies().empty()) ShowCopiesMade();
    if (closeWhenBatchEnds_) {
      closeWhenBatchEnds_ = false;
      QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
  });

  vantrelle::TBatchHooks hooks;
  hooks.ReadInput = [this] {
    return vantrelle::TPassInput{QFile::encodeName(Edit1->text()).toStdString(), Edit3->text().toStdU16String(),
                                 ComboBox1->currentText().toStdU16String()};
  };
  hooks.BeforePass = [this](std::int32_t pass, std::int32_t count) {
    if (batch_.Cancelled()) return false;
    batch_.StartPass(pass, count);
    ShowBatch();
    return true;
  };
  hooks.RunWork = RunOffTheUiThread;
  hooks.Progress = [this](std::int64_t done, std::int64_t total) {  // on the pass's thread
    if (batch_.Report(done, total)) QMetaObject::invokeMethod(progress_, [this] { ShowBatch(); }, Qt::QueuedConnection);
    if (CopyProgress) CopyProgress(done, total);
    return !batch_.Cancelled();
  };
  hooks.AfterPass = [this](const std::filesystem::path& fileName) { batch_.CopyMade(fileName); };
  hooks.Note = [this](const std::string& line) { batch_.Note(line); };
  vantrelle::RunBatch(countText, NewFileName, hooks);
}

void TForm1::CancelBatch() {
  if (progress_ == nullptr) return;
  batch_.Cancel();  // the copy under way stops at once
  ShowBatch();
}

void TForm1::ShowBatch() {
  batch_.Shown();
  progress_->setLabelText(Text(batch_.Status()));
  if (auto* cancel = progress_->findChild<QPushButton*>()) cancel->setEnabled(batch_.CancelEnabled());
  // Only a change: setting the first value again would put off the dialog's showing.
  if (const int value = batch_.BarValue(); value != progress_->value()) progress_->setValue(value);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (progress_ != nullptr && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    CancelBatch();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::ShowCopiesMade() {
  const TWindowDescription& window = vantrelle::CopiesMadeWindow();
  if (CopiesMade == nullptr) {
    CopiesMade = new QDialog(this, Qt::Tool);
    CopiesMade->setObjectName(Name(window.Name));
    CopiesMade->setWindowTitle(Text(window.Caption));
    CopiesMade->setFixedSize(ClientSize(window));
    // Beside the main window, and the keyboard stays where the user was.
    CopiesMade->setAttribute(Qt::WA_ShowWithoutActivating);
    const auto made = MakeControls(window, CopiesMade);
    Named<QLabel>(made, "Summary")->setWordWrap(true);
    connect(Named<QPushButton>(made, "OpenFolder"), &QPushButton::clicked, CopiesMade, [this] {
      const QString folder = CopiesMade->property("folder").toString();
      if (!OpenFolder(folder))
        ShowBox(QMessageBox::Warning, Text(vantrelle::NoFileManagerText(QFile::encodeName(folder).toStdString())));
    });
    connect(Named<QPushButton>(made, "Close"), &QPushButton::clicked, CopiesMade, &QDialog::close);
  }
  CopiesMade->setProperty("folder", FileNameText(batch_.Folder()));
  CopiesMade->findChild<QLabel*>(QStringLiteral("Summary"))->setText(Text(batch_.Summary()));
  auto* names = CopiesMade->findChild<QListWidget*>(QStringLiteral("Names"));
  names->clear();
  for (const auto& name : batch_.Names()) names->addItem(Text(name));

  const QRect main = frameGeometry();
  const QScreen* screen = this->screen();
  const QRect work = screen != nullptr ? screen->availableGeometry() : main;
  // Placed by its frame: the decorations as the main window has them (the window's own are known once shown).
  const QSize decorations = frameGeometry().size() - geometry().size();
  const vantrelle::TRect beside = vantrelle::BesideRect(
      {main.x(), main.y(), main.width(), main.height()}, window.ClientWidth + decorations.width(),
      window.ClientHeight + decorations.height(), {work.x(), work.y(), work.width(), work.height()});
  CopiesMade->move(beside.Left, beside.Top);
  QWidget* const keyboard = QApplication::focusWidget();
  CopiesMade->show();  // not modal: the window stays free for the next batch
  // Where the platform gave it the keyboard all the same (an activation it reports at once, as the offscreen
  // one does), the keyboard goes back to where the user was.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  if (keyboard != nullptr && keyboard->window() == this && QApplication::activeWindow() == CopiesMade) {
    activateWindow();
    keyboard->setFocus(Qt::OtherFocusReason);
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  // A running batch is cancelled (its copy stops at once) and the window closes once it has ended.
  if (progress_ != nullptr) {
    closeWhenBatchEnds_ = true;
    CancelBatch();
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TForm1::changeEvent(QEvent* event) {
  // The border is fixed, but a maximised window fills the screen; the controls follow by their anchors.
  if (event->type() == QEvent::WindowStateChange) {
    if (isMaximized()) {
      setMinimumSize(0, 0);
      setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else if (!isMinimized()) {
      setFixedSize(ClientSize(vantrelle::MainWindow()));
    }
  }
  QWidget::changeEvent(event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  const TWindowDescription& form = vantrelle::MainWindow();
  const QSize grow = event->size() - ClientSize(form);
  for (const TControl& control : form.Controls) {
    if (auto* widget = findChild<QWidget*>(Name(control.Name)))
      widget->setGeometry(Rect(vantrelle::AnchoredRect(control, grow.width(), grow.height())));
  }
  QWidget::resizeEvent(event);
}

void TForm1::RunHandler(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& error) {
    ShowBox(QMessageBox::Critical, QString::fromUtf8(error.what()));
  }
}

void TForm1::ShowBox(QMessageBox::Icon Icon, const QString& Text) {
  ShowMessage(this, Icon, QGuiApplication::applicationDisplayName(), Text);
}
