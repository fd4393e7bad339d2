// The main window: its layout, its handlers, and the batch behind "Save" on real files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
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

#include "app/qt/Unit1.h"
#include "app/qt/style.h"
#include "mp4tag/encoding.h"
#include "mp4tag/tag.h"
#include "tests/app/fixtures.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

namespace {

using testsupport::TScratchDir;

struct TShownMessage {
  QMessageBox::Icon Icon;
  QString Caption;
  QString Text;
  QString Informative;
};

// A window whose message boxes and open dialog are answered by the test; with RealMessageBoxes the boxes
// are shown as they are to a person (and OnMessage must close them), and only recorded here.
class TTestForm : public TForm1 {
 public:
  TTestForm() : ShowRealMessage(ShowMessage) {
    ShowMessage = [this](QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
                         const QString& informative) {
      Messages.push_back({icon, caption, text, informative});
      if (!RealMessageBoxes) {
        if (OnMessage) OnMessage();
        return;
      }
      if (OnMessage) QTimer::singleShot(0, this, OnMessage);  // runs inside the box's own event loop
      ShowRealMessage(parent, icon, caption, text, informative);
    };
    OpenDialog = [this](QWidget*) { return DialogAnswer; };
  }
  std::vector<TShownMessage> Messages;
  std::function<void()> OnMessage;
  bool RealMessageBoxes = false;
  QString DialogAnswer;

 private:
  const decltype(ShowMessage) ShowRealMessage;
};

// Called by the thread of a copy in progress: holds the copy while `action` runs on the window's thread,
// until it calls the release it is given. The hold is bounded, so a copy made on the window's own thread
// (whose events then cannot turn) fails the test instead of hanging it.
void HoldCopy(QObject* window, const std::function<void(std::function<void()> Release)>& action) {
  auto released = std::make_shared<std::promise<void>>();
  auto future = released->get_future();
  QMetaObject::invokeMethod(
      window, [released, action] { action([released] { released->set_value(); }); }, Qt::QueuedConnection);
  if (future.wait_for(std::chrono::seconds(30)) == std::future_status::timeout)
    ADD_FAILURE() << "the window's events did not turn while a copy ran";
}

QString Caption(QWidget* control) {
  if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* button = qobject_cast<QPushButton*>(control)) return button->text();
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText();
  if (auto* box = qobject_cast<QGroupBox*>(control)) return box->title();
  return {};
}

TEST(Form1, LooksAsDesigned) {
  TTestForm form;
  EXPECT_EQ(form.objectName(), "Form1");
  EXPECT_EQ(form.windowTitle(), "Vantrelle");
  EXPECT_EQ(form.size(), QSize(218, 254));
  EXPECT_EQ(form.minimumSize(), QSize(218, 254));
  EXPECT_EQ(form.maximumSize(), QSize(218, 254));
  EXPECT_FALSE(form.windowIcon().isNull());
  EXPECT_EQ(form.font().family(), "Tahoma");
  EXPECT_EQ(form.font().pixelSize(), 11);

  const struct {
    QWidget* control;
    QRect rect;
    QString caption;
    bool bold;
  } controls[] = {
      {form.GroupBox1, {0, 8, 218, 250}, " Options: ", true},
      {form.Label1, {18, 28, 49, 13}, "File name:", false},
      {form.Edit1, {73, 25, 104, 21}, "", false},
      {form.Button2, {183, 23, 25, 25}, "...", true},
      {form.Label2, {18, 64, 90, 13}, "Number Of Videos:", false},
      {form.Edit2, {114, 64, 55, 21}, "", true},
      {form.Label4, {18, 104, 24, 13}, "Title:", false},
      {form.Edit3, {56, 101, 121, 21}, "", false},
      {form.Label3, {10, 163, 47, 13}, "Extension", false},
      {form.ComboBox1, {63, 160, 145, 21}, ".mp4", true},
      {form.Button4, {12, 204, 75, 25}, "Save", true},
      {form.Button1, {133, 204, 75, 25}, "Close", true},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.control->objectName().toStdString());
    EXPECT_EQ(c.control->geometry(), c.rect);
    EXPECT_EQ(Caption(c.control), c.caption);
    EXPECT_EQ(c.control->font().family(), "Tahoma");
    EXPECT_EQ(c.control->font().pixelSize(), 11);
    EXPECT_EQ(c.control->font().bold(), c.bold);
    EXPECT_EQ(c.control->parentWidget(), c.control == form.GroupBox1 ? static_cast<QWidget*>(&form) : form.GroupBox1);
  }
  EXPECT_TRUE(form.ComboBox1->isEditable());
}

