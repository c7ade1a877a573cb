// The service window's commands on the demo databases: START to the running state, STOP, ABORT,
// their shortcuts whatever buttons are shown, commands that do not nest, and a close that waits
// for the handler under way.
#include "test_main000_env.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

class ServiceControlTest : public ServiceWindowTest {
protected:
  void SetUp() override {
    ServiceWindowTest::SetUp();
    startUp();
    ASSERT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
    ASSERT_FALSE(window->Closed());
    startLine = messages().size();
  }

  // Messages logged since the start-up.
  QStringList since() const { return messages().mid(startLine); }
  QStringList loggedSince() const { return logged().mid(startLine); }

  enum State { Started, Stopped, Design };
  void expectButtons(State s) {
    EXPECT_EQ(visible(window->btnStart), s != Started);
    EXPECT_EQ(visible(window->btnStop), s != Stopped);
    EXPECT_EQ(visible(window->btnAbort), s != Started);
  }

  void showActive() {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }

  int startLine = 0;
};

TEST_F(ServiceControlTest, StartReachesTheRunningState) {
  window->btnStartClick(window->btnStart);

  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
  // After the login START goes on to the broker; its lines are the consumer's business.
  const QStringList logged = loggedSince();
  EXPECT_EQ(logged.mid(0, 9), (QStringList{" -> Starting service...",
                                        " -> Connecting to Store Database...",
                                        " ->  Local Host: \"" + dataDir + "\"",
                                        " ->  Local Database: \"store.db\"",
                                        " <- Successfully connected to the store database.",
                                        " ->  ",
                                        " -> Logging into Company: \"DEMO\"...",
                                        " <- Successfully logged into company: \"Demo Head Office\"",
                                        " ->  "}));
  EXPECT_EQ(logged.value(9), " -> Connecting to rabbit message queuing services...");
  EXPECT_EQ(window->lblCOName->text(), "PROCESSING ORGANISATION: *SLVPAY-DEMO* DEMO HEAD OFFICE");
  expectButtons(Started);
  EXPECT_TRUE(window->PollTimer->isActive());
  EXPECT_EQ(window->PollTimer->interval(), 5000);
  EXPECT_TRUE(store->Solvane->Connected());
  // The service settings come from the definition row.
  EXPECT_EQ(window->sSvrCO, "DEMO");
  EXPECT_EQ(window->sSvrBranch, "001");
  EXPECT_EQ(window->sSvrAppName, "slvPay-DEMO");
  EXPECT_EQ(window->sSvrAppType, "TRADORIA");
  EXPECT_EQ(window->sSvrAppID, 901);
  EXPECT_EQ(window->sSlvDBConnector, "SQLITE");
  EXPECT_EQ(gCO, "DEMO");
  EXPECT_EQ(gBranch, "001");
  EXPECT_EQ(gAP, 1);
  EXPECT_EQ(gDebBranch, "001");
}

TEST_F(ServiceControlTest, StartReadsTheDefinitionTakenAtStartUpEvenAfterTheCommonDatabaseReconnects) {
  // The keep-alive's reconnect closes the module's queries, the definition query among them.
  cmn->CloseDB_Common();
  ASSERT_TRUE(cmn->ConnectDB_Common());
  window->btnStartClick(nullptr);
  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
  EXPECT_TRUE(window->PollTimer->isActive());
  EXPECT_EQ(window->sSlvDBase, "store.db");
}

TEST_F(ServiceControlTest, StartWithAnUnreachableStoreStopsAfterOneLine) {
  // The definition was read at start-up; point the copy's database at a missing file by
  // starting over with a changed row.
  sql("common.db", "UPDATE qcServices SET LocDBDBase = 'missing.db'");
  window.reset();
  window = std::make_unique<TfrmMAIN000>();
  window->Arguments = {"slvPay", "slvPay-DEMO", "DEMO", "001"};
  startUp();
  startLine = messages().size();

  window->btnStartClick(nullptr);

  EXPECT_EQ(dialogNumbers(), QStringList{"SLV-002"});
  const QStringList lines = loggedSince();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.last(), "! <- Failed to connect to the store database. ");
  EXPECT_FALSE(since().contains("Successfully connected to the store database."));
  expectButtons(Started);
  EXPECT_FALSE(window->PollTimer->isActive());

  window->btnStopClick(nullptr);
  expectButtons(Stopped);
}

