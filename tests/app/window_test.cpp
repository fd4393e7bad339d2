// The main window: its layout, its handlers, and the batch behind "Save" on real files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QPointer>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <fstream>
#include <future>
#include <set>

#include "form.h"
#include "qt/Unit1.h"
#include "qt/style.h"
#include "mp4tag/encoding.h"
#include "mp4tag/tag.h"
#include "tests/app/fixtures.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

namespace {

using testsupport::TScratchDir;

// One message box as the form asked for it, kept so that a test can check it after the box is
// gone.
struct TShownMessage {
  QMessageBox::Icon Icon;
  QString Caption;
  QString Text;
};

// A window whose message boxes and open dialog are answered by the test; with RealMessageBoxes the boxes
// are shown as they are to a person (and OnMessage must close them), and only recorded here.
class TTestForm : public TForm1 {
 public:
  // The base class is complete before this initializer runs, so ShowRealMessage takes ShowMessage
  // as TForm1 left it. The body then puts the test's function in its place; the other way round,
  // the real box could no longer be reached.
  TTestForm() : ShowRealMessage(ShowMessage) {
    ShowMessage = [this](QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text) {
      // Recorded before OnMessage runs, so that the handler already finds the message in the list.
      Messages.push_back({icon, caption, text});
      if (!RealMessageBoxes) {
        if (OnMessage) OnMessage();
        return;
      }
      // The timer has to be set before the box opens, because ShowRealMessage comes back only when
      // the box is closed.
      if (OnMessage) QTimer::singleShot(0, this, OnMessage);  // runs inside the box's own event loop
      ShowRealMessage(parent, icon, caption, text);
    };
    OpenDialog = [this](QWidget*) { return DialogAnswer; };
    OpenFolder = [this](const QString& folder) {
      FoldersOpened << folder;
      return HasFileManager;
    };
    AskYesNo = [this](QWidget*, const QString&, const QString& text) {
      Questions << text;
      return Answer;
    };
  }
  std::vector<TShownMessage> Messages;
  QStringList FoldersOpened;
  // What OpenFolder reports back to the form; false plays a system where no file manager can be
  // started.
  bool HasFileManager = true;
  QStringList Questions;
  // No is the default, so a large count makes no copies unless a test says yes.
  bool Answer = false;
  // Optional. With RealMessageBoxes it runs from the box's event loop, otherwise straight from the
  // call that shows the message.
  std::function<void()> OnMessage;
  bool RealMessageBoxes = false;
  // The path the open dialog returns; an empty one stands for a dialog that was cancelled.
  QString DialogAnswer;

 private:
  const decltype(ShowMessage) ShowRealMessage;
};

// Called by the thread of a copy in progress: holds the copy while `action` runs on the window's thread,
// until it calls the release it is given. The hold is bounded, so a copy made on the window's own thread
// (whose events then cannot turn) fails the test instead of hanging it.
void HoldCopy(QObject* window, const std::function<void(std::function<void()> Release)>& action) {
  // The promise is shared because the action may still call its release after the wait has run out
  // and this function has returned. Release may be called once only, as a second set_value throws.
  auto released = std::make_shared<std::promise<void>>();
  auto future = released->get_future();
  // A queued call runs on the thread that owns the window, and only when that thread's events
  // turn. The action can therefore touch widgets, while the calling thread waits below.
  QMetaObject::invokeMethod(
      window, [released, action] { action([released] { released->set_value(); }); }, Qt::QueuedConnection);
  if (future.wait_for(std::chrono::seconds(30)) == std::future_status::timeout)
    ADD_FAILURE() << "the window's events did not turn while a copy ran";
}

// Each kind of widget keeps its visible text behind another getter. A combo box gives the text in
// its field, typed or chosen, and a widget of another kind gives an empty string.
QString Caption(QWidget* control) {
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* button = qobject_cast<QPushButton*>(control)) return button->text();
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText();
  if (auto* box = qobject_cast<QGroupBox*>(control)) return box->title();
  return {};
}

// The length is passed along because a string_view need not end in a zero.
QString Text(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

QString Name(std::string_view name) { return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())); }

// findChild searches all levels, so controls inside the group box are found from the window too. A
// missing one is reported as a failure and comes back as null, so a caller that goes on using it
// has to check first.
QWidget* Control(const QWidget& window, std::string_view name) {
  auto* control = window.findChild<QWidget*>(Name(name));
  if (control == nullptr) ADD_FAILURE() << "no control " << name;
  return control;
}

QRect Rect(const vantrelle::TRect& rect) { return {rect.Left, rect.Top, rect.Width, rect.Height}; }

