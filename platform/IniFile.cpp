#include "IniFile.h"

#include "Text.h"

#include <QFile>

namespace {
// The private-profile rule: blanks and tabs around names and values go, and the CR of a CR LF
// line; other control characters are kept.
bool isProfileBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r'); }

QString trimmed(const QString &s) { return Text::TrimView(s, isProfileBlank).toString(); }

QString fold(const QString &name) { return trimmed(name).toLower(); }
} // namespace

TIniFile::TIniFile(const QString &fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return;
  QByteArray data = f.readAll();
  QString text;
  if (data.startsWith("\xEF\xBB\xBF")) text = QString::fromUtf8(data.mid(3));
  else if (data.startsWith("\xFF\xFE")) text = QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData() + 2), (data.size() - 2) / 2);
  else text = QString::fromUtf8(data);

  QString section;
  bool inSection = false;
  const auto lines = text.split(QLatin1Char('\n'));
  for (const QString &raw : lines) {
    const QString line = trimmed(raw);
    if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      const int close = line.indexOf(QLatin1Char(']'));
      section = fold(close > 0 ? line.mid(1, close - 1) : line.mid(1));
      inSection = true;
      if (!m_sections.contains(section)) m_sections << section;
      continue;
    }
    if (!inSection) continue; // keys before the first section belong to none
    const int eq = line.indexOf(QLatin1Char('='));
    Entry e;
    e.section = section;
    if (eq < 0) {
      e.key = fold(line);
    } else {
      e.key = fold(line.left(eq));
      e.value = trimmed(line.mid(eq + 1));
      if (e.value.size() >= 2) {
        const QChar q = e.value.front();
        if ((q == QLatin1Char('"') || q == QLatin1Char('\'')) && e.value.back() == q)
          e.value = e.value.mid(1, e.value.size() - 2);
      }
    }
    m_entries.append(e);
  }
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const {
  const QString s = fold(section), k = fold(key);
  for (const Entry &e : m_entries)
    if (e.section == s && e.key == k) return e.value;
  return defaultValue;
}

bool TIniFile::SectionExists(const QString &section) const { return m_sections.contains(fold(section)); }
