/*
 * Builds the main window from controls placed at fixed pixel positions and runs the copying batch
 * behind its Save button. The constructor creates the controls, wires the clicks and sets
 * OpenDialog and ShowMessage, then calls FormCreate to fill the extension list. A click passes
 * through RunHandler, which turns an exception into a message box. Button4Click hands the batch
 * hooks that read the fields again for each pass and poll a progress dialog for Cancel; it sets no
 * RunWork hook, so passes run on the window's own thread.
 */
#include "app/Unit1.h"

#include <exception>

#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>

#include "app/batch.h"

std::u16string NewFileName;

namespace {

constexpr QSize kClientSize(218, 254);
// The box ends at 8 + 250 = 258, four pixels below the client height of 254, so its bottom edge
// falls outside the window.
constexpr QRect kGroupBoxRect(0, 8, 218, 250);
// Relative to the group box, which is the parent of the Close button, not to the window.
constexpr QRect kCloseRect(133, 204, 75, 25);
constexpr int kProgressDelayMs = 400;  // a batch shorter than this shows no progress

// The size is in pixels, not points, so the text keeps its proportion to the fixed pixel
// rectangles whatever the screen's font scaling.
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
  // Paints the film holes at x = 8, 20, 32, 44 and 56, one row above and one below; the last pair
  // ends at 62, the frame's right edge.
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

// The parent owns the new control and deletes it, so nothing here frees one. `rect` is in the
// parent's coordinates, as no layout manages these controls.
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
  // GroupBox1 and Button1 do not exist yet, and resizeEvent uses both. Qt holds the resize event
  // back until the window is shown, so it arrives after they are made.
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
  // With no font of its own, this field takes the bold font of GroupBox1; so do ComboBox1 and
  // Button4.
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
  // Stands only until FormCreate, at the end of the constructor, replaces it with ".mp4".
  ComboBox1->setEditText(QStringLiteral("ComboBox1"));
  Button4 = Place<QPushButton>(GroupBox1, "Button4", {12, 204, 75, 25});
  Button4->setText(QStringLiteral("Save"));
  Button1 = Place<QPushButton>(GroupBox1, "Button1", kCloseRect);
  Button1->setText(QStringLiteral("Close"));
  Button1->setFont(TahomaFont(true));

  // Each call puts its second control right after its first, so the chain must be built from the
  // front: Edit1, Button2, Button4, Button1, Edit2, ComboBox1, Edit3.
  setTabOrder(Edit1, Button2);
  setTabOrder(Button2, Button4);
  setTabOrder(Button4, Button1);
  setTabOrder(Button1, Edit2);
  setTabOrder(Edit2, ComboBox1);
  setTabOrder(ComboBox1, Edit3);

  // The clicks go through RunHandler because an exception must not travel out of a slot into Qt's
  // event loop.
  connect(Button1, &QPushButton::clicked, this, [this] { RunHandler(&TForm1::Button1Click); });
  connect(Button2, &QPushButton::clicked, this, [this] { RunHandler(&TForm1::Button2Click); });
  connect(Button4, &QPushButton::clicked, this, [this] { RunHandler(&TForm1::Button4Click); });

  OpenDialog = [](QWidget* parent) { return QFileDialog::getOpenFileName(parent); };
  ShowMessage = [](QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.exec();
  };

  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  FormCreate();
}

// Needs ComboBox1 to exist. Clearing first keeps a second call from doubling the list, and the box
// is editable, so an extension outside the list can be typed.
void TForm1::FormCreate() {
  ComboBox1->clear();
  ComboBox1->addItems({".mp4", ".mov", ".avi", ".mmv", ".MPEGPS", ".flv", ".MPEG4"});
  ComboBox1->setEditText(QStringLiteral(".mp4"));
}

void TForm1::Button1Click() { close(); }

void TForm1::Button2Click() {
  const QString fileName = OpenDialog(this);
  if (!fileName.isEmpty()) Edit1->setText(fileName);
}

// The count is taken once, while the other fields are read before each pass. A count that is no
// integer raises in RunBatch and ends up in RunHandler's message box.
void TForm1::Button4Click() {
  const std::u16string countText = Edit2->text().toStdU16String();
  QProgressDialog progress(this);
  progress.setWindowModality(Qt::ApplicationModal);
  progress.setMinimumDuration(kProgressDelayMs);
  // Otherwise the dialog would reset itself on reaching its maximum; here it lasts until this
  // function returns.
  progress.setAutoReset(false);

  vantrelle::TBatchHooks hooks;
  hooks.ReadInput = [this] {
    return vantrelle::TPassInput{Edit1->text().toStdU16String(), Edit3->text().toStdU16String(),
                                 ComboBox1->currentText().toStdU16String()};
  };
  hooks.BeforePass = [&progress](std::int32_t pass, std::int32_t count) {
    progress.setMaximum(count);
    progress.setLabelText(QStringLiteral("Copy %1 of %2").arg(pass).arg(count));
    // Counts finished copies: before pass 3 of 5 the bar stands at 2. It must come before the
    // wasCanceled test, or a click taken during this call would be noticed one pass late.
    progress.setValue(pass - 1);  // lets the dialog show and take a click on Cancel
    return !progress.wasCanceled();
  };
  hooks.AfterPass = [this](const std::u16string&, std::int32_t saveResult) {
    if (saveResult != 0) ShowBox(QMessageBox::NoIcon, QString::fromStdU16String(vantrelle::SaveErrorText(saveResult)));
  };
  vantrelle::RunBatch(countText, NewFileName, hooks);
}

void TForm1::changeEvent(QEvent* event) {
  // The border is fixed, but a maximised window fills the screen; the controls follow by their anchors.
  if (event->type() == QEvent::WindowStateChange) {
    // Equal minimum and maximum sizes would hold the window at 218 by 254, so they are lifted
    // while it is maximised and put back on return to normal. A plain minimise leaves them alone.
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
  // Worked out from the design rectangles, not the current ones, so repeated resizing adds up no
  // error. At 1000 by 700 the growth is 782 by 446: the box becomes 1000 by 696 and Close moves to
  // (915, 650).
  GroupBox1->resize(kGroupBoxRect.size() + grow);
  Button1->move(kCloseRect.topLeft() + QPoint(grow.width(), grow.height()));
  QWidget::resizeEvent(event);
}

// Catches what derives from std::exception, which covers the batch's own error classes; anything
// else passes through.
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
