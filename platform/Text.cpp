#include "Text.h"

namespace Text {

// --- blanks ----------------------------------------------------------------------------------

QStringView TrimView(QStringView s, bool (*isTrimmed)(QChar)) {
  qsizetype b = 0, e = s.size();
  while (b < e && isTrimmed(s.at(b))) ++b;
  while (e > b && isTrimmed(s.at(e - 1))) --e;
  return s.sliced(b, e - b);
}

QStringView SkipBlanks(QStringView s) {
  qsizetype b = 0;
  while (b < s.size() && IsBlankChar(s.at(b))) ++b;
  return s.sliced(b);
}

QString Trim(const QString &s) {
  const QStringView t = TrimView(s);
  return t.size() == s.size() ? s : t.toString();
}

bool IsBlank(QStringView s) { return TrimView(s).isEmpty(); }

// --- case and padding ------------------------------------------------------------------------

QString AsciiUpper(const QString &s) {
  QString out = s;
  for (QChar &c : out)
    if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
  return out;
}

bool EqualsAsciiUpper(QStringView s, QLatin1StringView upper) {
  if (s.size() != upper.size()) return false;
  for (qsizetype i = 0; i < s.size(); ++i) {
    char16_t c = s[i].unicode();
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    if (c != upper[i].unicode()) return false;
  }
  return true;
}

QString PadLeft(const QString &s, QChar c, int length) {
  if (s.size() >= length) return s;
  return QString(length - s.size(), c) + s;
}

// --- integer readers -------------------------------------------------------------------------

namespace {
int digitValue(char16_t c, int base) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (base == 16 && c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (base == 16 && c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
} // namespace

bool StrToInt(QStringView s, int &out) {
  qsizetype i = 0;
  const qsizetype n = s.size();
  while (i < n && (s.at(i) == QLatin1Char(' ') || s.at(i) == QLatin1Char('\t'))) ++i;
  bool negative = false;
  if (i < n && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-'))) negative = s.at(i++) == QLatin1Char('-');
  int base = 10;
  if (i < n && (s.at(i) == QLatin1Char('$') || s.at(i) == QLatin1Char('x') || s.at(i) == QLatin1Char('X'))) {
    base = 16;
    ++i;
  } else if (i + 1 < n && s.at(i) == QLatin1Char('0') &&
             (s.at(i + 1) == QLatin1Char('x') || s.at(i + 1) == QLatin1Char('X'))) {
    base = 16;
    i += 2;
  }
  if (i >= n) return false;
  // Decimal must fit a signed 32-bit number; hexadecimal may use all 32 bits.
  const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
  quint64 value = 0;
  for (; i < n; ++i) {
    const int digit = digitValue(s.at(i).unicode(), base);
    if (digit < 0) return false;
    value = value * base + digit;
    if (value > limit) return false;
  }
  const qint64 magnitude = base == 16 ? qint64(qint32(quint32(value))) : qint64(value);
  out = int(negative ? -magnitude : magnitude);
  return true;
}

bool DecimalToInt(QStringView s, int &out) {
  qsizetype i = 0;
  const qsizetype n = s.size();
  bool negative = false;
  if (i < n && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-'))) negative = s.at(i++) == QLatin1Char('-');
  if (i >= n) return false;
  qint64 value = 0;
  for (; i < n; ++i) {
    if (!isDigit(s.at(i))) return false;
    value = value * 10 + (s.at(i).unicode() - u'0');
    if (value > qint64(1) << 31) return false;
  }
  if (negative) value = -value;
  if (value > 2147483647) return false;
  out = int(value);
  return true;
}

bool RoundToInt(QStringView s, int &out) {
  const QStringView text = TrimView(s);
  if (text.isEmpty() || text == QLatin1String("-")) {
    out = 0;
    return true;
  }
  // Rounded on the decimal digits, so no binary error creeps in ("3.49999999999999999999" is 3).
  const qsizetype n = text.size();
  qsizetype i = 0;
  bool negative = false;
  if (text.at(0) == QLatin1Char('+') || text.at(0) == QLatin1Char('-')) negative = text.at(i++) == QLatin1Char('-');
  quint64 whole = 0;
  qsizetype digits = 0;
  for (; i < n && isDigit(text.at(i)); ++i, ++digits) {
    whole = whole * 10 + (text.at(i).unicode() - u'0');
    if (whole > 2147483648ull) return false;
  }
  bool up = false;
  if (i < n && text.at(i) == QLatin1Char('.')) {
    const qsizetype first = ++i;
    while (i < n && isDigit(text.at(i))) ++i;
    digits += i - first;
    if (i > first) {
      const char16_t d = text.at(first).unicode();
      bool beyondHalf = d > u'5';
      for (qsizetype k = first + 1; d == u'5' && k < i && !beyondHalf; ++k) beyondHalf = text.at(k) != QLatin1Char('0');
      up = beyondHalf || (d == u'5' && (whole & 1)); // halves to even, as Round does
    }
  }
  if (digits == 0 || i != n) return false;
  if (up) ++whole;
  if (whole > (negative ? 2147483648ull : 2147483647ull)) return false;
  out = negative ? int(-qint64(whole)) : int(whole);
  return true;
}

// --- log files -------------------------------------------------------------------------------

namespace {
bool needsEscape(char16_t c) { return c < 0x20 || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029; }

void appendEscaped(QString &out, char16_t c) {
  static const char hex[] = "0123456789ABCDEF";
  switch (c) {
  case u'\r': out += QLatin1String("\\r"); return;
  case u'\n': out += QLatin1String("\\n"); return;
  case u'\t': out += QLatin1String("\\t"); return;
  default:
    out += QLatin1String("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out += QLatin1Char(hex[(c >> shift) & 0xF]);
  }
}
} // namespace

QString EscapeControls(const QString &s) {
  qsizetype i = 0;
  while (i < s.size() && !needsEscape(s.at(i).unicode())) ++i;
  if (i == s.size()) return s;
  QString out = s.left(i);
  out.reserve(s.size() + 16);
  for (; i < s.size(); ++i) {
    const char16_t c = s.at(i).unicode();
    if (needsEscape(c)) appendEscaped(out, c);
    else out += QChar(c);
  }
  return out;
}

// --- the screen ------------------------------------------------------------------------------

namespace {
bool disguises(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return false;
  if (c < 0xA0) return true; // C0, DEL and C1
  return c == 0x2028 || c == 0x2029 || QChar::category(c) == QChar::Other_Format;
}

QString cutMark(qsizetype whole) { return QStringLiteral(" \u2026 (cut: %1 characters in all)").arg(whole); }
} // namespace

QString ForScreen(const QString &s, qsizetype maxChars, LineBreaks breaks) {
  const qsizetype n = s.size();
  const bool keepBreaks = breaks == LineBreaks::Keep;
  // Only the mark's length matters until a cut is certain; it holds the whole length.
  const qsizetype room = qMax<qsizetype>(0, maxChars - cutMark(n).size());
  QString out;
  out.reserve(qMin(n, maxChars) + 12);
  bool changed = false;
  qsizetype cutAt = 0; // out's length at the last whole character within room
  qsizetype i = 0;
  while (i < n) {
    const char16_t c = s.at(i).unicode();
    qsizetype units = 1;
    char32_t code = c;
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
      units = 2;
      code = QChar::surrogateToUcs4(c, s.at(i + 1).unicode());
    }
    if (!disguises(code) || (keepBreaks && (c == u'\r' || c == u'\n'))) {
      out.append(s.constData() + i, units);
    } else {
      changed = true;
      appendEscaped(out, c);
      if (units == 2) appendEscaped(out, s.at(i + 1).unicode());
    }
    if (out.size() > maxChars) break; // it will not fit: stop here, the rest is only counted
    if (out.size() <= room) cutAt = out.size();
    i += units;
  }
  if (i == n) return changed ? out : s;
  out.truncate(cutAt);
  out += cutMark(n);
  return out;
}

} // namespace Text
