// Vantrelle: one window that turns a video into a batch of uniquely named, uniquely stamped copies.
#include <csignal>

#include <QApplication>
#include <QMessageBox>

#include "qt/Unit1.h"
#include "qt/style.h"

int main(int argc, char* argv[]) {
  // A file-size limit fails the write (EFBIG), which is shown, instead of killing the window mid-copy.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication application(argc, argv);
  // Every top-level Qt window has its own taskbar button, so there is nothing to switch on for that.
  QApplication::setApplicationName(QStringLiteral("Vantrelle"));
  QApplication::setApplicationDisplayName(QStringLiteral("Vantrelle"));
  vantrelle::TrySetStyle(QStringLiteral("TabletDark"), [](const QString& message) {
    QMessageBox::critical(nullptr, QApplication::applicationDisplayName(), message);
  });
  TForm1 Form1;
  Form1.show();
  // `vantrelle FILE`, as a file manager's "Open with" starts it: the file is taken as "..." takes it.
  Form1.TakeArguments(QApplication::arguments());
  return application.exec();
}
