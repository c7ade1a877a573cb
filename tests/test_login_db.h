#pragma once
// Shared fixture of the login tests: a common and a store SQLite database made from db/ (the
// demo data, or the bare schemas) plus the test's own statements, connected through the
// program's data modules, with fresh work tables and a watcher that closes and records every
// error dialog and message box.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include "AdvStringGrid.h"
#include "DataCMN.h"
#include "DataSLV.h"
#include "ModalWatcher.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"

namespace logintest {

inline QString sourceDir() {
  const QString env = qEnvironmentVariable("SLVPAY_SOURCE_DIR");
  return env.isEmpty() ? QStringLiteral(SLVPAY_SOURCE_DIR) : env;
}

// What one error dialog or message box showed.
struct Shown {
  QString kind; // "dialog" or "box"
  QString errorNo, prgName, routine, message, title;
};

inline QString run(const QString &program, const QStringList &args, const QByteArray &input = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char *name : {"SLVPAY_BROKER_HOST", "SLVPAY_BROKER_USER", "SLVPAY_BROKER_PASSWORD",
                           "SLVPAY_BROKER_QUEUE", "SLVPAY_SERVICE_PASSWORD"})
    env.remove(QString::fromLatin1(name));
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  if (!p.waitForStarted(10000)) return QStringLiteral("cannot start ") + program;
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  p.waitForFinished(120000);
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return QString::fromUtf8(p.readAll());
  return QString();
}

class LoginDb : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    if (!cData) new TcData(QCoreApplication::instance());
    if (!gData) new TgData(QCoreApplication::instance());
    gLogPath = m_dir.path() + QStringLiteral("/LOGS/");
    gSuite = QStringLiteral("SOLVANE");
    gErrorMsg.clear();
    gErrorComment.clear();
    sfslv_InitSystem();
    m_watcher = std::make_unique<ModalWatcher>();
  }

  void TearDown() override {
    m_watcher.reset();
    if (gData) gData->CloseDB_SLV();
    if (cData) cData->CloseDB_Common();
  }

  // Disconnects and removes both databases, for a test that makes them again.
  void reset() {
    gData->CloseDB_SLV();
    cData->CloseDB_Common();
    QFile::remove(dbPath(QStringLiteral("store.db")));
    QFile::remove(dbPath(QStringLiteral("common.db")));
    clearShown();
  }

  QString dbPath(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }

  // The demo databases of scripts/make-demo-db, then the extra statements.
  void makeDemo(const QString &storeSql = {}, const QString &commonSql = {}) {
    const QString err = run(sourceDir() + QStringLiteral("/scripts/make-demo-db"),
                            {m_dir.path(), m_dir.path() + QStringLiteral("/c")});
    ASSERT_TRUE(err.isEmpty()) << err.toStdString();
    apply(QStringLiteral("store.db"), storeSql);
    apply(QStringLiteral("common.db"), commonSql);
    connectBoth();
  }

  // The bare schemas of db/, then the extra statements.
  void makeBare(const QString &storeSql = {}, const QString &commonSql = {}) {
    apply(QStringLiteral("store.db"), readFile(sourceDir() + QStringLiteral("/db/store.sqlite.sql")) + storeSql);
    apply(QStringLiteral("common.db"), readFile(sourceDir() + QStringLiteral("/db/common.sqlite.sql")) + commonSql);
    connectBoth();
  }

  // Runs statements on one of the databases outside the program (as another client would).
  void apply(const QString &db, const QString &sql) {
    if (sql.isEmpty()) return;
    const QString err = run(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), dbPath(db)}, sql.toUtf8());
    ASSERT_TRUE(err.isEmpty()) << err.toStdString();
  }

  void connectBoth() {
    gCmnConnector = QStringLiteral("SQLITE");
    gCmnHost = m_dir.path();
    gCmnDBName = QStringLiteral("common.db");
    gCmnUser.clear();
    gCmnPswd.clear();
    ASSERT_TRUE(cData->ConnectDB_Common());
    ASSERT_TRUE(gData->ConnectDB_SLV(QStringLiteral("SQLITE"), m_dir.path(), QStringLiteral("store.db"), {}, {}));
  }

  // Every dialog and box shown so far, oldest first.
  QList<Shown> shown() const {
    QList<Shown> out;
    for (const ModalRecord &r : m_watcher->records()) {
      Shown s;
      if (r.className == QLatin1String("QMessageBox")) {
        s.kind = QStringLiteral("box");
        s.message = r.allText();
      } else {
        s.kind = QStringLiteral("dialog");
        s.errorNo = r.text(QStringLiteral("lblErrorNo"));
        s.prgName = r.text(QStringLiteral("lblPrgName"));
        s.routine = r.text(QStringLiteral("lblRoutine"));
        s.message = r.text(QStringLiteral("edMessage"));
      }
      s.title = r.title;
      out << s;
    }
    return out;
  }
  QStringList shownErrorNos() const {
    QStringList out;
    for (const Shown &s : shown()) out << (s.kind == QLatin1String("box") ? s.message : s.errorNo);
    return out;
  }
  void clearShown() { m_watcher->clear(); }

  static QString readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
  }

  // The data rows of a work table, each as its cells joined by "|".
  static QStringList rows(const TAdvStringGrid *grid) {
    QStringList out;
    for (int r = 1; r < grid->RowCount(); ++r) {
      QStringList cells;
      for (int c = 0; c < grid->ColCount(); ++c) cells << grid->Cells(c, r);
      out << cells.join(QLatin1Char('|'));
    }
    return out;
  }

  QTemporaryDir m_dir;
  std::unique_ptr<ModalWatcher> m_watcher;
};

} // namespace logintest
