#pragma once
// Shared by the service-window tests: the demo databases of scripts/make-demo-db (made once per
// run, copied fresh for every test), a drive with the machine configuration file pointing at
// them, a program folder, a fixed clock, the data modules and the window, and a record of every
// dialog and message box shown meanwhile (each closed as an operator would).
#include "DemoDatabases.h"
#include "ADODB.h"
#include "AdvStringGrid.h"
#include "CMN001.h"
#include "DataCMN.h"
#include "DataSLV.h"
#include "DataSYS.h"
#include "MAIN000.h"
#include "ModalWatcher.h"
#include "Platform.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"
#include "TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// What one dialog showed.
struct Shown {
  QString kind; // "TfrmCMN001" or "QMessageBox"
  QString no, msg, prg, routine;
};

class ServiceWindowTest : public ::testing::Test {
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
    sql("common.db", QStringLiteral("UPDATE qcServices SET LocDBHost = '%1'").arg(dataDir));
    writeConfig(dataDir);

    qunsetenv("SLVPAY_SERVICE_PASSWORD");
    qputenv("SLVPAY_REGIONAL_SETTINGS", (tmp.path() + "/International.ini").toUtf8());
    oldExe = Platform::SetExecutableHook([this] { return exeDir + "/slvPay"; });
    oldVersion = Platform::SetFileVersionHook([this](Platform::FileVersion &v) {
      v = fileVersion;
      return true;
    });

    // In the program's order: the window first, then the modules.
    window = std::make_unique<TfrmMAIN000>();
    cmn = std::make_unique<TcData>();
    store = std::make_unique<TgData>();
    styles = std::make_unique<TsData>();
    window->Arguments = {QStringLiteral("slvPay"), QStringLiteral("slvPay-DEMO"), QStringLiteral("DEMO"),
                         QStringLiteral("001")};

