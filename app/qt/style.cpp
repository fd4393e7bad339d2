#include "app/qt/style.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyleFactory>

namespace vantrelle {

namespace {

// Fusion draws every control from the palette, so a dark palette darkens the whole window alike.
void ApplyTabletDark() {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  const QColor face(45, 45, 48);
  const QColor base(30, 30, 32);
  const QColor text(230, 230, 230);
  const QColor accent(0, 122, 204);
  QPalette palette;
  palette.setColor(QPalette::Window, face);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, face);
  palette.setColor(QPalette::ToolTipBase, face);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
  palette.setColor(QPalette::Button, QColor(62, 62, 66));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::white);
  palette.setColor(QPalette::Light, QColor(80, 80, 84));
  palette.setColor(QPalette::Midlight, QColor(70, 70, 74));
  palette.setColor(QPalette::Mid, QColor(50, 50, 54));
  palette.setColor(QPalette::Dark, QColor(25, 25, 27));
  palette.setColor(QPalette::Shadow, Qt::black);
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, QColor(90, 170, 240));
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, QColor(120, 120, 120));
  QApplication::setPalette(palette);
}

}  // namespace

bool TrySetStyle(const QString& Name, const std::function<void(const QString& Message)>& ShowError) {
  if (Name == QLatin1String("TabletDark")) {
    ApplyTabletDark();
    return true;
  }
  ShowError(QStringLiteral("Style '%1' not found.").arg(Name));
  return false;
}

}  // namespace vantrelle
