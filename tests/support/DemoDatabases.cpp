/*
 * Builds the demo databases by running scripts/make-demo-db through bash, keeps one built set per
 * test process in a temporary folder, and copies its two database files into each test's folder.
 * CopyDemoDatabases calls DemoTemplateDir, so the first copy pays for the build.
 */
#include "DemoDatabases.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

bool MakeDemoDatabases(const QString &dataDir, const QString &drive, QString *error,
                       const QHash<QString, QString> &extraEnv) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The service password is removed so the script uses its own default; extraEnv entries are
  // applied afterwards and can add or override variables.
  env.remove(QStringLiteral("SLVPAY_SERVICE_PASSWORD"));
  for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it) env.insert(it.key(), it.value());
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("bash"), {QStringLiteral(SLVPAY_SOURCE_DIR "/scripts/make-demo-db"), dataDir, drive});
  // A script that runs past 60 seconds or exits non-zero is a failure, reported with its standard
  // error.
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    if (error) *error = QString::fromUtf8(p.readAllStandardError());
    return false;
  }
  return true;
}

QString DemoTemplateDir(QString *error) {
  static QTemporaryDir made;
  static QString dir;
  // Only a successful build sets dir, so after a failure the next call tries the build again.
  if (dir.isEmpty() && MakeDemoDatabases(made.path() + QStringLiteral("/db"), made.path() + QStringLiteral("/c"), error))
    dir = made.path() + QStringLiteral("/db");
  return dir;
}

bool CopyDemoDatabases(const QString &toDir, QString *error) {
  const QString from = DemoTemplateDir(error);
  if (from.isEmpty()) return false;
  QDir().mkpath(toDir);
  for (const char *f : {"common.db", "store.db"}) {
    const QString name = QLatin1String(f);
    // An existing file is removed first because QFile::copy does not overwrite.
    QFile::remove(toDir + QLatin1Char('/') + name);
    if (!QFile::copy(from + QLatin1Char('/') + name, toDir + QLatin1Char('/') + name)) {
      if (error) *error = QStringLiteral("cannot copy ") + name;
      return false;
    }
  }
  return true;
}