    watcher = std::make_unique<ModalWatcher>();
    watcher->setInspector([this](QWidget *w, const ModalRecord &rec) {
      Shown s;
      if (auto *f = qobject_cast<TfrmCMN001 *>(w)) {
        s.kind = "TfrmCMN001";
        s.no = f->xErrorNo;
        s.msg = f->xMessage.mid(1); // the dialog's message starts with a carriage return
        s.prg = f->xPrgName;
        s.routine = f->xRoutine;
      } else {
        s.kind = rec.className;
        s.msg = rec.allText();
      }
      // A dialog that `decide` holds open is asked about again and again: recorded once.
      const bool first = !w->property("fixture_seen").toBool();
      if (first) {
        w->setProperty("fixture_seen", true);
        shown << s;
        if (onDialog) onDialog(s);
      }
      return decide ? decide(s, first) : true;
    });
  }

  void TearDown() override {
    watcher.reset();
    window.reset();
    styles.reset();
    store.reset();
    cmn.reset();
    sfslv_FreeWorkTables();
    Platform::SetExecutableHook(oldExe);
    Platform::SetFileVersionHook(oldVersion);
    qunsetenv("SLVPAY_REGIONAL_SETTINGS");
  }

  // The machine configuration file on the scratch drive, its [Common] host given.
  void writeConfig(const QString &host) {
    drive.write(QStringLiteral("Program Files/Common Files/Microsoft Shared/MSHelp16/MSHelp16.cnf"),
                QStringLiteral("[Common]\nConnector=SQLITE\nHost=%1\nUser=\nPswd=\nDBName=common.db\n\n"
                               "[Till]\nCompany=DEMO\nBranch=001\n")
                    .arg(host)
                    .toUtf8());
  }

  // Runs one statement on a database file outside the program; the first column of the first row.
  QVariant sql(const QString &file, const QString &statement) {
    QVariant out;
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("main000-fixture"));
      db.setDatabaseName(dataDir + "/" + file);
      EXPECT_TRUE(db.open());
      QSqlQuery q(db);
      EXPECT_TRUE(q.exec(statement)) << statement.toStdString() << ": " << q.lastError().text().toStdString();
      if (q.next()) out = q.value(0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("main000-fixture"));
    return out;
  }

  // The connections that FormShow and START would make, without them.
  void connectBoth() {
    sfg_InitGlobalVars();
    sfslv_InitSystem();
    gSuite = QStringLiteral("SOLVANE");
    gCmnConnector = QStringLiteral("SQLITE");
    gCmnHost = dataDir;
    gCmnDBName = QStringLiteral("common.db");
    gCmnUser.clear();
    gCmnPswd.clear();
    ASSERT_TRUE(cmn->ConnectDB_Common());
    ASSERT_TRUE(store->ConnectDB_SLV(QStringLiteral("SQLITE"), dataDir, QStringLiteral("store.db"), QString(), QString()));
  }

  // The start-up sequence as the program runs it, and what waited for it (the close after a failed
  // check, a command pressed meanwhile).
  void startUp() {
    window->FormShow(window.get());
    letWaitingRun();
  }
  // A command or the close asked for inside a handler begins in a turn of the loop of its own,
  // once the handler has returned: lets what waits run.
  void letWaitingRun() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->WorkWaiting(); }, 30000)) << "work still waits";
  }
  // The start-up, then START with an empty broker host, which fails every connect at once; the
  // poll timer stopped, so the test runs the ticks it wants.
  void startWithoutBroker() {
    sql("store.db", "UPDATE SYSParameter SET ParamValue = '' WHERE ModCode = 'SYS' AND ParamNo = 205");
    startUp();
    ASSERT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
    window->btnStartClick(nullptr);
    ASSERT_TRUE(window->PollTimer->isActive());
    window->PollTimer->stop();
  }

  // Log lines after the pane's first, empty line, with the stamp cut out: marks + message.
  QStringList logged() const {
    QStringList out;
    const QStringList lines = window->LogLines();
    for (int i = 1; i < lines.size(); ++i) {
      const QString &l = lines.at(i);
      const int open = l.indexOf(QLatin1Char('['));
      const int close = l.indexOf(QStringLiteral("]  "), open);
      out << (open < 0 || close < 0 ? l : l.left(open) + l.mid(close + 3));
    }
    return out;
  }
  // Messages only (marks and stamp cut off).
  QStringList messages() const {
    QStringList out;
    const QStringList lines = window->LogLines();
    for (int i = 1; i < lines.size(); ++i) {
      const int close = lines.at(i).indexOf(QStringLiteral("]  "));
      out << (close < 0 ? lines.at(i) : lines.at(i).mid(close + 3));
    }
    return out;
  }
  // An error dialog's number, or the class of any other dialog.
  static QString dialogNumber(const Shown &s) { return s.kind == "TfrmCMN001" ? s.no : s.kind; }
  QStringList dialogNumbers() const {
    QStringList out;
    for (const Shown &s : shown) out << dialogNumber(s);
    return out;
  }
  bool visible(QWidget *w) const { return w->isVisibleTo(window.get()); }
  // The common database's file goes away and its link breaks: the keep-alive's next query fails
  // and its reconnect attempts fail until the file is back.
  void loseCommonDatabase() {
    DropLink("common.db");
    ASSERT_TRUE(QFile::rename(dataDir + "/common.db", dataDir + "/common.bak"));
  }
  // The lost file back (nothing to do when it is back already).
  void bringBackCommonDatabase() { QFile::rename(dataDir + "/common.bak", dataDir + "/common.db"); }

  QTemporaryDir tmp;
  ScratchDrive drive;
  QString dataDir, exeDir;
  Platform::TextHook oldExe;
  Platform::FileVersionHook oldVersion;
  Platform::FileVersion fileVersion{1, 0, 0, 0};
  RecordedPauses pauses;
  FixedClock clock{QDateTime(QDate(2025, 7, 17), QTime(9, 5, 3))};
  std::unique_ptr<TcData> cmn;
  std::unique_ptr<TgData> store;
  std::unique_ptr<TsData> styles;
  std::unique_ptr<TfrmMAIN000> window;
  std::unique_ptr<ModalWatcher> watcher;
  QList<Shown> shown;
  std::function<void(const Shown &)> onDialog;
  // Asked from inside a dialog's own loop every few milliseconds (`first` the first time for
  // that dialog) whether to close it now; without it every dialog closes at once.
  std::function<bool(const Shown &, bool first)> decide;
};
