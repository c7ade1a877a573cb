#include "Text.h"

namespace Text {

namespace {
bool needsEscape(char16_t c) { return c < 0x20 || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029; }
} // namespace

QString EscapeControls(const QString &s) {
  qsizetype i = 0;
  while (i < s.size() && !needsEscape(s.at(i).unicode())) ++i;
  if (i == s.size()) return s;
  QString out = s.left(i);
  out.reserve(s.size() + 16);
  for (; i < s.size(); ++i) {
    const char16_t c = s.at(i).unicode();
    if (!needsEscape(c)) {
      out += QChar(c);
      continue;
    }
    switch (c) {
    case u'\r': out += QLatin1String("\\r"); break;
    case u'\n': out += QLatin1String("\\n"); break;
    case u'\t': out += QLatin1String("\\t"); break;
    default: {
      static const char hex[] = "0123456789ABCDEF";
      out += QLatin1String("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out += QLatin1Char(hex[(c >> shift) & 0xF]);
    }
    }
  }
  return out;
}

} // namespace Text
