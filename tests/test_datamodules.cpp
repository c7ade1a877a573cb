// The data modules against the demo SQLite databases: connects with their retries, pauses,
// dialogs and error-log lines, the keep-alive, the close walks, and the modules nothing calls.
#include "DataCFG.h"
#include "DataModuleFixture.h"
#include "DataMST.h"
#include "DataTIL.h"
#include "Exception.h"

#include <QTest>

namespace {

const QString kConnectFailed = QString::number(AdoError::ConnectFailed); // -2147467259

// Adds nothing to DataModuleTest; each test connects what it needs itself.
class DataModules : public DataModuleTest {};

// --- common connect ---------------------------------------------------------------------------

TEST_F(DataModules, UnreachableCommonDatabaseCostsThreeAttemptsTwoPausesThreeDialogs) {
  // missing.db is not in the data folder, so every open attempt fails.
  gCmnDBName = "missing.db";
  EXPECT_FALSE(connectCommon());

  // Three attempts each show CMN-002, with a 1000 ms pause between them, so two pauses in all and
  // none after the last attempt.
  ASSERT_EQ(shown.size(), 3);
  for (const Shown &s : shown) {
    EXPECT_EQ(s.no, "CMN-002");
    EXPECT_EQ(s.prg, "DataCMN");
    EXPECT_EQ(s.routine, "ConnectDB_Common");
    EXPECT_TRUE(s.msg.startsWith("\rFailed to connect to database \"missing.db\": ")) << s.msg.toStdString();
    EXPECT_TRUE(s.msg.endsWith("\r\nPlease check your network connection, SQL Server configuration, or contact "
                               "your database administrator."));
  }
  EXPECT_EQ(pauses.asked, (QList<int>{1000, 1000}));
  EXPECT_FALSE(cmn->SolvaneCommon->Connected());
  EXPECT_TRUE(gErrorMsg.isEmpty()); // the dialog has consumed it

  // Each failed attempt also writes one log line stamped by the fixture's clock.
  const QStringList lines = logLines("DataCMN");
  ASSERT_EQ(lines.size(), 3);
  for (const QString &l : lines)
    EXPECT_TRUE(l.startsWith("2025-03-05 09:08:07 | DataCMN.ConnectDB_Common | ErrorCode: " + kConnectFailed +
                             " | Failed to connect to database \"missing.db\": "))
        << l.toStdString();
}

TEST_F(DataModules, CommonConnectThatFailsOnceThenOpensEnablesTheKeepAlive) {
  // Hiding the database makes the first attempt fail.
  QFile::rename(dataDir + "/common.db", dataDir + "/common.bak");
  // The database comes back while the pause runs.
  auto old = Platform::SetSleepHook([this](int ms) {
    pauses.asked << ms;
    QFile::rename(dataDir + "/common.bak", dataDir + "/common.db");
  });
  // Stopping the timer first shows that the successful connect is what starts it again.
  cmn->HeartbeatTimer->stop();
  const bool ok = connectCommon();
  Platform::SetSleepHook(old);

  EXPECT_TRUE(ok);
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].no, "CMN-002");
  EXPECT_EQ(pauses.asked, QList<int>{1000});
  EXPECT_TRUE(cmn->SolvaneCommon->Connected());
  EXPECT_TRUE(cmn->HeartbeatTimer->isActive());
  // The keep-alive interval is 300000 ms, five minutes.
  EXPECT_EQ(cmn->HeartbeatTimer->interval(), 300000);
}

TEST_F(DataModules, CommonSettingsTheBuilderRefusesGiveOneUnexpectedErrorWithoutRetry) {
  // A host of spaces counts as empty, so the builder refuses before any open; that refusal becomes
  // CMN-003, is logged with code 0 and is not retried, so no pause is asked.
  gCmnHost = "  ";
  EXPECT_FALSE(connectCommon());
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].no, "CMN-003");
  EXPECT_EQ(shown[0].msg, "\rUnexpected error connecting to database \"common.db\": Database host cannot be "
                          "empty.\r\nPlease contact your database administrator for assistance.");
  EXPECT_TRUE(pauses.asked.isEmpty());
  const QStringList lines = logLines("DataCMN");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains("| DataCMN.ConnectDB_Common | ErrorCode: 0 | Unexpected error")) << lines[0].toStdString();
}

