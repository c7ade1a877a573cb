#include "SQLLiteral.h"

#include <QStringList>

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

QString SQLQuoted(const QString &s, TSQLDialect xDialect) {
  QString out = SQLStorableText(s);
  out.replace(QLatin1Char('\''), QLatin1String("''"));
  if (xDialect == TSQLDialect::SQLite) return QLatin1Char('\'') + out + QLatin1Char('\'');

  // Parts that each end after a backslash followed by CR or LF. Only LF and CR LF continue a
  // line; a lone CR costs one cut more, never a character.
  QStringList parts;
  qsizetype from = 0;
  for (qsizetype i = 0; i + 1 < out.size(); ++i) {
    const QChar next = out.at(i + 1);
    if (out.at(i) == QLatin1Char('\\') && (next == QLatin1Char('\r') || next == QLatin1Char('\n'))) {
      parts << out.mid(from, i + 1 - from);
      from = i + 1;
    }
  }
  if (parts.isEmpty()) return QLatin1String("N'") + out + QLatin1Char('\'');
  parts << out.mid(from);
  QString joined = QLatin1String("(CAST(N'") + parts.at(0) + QLatin1String("' AS NVARCHAR(MAX))");
  for (qsizetype k = 1; k < parts.size(); ++k) joined += QLatin1String("+N'") + parts.at(k) + QLatin1Char('\'');
  return joined + QLatin1Char(')');
}
