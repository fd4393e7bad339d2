/*
 * Turns the colour table kTabletDark into what Qt uses: a palette for the whole application and a
 * painted window icon. TrySetStyle chooses the look by name and hands a failure to the caller's
 * callback, so it shows nothing itself. WindowIcon reads the table directly and doesn't depend on
 * a look having been applied.
 */
#include "qt/style.h"

#include <QApplication>
#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QStyleFactory>

#include "form.h"

namespace vantrelle {

namespace {

QColor Colour(const TColour& colour) { return {colour.Red, colour.Green, colour.Blue}; }

// Fusion draws every control from the palette, so a dark palette darkens the whole window alike.
void ApplyTabletDark() {
  // The style goes in before the palette, since installing a style can replace the application's
  // palette with its own. QApplication takes ownership of the style object.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  const TPalette& dark = kTabletDark;
  QPalette palette;
  palette.setColor(QPalette::Window, Colour(dark.Face));
  palette.setColor(QPalette::WindowText, Colour(dark.Text));
  palette.setColor(QPalette::Base, Colour(dark.Field));
  palette.setColor(QPalette::AlternateBase, Colour(dark.Face));
  palette.setColor(QPalette::ToolTipBase, Colour(dark.Face));
  palette.setColor(QPalette::ToolTipText, Colour(dark.Text));
  palette.setColor(QPalette::Text, Colour(dark.Text));
  palette.setColor(QPalette::PlaceholderText, Colour(dark.Placeholder));
  palette.setColor(QPalette::Button, Colour(dark.Button));
  palette.setColor(QPalette::ButtonText, Colour(dark.Text));
  palette.setColor(QPalette::BrightText, Colour(dark.AccentText));
  palette.setColor(QPalette::Light, Colour(dark.Light));
  palette.setColor(QPalette::Midlight, Colour(dark.Midlight));
  palette.setColor(QPalette::Mid, Colour(dark.Mid));
  palette.setColor(QPalette::Dark, Colour(dark.Dark));
  palette.setColor(QPalette::Shadow, Colour(dark.Shadow));
  palette.setColor(QPalette::Highlight, Colour(dark.Accent));
  palette.setColor(QPalette::HighlightedText, Colour(dark.AccentText));
  palette.setColor(QPalette::Link, Colour(dark.Link));
  // setColor without a group writes the Disabled group too, so these overrides must come after the
  // calls above.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, Colour(dark.DisabledText));
  QApplication::setPalette(palette);
}

}  // namespace

bool TrySetStyle(const QString& Name, const std::function<void(const QString& Message)>& ShowError) {
  // The comparison is exact and case-sensitive: "tabletdark" ends in ShowError.
  if (Name == QLatin1String("TabletDark")) {
    ApplyTabletDark();
    return true;
  }
  ShowError(QStringLiteral("Style '%1' not found.").arg(Name));
  return false;
}

// Needs a living QApplication, because a QPixmap can't be made before one exists.
QIcon WindowIcon() {
  QPixmap pixmap(64, 64);
  // A new pixmap's contents are undefined; without this the area around the rounded frame could
  // show garbage.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Colour(kTabletDark.IconFilm));
  painter.drawRoundedRect(QRectF(2, 8, 60, 48), 8, 8);
  painter.setBrush(Colour(kTabletDark.Text));
  // x takes 8, 20, 32, 44 and 56: five holes a row, each 6 wide with gaps of 6. Both rows sit 4
  // inside the frame's edges at 8 and 56.
  for (int x = 8; x < 58; x += 12) {
    painter.drawRect(QRectF(x, 12, 6, 5));
    painter.drawRect(QRectF(x, 47, 6, 5));
  }
  // The tip lies at y 32, the frame's mid-height, and the triangle's span of 22 to 42 clears both
  // rows of holes.
  QPainterPath play;
  play.moveTo(25, 22);
  play.lineTo(43, 32);
  play.lineTo(25, 42);
  play.closeSubpath();
  painter.setBrush(Colour(kTabletDark.Accent));
  painter.drawPath(play);
  return QIcon(pixmap);
}

}  // namespace vantrelle
