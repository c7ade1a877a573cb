#pragma once
// What the files of the service window share; not for other units.
#include <QString>

namespace Main000 {

// The unit's name, as error dialogs show it.
inline const QString kUnit = QStringLiteral("MAIN000");

} // namespace Main000
