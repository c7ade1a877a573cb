#pragma once
// Shared by the data-module tests: the demo databases made by scripts/make-demo-db (once per
// run, copied fresh for every test), a program folder with its LOGS and SQL folders, the two
// modules on those files, and a record of every dialog and message box shown meanwhile.
#include "DemoDatabases.h"
#include "ADODB.h"
#include "CMN001.h"
#include "DataCMN.h"
#include "DataSLV.h"
#include "Memo.h"
#include "ModalWatcher.h"
#include "Platform.h"
#include "SysFuncGlobal.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QMessageBox>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// What one dialog showed: the error dialog's fields, or a message box's text in msg.
struct Shown {
  QString kind; // "TfrmCMN001" or "QMessageBox"
  QString no, msg, comment, prg, routine;
  bool commentsVisible = false;
  QString lastError; // gErrorMsg while it was up
};

class DataModuleTest : public ::testing::Test {
public:
  static void SetUpTestSuite() {
    QString error;
    ASSERT_FALSE(DemoTemplateDir(&error).isEmpty()) << error.toStdString();
  }

  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    dataDir = tmp.path() + "/data";
    exeDir = tmp.path() + "/prog";
    QDir().mkpath(dataDir);
    QDir().mkpath(exeDir);
    QString error;
    ASSERT_TRUE(CopyDemoDatabases(dataDir, &error)) << error.toStdString();
    oldExe = Platform::SetExecutableHook([this] { return exeDir + "/slvPay"; });
    sfg_InitGlobalVars(); // program folder, LOGS and SQL folders, the pending batches
    gSuite = "SOLVANE";
    gVersion = "1.0.0";
    gCmnConnector = "SQLITE";
    gCmnHost = dataDir;
    gCmnDBName = "common.db";
    gCmnUser.clear();
    gCmnPswd.clear();
    gErrorMsg.clear();
    gErrorComment.clear();
    gErrorLogMsg.clear();
    cmn = std::make_unique<TcData>();
    store = std::make_unique<TgData>();
    watcher = std::make_unique<ModalWatcher>();
    watcher->setInspector([this](QWidget *w, const ModalRecord &) {
      Shown s;
      if (auto *f = qobject_cast<TfrmCMN001 *>(w)) {
        s.kind = "TfrmCMN001";
        s.no = f->xErrorNo;
        s.msg = f->xMessage;
        s.comment = f->xComment;
        s.prg = f->xPrgName;
        s.routine = f->xRoutine;
        s.commentsVisible = f->pnlComments->isVisible();
      } else if (auto *b = qobject_cast<QMessageBox *>(w)) {
        s.kind = "QMessageBox";
        s.msg = b->text();
      }
      s.lastError = gErrorMsg;
      shown << s;
      return true;
    });
  }

  void TearDown() override {
    watcher.reset();
    store.reset();
    cmn.reset();
    Platform::SetExecutableHook(oldExe);
  }

  bool connectCommon() { return cmn->ConnectDB_Common(); }
  bool connectStore() { return store->ConnectDB_SLV("SQLITE", dataDir, "store.db", "", ""); }

  QByteArray readFile(const QString &path) const {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QString logPath(const char *unit) const { return gLogPath + unit + QStringLiteral("_Error.log"); }
  QStringList logLines(const char *unit) const {
    QString text = QString::fromUtf8(readFile(logPath(unit)));
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    QStringList lines = text.split("\r\n");
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

  // Runs one statement on a file outside the layer; returns the first column of the first row.
  QVariant sql(const QString &file, const QString &statement) {
    QVariant out;
    {
      QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "dm-fixture");
      db.setDatabaseName(dataDir + "/" + file);
      EXPECT_TRUE(db.open());
      QSqlQuery q(db);
      EXPECT_TRUE(q.exec(statement)) << statement.toStdString();
      if (q.next()) out = q.value(0);
    }
    QSqlDatabase::removeDatabase("dm-fixture");
    return out;
  }

  QTemporaryDir tmp;
  QString dataDir, exeDir;
  Platform::TextHook oldExe;
  RecordedPauses pauses;
  FixedClock clock{QDateTime(QDate(2025, 3, 5), QTime(9, 8, 7))};
  std::unique_ptr<TcData> cmn;
  std::unique_ptr<TgData> store;
  std::unique_ptr<ModalWatcher> watcher;
  QList<Shown> shown;
};
