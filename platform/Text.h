#pragma once
// Text primitives shared by every layer.
#include <QString>

namespace Text {

// The text with every control character written as an escape ("\r", "\n", "\t", else
// "\u00XX"), line and paragraph separators included, so that outside text (a message's) put
// into a log stays on its one line.
QString EscapeControls(const QString &s);

} // namespace Text