// --- store connect ----------------------------------------------------------------------------

TEST_F(DataModules, StoreConnectFailuresEachGiveTheirNumberLogCodeAndOneAttempt) {
  struct Case {
    const char *connector, *host, *db;
    const char *no;
    QString logCode;
    const char *msgStart;
  };
  // A blank connector is caught by the module itself as SLV-001 with log code 1012, a builder
  // refusal becomes SLV-003 with code 0, and a driver failure SLV-002 with the connect-failed
  // code.
  const Case cases[] = {
      {"   ", "x", "store.db", "SLV-001", "1012", "\rDatabase connector cannot be empty.\r\nPlease specify"},
      {"SQLITE", "", "store.db", "SLV-003", "0",
       "\rUnexpected error connecting to database \"store.db\": Database host cannot be empty.\r\n"},
      {"SQLITE", "@", "nothere.db", "SLV-002", kConnectFailed, "\rFailed to connect to database \"nothere.db\": "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.no);
    shown.clear();
    // Removing the log before each case makes logLines see only that case's line.
    QFile::remove(logPath("DataSLV"));
    const QString host = QString(c.host) == "@" ? dataDir : QString(c.host);
    EXPECT_FALSE(store->ConnectDB_SLV(c.connector, host, c.db, "", ""));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].no, c.no);
    EXPECT_EQ(shown[0].prg, "DataSLV");
    EXPECT_EQ(shown[0].routine, "ConnectDB_SLV");
    EXPECT_TRUE(shown[0].msg.startsWith(c.msgStart)) << shown[0].msg.toStdString();
    const QStringList lines = logLines("DataSLV");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("| DataSLV.ConnectDB_SLV | ErrorCode: " + c.logCode + " | ")) << lines[0].toStdString();
    EXPECT_FALSE(store->Solvane->Connected());
  }
  // Store connects never retry, so no case asked for a pause.
  EXPECT_TRUE(pauses.asked.isEmpty());
  // gDBConnector keeps the trimmed connector of the last call.
  EXPECT_EQ(gDBConnector, "SQLITE");
}

TEST_F(DataModules, BlankStoreConnectorLeavesTheConnectorEmpty) {
  gDBConnector = "SQLOLEDB.1";
  EXPECT_FALSE(store->ConnectDB_SLV(" \t", dataDir, "store.db", "", ""));
  // A connector of only whitespace is stored as empty text.
  EXPECT_EQ(gDBConnector, "");
}

TEST_F(DataModules, StoreConnectOpensAndReconnectsAnew) {
  // The connector is trimmed before being kept in gDBConnector.
  ASSERT_TRUE(store->ConnectDB_SLV(" SQLITE ", dataDir, "store.db", "", ""));
  EXPECT_EQ(gDBConnector, "SQLITE");
  store->vQuery1->SQL.SetText("SELECT CO FROM SysCompany WITH (NOLOCK)");
  store->vQuery1->Open();
  EXPECT_GT(store->vQuery1->RecordCount(), 0);
  // A second START connects again; it closes first, so the borrowed query is closed too.
  ASSERT_TRUE(connectStore());
  EXPECT_FALSE(store->vQuery1->Active());
  EXPECT_TRUE(shown.isEmpty());
}

TEST_F(DataModules, NoPasswordReachesADialogOrTheLog) {
  // The password holds ; and ' so the builder has to quote it inside the connection string.
  const QString secret = "Pw;Zq9'secret";
  EXPECT_FALSE(store->ConnectDB_SLV("SQLITE", dataDir, "nothere.db", "sa", secret));
  gCmnUser = "sa";
  gCmnPswd = secret;
  gCmnDBName = "nothere.db";
  EXPECT_FALSE(connectCommon());
  // Four dialogs: one from the store connect and three from the common retries; none of them, nor
  // the logs, may show the password or the connection string.
  ASSERT_EQ(shown.size(), 4);
  for (const Shown &s : shown) EXPECT_FALSE(s.msg.contains("secret")) << s.msg.toStdString();
  const QString logs = QString::fromUtf8(readFile(logPath("DataSLV")) + readFile(logPath("DataCMN")));
  // A non-empty log keeps the checks below from passing on nothing.
  EXPECT_FALSE(logs.isEmpty());
  EXPECT_FALSE(logs.contains("secret"));
  EXPECT_FALSE(logs.contains("Provider="));
}

