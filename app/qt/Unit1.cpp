#include "app/qt/Unit1.h"

#include <exception>
#include <memory>

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include "app/batch.h"
#include "app/platform.h"
#include "mp4tag/tag.h"

std::filesystem::path NewFileName;

namespace {

constexpr QSize kClientSize(218, 254);
constexpr QRect kGroupBoxRect(0, 8, 218, 250);
constexpr QRect kCloseRect(133, 204, 75, 25);
constexpr int kProgressDelayMs = 400;  // a batch shorter than this shows no progress
constexpr int kProgressSteps = 1000;   // the bar covers the whole batch, each copy's bytes included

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

QString FileNameText(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

QFont TahomaFont(bool bold) {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  font.setBold(bold);  // set either way, so a control inside the bold group box is not bold by inheritance
  return font;
}

// A film frame with a play mark, drawn here so the program needs no image files.
QIcon WindowIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(40, 44, 52));
  painter.drawRoundedRect(QRectF(2, 8, 60, 48), 8, 8);
  painter.setBrush(QColor(230, 230, 230));
  for (int x = 8; x < 58; x += 12) {
    painter.drawRect(QRectF(x, 12, 6, 5));
    painter.drawRect(QRectF(x, 47, 6, 5));
  }
  QPainterPath play;
  play.moveTo(25, 22);
  play.lineTo(43, 32);
  play.lineTo(25, 42);
  play.closeSubpath();
  painter.setBrush(QColor(0, 122, 204));
  painter.drawPath(play);
  return QIcon(pixmap);
}

template <typename T>
T* Place(QWidget* parent, const char* name, const QRect& rect) {
  auto* control = new T(parent);
  control->setObjectName(QLatin1String(name));
  control->setGeometry(rect);
  return control;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Vantrelle"));
  setWindowIcon(WindowIcon());
  // Tahoma is a Windows font; where it is missing, a narrow sans keeps the captions inside their fixed widths.
  QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                             {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("DejaVu Sans Condensed")});
  setFont(TahomaFont(false));
  setFixedSize(kClientSize);

  GroupBox1 = Place<QGroupBox>(this, "GroupBox1", kGroupBoxRect);
  GroupBox1->setTitle(QStringLiteral(" Options: "));
  GroupBox1->setFont(TahomaFont(true));

  Label1 = Place<QLabel>(GroupBox1, "Label1", {18, 28, 49, 13});
  Label1->setText(QStringLiteral("File name:"));
  Label1->setFont(TahomaFont(false));
  Edit1 = Place<QLineEdit>(GroupBox1, "Edit1", {73, 25, 104, 21});
  Edit1->setFont(TahomaFont(false));
  Button2 = Place<QPushButton>(GroupBox1, "Button2", {183, 23, 25, 25});
  Button2->setText(QStringLiteral("..."));
  Button2->setFont(TahomaFont(true));
  Label2 = Place<QLabel>(GroupBox1, "Label2", {18, 64, 90, 13});
  Label2->setText(QStringLiteral("Number Of Videos:"));
  Label2->setFont(TahomaFont(false));
  Edit2 = Place<QLineEdit>(GroupBox1, "Edit2", {114, 64, 55, 21});
  Label4 = Place<QLabel>(GroupBox1, "Label4", {18, 104, 24, 13});
  Label4->setText(QStringLiteral("Title:"));
  Label4->setFont(TahomaFont(false));
  Edit3 = Place<QLineEdit>(GroupBox1, "Edit3", {56, 101, 121, 21});
  Edit3->setFont(TahomaFont(false));
  Label3 = Place<QLabel>(GroupBox1, "Label3", {10, 163, 47, 13});
  Label3->setText(QStringLiteral("Extension"));
  Label3->setFont(TahomaFont(false));
  ComboBox1 = Place<QComboBox>(GroupBox1, "ComboBox1", {63, 160, 145, 21});
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);  // Enter uses the typed extension; the list stays as it is
  ComboBox1->setEditText(QStringLiteral("ComboBox1"));
  Button4 = Place<QPushButton>(GroupBox1, "Button4", {12, 204, 75, 25});
  Button4->setText(QStringLiteral("Save"));
  Button1 = Place<QPushButton>(GroupBox1, "Button1", kCloseRect);
  Button1->setText(QStringLiteral("Close"));
  Button1->setFont(TahomaFont(true));

  setTabOrder(Edit1, Button2);
  setTabOrder(Button2, Button4);
  setTabOrder(Button4, Button1);
  setTabOrder(Button1, Edit2);
  setTabOrder(Edit2, ComboBox1);
  setTabOrder(ComboBox1, Edit3);

  connect(Button1, &QPushButton::clicked, this, [this] { RunHandler(&TForm1::Button1Click); });
  connect(Button2, &QPushButton::clicked, this, [this] { RunHandler(&TForm1::Button2Click); });
  connect(Button4, &QPushButton::clicked, this, [this] { RunHandler(&TForm1::Button4Click); });

  OpenDialog = [](QWidget* parent) { return QFileDialog::getOpenFileName(parent); };
  ShowMessage = [](QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) {
    // Shown only once no batch runs: nothing else modal is up, so the box is on top and has the focus, and
    // Enter answers its OK.
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.setDefaultButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
  };
  OpenFolder = [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };

  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  FormCreate();
}

