#pragma once
// The whole content of a SQLite file, read outside the program: its schema and every row of
// every table, so a test can show that a statement changed nothing but what it should.
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

// "schema" holds sqlite_master; each table its rows in rowid order, every value with its type.
inline QMap<QString, QStringList> DatabaseContent(const QString &path) {
  QMap<QString, QStringList> content;
  const QString name = QStringLiteral("database-content");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    EXPECT_TRUE(db.open()) << path.toStdString();
    QSqlQuery q(db);
    auto rows = [&q](const QString &sql) {
      QStringList out;
      EXPECT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
      while (q.next()) {
        QStringList values;
        for (int i = 0; i < q.record().count(); ++i) {
          const QVariant v = q.value(i);
          values << (v.isNull() ? QStringLiteral("NULL") : QLatin1String(v.typeName()) + QLatin1Char(':') + v.toString());
        }
        out << values.join(QLatin1Char('|'));
      }
      return out;
    };
    content.insert(QStringLiteral("schema"),
                   rows(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name")));
    const QStringList tables = rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    for (QString table : tables) {
      table = table.section(QLatin1Char(':'), 1);
      content.insert(table, rows(QStringLiteral("SELECT * FROM [%1] ORDER BY rowid").arg(table)));
    }
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
  return content;
}

// The tables whose content differs, by name.
inline QStringList ChangedTables(const QMap<QString, QStringList> &before, const QMap<QString, QStringList> &after) {
  QStringList changed;
  QStringList names = before.keys() + after.keys();
  names.removeDuplicates();
  for (const QString &n : names)
    if (before.value(n) != after.value(n)) changed << n;
  return changed;
}
