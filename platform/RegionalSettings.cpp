#include "RegionalSettings.h"

#include "Files.h"
#include "Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QStringList>

namespace RegionalSettings {
namespace {

// The value names of the Windows "International" key.
QString keyName(LocaleItem item) {
  switch (item) {
  case LocaleItem::SDate: return QStringLiteral("sDate");
  case LocaleItem::SShortDate: return QStringLiteral("sShortDate");
  case LocaleItem::STimeFormat: return QStringLiteral("sTimeFormat");
  }
  return QString();
}

bool isSection(const QString &line, QString *name) {
  const QString t = Text::Trim(line);
  if (t.size() < 2 || !t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']'))) return false;
  if (name) *name = Text::Trim(t.mid(1, t.size() - 2));
  return true;
}

// Key of a "key=value" line, or an empty text.
QString keyOf(const QString &line) {
  const int eq = line.indexOf(QLatin1Char('='));
  return eq < 0 ? QString() : Text::Trim(line.left(eq));
}

QStringList readLines(const QString &file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QString text = QString::fromUtf8(f.readAll());
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QStringList lines = text.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

} // namespace

QString SystemDefaultLocale() {
  const QString name = QLocale::system().name();
  return name.isEmpty() ? QStringLiteral("C") : name;
}

QString SettingsFile() {
  const QString set = qEnvironmentVariable("SLVPAY_REGIONAL_SETTINGS");
  if (!set.isEmpty()) return set;
  QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/.config");
  return dir + QStringLiteral("/slvPay/International.ini");
}

bool SetLocaleInfo(const QString &locale, LocaleItem item, const QString &value) {
  const QString file = SettingsFile();
  const QString key = keyName(item);
  QStringList lines = readLines(file);

  // Find the locale's section and, inside it, the key; replace in place or add.
  int sectionAt = -1, insertAt = -1, keyAt = -1;
  for (int i = 0; i < lines.size(); ++i) {
    QString name;
    if (isSection(lines.at(i), &name)) {
      if (sectionAt >= 0) break;
      if (name.compare(locale, Qt::CaseInsensitive) == 0) {
        sectionAt = i;
        insertAt = i + 1;
      }
      continue;
    }
    if (sectionAt < 0) continue;
    if (!Text::IsBlank(lines.at(i))) insertAt = i + 1;
    if (keyAt < 0 && keyOf(lines.at(i)).compare(key, Qt::CaseInsensitive) == 0) keyAt = i;
  }
  const QString entry = key + QLatin1Char('=') + value;
  if (keyAt >= 0) {
    lines[keyAt] = entry;
  } else if (sectionAt >= 0) {
    lines.insert(insertAt, entry);
  } else {
    if (!lines.isEmpty() && !Text::IsBlank(lines.last())) lines << QString();
    lines << QLatin1Char('[') + locale + QLatin1Char(']') << entry;
  }

  if (!Files::MakePrivatePath(QFileInfo(file).absolutePath())) return false;
  return Files::ReplaceFile(file, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

QString GetLocaleInfo(const QString &locale, LocaleItem item) {
  const QString key = keyName(item);
  bool inSection = false;
  for (const QString &line : readLines(SettingsFile())) {
    QString name;
    if (isSection(line, &name)) {
      inSection = name.compare(locale, Qt::CaseInsensitive) == 0;
      continue;
    }
    if (!inSection || keyOf(line).compare(key, Qt::CaseInsensitive) != 0) continue;
    const int eq = line.indexOf(QLatin1Char('='));
    return Text::Trim(line.mid(eq + 1));
  }
  return QString();
}

} // namespace RegionalSettings