// --- error log --------------------------------------------------------------------------------

TEST_F(DataModules, ErrorLogStartsWithOneByteOrderMarkAndCreatesItsFolder) {
  QDir(gLogPath).removeRecursively();
  // The folder is removed and pointed one level deeper, so LogError must create the folders
  // itself.
  gLogPath = exeDir + "/LOGS/deeper/";
  // The clock crosses into a new year between the two lines; both still go to the same file.
  clock.set(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58)));
  store->LogError("Close_Query_SLV", "first ü", -2147217900);
  clock.set(QDateTime(QDate(2026, 1, 1), QTime(0, 0, 1)));
  // A line break inside a message cannot start a line of its own.
  store->LogError("CloseDB_SLV", "second\r\n2099-01-01 00:00:00 | forged", 7);

  const QByteArray bytes = readFile(logPath("DataSLV"));
  // The mark appears once at the start, ü is written as UTF-8, and the CR and LF inside the
  // message are written as the literal text \r\n.
  EXPECT_EQ(bytes, QByteArray("\xEF\xBB\xBF") +
                       QString("2025-12-31 23:59:58 | DataSLV.Close_Query_SLV | ErrorCode: -2147217900 | first ü\r\n"
                               "2026-01-01 00:00:01 | DataSLV.CloseDB_SLV | ErrorCode: 7 | "
                               "second\\r\\n2099-01-01 00:00:00 | forged\r\n")
                           .toUtf8());
  // For the owner's eyes only.
  EXPECT_TRUE(OwnerOnly(logPath("DataSLV")));
}

TEST_F(DataModules, ALogLineThatCannotBeWrittenIsLostQuietly) {
  // The log "folder" is a file: nothing can be created below it.
  QFile f(exeDir + "/blocked");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  gLogPath = exeDir + "/blocked/";
  // LogError returns normally, shows nothing, and the blocking file stays empty.
  cmn->LogError("ConnectDB_Common", "lost", 0);
  EXPECT_TRUE(shown.isEmpty());
  EXPECT_EQ(QFileInfo(exeDir + "/blocked").size(), 0);
}

// --- keep-alive -------------------------------------------------------------------------------

TEST_F(DataModules, KeepAliveDoesNothingWhileTheCommonConnectionIsClosed) {
  // With the common connection never opened, a tick neither connects, shows nor logs.
  cmn->HeartbeatTimerTimer(cmn->HeartbeatTimer);
  EXPECT_FALSE(cmn->SolvaneCommon->Connected());
  EXPECT_TRUE(shown.isEmpty());
  EXPECT_FALSE(QFile::exists(logPath("DataCMN")));
}

TEST_F(DataModules, KeepAliveTickReconnectsALostLinkWithoutAnyDialog) {
  ASSERT_TRUE(connectCommon());
  // After DropLink a query on the connection throws, so the tick has a lost link to mend.
  DropLink("common.db");
  cmn->qcQuery1->SQL.SetText("SELECT 1 AS X");
  EXPECT_THROW(cmn->qcQuery1->Open(), EOleException);

  // The real timer drives the keep-alive; its reconnect replaces the driver connection.
  const QStringList before = QSqlDatabase::connectionNames();
  cmn->HeartbeatTimer->setInterval(1);
  for (int i = 0; i < 500 && QSqlDatabase::connectionNames() == before; ++i) QTest::qWait(10);
  EXPECT_NE(QSqlDatabase::connectionNames(), before);
  EXPECT_TRUE(cmn->SolvaneCommon->Connected());
  EXPECT_NO_THROW(cmn->qcQuery1->Open());
  EXPECT_TRUE(shown.isEmpty());
  EXPECT_TRUE(pauses.asked.isEmpty());
}