// Holds the real widgets against the description the form is drawn from, in both directions: each
// described control has its widget, and each widget member of the form has its description.
TEST(Form1, LooksAsDescribed) {
  TTestForm form;
  const auto& description = vantrelle::MainWindow();
  EXPECT_EQ(form.objectName(), Name(description.Name));
  EXPECT_EQ(form.windowTitle(), "Vantrelle");
  EXPECT_EQ(form.size(), QSize(218, 254));
  // Equal minimum and maximum sizes keep a person from resizing the window by its border.
  EXPECT_EQ(form.minimumSize(), QSize(218, 254));
  EXPECT_EQ(form.maximumSize(), QSize(218, 254));
  EXPECT_FALSE(form.windowIcon().isNull());
  EXPECT_EQ(form.font().family(), "Tahoma");
  EXPECT_EQ(form.font().pixelSize(), 11);

  for (const auto& c : description.Controls) {
    SCOPED_TRACE(std::string(c.Name));
    QWidget* control = Control(form, c.Name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), Rect(c.Rect));
    // ComboBox1's stored caption gives way to the first extension when the window is made.
    EXPECT_EQ(Caption(control), c.Name == "ComboBox1" ? Text(vantrelle::kFirstExtension) : Text(c.Caption));
    EXPECT_EQ(control->font().family(), "Tahoma");
    EXPECT_EQ(control->font().pixelSize(), 11);
    EXPECT_EQ(control->font().bold(), c.Bold);
    // The parent matters for the geometry check above: geometry() counts from the parent, just as
    // the described rectangle counts from the group box.
    EXPECT_EQ(control->parentWidget(), c.InGroupBox ? form.GroupBox1 : static_cast<QWidget*>(&form));
  }
  // The other direction: ControlNamed throws for a name the description lacks, so a member without
  // an entry fails here.
  for (auto* member : std::initializer_list<QWidget*>{form.GroupBox1, form.Label1, form.Edit1, form.Button2,
                                                      form.Label2, form.Edit2, form.Label4, form.Edit3, form.Label3,
                                                      form.ComboBox1, form.Button4, form.Button1})
    EXPECT_NO_THROW(vantrelle::ControlNamed(description, member->objectName().toStdString()));
  EXPECT_TRUE(form.ComboBox1->isEditable());
}

TEST(Form1, TabWalksTheControlsInTheirOrder) {
  TTestForm form;
  std::vector<QWidget*> expected;
  for (const auto* control : vantrelle::TabOrder(vantrelle::MainWindow()))
    expected.push_back(Control(form, control->Name));
  // Both lists have to begin at Edit1, where the walk starts; otherwise the same ring would
  // compare as unequal.
  ASSERT_EQ(expected.front(), form.Edit1);
  const std::set<QWidget*> ours(expected.begin(), expected.end());
  std::vector<QWidget*> walked;
  QWidget* widget = form.Edit1;
  // The focus chain is a ring that also holds widgets Qt makes itself, such as the field inside
  // the combo box. Only the described controls that accept Tab are kept, and the walk ends when it
  // is back at Edit1.
  do {
    if (ours.count(widget) && (widget->focusPolicy() & Qt::TabFocus)) walked.push_back(widget);
    widget = widget->nextInFocusChain();
  } while (widget != form.Edit1);
  EXPECT_EQ(walked, expected);
  for (QWidget* label : {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.GroupBox1)})
    EXPECT_FALSE(label->focusPolicy() & Qt::TabFocus);
}

TEST(Form1, FormCreateListsTheExtensions) {
  TTestForm form;
  // A foreign entry and a typed text go in first, so the check shows that FormCreate replaces the
  // list and the field instead of adding to them.
  form.ComboBox1->addItem("stale");
  form.ComboBox1->setEditText("typed");
  form.FormCreate();
  QStringList items, expected;
  for (int i = 0; i < form.ComboBox1->count(); ++i) items << form.ComboBox1->itemText(i);
  for (const auto extension : vantrelle::kExtensions) expected << Text(extension);
  EXPECT_EQ(items, expected);
  EXPECT_EQ(form.ComboBox1->currentText(), Text(vantrelle::kFirstExtension));
}

// An editable combo box in Qt adds the typed text to its list on Enter unless told otherwise; an
// eighth entry would show that here.
TEST(Form1, EnterInTheExtensionBoxUsesTheTextAndAddsNothingToTheList) {
  TTestForm form;
  form.show();
  QLineEdit* field = form.ComboBox1->lineEdit();
  // With everything selected, the typed text replaces the extension in the field instead of being
  // added to it.
  field->selectAll();
  QTest::keyClicks(field, ".xyz");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(form.ComboBox1->count(), 7);
  EXPECT_EQ(form.ComboBox1->currentText(), ".xyz");
}