TEST(Form1, TabWalksTheControlsInTheirOrder) {
  TTestForm form;
  const std::vector<QWidget*> expected = {form.Edit1, form.Button2, form.Button4, form.Button1,
                                          form.Edit2, form.ComboBox1, form.Edit3};
  const std::set<QWidget*> ours(expected.begin(), expected.end());
  std::vector<QWidget*> walked;
  QWidget* widget = form.Edit1;
  do {
    if (ours.count(widget) && (widget->focusPolicy() & Qt::TabFocus)) walked.push_back(widget);
    widget = widget->nextInFocusChain();
  } while (widget != form.Edit1);
  EXPECT_EQ(walked, expected);
  for (QWidget* label : {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.GroupBox1)})
    EXPECT_FALSE(label->focusPolicy() & Qt::TabFocus);
}

TEST(Form1, FormCreateListsTheSevenExtensions) {
  TTestForm form;
  form.ComboBox1->addItem("stale");
  form.ComboBox1->setEditText("typed");
  form.FormCreate();
  QStringList items;
  for (int i = 0; i < form.ComboBox1->count(); ++i) items << form.ComboBox1->itemText(i);
  EXPECT_EQ(items, QStringList({".mp4", ".mov", ".avi", ".mmv", ".MPEGPS", ".flv", ".MPEG4"}));
  EXPECT_EQ(form.ComboBox1->currentText(), ".mp4");
}

TEST(Form1, EnterInTheExtensionBoxUsesTheTextAndAddsNothingToTheList) {
  TTestForm form;
  form.show();
  QLineEdit* field = form.ComboBox1->lineEdit();
  field->selectAll();
  QTest::keyClicks(field, ".xyz");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(form.ComboBox1->count(), 7);
  EXPECT_EQ(form.ComboBox1->currentText(), ".xyz");
}

TEST(Form1, MaximisedTheGroupBoxGrowsAndCloseKeepsItsCorner) {
  TTestForm form;
  form.showMaximized();
  QApplication::processEvents();
  const QSize size = form.size();
  ASSERT_GT(size.width(), 218);
  ASSERT_GT(size.height(), 254);
  EXPECT_EQ(form.GroupBox1->geometry(), QRect(0, 8, size.width(), size.height() - 4));
  const QSize box = form.GroupBox1->size();
  EXPECT_EQ(form.Button1->geometry(), QRect(box.width() - 85, box.height() - 46, 75, 25));
  EXPECT_EQ(form.Button4->geometry(), QRect(12, 204, 75, 25));
  EXPECT_EQ(form.ComboBox1->geometry(), QRect(63, 160, 145, 21));

  form.showNormal();
  QApplication::processEvents();
  EXPECT_EQ(form.size(), QSize(218, 254));
  EXPECT_EQ(form.GroupBox1->geometry(), QRect(0, 8, 218, 250));
  EXPECT_EQ(form.Button1->geometry(), QRect(133, 204, 75, 25));
}

TEST(Form1, OpenDialogFillsTheFileNameUnlessCancelled) {
  TTestForm form;
  form.Edit1->setText("/videos/before.mp4");
  form.DialogAnswer = "";
  form.Button2->click();
  EXPECT_EQ(form.Edit1->text(), "/videos/before.mp4");
  form.DialogAnswer = "/videos/chosen.mov";
  form.Button2->click();
  EXPECT_EQ(form.Edit1->text(), "/videos/chosen.mov");
}

TEST(Form1, CloseClosesTheWindow) {
  TTestForm form;
  form.show();
  form.Button1->click();
  EXPECT_FALSE(form.isVisible());
}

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
  EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 80);
  EXPECT_GT(QApplication::palette().color(QPalette::WindowText).lightness(), 180);
}

// "Save" on real files: the working directory is scratch/clips, so the copies land in scratch beside it.
class FormBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(clips_);
    workingDir_ = std::make_unique<apptest::TWorkingDir>(clips_);
  }
  void TearDown() override { workingDir_.reset(); }

  void Fill(const std::filesystem::path& source, const QString& count, const QString& title, const QString& extension) {
    form_.Edit1->setText(QString::fromStdString(source.string()));
    form_.Edit2->setText(count);
    form_.Edit3->setText(title);
    form_.ComboBox1->setEditText(extension);
  }
  std::vector<std::filesystem::path> Copies() const { return apptest::FilesStartingWith(scratch_.Path(), "clips-"); }
  std::filesystem::path MakeSource() {
    const auto source = scratch_ / "source.mp4";
    apptest::MakeSourceVideo(source);
    return source;
  }

  TScratchDir scratch_;
  const std::filesystem::path clips_ = scratch_ / "clips";
  std::unique_ptr<apptest::TWorkingDir> workingDir_;
  TTestForm form_;
};