TEST_F(ServiceControlTest, StartWithARefusedUserLogsTheReason) {
  sql("store.db", "UPDATE SysUser SET Status = 'X' WHERE UserCode = 'VANTIK'");
  window->btnStartClick(nullptr);
  const QStringList lines = loggedSince();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().startsWith("! <- ")) << lines.last().toStdString();
  EXPECT_FALSE(since().contains("Logging into Company: \"DEMO\"..."));
  expectButtons(Started);
  EXPECT_FALSE(window->PollTimer->isActive());
  EXPECT_TRUE(store->Solvane->Connected());
}

TEST_F(ServiceControlTest, StartWithoutAPeriodFailsTheLogin) {
  sql("store.db", "DELETE FROM SYSAP");
  window->btnStartClick(nullptr);
  const QStringList lines = loggedSince();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().startsWith("!  ")) << lines.last().toStdString(); // error, no direction
  EXPECT_FALSE(since().contains("Successfully logged into company: \"Demo Head Office\""));
  EXPECT_FALSE(window->PollTimer->isActive());
  EXPECT_EQ(gCO, "DEMO");
}

TEST_F(ServiceControlTest, StopBeforeStartOnlyMovesTheButtons) {
  window->btnStopClick(nullptr);
  EXPECT_EQ(loggedSince(), (QStringList{" -> Disconnecting from AMQP server...", " -> Disconnect from AMQP server."}));
  EXPECT_EQ(window->lblConnectionStatus->text(), "Disconnect from AMQP server.");
  expectButtons(Stopped);
  EXPECT_EQ(window->sSvrStop, "STOP");
}

TEST_F(ServiceControlTest, StopAfterStartStopsPollingAndClosesTheStore) {
  window->btnStartClick(nullptr);
  ASSERT_TRUE(window->PollTimer->isActive());
  window->btnStopClick(nullptr);
  EXPECT_FALSE(window->PollTimer->isActive());
  EXPECT_FALSE(store->Solvane->Connected());
  EXPECT_TRUE(cmn->SolvaneCommon->Connected());
  expectButtons(Stopped);
  // START again from the stopped state runs all its steps.
  window->btnStartClick(nullptr);
  EXPECT_TRUE(window->PollTimer->isActive());
  EXPECT_TRUE(store->Solvane->Connected());
  expectButtons(Started);
}

TEST_F(ServiceControlTest, AbortClosesTheStoreAndTheWindowWithoutStopping) {
  window->btnStartClick(nullptr);
  const int before = messages().size();
  window->btnAbortClick(nullptr);
  letWaitingRun();
  EXPECT_EQ(messages().size(), before);
  EXPECT_TRUE(window->Closed());
  EXPECT_FALSE(window->PollTimer->isActive());
  EXPECT_FALSE(store->Solvane->Connected());
  EXPECT_FALSE(cmn->SolvaneCommon->Connected());
  EXPECT_FALSE(cmn->HeartbeatTimer->isActive());
  for (TAdvStringGrid *g : {grdVATRate, grdPostGL, grdHQTriggers, grdParams, grdAccess}) EXPECT_EQ(g, nullptr);
  EXPECT_NE(grdRepAccess, nullptr); // freed with the application
  EXPECT_EQ(gOnlineLog, nullptr);
}

