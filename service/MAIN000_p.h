#pragma once
// What the files of the service window share; not for other units.
#include <QString>

#include <exception>

namespace Main000 {

// The unit's name, as error dialogs show it.
inline const QString kUnit = QStringLiteral("MAIN000");

inline QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace Main000
