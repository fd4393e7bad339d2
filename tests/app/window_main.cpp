// The window tests run under one QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char* argv[]) {
  // Also when the test list is read at build time, where no environment of the tests applies.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vantrelle"));
  QApplication::setApplicationDisplayName(QStringLiteral("Vantrelle"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