TEST_F(ServiceControlTest, ShortcutsActWhateverButtonsAreShown) {
  showActive();
  // Design state: all shown. F5 runs STOP; now START and ABORT are shown.
  QTest::keyClick(window.get(), Qt::Key_F5);
  EXPECT_TRUE(since().contains("Disconnect from AMQP server."));
  expectButtons(Stopped);
  // F5 again although STOP is hidden.
  startLine = messages().size();
  QTest::keyClick(window.get(), Qt::Key_F5);
  EXPECT_EQ(since().size(), 2);
  // F10 runs START; then F10 again while START is hidden.
  startLine = messages().size();
  QTest::keyClick(window.get(), Qt::Key_F10);
  expectButtons(Started);
  EXPECT_EQ(since().first(), "Starting service...");
  startLine = messages().size();
  QTest::keyClick(window.get(), Qt::Key_F10);
  EXPECT_EQ(since().first(), "Starting service...");
  EXPECT_TRUE(window->PollTimer->isActive());
  // Esc runs ABORT while ABORT is hidden.
  ASSERT_FALSE(visible(window->btnAbort));
  QTest::keyClick(window.get(), Qt::Key_Escape);
  letWaitingRun();
  EXPECT_TRUE(window->Closed());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(ServiceControlTest, TheButtonsRunTheirCommands) {
  showActive();
  window->btnStop->click();
  expectButtons(Stopped);
  window->btnStart->click();
  expectButtons(Started);
  window->btnStop->click();
  window->btnAbort->click();
  letWaitingRun();
  EXPECT_TRUE(window->Closed());
}

TEST_F(ServiceControlTest, ACommandAskedForDuringAnotherRunsAfterIt) {
  // Fires from START's first dispatch, in the middle of START.
  QTimer::singleShot(0, window.get(), [this] {
    window->btnStopClick(nullptr);
    window->btnStopClick(nullptr); // the same again while it waits adds nothing
    window->btnStartClick(nullptr);
  });
  window->btnStartClick(nullptr);
  letWaitingRun();

  const QStringList lines = since();
  const int companyLine = lines.indexOf("Successfully logged into company: \"Demo Head Office\"");
  const int stopLine = lines.indexOf("Disconnecting from AMQP server...");
  ASSERT_GE(companyLine, 0);
  ASSERT_GT(stopLine, companyLine); // STOP waited for START to end
  EXPECT_EQ(lines.count("Disconnecting from AMQP server..."), 1);
  EXPECT_EQ(lines.count("Starting service..."), 2);
  EXPECT_EQ(lines.lastIndexOf("Starting service..."), lines.lastIndexOf("Disconnect from AMQP server.") + 1);
  expectButtons(Started);
  EXPECT_TRUE(window->PollTimer->isActive());
}

TEST_F(ServiceControlTest, ACloseDuringStartWaitsForStartToEnd) {
  QTimer::singleShot(0, window.get(), [this] { window->close(); });
  window->btnStartClick(nullptr);
  letWaitingRun();
  // START ran to its end on live tables and databases, then the close ran.
  EXPECT_TRUE(since().contains("Successfully logged into company: \"Demo Head Office\""));
  EXPECT_TRUE(window->Closed());
  EXPECT_FALSE(window->PollTimer->isActive());
  EXPECT_EQ(grdParams, nullptr);
  EXPECT_FALSE(store->Solvane->Connected());
}

TEST_F(ServiceControlTest, AbortAskedForDuringStartClosesAfterIt) {
  QTimer::singleShot(0, window.get(), [this] { window->btnAbortClick(nullptr); });
  window->btnStartClick(nullptr);
  letWaitingRun();
  EXPECT_TRUE(since().contains("Successfully logged into company: \"Demo Head Office\""));
  EXPECT_TRUE(window->Closed());
  EXPECT_FALSE(window->PollTimer->isActive());
}

TEST_F(ServiceControlTest, PollTickRefreshesTheGridAndStopsAfterTheClose) {
  window->btnStartClick(nullptr);
  sql("store.db", "INSERT INTO DocQueues (CO, Branch, DTODate, TxnId, Status) VALUES ('DEMO', '001', '2025/07/17', 77, 'Failed')");
  window->PollTimerTimer(window->PollTimer);
  EXPECT_EQ(window->grdLines->Cells(0, 1), "77");

  window->close();
  ASSERT_TRUE(window->Closed());
  window->PollTimerTimer(window->PollTimer); // tables and databases are gone: returns at once
  EXPECT_EQ(window->grdLines->Cells(0, 1), "77");
  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
}

TEST_F(ServiceControlTest, AnErrorInsideStartEndsItWithTheDefaultReport) {
  // The common database goes away during START: the login's server date cannot be read.
  QTimer::singleShot(0, window.get(), [this] { cmn->SolvaneCommon->Close(); });
  window->btnStartClick(nullptr);
  ASSERT_FALSE(shown.isEmpty());
  EXPECT_EQ(shown.last().kind, "QMessageBox");
  EXPECT_EQ(shown.last().msg, "'Not Found' is not a valid date");
  EXPECT_FALSE(window->PollTimer->isActive());
  expectButtons(Started);
  EXPECT_FALSE(window->Closed());
}

// --- what a message brings to the screen -------------------------------------------------------

// A refused message's reference is quoted in its dialog on one line, escaped and bounded: it
// can neither forge the check's line nor bury it under megabytes.
TEST_F(ServiceControlTest, AReferenceIsQuotedInItsDialogOnOneLineAndBounded) {
  window->btnStartClick(nullptr);
  window->PollTimer->stop();
  const QString check = QStringLiteral("\".\r4 - Transaction #Id is Blank");
  const struct {
    const char *name;
    QByteArray reference; // as written in the JSON body
    QString quoted;
  } cases[] = {
      {"a forged line", R"(PAY-1\".\r4 - Transaction #Id is Blank\r\rForged: approved)",
       R"(PAY-1".\r4 - Transaction #Id is Blank\r\rForged: approved)"},
      {"bidi and invisible characters", R"(PAY-\u202Egnp.exe\u2066\u2069\u009B\u200B\uFEFF)",
       R"(PAY-\u202Egnp.exe\u2066\u2069\u009B\u200B\uFEFF)"},
      {"four megabytes", QByteArray(4190000, 'A'),
       QString(465, 'A') + QStringLiteral(" \u2026 (cut: 4190000 characters in all)")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    shown.clear();
    int accept = -1;
    window->ReceiveMessage(R"({"reference":")" + c.reference + R"(","amount":1,"timeStamp":"t"})", false, accept);
    ASSERT_EQ(dialogNumbers(), QStringList{"000-012"});
    EXPECT_EQ(shown[0].msg, "Error creating queue: \"Reference: " + c.quoted + check);
  }
}

// Lines the service writes about a message go through the log's bound and escapes once, not twice.
TEST_F(ServiceControlTest, LinesAboutAMessageAreBoundedAndEscapedOnce) {
  window->btnStartClick(nullptr);
  window->PollTimer->stop();
  int accept = -1;
  const QByteArray body = R"({"txnId":5,"reference":"R\r\u202E","timeStamp":"t"})";
  window->ReceiveMessage(body, false, accept);
  window->ReceiveMessage(body, true, accept);
  EXPECT_EQ(since().last(), R"(Message already stored: "Reference: R\r\u202E".)");

  // A dialog past the bound is logged with its whole message, which the line cuts; nothing waiting
  // (a delivery) runs inside that line, so past the bound the stack stops growing.
  TErrorOverflowHandler overflow = sfg_SetErrorOverflowHandler({});
  sfg_SetErrorOverflowHandler(overflow);
  ASSERT_TRUE(overflow);
  bool ranInside = false;
  QMetaObject::invokeMethod(
      window.get(), [&ranInside] { ranInside = true; }, Qt::QueuedConnection);
  const QString message = QStringLiteral("Failed:\r") + QString(4000000, QLatin1Char('x'));
  overflow(QStringLiteral("900001"), message, 31);
  EXPECT_FALSE(ranInside);
  QCoreApplication::processEvents();
  EXPECT_TRUE(ranInside);
  const QString head = QStringLiteral("Error 900001 not shown (0 error dialogs open, 31 not shown so far): ");
  const QString line = window->LogLines().last();
  EXPECT_EQ(line.size(), 1000);
  EXPECT_TRUE(line.startsWith("!  [07/17-09:05:03]  " + head + "Failed:\\rxxx")) << line.left(120).toStdString();
  EXPECT_TRUE(line.endsWith(QStringLiteral("x \u2026 (cut: %1 characters in all)").arg(head.size() + message.size())))
      << line.right(60).toStdString();
}

} // namespace