TEST_F(DataModules, KeepAliveOnADatabaseThatStaysAwayRunsTheFullConnectFailure) {
  ASSERT_TRUE(connectCommon());
  DropLink("common.db");
  // The file is hidden too, so the tick's reconnect runs the full failing connect: three dialogs
  // and two 1000 ms pauses.
  QFile::rename(dataDir + "/common.db", dataDir + "/common.bak");
  cmn->HeartbeatTimerTimer(cmn->HeartbeatTimer);
  EXPECT_EQ(shown.size(), 3);
  EXPECT_EQ(pauses.asked, (QList<int>{1000, 1000}));
  EXPECT_FALSE(cmn->SolvaneCommon->Connected());
  // A later tick finds the connection closed and does nothing.
  cmn->HeartbeatTimerTimer(cmn->HeartbeatTimer);
  EXPECT_EQ(shown.size(), 3);
}

// --- close walks ------------------------------------------------------------------------------

TEST_F(DataModules, StoreCloseWalkClosesEveryQueryOfBothConnections) {
  ASSERT_TRUE(connectStore());
  ASSERT_TRUE(store->ConnectDB_Remote("SQLITE", dataDir, "store.db", "", ""));
  // Queries are opened on both the store and the remote connection.
  for (TADOQuery *q : {store->vLoadQuery1, store->vQuery15, store->qryImages, store->remQuery3, store->remUpdSQL}) {
    q->SQL.SetText("SELECT 1 AS One");
    q->Open();
  }
  // Close_Query_SLV closes every query the module lists but leaves both connections open.
  store->Close_Query_SLV();
  for (TADOQuery *q : store->Queries()) EXPECT_FALSE(q->Active()) << q->objectName().toStdString();
  EXPECT_TRUE(store->Solvane->Connected());
  EXPECT_TRUE(store->RemoteDB->Connected());
}

TEST_F(DataModules, CloseDBOfAClosedStoreConnectionDoesNotWalkTheQueries) {
  ASSERT_TRUE(store->ConnectDB_Remote("SQLITE", dataDir, "store.db", "", ""));
  store->remQuery1->SQL.SetText("SELECT 1 AS One");
  store->remQuery1->Open();
  // With Solvane never opened, CloseDB_SLV skips the query walk, so the remote query stays open.
  store->CloseDB_SLV();
  EXPECT_TRUE(store->remQuery1->Active());

  ASSERT_TRUE(connectStore());
  // With Solvane open the walk closes every module query, remote ones included, yet RemoteDB stays
  // connected until CloseDB_Remote.
  store->CloseDB_SLV();
  EXPECT_FALSE(store->Solvane->Connected());
  EXPECT_FALSE(store->remQuery1->Active()); // the walk covers every query of the module
  EXPECT_TRUE(store->RemoteDB->Connected());
  store->CloseDB_Remote();
  EXPECT_FALSE(store->RemoteDB->Connected());
  // None of these closes writes a log line.
  EXPECT_FALSE(QFile::exists(logPath("DataSLV")));
}

TEST_F(DataModules, CloseDBCommonStopsTheKeepAliveAndClosesEverything) {
  ASSERT_TRUE(connectCommon());
  cmn->qryServices->SQL.SetText("SELECT AppName FROM qcServices WITH (NOLOCK)");
  cmn->qryServices->Open();
  cmn->CloseDB_Common();
  EXPECT_FALSE(cmn->HeartbeatTimer->isActive());
  EXPECT_FALSE(cmn->qryServices->Active());
  EXPECT_FALSE(cmn->SolvaneCommon->Connected());
  // Closed already: only the timer is touched.
  cmn->HeartbeatTimer->start();
  EXPECT_NO_THROW(cmn->CloseDB_Common());
  EXPECT_FALSE(cmn->HeartbeatTimer->isActive());
}

// --- operations with no caller ------------------------------------------------------------------

