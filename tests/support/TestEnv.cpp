/*
 * Test fixtures that replace a global hook or environment variable in the constructor and put the
 * earlier one back in the destructor: a settable clock, recorded pauses and a temporary folder for
 * drive C. Two helpers check owner-only permissions and close the program's database connections
 * to a file.
 */
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>

FixedClock::FixedClock(const QDateTime &at) : m_at(at) {
  // The hook captures this, so set() changes what later Now calls return.
  m_old = Platform::SetNowHook([this] { return m_at; });
}
FixedClock::~FixedClock() { Platform::SetNowHook(m_old); }

RecordedPauses::RecordedPauses() {
  // Each requested pause appends its milliseconds to asked instead of sleeping.
  m_old = Platform::SetSleepHook([this](int ms) { asked << ms; });
}
RecordedPauses::~RecordedPauses() { Platform::SetSleepHook(m_old); }

// Whether the variable existed is kept so the destructor can unset it rather than leave it empty.
ScratchDrive::ScratchDrive() : m_hadEnv(qEnvironmentVariableIsSet("SLVPAY_DRIVE_C")) {
  m_oldEnv = qgetenv("SLVPAY_DRIVE_C");
  qputenv("SLVPAY_DRIVE_C", m_dir.path().toUtf8());
}
ScratchDrive::~ScratchDrive() {
  if (m_hadEnv) qputenv("SLVPAY_DRIVE_C", m_oldEnv);
  else qunsetenv("SLVPAY_DRIVE_C");
}
QString ScratchDrive::path(const QString &relative) const {
  // An empty relative path gives the folder itself.
  return relative.isEmpty() ? m_dir.path() : m_dir.path() + QLatin1Char('/') + relative;
}
QString ScratchDrive::mkdir(const QString &relative) const {
  QDir().mkpath(path(relative));
  return path(relative);
}
QString ScratchDrive::write(const QString &relative, const QByteArray &content) const {
  const QString p = path(relative);
  QDir().mkpath(QFileInfo(p).absolutePath());
  QFile f(p);
  // If the file cannot be opened nothing is written, and the path is returned either way.
  if (f.open(QIODevice::WriteOnly)) f.write(content);
  return p;
}

bool OwnerOnly(const QString &file) {
  const QFile::Permissions p = QFile::permissions(file);
  const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::WriteOther | QFile::ExeOther;
  // Example: mode 0600 passes; 0640 fails on ReadGroup; 0400 fails for lack of WriteOwner.
  return (p & QFile::ReadOwner) && (p & QFile::WriteOwner) && !(p & others);
}

void DropLink(const QString &file) {
  for (const QString &name : QSqlDatabase::connectionNames()) {
    if (!name.startsWith(QLatin1String("slvpay-ado-"))) continue;
    // The connection is fetched without opening it, and any whose database name contains the given
    // text is closed.
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (db.databaseName().contains(file)) db.close();
  }
}