TEST(Form1, MaximisedTheControlsFollowTheirAnchors) {
  TTestForm form;
  form.showMaximized();
  QApplication::processEvents();
  // The growth is measured, since the size of a maximised window depends on the screen. The two
  // checks below keep the comparison from passing with a window that never grew.
  const QSize grow = form.size() - QSize(218, 254);
  ASSERT_GT(grow.width(), 0);
  ASSERT_GT(grow.height(), 0);
  for (const auto& c : vantrelle::MainWindow().Controls)
    EXPECT_EQ(Control(form, c.Name)->geometry(), Rect(vantrelle::AnchoredRect(c, grow.width(), grow.height())))
        << c.Name;
  // The described height of 250 plus the growth, height - 254, makes height - 4. With its top at 8
  // the box still ends 4 pixels below the window.
  EXPECT_EQ(form.GroupBox1->geometry(), QRect(0, 8, form.width(), form.height() - 4));

  form.showNormal();
  QApplication::processEvents();
  EXPECT_EQ(form.size(), QSize(218, 254));
  for (const auto& c : vantrelle::MainWindow().Controls) EXPECT_EQ(Control(form, c.Name)->geometry(), Rect(c.Rect));
}

// The chosen file's folder becomes the working directory, as the Windows file dialog leaves it, so that the
// copies land beside that folder.
TEST(Form1, OpenDialogFillsTheFileNameAndMovesTheWorkingDirectoryUnlessCancelled) {
  const TScratchDir scratch;
  std::filesystem::create_directory(scratch / "videos");
  // Made after scratch and so destroyed before it: the process is back where it started before the
  // scratch folder goes. That holds even though the form changes the working directory itself in
  // between.
  const apptest::TWorkingDir workingDir(scratch.Path());
  TTestForm form;
  form.Edit1->setText("/elsewhere/before.mp4");
  // An empty answer is a cancelled dialog; both the name in the field and the working directory
  // have to stay.
  form.DialogAnswer = "";
  form.Button2->click();
  EXPECT_EQ(form.Edit1->text(), "/elsewhere/before.mp4");
  EXPECT_EQ(std::filesystem::current_path(), scratch.Path());

  const QString chosen = QString::fromStdString((scratch / "videos" / "chosen.mov").string());
  form.DialogAnswer = chosen;
  form.Button2->click();
  EXPECT_EQ(form.Edit1->text(), chosen);
  EXPECT_EQ(std::filesystem::current_path(), scratch / "videos");
  EXPECT_TRUE(form.Messages.empty());

  // A folder that went away meanwhile is named.
  form.DialogAnswer = QString::fromStdString((scratch / "gone" / "clip.mp4").string());
  // The folder was never created, so it cannot be entered: one message names it, and the working
  // directory stays where the last successful choice put it.
  form.Button2->click();
  ASSERT_EQ(form.Messages.size(), 1u);
  EXPECT_TRUE(form.Messages[0].Text.contains(QString::fromStdString((scratch / "gone").string())))
      << form.Messages[0].Text.toStdString();
  EXPECT_EQ(std::filesystem::current_path(), scratch / "videos");
}

TEST(Form1, CloseClosesTheWindow) {
  TTestForm form;
  form.show();
  form.Button1->click();
  EXPECT_FALSE(form.isVisible());
}

// A file dropped on the window, or named on the command line, is taken as "..." takes it.
TEST(Form1, ADroppedFileOrAFileArgumentFillsTheFileNameAndMovesTheWorkingDirectory) {
  const TScratchDir scratch;
  // Only the folders are made, not the files named below. Taking a name needs the folder to exist,
  // not the file itself.
  for (const char* folder : {"dropped", "argument", "unchanged"}) std::filesystem::create_directory(scratch / folder);
  const apptest::TWorkingDir workingDir(scratch / "unchanged");
  TTestForm form;
  form.show();

  const QString dropped = QString::fromStdString((scratch / "dropped" / "clip one.mov").string());
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(dropped)});
  // The window has to accept the drag as it enters; in a real drag, Qt delivers a drop only after
  // that. Sending both events by hand checks each step on its own.
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&form, &drop);
  EXPECT_EQ(form.Edit1->text(), dropped);
  EXPECT_EQ(std::filesystem::current_path(), scratch / "dropped");

  // Two files at once are not taken: which one would be the source?
  QMimeData two;
  two.setUrls({QUrl::fromLocalFile("/a.mp4"), QUrl::fromLocalFile("/b.mp4")});
  QDragEnterEvent enterTwo(QPoint(100, 100), Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
  // The flag is cleared by hand first, so an accepted event afterwards could only be the window's
  // doing.
  enterTwo.ignore();
  QApplication::sendEvent(&form, &enterTwo);
  EXPECT_FALSE(enterTwo.isAccepted());

  const QString argument = QString::fromStdString((scratch / "argument" / "clip.mp4").string());
  // The first entry is the program's own name and is passed over; the second is taken as the
  // source.
  form.TakeArguments({"vantrelle", argument});
  EXPECT_EQ(form.Edit1->text(), argument);
  EXPECT_EQ(std::filesystem::current_path(), scratch / "argument");
  // Without a file argument the field keeps what it had.
  form.TakeArguments({"vantrelle"});
  EXPECT_EQ(form.Edit1->text(), argument);
  // A name relative to where the program started.
  form.TakeArguments({"vantrelle", "../dropped/clip.mp4"});
  EXPECT_EQ(form.Edit1->text(), QString::fromStdString((scratch / "dropped" / "clip.mp4").string()));
  EXPECT_EQ(std::filesystem::current_path(), scratch / "dropped");
  EXPECT_TRUE(form.Messages.empty());
}

