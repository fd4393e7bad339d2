// The application's looks, applied by name, and the window's icon.
#pragma once

#include <functional>

#include <QIcon>
#include <QString>

namespace vantrelle {

// Applies the look named `Name` ("TabletDark") to the application. An unknown
// name leaves the look as it is and passes the reason to `ShowError`.
bool TrySetStyle(const QString& Name, const std::function<void(const QString& Message)>& ShowError);

// A film frame with a play mark, drawn here so the program needs no image files.
QIcon WindowIcon();

}  // namespace vantrelle
