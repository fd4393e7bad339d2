// The application's looks, applied by name.
#pragma once

#include <functional>

#include <QString>

namespace vantrelle {

// Applies the look named `Name` ("TabletDark") to the application. An unknown
// name leaves the look as it is and passes the reason to `ShowError`.
bool TrySetStyle(const QString& Name, const std::function<void(const QString& Message)>& ShowError);

}  // namespace vantrelle