// An unknown name is reported through the callback and leaves the style alone; a known one reports
// nothing, so the count of errors stays at 1. A style holds for the whole application and so also
// for the tests that run after this one.
TEST(Style, TabletDarkIsFusionWithADarkPaletteAndAnUnknownNameChangesNothing) {
  const QString before = QApplication::style()->name();
  QStringList errors;
  const auto collect = [&](const QString& message) { errors << message; };
  EXPECT_FALSE(vantrelle::TrySetStyle("Glossy", collect));
  EXPECT_EQ(errors, QStringList({"Style 'Glossy' not found."}));
  EXPECT_EQ(QApplication::style()->name(), before);

  EXPECT_TRUE(vantrelle::TrySetStyle("TabletDark", collect));
  EXPECT_EQ(errors.size(), 1);
  EXPECT_EQ(QApplication::style()->name(), "fusion");
  // Lightness runs from 0 to 255: the background has to be clearly dark and the text on it clearly
  // light.
  EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 80);
  EXPECT_GT(QApplication::palette().color(QPalette::WindowText).lightness(), 180);
}

// "Save" on real files: the working directory is scratch/clips, so the copies land in scratch beside it.
class FormBatch : public ::testing::Test {
 protected:
  // form_ is a member and so is built before the working directory moves to clips. Copies named
  // after clips therefore show that the folder is looked up when "Save" is pressed, not when the
  // window is made.
  void SetUp() override {
    std::filesystem::create_directory(clips_);
    workingDir_ = std::make_unique<apptest::TWorkingDir>(clips_);
  }
  // Goes back to the previous folder before the members, and with them the scratch folder, are
  // destroyed.
  void TearDown() override { workingDir_.reset(); }

  // Sets the fields as if they had been typed. The extension goes in as edit text, so it can be
  // one that is not in the list.
  void Fill(const std::filesystem::path& source, const QString& count, const QString& title, const QString& extension) {
    form_.Edit1->setText(QString::fromStdString(source.string()));
    form_.Edit2->setText(count);
    form_.Edit3->setText(title);
    form_.ComboBox1->setEditText(extension);
  }
  // A copy is named after the working directory plus a hyphen. The folder "clips" lies in the same
  // place but has no hyphen, so it is not counted.
  std::vector<std::filesystem::path> Copies() const { return apptest::FilesStartingWith(scratch_.Path(), "clips-"); }
  std::filesystem::path MakeSource() {
    const auto source = scratch_ / "source.mp4";
    apptest::MakeSourceVideo(source);
    return source;
  }

  TScratchDir scratch_;
  // Initialised from scratch_, so it has to stay declared after it.
  const std::filesystem::path clips_ = scratch_ / "clips";
  std::unique_ptr<apptest::TWorkingDir> workingDir_;
  TTestForm form_;
};

