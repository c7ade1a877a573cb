#include "SQLLiteral.h"

namespace {
// U+FFFE and U+FFFF: SQLite stores them but hands them back as U+FFFD.
bool isReadBackChanged(QChar c) { return c.unicode() >= 0xFFFE; }
} // namespace

QString SQLStorableText(const QString &s) {
  const qsizetype n = s.size();
  qsizetype i = 0;
  // Most texts need no change: copy only from the first unit that does.
  for (; i < n; ++i) {
    const QChar c = s.at(i);
    if (c.isNull() || c.isLowSurrogate() || isReadBackChanged(c)) break;
    if (c.isHighSurrogate()) {
      if (i + 1 < n && s.at(i + 1).isLowSurrogate()) {
        ++i;
        continue;
      }
      break;
    }
  }
  if (i == n) return s;
  QString out = s;
  for (; i < n; ++i) {
    const QChar c = out.at(i);
    if (c.isHighSurrogate() && i + 1 < n && out.at(i + 1).isLowSurrogate()) {
      ++i;
      continue;
    }
    if (c.isNull() || c.isSurrogate() || isReadBackChanged(c)) out[i] = QChar::ReplacementCharacter;
  }
  return out;
}

QString SQLQuoted(const QString &s) {
  QString out = SQLStorableText(s);
  out.replace(QLatin1Char('\''), QLatin1String("''"));
  return QLatin1Char('\'') + out + QLatin1Char('\'');
}