void TForm1::FormCreate() {
  ComboBox1->clear();
  ComboBox1->addItems({".mp4", ".mov", ".avi", ".mmv", ".MPEGPS", ".flv", ".MPEG4"});
  ComboBox1->setEditText(QStringLiteral(".mp4"));
}

void TForm1::Button1Click() { close(); }

void TForm1::Button2Click() {
  const QString fileName = OpenDialog(this);
  if (fileName.isEmpty()) return;
  Edit1->setText(fileName);
  // As the Windows file dialog leaves it: the copies then land beside the folder that holds the source.
  vantrelle::SetCurrentDir(std::filesystem::path(QFile::encodeName(fileName).toStdString()).parent_path());
}

void TForm1::Button4Click() {
  if (progress_ != nullptr) return;  // a click that came through before the running batch's dialog showed
  const std::u16string countText = Edit2->text().toStdU16String();
  QProgressDialog progress(this);
  progress.setWindowModality(Qt::ApplicationModal);
  progress.setMinimumDuration(kProgressDelayMs);
  progress.setAutoReset(false);
  progress.setRange(0, kProgressSteps);
  // Enter belongs to the message shown above the dialog; it must never stop the batch.
  auto* cancel = new QPushButton(QProgressDialog::tr("Cancel"));
  cancel->setAutoDefault(false);
  progress.setCancelButton(cancel);
  connect(&progress, &QProgressDialog::canceled, this, [this] { cancelled_ = true; });
  progress_ = &progress;
  cancelled_ = false;
  progressPosted_ = false;

  std::vector<std::filesystem::path> copies;
  const auto batchEnded = qScopeGuard([&] {
    progress_ = nullptr;
    if (!copies.empty()) ShowCopiesMade(copies);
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
    pass_ = pass;
    passes_ = count;
    copyDone_ = 0;
    copyTotal_ = 0;
    ShowCopyProgress();
    return !progress_->wasCanceled();
  };
  hooks.RunWork = RunOffTheUiThread;
  hooks.Progress = [this](std::int64_t done, std::int64_t total) {  // on the pass's thread
    copyDone_ = done;
    copyTotal_ = total;
    if (!progressPosted_.exchange(true)) {
      QMetaObject::invokeMethod(
          progress_,
          [this] {
            progressPosted_ = false;
            ShowCopyProgress();
          },
          Qt::QueuedConnection);
    }
    if (CopyProgress) CopyProgress(done, total);
    return !cancelled_;
  };
  hooks.AfterPass = [&](const std::filesystem::path& fileName) { copies.push_back(fileName); };
  vantrelle::RunBatch(countText, NewFileName, hooks);
}

void TForm1::ShowCopiesMade(const std::vector<std::filesystem::path>& Copies) {
  if (CopiesMade == nullptr) {
    CopiesMade = new QDialog(this, Qt::Tool);
    CopiesMade->setObjectName(QStringLiteral("CopiesMade"));
    auto* layout = new QVBoxLayout(CopiesMade);
    auto* summary = new QLabel(CopiesMade);
    summary->setObjectName(QStringLiteral("Summary"));
    summary->setWordWrap(true);
    auto* names = new QListWidget(CopiesMade);
    names->setObjectName(QStringLiteral("Names"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, CopiesMade);
    QPushButton* open = buttons->addButton(QStringLiteral("Open folder"), QDialogButtonBox::ActionRole);
    open->setObjectName(QStringLiteral("OpenFolder"));
    connect(open, &QPushButton::clicked, CopiesMade,
            [this] { OpenFolder(CopiesMade->property("folder").toString()); });
    connect(buttons, &QDialogButtonBox::rejected, CopiesMade, &QDialog::close);
    layout->addWidget(summary);
    layout->addWidget(names);
    layout->addWidget(buttons);
    CopiesMade->resize(420, 220);
  }
  // The copies land beside the working directory, all in one folder.
  const QString folder = FileNameText(Copies.back().parent_path());
  CopiesMade->setWindowTitle(QGuiApplication::applicationDisplayName());
  CopiesMade->setProperty("folder", folder);
  CopiesMade->findChild<QLabel*>(QStringLiteral("Summary"))
      ->setText(Copies.size() == 1 ? QStringLiteral("1 copy made in %1:").arg(folder)
                                   : QStringLiteral("%1 copies made in %2:").arg(Copies.size()).arg(folder));
  auto* names = CopiesMade->findChild<QListWidget*>(QStringLiteral("Names"));
  names->clear();
  for (const auto& copy : Copies) names->addItem(FileNameText(copy.filename()));
  CopiesMade->show();  // not modal: the window stays free for the next batch
}

void TForm1::ShowCopyProgress() {
  if (progress_->wasCanceled()) return;  // a late report of a cancelled copy would show the dialog again
  QString label = QStringLiteral("Copy %1 of %2").arg(pass_).arg(passes_);
  const std::int64_t done = copyDone_, total = copyTotal_;
  if (total > 0) {
    const QLocale locale;
    label += QStringLiteral("\n%1 of %2").arg(locale.formattedDataSize(done), locale.formattedDataSize(total));
  }
  progress_->setLabelText(label);
  const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
  const auto value = static_cast<int>((pass_ - 1 + share) / passes_ * kProgressSteps);
  // Only a change: setting the first value again would put off the dialog's showing.
  if (value != progress_->value()) progress_->setValue(value);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // A running batch is cancelled (its copy stops at once) and the window closes once it has ended.
  if (progress_ != nullptr) {
    closeWhenBatchEnds_ = true;
    cancelled_ = true;
    progress_->cancel();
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
      setFixedSize(kClientSize);
    }
  }
  QWidget::changeEvent(event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  // Anchors: the group box keeps its distances to all four edges, "Close" its distances to the
  // group box's right and bottom edges.
  const QSize grow = event->size() - kClientSize;
  GroupBox1->resize(kGroupBoxRect.size() + grow);
  Button1->move(kCloseRect.topLeft() + QPoint(grow.width(), grow.height()));
  QWidget::resizeEvent(event);
}

void TForm1::RunHandler(void (TForm1::*Handler)()) {
  try {
    (this->*Handler)();
  } catch (const std::exception& error) {
    ShowBox(QMessageBox::Critical, QString::fromUtf8(error.what()));
  }
}

void TForm1::ShowBox(QMessageBox::Icon Icon, const QString& Text) {
  ShowMessage(this, Icon, QGuiApplication::applicationDisplayName(), Text);
}