TEST_F(FormBatch, MakesStampedCopiesBesideTheWorkingDirectory) {
  const auto source = MakeSource();
  Fill(source, "3", "Holiday", ".mov");
  form_.show();
  form_.activateWindow();
  // Key presses and the focus checks further down mean something only once the window is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  form_.Button4->setFocus();
  // The batch runs to its end within this key press, so the copies can be checked on the next
  // lines without waiting.
  QTest::keyClick(form_.Button4, Qt::Key_Space);
  // The text after the check is evaluated only when it fails, and then there is a first message to
  // read.
  EXPECT_TRUE(form_.Messages.empty()) << form_.Messages.front().Text.toStdString();

  const auto copies = Copies();
  ASSERT_EQ(copies.size(), 3u);
  std::set<std::string> names, randomValues;
  for (const auto& copy : copies) {
    names.insert(copy.filename().string());
    apptest::ExpectStampedCopy(copy, source, "clips", ".mov", "Holiday", randomValues);
  }
  EXPECT_EQ(names.size(), 3u);
  // Three copies with two random texts each, ©day and ©cmt, have to give six different values; one
  // value used twice would make the set smaller.
  EXPECT_EQ(randomValues.size(), 6u);
  EXPECT_EQ(names.count(NewFileName.filename().string()), 1u);

  // What was made is shown beside the window, without a box to close, with a way to open the folder.
  ASSERT_NE(form_.CopiesMade, nullptr);
  EXPECT_TRUE(form_.CopiesMade->isVisible());
  EXPECT_FALSE(form_.CopiesMade->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(form_.CopiesMade->findChild<QLabel*>("Summary")->text().toStdString(),
            "3 copies made in " + scratch_.Path().string() + ":");
  std::set<std::string> listed;
  // The same widget is read again after the next batch, so that batch has to refill this window
  // instead of making a second one.
  const auto* list = form_.CopiesMade->findChild<QListWidget*>("Names");
  for (int row = 0; row < list->count(); ++row) listed.insert(list->item(row)->text().toStdString());
  EXPECT_EQ(listed, names);
  // Beside the main window, not over it, and the keyboard is where it was.
  QApplication::processEvents();
  EXPECT_FALSE(form_.CopiesMade->frameGeometry().intersects(form_.frameGeometry()));
  const QRect work = form_.screen()->availableGeometry(), made = form_.CopiesMade->frameGeometry();
  EXPECT_TRUE(work.contains(made)) << "work area " << work.x() << "," << work.y() << " " << work.width() << "x"
                                   << work.height() << "; copies made " << made.x() << "," << made.y() << " "
                                   << made.width() << "x" << made.height();
  // Showing the copies must not take the keyboard away: the main window stays active and "Save"
  // keeps the focus it was given above.
  EXPECT_EQ(QApplication::activeWindow(), &form_);
  EXPECT_EQ(QApplication::focusWidget(), form_.Button4);
  auto* openFolder = form_.CopiesMade->findChild<QPushButton*>("OpenFolder");
  openFolder->click();
  EXPECT_EQ(form_.FoldersOpened, QStringList{QString::fromStdString(scratch_.Path().string())});
  EXPECT_TRUE(form_.Messages.empty());
  // Where no file manager can be started, the user is told.
  form_.HasFileManager = false;
  openFolder->click();
  ASSERT_EQ(form_.Messages.size(), 1u);
  EXPECT_EQ(form_.Messages[0].Text, Text(vantrelle::NoFileManagerText(scratch_.Path())));
  form_.Messages.clear();

  // The next batch shows its own copies only.
  Fill(source, "1", "Holiday", ".mov");
  form_.Button4->click();
  EXPECT_EQ(form_.CopiesMade->findChild<QLabel*>("Summary")->text().toStdString(),
            "1 copy made in " + scratch_.Path().string() + ":");
  EXPECT_EQ(list->count(), 1);
}

TEST_F(FormBatch, AnEmptyTitleRemovesTheTitle) {
  Fill(MakeSource(), "1", "", ".mp4");
  form_.Button4->click();
  EXPECT_TRUE(form_.Messages.empty());
  const auto copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  const auto items = testsupport::MutagenItems(copies[0]);
  // The item has to be gone, not just empty. SingleText would return "" in both cases, so the key
  // itself is counted.
  EXPECT_EQ(items.count("©nam"), 0u);
  EXPECT_TRUE(apptest::IsTenLetters(apptest::SingleText(items, "©day")));
}

TEST_F(FormBatch, TheExtensionIsPutOnAsTyped) {
  const auto source = MakeSource();
  // No dot is added: "mp4" makes clips-{GUID}mp4, and an empty extension leaves the name ending in
  // the closing brace.
  for (const QString extension : {"mp4", ""}) {
    Fill(source, "1", "T", extension);
    form_.Button4->click();
  }
  EXPECT_TRUE(form_.Messages.empty());
  const auto copies = Copies();
  ASSERT_EQ(copies.size(), 2u);
  int withExtension = 0;
  for (const auto& copy : copies) {
    const std::string name = copy.filename().string();
    // The GUID has to fill the whole middle of the name, so a name ending in mp4 does not pass
    // with an empty extension. Each copy therefore fits just one of the two forms, and a count of
    // 1 means one of each.
    withExtension += apptest::IsCopyName(name, "clips", "mp4");
    EXPECT_TRUE(apptest::IsCopyName(name, "clips", "mp4") || apptest::IsCopyName(name, "clips", "")) << name;
  }
  EXPECT_EQ(withExtension, 1);
}

TEST_F(FormBatch, ACountThatIsNoPositiveIntegerMakesNothing) {
  // The source is no video, yet no case complains about it: the count is looked at first, and a
  // count that makes no copies ends the batch before the source matters.
  const auto source = scratch_ / "notes.txt";
  std::ofstream(source) << "x";
  const struct {
    QString count;
    QString message;
  } cases[] = {{"abc", "'abc' is not a valid integer value"}, {"", "'' is not a valid integer value"},
               {"0", ""}, {"-2", ""}};
  for (const auto& c : cases) {
    form_.Messages.clear();
    Fill(source, c.count, "T", ".mp4");
    form_.Button4->click();
    if (c.message.isEmpty()) {
      EXPECT_TRUE(form_.Messages.empty()) << c.count.toStdString();
    } else {
      ASSERT_EQ(form_.Messages.size(), 1u);
      EXPECT_EQ(form_.Messages[0].Text, c.message);
      EXPECT_EQ(form_.Messages[0].Caption, "Vantrelle");
    }
  }
  EXPECT_TRUE(Copies().empty());
}

// A source that cannot be stamped is found before the first copy: one message that names it, and no copy.
TEST_F(FormBatch, ASourceThatCannotBeStampedGivesOneMessageAndNoCopy) {
  std::filesystem::create_directory(scratch_ / "folder");
  const auto notes = scratch_ / "notes.mp4";
  std::ofstream(notes) << "not a video\n";
  const struct {
    std::filesystem::path source;
    std::string says;
  } cases[] = {{notes, "\"" + notes.string() + "\" cannot be stamped"},
               {scratch_ / "missing.mp4", "\"" + (scratch_ / "missing.mp4").string() + "\" does not exist"},
               {"", "No source file is chosen"},
               {scratch_ / "folder", "\"" + (scratch_ / "folder").string() + "\" is a folder"}};
  for (const auto& c : cases) {
    form_.Messages.clear();
    Fill(c.source, "3", "T", ".mp4");
    form_.Button4->click();
    ASSERT_EQ(form_.Messages.size(), 1u);
    const std::string text = form_.Messages[0].Text.toStdString();
    // Only a part of the text is looked for, since the message goes on after it, for one with the
    // advice checked on the next line.
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find("Choose"), std::string::npos) << text;  // what to do
    EXPECT_EQ(form_.Messages[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(form_.Messages[0].Caption, "Vantrelle");
  }
  EXPECT_TRUE(Copies().empty());
  EXPECT_EQ(form_.CopiesMade, nullptr);  // no copy, nothing to show
}

TEST_F(FormBatch, AFolderThatCannotTakeTheCopiesIsNamed) {
  const auto source = MakeSource();
  // The copies would go beside the working directory, here into the process's own folder under
  // /proc, where no file can be created. This object goes before the fixture's own, so the folders
  // are restored in the right order.
  const apptest::TWorkingDir inProc("/proc/self/fdinfo");
  // Read back instead of spelled out, because "self" is a link to the process number: the folder
  // comes out as, say, /proc/4711.
  const std::filesystem::path folder = std::filesystem::current_path().parent_path();
  Fill(source, "2", "T", ".mp4");
  form_.Button4->click();
  ASSERT_EQ(form_.Messages.size(), 1u);
  // Only the beginning is compared; the reason that follows the colon comes from the failed
  // attempt.
  EXPECT_TRUE(form_.Messages[0].Text.startsWith(
      QString::fromStdString("The copies cannot be made in the folder \"" + folder.string() + "\": ")))
      << form_.Messages[0].Text.toStdString();
}

// Esc, to whichever window has the keyboard, cancels the batch: the copy under way stops at once, and the
// copies made say how far the batch got.
TEST_F(FormBatch, EscCancelsAndTheCopiesMadeSayTheBatchWasCancelled) {
  Fill(MakeSource(), "5", "T", ".mp4");
  form_.show();
  form_.activateWindow();
  QString label, cancelling;
  bool held = false, cancelEnabled = true;
  form_.CopyProgress = [&](std::int64_t, std::int64_t) {
    // The second copy is the one made while one copy exists.
    if (Copies().size() != 1 || std::exchange(held, true)) return;
    HoldCopy(&form_, [&](const std::function<void()>& release) {
      auto* progress = form_.findChild<QProgressDialog*>();
      // Read before the key is pressed, since cancelling puts another text in its place.
      label = progress->labelText();
      // Once the progress shows, as a person sees it, to the window that has the keyboard.
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return progress->isVisible() && QGuiApplication::focusWindow() == progress->windowHandle(); }, 5000));
      QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
      // keyClick delivers the key before it returns, so the label and the button already show the
      // cancelled state.
      cancelling = progress->labelText();
      cancelEnabled = progress->findChild<QPushButton*>()->isEnabled();
      // Comes last, so the copy goes on only when the cancel is in place and cannot finish ahead
      // of it.
      release();
    });
  };
  // click() returns when the batch has ended. The locals captured by reference above therefore
  // stay alive for as long as the callbacks use them, and can be read right after it.
  form_.Button4->click();
  EXPECT_EQ(label.section('\n', 0, 0), "Copy 2 of 5");
  EXPECT_EQ(cancelling, "Cancelling...");
  EXPECT_FALSE(cancelEnabled);
  EXPECT_TRUE(form_.Messages.empty());
  EXPECT_EQ(Copies().size(), 1u);
  // The progress window is gone altogether, not just hidden.
  EXPECT_EQ(form_.findChild<QProgressDialog*>(), nullptr);
  ASSERT_NE(form_.CopiesMade, nullptr);
  EXPECT_EQ(form_.CopiesMade->findChild<QLabel*>("Summary")->text().toStdString(),
            "Cancelled after 1 of 5 copies. Made in " + scratch_.Path().string() + ":");
}