TEST_F(DataModules, RetryingConnectsPauseOneThenTwoSecondsAndGiveUpAfterThree) {
  struct Case {
    const char *name;
    std::function<bool(DataModules &)> run;
    const char *unit, *no, *logStart;
  };
  // Each routine tries three times, pausing 1000 then 2000 ms between attempts, shows one dialog
  // only after the last, and logs one numbered line per attempt.
  const Case cases[] = {
      {"ConnectDB_Remote",
       [](DataModules &t) { return t.store->ConnectDB_Remote("SQLITE", t.dataDir, "gone.db", "", ""); }, "DataSLV",
       "SLV-010", "Connection attempt "},
      {"ReconnectDB_SLV",
       [](DataModules &t) {
         // ReconnectDB_SLV takes no connector argument and uses gDBConnector.
         gDBConnector = "SQLITE";
         return t.store->ReconnectDB_SLV(t.dataDir, "gone.db", "", "");
       },
       "DataSLV", "SLV-008", "Reconnection attempt "},
      {"ReConnect_Common",
       [](DataModules &t) {
         gCmnDBName = "gone.db";
         return t.cmn->ReConnect_Common();
       },
       "DataCMN", "CMN-007", "Reconnection attempt "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    shown.clear();
    pauses.asked.clear();
    QFile::remove(logPath(c.unit));
    EXPECT_FALSE(c.run(*this));
    EXPECT_EQ(pauses.asked, (QList<int>{1000, 2000}));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].no, c.no);
    EXPECT_EQ(shown[0].routine, c.name);
    const QStringList lines = logLines(c.unit);
    ASSERT_EQ(lines.size(), 3);
    // Attempt numbers 1 to 3 appear in the log text in order.
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(lines[i].contains(QString(" | ErrorCode: %1 | %2%3 failed: ").arg(kConnectFailed, c.logStart).arg(i + 1)))
          << lines[i].toStdString();
  }
}

TEST_F(DataModules, RetryingConnectsThatOpenAtOnceDoNotPause) {
  gDBConnector = "SQLITE";
  // When the first attempt opens there is no pause and no dialog.
  EXPECT_TRUE(store->ReconnectDB_SLV(dataDir, "store.db", "", ""));
  EXPECT_TRUE(store->ConnectDB_Remote("SQLITE", dataDir, "store.db", "", ""));
  EXPECT_TRUE(cmn->ReConnect_Common());
  EXPECT_TRUE(pauses.asked.isEmpty());
  EXPECT_TRUE(shown.isEmpty());
  // Both disconnects return true and leave their connections closed.
  EXPECT_TRUE(store->Disconnect_SLV());
  EXPECT_TRUE(cmn->Disconnect_Common());
  EXPECT_FALSE(store->Solvane->Connected());
  EXPECT_FALSE(cmn->SolvaneCommon->Connected());
}

TEST_F(DataModules, RemoteConnectRefusesABlankConnectorAndLetsBuilderRefusalsThrough) {
  // An empty connector gives SLV-009 with log code 1013, while a builder refusal for an empty host
  // is not caught and reaches the caller.
  EXPECT_FALSE(store->ConnectDB_Remote("", dataDir, "store.db", "", ""));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].no, "SLV-009");
  EXPECT_TRUE(logLines("DataSLV").value(0).contains("| DataSLV.ConnectDB_Remote | ErrorCode: 1013 | "));
  EXPECT_THROW(store->ConnectDB_Remote("SQLITE", "", "store.db", "", ""), Exception);
}

// --- till, configuration and master modules -----------------------------------------------------

