// Vantrelle: one window that turns a video into a batch of uniquely named, uniquely stamped copies.
#include <QApplication>
#include <QMessageBox>

#include "app/Unit1.h"
#include "app/style.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Every top-level Qt window has its own taskbar button, so there is nothing to switch on for that.
  QApplication::setApplicationName(QStringLiteral("Vantrelle"));
  QApplication::setApplicationDisplayName(QStringLiteral("Vantrelle"));
  vantrelle::TrySetStyle(QStringLiteral("TabletDark"), [](const QString& message) {
    QMessageBox::critical(nullptr, QApplication::applicationDisplayName(), message);
  });
  TForm1 Form1;
  Form1.show();
  return application.exec();
}