// " 3 " is 3; more than 1,000 copies are asked about first, and No makes nothing.
TEST_F(FormBatch, ACountIsTrimmedAndALargeOneIsAskedAboutFirst) {
  const auto source = MakeSource();
  Fill(source, " 2 ", "T", ".mp4");
  form_.Button4->click();
  EXPECT_TRUE(form_.Messages.empty()) << form_.Messages.front().Text.toStdString();
  EXPECT_EQ(Copies().size(), 2u);
  EXPECT_TRUE(form_.Questions.isEmpty());

  Fill(source, "100000", "T", ".mp4");
  form_.Answer = false;
  form_.Button4->click();
  EXPECT_EQ(form_.Questions, QStringList{"Make 100000 copies? Each one is a whole copy of the source file."});
  EXPECT_TRUE(form_.Messages.empty());
  // Still the two copies of the first batch: a No leaves the folder as it was.
  EXPECT_EQ(Copies().size(), 2u);

  // Yes runs the batch (here it ends on the missing source at once); 1,000 runs it unasked.
  const auto missing = scratch_ / "missing.mp4";
  for (const QString count : {" 1001 ", "1000"}) {
    form_.Questions.clear();
    form_.Messages.clear();
    Fill(missing, count, "T", ".mp4");
    form_.Answer = true;
    form_.Button4->click();
    // " 1001 " is above the limit once trimmed and is asked about; 1000 is the limit itself and is
    // not.
    EXPECT_EQ(form_.Questions.size(), count == "1000" ? 0 : 1) << count.toStdString();
    ASSERT_EQ(form_.Messages.size(), 1u);
    EXPECT_TRUE(form_.Messages[0].Text.contains("does not exist")) << form_.Messages[0].Text.toStdString();
  }
}