TEST_F(FormBatch, MakesStampedCopiesBesideTheWorkingDirectory) {
  const auto source = MakeSource();
  Fill(source, "3", "Holiday", ".mov");
  form_.Button4->click();
  EXPECT_TRUE(form_.Messages.empty()) << form_.Messages.front().Text.toStdString();

  const auto copies = Copies();
  ASSERT_EQ(copies.size(), 3u);
  std::set<std::string> names, randomValues;
  for (const auto& copy : copies) {
    names.insert(copy.filename().string());
    apptest::ExpectStampedCopy(copy, source, "clips", ".mov", "Holiday", randomValues);
  }
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(randomValues.size(), 6u);
  EXPECT_EQ(names.count(NewFileName.filename().string()), 1u);
  // Where the copies went is told without a box to close.
  EXPECT_EQ(form_.Button4->toolTip().toStdString(), "3 copies made in " + scratch_.Path().string());
}

TEST_F(FormBatch, AnEmptyTitleRemovesTheTitle) {
  Fill(MakeSource(), "1", "", ".mp4");
  form_.Button4->click();
  EXPECT_TRUE(form_.Messages.empty());
  const auto copies = Copies();
  ASSERT_EQ(copies.size(), 1u);
  const auto items = testsupport::MutagenItems(copies[0]);
  EXPECT_EQ(items.count("©nam"), 0u);
  EXPECT_TRUE(apptest::IsTenLetters(apptest::SingleText(items, "©day")));
}

TEST_F(FormBatch, TheExtensionIsPutOnAsTyped) {
  const auto source = MakeSource();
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
    withExtension += apptest::IsCopyName(name, "clips", "mp4");
    EXPECT_TRUE(apptest::IsCopyName(name, "clips", "mp4") || apptest::IsCopyName(name, "clips", "")) << name;
  }
  EXPECT_EQ(withExtension, 1);
}

TEST_F(FormBatch, ACountThatIsNoPositiveIntegerMakesNothing) {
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

TEST_F(FormBatch, AFailedSaveIsShownAndTheBatchGoesOn) {
  // A copy of a file that is no MP4 cannot take the items; the save leaves it as it is and gives its code.
  const auto source = scratch_ / "notes.txt";
  std::ofstream(source) << "not a video\n";
  Fill(source, "3", "T", ".mp4");
  form_.Button4->click();
  ASSERT_EQ(form_.Messages.size(), 3u);
  for (const auto& message : form_.Messages) {
    EXPECT_EQ(message.Text, "Error while saving tag, error code: 13");
    EXPECT_EQ(message.Informative, QString::fromStdU16String(mp4tag::SaveResultText(13)));
    EXPECT_EQ(message.Caption, "Vantrelle");
  }
  const auto copies = Copies();
  ASSERT_EQ(copies.size(), 3u);
  for (const auto& copy : copies) EXPECT_EQ(apptest::ReadFileText(copy), "not a video\n");
}

TEST_F(FormBatch, ACopyThatFailsStopsTheBatchWithTheSourceAndTheReason) {
  std::filesystem::create_directory(scratch_ / "folder");
  const struct {
    std::filesystem::path source;
    std::string reason;
  } cases[] = {{scratch_ / "missing.mp4", "No such file or directory"},
               {"", "No file name given"},
               {scratch_ / "folder", "Is a directory"}};
  for (const auto& c : cases) {
    form_.Messages.clear();
    Fill(c.source, "3", "T", ".mp4");
    form_.Button4->click();
    ASSERT_EQ(form_.Messages.size(), 1u);
    const std::string text = form_.Messages[0].Text.toStdString();
    EXPECT_TRUE(text.starts_with("Cannot copy \"" + c.source.string() + "\"")) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_EQ(form_.Messages[0].Icon, QMessageBox::Critical);
  }
  EXPECT_TRUE(Copies().empty());
  EXPECT_EQ(form_.Button4->toolTip(), "");  // no copy, nothing to tell
}

TEST_F(FormBatch, CancelStopsBetweenCopies) {
  const auto source = scratch_ / "notes.txt";
  std::ofstream(source) << "x";
  Fill(source, "5", "T", ".mp4");
  // The failed save of the first copy is a moment inside the batch at which to press Cancel.
  form_.OnMessage = [this] {
    auto* progress = form_.findChild<QProgressDialog*>();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->labelText().section('\n', 0, 0), "Copy 1 of 5");
    progress->cancel();
  };
  form_.Button4->click();
  EXPECT_EQ(form_.Messages.size(), 1u);
  EXPECT_EQ(Copies().size(), 1u);
  EXPECT_EQ(form_.findChild<QProgressDialog*>(), nullptr);
}

