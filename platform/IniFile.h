#pragma once
// Read-only INI reader with the Windows private-profile rules: section and key names compared
// without regard to case, the first match wins, values trimmed with one pair of enclosing quotes
// removed; an absent key gives the default, a present empty one gives "".
#include <QString>
#include <QVector>

class TIniFile {
public:
  explicit TIniFile(const QString &fileName);
  QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
  bool SectionExists(const QString &section) const;

private:
  struct Entry {
    QString section; // lower-cased, trimmed
    QString key;     // lower-cased, trimmed
    QString value;
  };
  QVector<Entry> m_entries;
  QVector<QString> m_sections;
};