// A batch that fails half-way (here the source is gone by the second pass) ends before its message shows: the
// message is the one window on top, has the keyboard, and Enter or Space closes it; the copy made is shown.
TEST_F(FormBatch, AMessageDuringABatchIsOnTopWithTheFocusAndEnterOrSpaceClosesIt) {
  const auto source = MakeSource();
  form_.show();
  form_.RealMessageBoxes = true;
  std::size_t answered = 0;
  // Runs inside the real box's event loop, while the click on "Save" has not returned yet.
  form_.OnMessage = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(form_.findChild<QProgressDialog*>(), nullptr);  // nothing of the batch above it
    EXPECT_TRUE(box->text().contains("missing.mp4")) << box->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == box->windowHandle(); }, 5000));
    EXPECT_EQ(QApplication::activeWindow(), box);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(box->isAncestorOf(QApplication::focusWidget()));
    // A key as a person types it: to whatever window has the focus.
    ASSERT_NE(QGuiApplication::focusWindow(), nullptr);
    const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Space, Qt::Key_Enter};
    // answered both counts the messages and picks the key: 0, 1 and 2 give Return, Space and
    // Enter, one for each batch.
    QTest::keyClick(QGuiApplication::focusWindow(), keys[answered++ % 3]);
    // Closes the box by hand when the key did not. Otherwise its event loop would go on, and the
    // click that started the batch would never return.
    if (box->isVisible()) {
      ADD_FAILURE() << "the key did not close the message";
      box->done(0);
    }
  };
  for (int batch = 0; batch < 3; ++batch) {
    Fill(source, "3", "T", ".mp4");
    // Made anew for each batch, so that the first copy of every batch is held once.
    bool held = false;
    form_.CopyProgress = [&](std::int64_t, std::int64_t) {
      if (std::exchange(held, true)) return;
      HoldCopy(&form_, [&](const std::function<void()>& release) {
        // The fields are read again at each pass. The copy under way keeps the source it started
        // with and is finished; the second pass finds the missing file and ends the batch.
        form_.Edit1->setText(QString::fromStdString((scratch_ / "missing.mp4").string()));
        release();
      });
    };
    form_.Button4->click();
  }
  EXPECT_EQ(answered, 3u);
  ASSERT_EQ(form_.Messages.size(), 3u);
  EXPECT_EQ(Copies().size(), 3u);  // the first copy of each batch
  ASSERT_NE(form_.CopiesMade, nullptr);
  EXPECT_TRUE(form_.CopiesMade->isVisible());
}

TEST_F(FormBatch, TheWindowStaysLiveDuringACopyAndCancelStopsTheSecondCopyAtOnce) {
  Fill(MakeSource(), "3", "T", ".mp4");
  form_.show();
  bool held = false;
  bool timerFired = false;
  QString label;
  form_.CopyProgress = [&](std::int64_t, std::int64_t) {
    // The second copy is the one made while one copy exists.
    if (Copies().size() != 1 || std::exchange(held, true)) return;
    HoldCopy(&form_, [&](const std::function<void()>& release) {
      // The action itself already runs from one event; a further timer that fires shows that the
      // window's events keep turning while the copy is held. release is captured by value, since
      // the parameter it refers to is gone by then.
      QTimer::singleShot(1, &form_, [&, release] {
        timerFired = true;  // while the copy runs
        auto* progress = form_.findChild<QProgressDialog*>();
        label = progress->labelText();
        // Cancel is pressed before release, so the held second copy cannot finish first.
        progress->findChild<QPushButton*>()->click();
        release();
      });
    });
  };
  form_.Button4->click();

  EXPECT_TRUE(timerFired);
  EXPECT_TRUE(label.startsWith("Copy 2 of 3\n")) << label.toStdString();
  EXPECT_TRUE(label.section('\n', 1).contains(" of ")) << label.toStdString();  // the copy's bytes
  EXPECT_TRUE(form_.Messages.empty());
  EXPECT_EQ(Copies().size(), 1u);
  // Lists all that lies in the scratch folder under any name, so a part of the stopped copy would
  // be found as well; Copies() sees only names that start with "clips-".
  const std::set<std::filesystem::path> left(std::filesystem::directory_iterator(scratch_.Path()), {});
  EXPECT_EQ(left.size(), 3u);  // the source, the working directory and one copy: nothing of the second
  EXPECT_EQ(form_.CopiesMade->findChild<QLabel*>("Summary")->text().toStdString(),
            "Cancelled after 1 of 3 copies. Made in " + scratch_.Path().string() + ":");
}