TEST_F(FormBatch, AMessageComesAboveTheProgressAndEnterOrSpaceClosesItAndTheBatchGoesOn) {
  const auto source = scratch_ / "notes.txt";
  std::ofstream(source) << "not a video\n";
  Fill(source, "3", "T", ".mp4");
  form_.show();
  form_.RealMessageBoxes = true;
  // The first copy waits for the progress dialog to show, so that the messages have a dialog to come above.
  bool held = false;
  form_.CopyProgress = [&](std::int64_t, std::int64_t) {
    if (std::exchange(held, true)) return;
    HoldCopy(&form_, [this](const std::function<void()>& release) {
      auto* progress = form_.findChild<QProgressDialog*>();
      EXPECT_TRUE(QTest::qWaitFor([&] { return progress->isVisible(); }, 10000));
      release();
    });
  };
  const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Space, Qt::Key_Enter};
  std::size_t answered = 0;
  form_.OnMessage = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), form_.findChild<QProgressDialog*>());  // stacked above the progress dialog
    EXPECT_EQ(box->informativeText(), QString::fromStdU16String(mp4tag::SaveResultText(13)));
    // The box has the keyboard, as a person sees it a moment after it appears.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == box->windowHandle(); }, 5000));
    EXPECT_EQ(QApplication::activeWindow(), box);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(box->isAncestorOf(QApplication::focusWidget()));
    // A key as a person types it: to whatever window has the focus.
    ASSERT_NE(QGuiApplication::focusWindow(), nullptr);
    QTest::keyClick(QGuiApplication::focusWindow(), keys[answered++ % 3]);
    if (box->isVisible()) {
      ADD_FAILURE() << "the key did not close the message";
      box->done(0);
    }
  };
  form_.Button4->click();

  EXPECT_EQ(answered, 3u);
  ASSERT_EQ(form_.Messages.size(), 3u);  // the progress dialog's Cancel was never pressed
  EXPECT_EQ(Copies().size(), 3u);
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
      QTimer::singleShot(1, &form_, [&, release] {
        timerFired = true;  // while the copy runs
        auto* progress = form_.findChild<QProgressDialog*>();
        label = progress->labelText();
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
  const std::set<std::filesystem::path> left(std::filesystem::directory_iterator(scratch_.Path()), {});
  EXPECT_EQ(left.size(), 3u);  // the source, the working directory and one copy: nothing of the second
  EXPECT_EQ(form_.Button4->toolTip().toStdString(), "1 copy made in " + scratch_.Path().string());
}

TEST_F(FormBatch, ClosingTheWindowDuringACopyStopsItAndClosesOnceTheBatchEnded) {
  Fill(MakeSource(), "3", "T", ".mp4");
  form_.show();
  bool held = false;
  form_.CopyProgress = [&](std::int64_t, std::int64_t) {
    if (std::exchange(held, true)) return;
    HoldCopy(&form_, [&](const std::function<void()>& release) {
      form_.Button1->click();
      EXPECT_TRUE(form_.isVisible());
      release();
    });
  };
  form_.Button4->click();
  EXPECT_TRUE(Copies().empty());
  QApplication::processEvents();
  EXPECT_FALSE(form_.isVisible());
}

TEST(FormBatchNames, AWorkingDirectoryThatIsNoUtf8GivesCopiesOfTheSameBytes) {
  const TScratchDir scratch;
  const auto source = scratch / "source.mp4";
  apptest::MakeSourceVideo(source);
  const auto dir = scratch / "wd\xFF";
  std::filesystem::create_directory(dir);
  const apptest::TWorkingDir workingDir(dir);
  TTestForm form;
  form.Edit1->setText(QString::fromStdString(source.string()));
  form.Edit2->setText("2");
  form.Button4->click();
  EXPECT_TRUE(form.Messages.empty());
  const auto copies = apptest::FilesStartingWith(scratch.Path(), "wd\xFF-");
  ASSERT_EQ(copies.size(), 2u);
  for (const auto& copy : copies) EXPECT_TRUE(apptest::IsCopyName(copy.filename(), "wd\xFF", ".mp4")) << copy;
  EXPECT_EQ(NewFileName.parent_path(), scratch.Path());
}

}  // namespace