TEST_F(DataModules, TillConnectLetsARefusalThroughAndKeepsTheOldString) {
  TtData til;
  gLocConnector = "SQLITE";
  gLocHost = "";
  gLocDBName = "store.db";
  gLocString = "before";
  // The builder refusal escapes ConnectDB_TIL, gErrorMsg ends empty and gLocString keeps its old
  // value, so the string is stored only once the build succeeds.
  EXPECT_THROW(til.ConnectDB_TIL(), Exception);
  EXPECT_EQ(gErrorMsg, "");
  EXPECT_EQ(gLocString, "before");

  gLocHost = dataDir;
  EXPECT_TRUE(til.ConnectDB_TIL());
  EXPECT_TRUE(gLocString.contains("Initial Catalog=store.db;"));
  for (TADOQuery *q : {til.tQuery1, til.tQuery12, til.tUpdSQL, til.tLoadQuery2}) {
    q->SQL.SetText("SELECT 1 AS One");
    q->Open();
  }
  // Close_Query_TIL closes tQuery1, tQuery12 and tUpdSQL but leaves tLoadQuery2 open.
  til.Close_Query_TIL();
  EXPECT_FALSE(til.tQuery1->Active());
  EXPECT_FALSE(til.tQuery12->Active());
  EXPECT_FALSE(til.tUpdSQL->Active());
  EXPECT_TRUE(til.tLoadQuery2->Active());
  EXPECT_TRUE(til.Disconnect_TIL());
  EXPECT_TRUE(til.Disconnect_TIL()); // already closed
}

TEST_F(DataModules, TillConnectFailureShowsItsDialog) {
  TtData til;
  gLocConnector = "SQLITE";
  gLocHost = dataDir;
  gLocDBName = "gone.db";
  EXPECT_FALSE(til.ConnectDB_TIL());
  ASSERT_EQ(shown.size(), 1);
  // Till failures use number 999991 with a Database Connection Error header, and the dialog clears
  // gErrorMsg.
  EXPECT_EQ(shown[0].no, "999991");
  EXPECT_TRUE(shown[0].msg.startsWith("\rDatabase Connection Error:\r")) << shown[0].msg.toStdString();
  EXPECT_EQ(shown[0].prg, "DataTIL");
  EXPECT_EQ(gErrorMsg, "");
}

TEST_F(DataModules, ControlConnectReportsInAMessageBoxAndKeepsTheError) {
  TcfgData cfg;
  // The control module catches the builder refusal itself, shows it in a QMessageBox and keeps a
  // longer text in gErrorMsg; the same module then connects its configuration database.
  EXPECT_FALSE(cfg.ConnectDB_CON("SQLITE", "", "store.db", "", ""));
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].kind, "QMessageBox");
  EXPECT_EQ(shown[0].msg, "Database Connection Error:\rDatabase host cannot be empty.");
  EXPECT_EQ(gErrorMsg, "Control Database Connection Error:\rDatabase host cannot be empty.");
  EXPECT_TRUE(cfg.ConnectDB_CFG("SQLITE", dataDir, "common.db", "", ""));
}

TEST_F(DataModules, MasterConnectLetsHalfGivenCredentialsThrough) {
  TmData mst;
  try {
    // The master module lets the credential refusal reach the caller; Disconnect_MST still returns
    // true afterwards and a correct connect shows no dialog.
    mst.ConnectDB_MST("SQLITE", dataDir, "store.db", "sa", "");
    ADD_FAILURE() << "nothing thrown";
  } catch (const Exception &e) {
    EXPECT_EQ(e.Message(), "Both username and password must be provided or both empty for trusted connection.");
  }
  EXPECT_TRUE(mst.Disconnect_MST());
  EXPECT_TRUE(mst.ConnectDB_MST("SQLITE", dataDir, "store.db", "", ""));
  EXPECT_TRUE(shown.isEmpty());
}

TEST_F(DataModules, ModulesBecomeTheirGlobalsWhileTheyLive) {
  // Building a module sets its global pointer and destroying it sets the pointer back to null; cmn
  // and store belong to the fixture.
  EXPECT_EQ(cData, cmn.get());
  EXPECT_EQ(gData, store.get());
  {
    TtData t;
    TcfgData c;
    TmData m;
    EXPECT_EQ(tData, &t);
    EXPECT_EQ(cfgData, &c);
    EXPECT_EQ(mData, &m);
  }
  EXPECT_EQ(tData, nullptr);
  EXPECT_EQ(cfgData, nullptr);
  EXPECT_EQ(mData, nullptr);
}

} // namespace