TEST_F(FormBatch, ClosingTheWindowDuringACopyStopsItAndClosesOnceTheBatchEnded) {
  Fill(MakeSource(), "3", "T", ".mp4");
  form_.show();
  bool held = false;
  form_.CopyProgress = [&](std::int64_t, std::int64_t) {
    if (std::exchange(held, true)) return;
    HoldCopy(&form_, [&](const std::function<void()>& release) {
      // Close during a copy asks the batch to stop but leaves the window up, because the batch
      // still works with it.
      form_.Button1->click();
      EXPECT_TRUE(form_.isVisible());
      release();
    });
  };
  form_.Button4->click();
  // The very first copy was stopped, so nothing is left of the batch.
  EXPECT_TRUE(Copies().empty());
  // Lets the close that was put off take place before the window is checked.
  QApplication::processEvents();
  EXPECT_FALSE(form_.isVisible());
}

// The window and the copies made beside it, in the dark look, kept in the build tree to be looked at.
TEST_F(FormBatch, AScreenshotOfTheWindowAndTheCopiesMade) {
  ASSERT_TRUE(vantrelle::TrySetStyle("TabletDark", [](const QString&) {}));
  Fill(MakeSource(), "2", "Holiday", ".mov");
  form_.show();
  form_.Button4->click();
  ASSERT_NE(form_.CopiesMade, nullptr);
  QApplication::processEvents();
  // The smallest rectangle around both windows; its corner becomes the picture's origin, so the
  // two appear side by side as on the screen.
  const QRect both = form_.frameGeometry().united(form_.CopiesMade->frameGeometry());
  QPixmap picture(both.size());
  picture.fill(Qt::black);
  QPainter painter(&picture);
  // grab() draws a window without its frame, so each is placed by geometry(), which leaves the
  // frame out too.
  for (QWidget* window : {static_cast<QWidget*>(&form_), static_cast<QWidget*>(form_.CopiesMade)})
    painter.drawPixmap(window->geometry().topLeft() - both.topLeft(), window->grab());
  // The painter has to let go of the picture before it is saved.
  painter.end();
  const QString file = QStringLiteral(VANTRELLE_SCREENSHOT_DIR "/vantrelle-qt-window.png");
  ASSERT_TRUE(picture.save(file));
  // Loaded back from disk, so the check covers the file that was written and not just the picture
  // in memory.
  const QImage image(file);
  // A spot of bare background in the main window: 4 pixels from the left, while the leftmost
  // control starts at 10.
  const QPoint face = form_.geometry().topLeft() - both.topLeft() + QPoint(4, 150);
  EXPECT_LT(image.pixelColor(face).lightness(), 80);
}

TEST(FormBatchNames, AWorkingDirectoryThatIsNoUtf8GivesCopiesOfTheSameBytes) {
  const TScratchDir scratch;
  const auto source = scratch / "source.mp4";
  apptest::MakeSourceVideo(source);
  // The byte FF never occurs in UTF-8, so a folder name that passed through text on its way to the
  // copies would come out changed.
  const auto dir = scratch / "wd\xFF";
  std::filesystem::create_directory(dir);
  const apptest::TWorkingDir workingDir(dir);
  TTestForm form;
  form.Edit1->setText(QString::fromStdString(source.string()));
  form.Edit2->setText("2");
  // Title and extension are left as the window sets them up, so the copies carry the first
  // extension of the list, checked below as ".mp4".
  form.Button4->click();
  EXPECT_TRUE(form.Messages.empty());
  const auto copies = apptest::FilesStartingWith(scratch.Path(), "wd\xFF-");
  ASSERT_EQ(copies.size(), 2u);
  for (const auto& copy : copies) EXPECT_TRUE(apptest::IsCopyName(copy.filename(), "wd\xFF", ".mp4")) << copy;
  // The path kept in NewFileName leads to the folder beside the working directory, where the
  // copies were found.
  EXPECT_EQ(NewFileName.parent_path(), scratch.Path());
}

}  // namespace
