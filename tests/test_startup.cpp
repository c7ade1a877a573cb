// The start-up sequence of the service window on the demo databases: the complete run with its
// log, each failed check with its dialogs and the window closing, the version gate, the TLS
// library files, the regional settings and the command line.
#include "test_main000_env.h"

#include "AdvOfficeStatusBar.h"
#include "RegionalSettings.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QTabWidget>

namespace {

class StartUpTest : public ServiceWindowTest {};

QByteArray fileBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(StartUpTest, CompleteStartUpLogsTenLinesAndWaitsForStart) {
  startUp();

  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
  EXPECT_FALSE(window->Closed());
  EXPECT_EQ(logged(), (QStringList{" -> Loading machine registration information...",
                                   " <- Machine registration information loaded.",
                                   " -> Connecting Common DB...",
                                   " <- Connected to Common DB.",
                                   " -> Validation application version...",
                                   " -> Application version validated.",
                                   " -> Extracting SSL libraries...",
                                   " -> SSL libraries extracted.",
                                   " -> Validating service connection details...",
                                   " <- Service connection details validated."}));
  // The pane's first line is the empty one it starts with; each line carries the fixed stamp.
  EXPECT_EQ(window->LogLines().first(), QString());
  EXPECT_EQ(window->LogLines().at(1), " -> [07/17-09:05:03]  Loading machine registration information...");

  EXPECT_EQ(window->lblVersion->text(), "1.00.00");
  EXPECT_EQ(window->pgMain->currentWidget(), window->pgPage0);
  EXPECT_TRUE(visible(window->btnStart));
  EXPECT_TRUE(visible(window->btnStop));
  EXPECT_TRUE(visible(window->btnAbort));
  EXPECT_FALSE(window->PollTimer->isActive());
  EXPECT_EQ(gSuite, "SOLVANE");
  EXPECT_EQ(gUserCode, "VANTIK");
  EXPECT_EQ(gSvrName, "RQSVR");
  EXPECT_EQ(gAllowedAccessKey, 4);
  EXPECT_TRUE(gTempPath.endsWith("/prog/TEMP/"));
  EXPECT_EQ(window->sSvrAppName, "slvPay-DEMO");
  EXPECT_EQ(window->sSvrAuto, QString());
  // The store database waits for START.
  EXPECT_FALSE(store->Solvane->Connected());
  EXPECT_TRUE(cmn->SolvaneCommon->Connected());
}

// The program creates the styles module after the window; shown, the window has its look.
TEST_F(StartUpTest, TheWindowShownTakesTheLookOfTheStylesModuleCreatedAfterIt) {
  ASSERT_FALSE(styles->StatusBarWhite.StyleSheet.isEmpty());
  window->show();
  EXPECT_EQ(window->StatusBar1->styleSheet(), styles->StatusBarWhite.StyleSheet);
  EXPECT_EQ(window->pgMain->styleSheet(), styles->PageStylerWhite.StyleSheet);
  window->hide();
}

TEST_F(StartUpTest, WritesTheLinkedTlsLibrariesUnderTheirTwoNames) {
  // A file already there is replaced.
  QFile old(exeDir + "/LibEAY32.DLL");
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("stale");
  old.close();

  startUp();

  for (const char *name : {"LibEAY32", "sslEAY32"}) {
    const QByteArray written = fileBytes(exeDir + "/" + name + ".DLL");
    EXPECT_GT(written.size(), 10000) << name;
    EXPECT_TRUE(written.startsWith("\x7f" "ELF")) << name;
    EXPECT_EQ(written, fileBytes(QStringLiteral(":/") + name)) << name;
  }
  EXPECT_NE(fileBytes(exeDir + "/LibEAY32.DLL"), fileBytes(exeDir + "/sslEAY32.DLL"));
}

TEST_F(StartUpTest, AnUnwritableLibraryFileIsReportedAndTheStartUpGoesOn) {
  // A folder in the way of the first file.
  ASSERT_TRUE(QDir().mkpath(exeDir + "/LibEAY32.DLL"));

  startUp();

  ASSERT_EQ(dialogNumbers(), QStringList{"000-008"});
  EXPECT_TRUE(shown[0].msg.startsWith("Failed to extract LibEAY32.DLL.\rError details: "));
  EXPECT_EQ(shown[0].routine, "Extract_SSL_Libraries");
  EXPECT_EQ(shown[0].prg, "MAIN000");
  EXPECT_FALSE(QFile::exists(exeDir + "/sslEAY32.DLL"));
  EXPECT_FALSE(messages().contains("SSL libraries extracted."));
  EXPECT_EQ(messages().last(), "Service connection details validated.");
  EXPECT_FALSE(window->Closed());
}

TEST_F(StartUpTest, ALinkAtALibraryFileIsNotWrittenThrough) {
  const QString victim = tmp.path() + "/victim";
  QFile f(victim);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("the operator's own file");
  f.close();
  ASSERT_TRUE(QFile::link(victim, exeDir + "/LibEAY32.DLL"));

  startUp();

  ASSERT_EQ(dialogNumbers(), QStringList{"000-008"});
  EXPECT_TRUE(shown[0].msg.startsWith("Failed to extract LibEAY32.DLL.\rError details: "));
  EXPECT_EQ(fileBytes(victim), "the operator's own file");
  EXPECT_TRUE(QFileInfo(exeDir + "/LibEAY32.DLL").isSymLink());
}

TEST_F(StartUpTest, WritesTheRegionalSettingsOfTheDefaultLocaleAtEveryStart) {
  const QString locale = RegionalSettings::SystemDefaultLocale();
  RegionalSettings::SetLocaleInfo(locale, RegionalSettings::LocaleItem::SShortDate, "dd.MM.yy");
  RegionalSettings::SetLocaleInfo("xx_OTHER", RegionalSettings::LocaleItem::SDate, ".");

  startUp();

  using RegionalSettings::LocaleItem;
  EXPECT_EQ(RegionalSettings::GetLocaleInfo(locale, LocaleItem::SDate), "/");
  EXPECT_EQ(RegionalSettings::GetLocaleInfo(locale, LocaleItem::SShortDate), "yyyy/MM/dd");
  EXPECT_EQ(RegionalSettings::GetLocaleInfo(locale, LocaleItem::STimeFormat), "HH:mm:ss");
  // Another locale's values are left alone.
  EXPECT_EQ(RegionalSettings::GetLocaleInfo("xx_OTHER", LocaleItem::SDate), ".");
}

// Each failed check: its dialogs in order, the last log line, and the window closing with the
// tables freed and both databases closed.
struct FailureCase {
  const char *name;
  std::function<void(StartUpTest *)> arrange;
  QStringList dialogs;
  QString lastDialogMessage;
  QString lastLog;
};

class StartUpFailureTest : public StartUpTest, public ::testing::WithParamInterface<int> {};

const QList<FailureCase> &failureCases() {
  static const QList<FailureCase> cases = {
      {"NoConfigurationFile",
       [](StartUpTest *t) {
         QFile::remove(t->drive.path("Program Files/Common Files/Microsoft Shared/MSHelp16/MSHelp16.cnf"));
       },
       {"000-001"}, "This Machine is NOT Registered to Use SOLVANE", "Loading machine registration information..."},
      {"UnreachableCommonDatabase", [](StartUpTest *t) { t->writeConfig(t->dataDir + "/nowhere"); },
       {"CMN-002", "CMN-002", "CMN-002", "000-002"}, "", "Connecting Common DB..."},
      {"NoVersionRow", [](StartUpTest *t) { t->sql("common.db", "DELETE FROM qcVersions"); },
       {"000-004", "000-003"}, "Version Checking Error", "Validation application version..."},
      {"OlderProgram", [](StartUpTest *t) { t->sql("common.db", "UPDATE qcVersions SET Version = '1.00.01'"); },
       {"000-006", "000-003"}, "Version Checking Error", "Validation application version..."},
      {"RecordedVersionNotANumber",
       [](StartUpTest *t) { t->sql("common.db", "UPDATE qcVersions SET Version = '1.0a.00'"); }, {"000-003"},
       "Version Checking Error: the version \"1.0a.00\" is not a whole number once its dots are removed.",
       "Validation application version..."},
      {"VersionTableUnreadable",
       [](StartUpTest *t) { t->sql("common.db", "ALTER TABLE qcVersions RENAME TO qcVersionsGone"); },
       {"000-005", "000-003"}, "Version Checking Error", "Validation application version..."},
      {"NoServiceDefinition",
       [](StartUpTest *t) { t->window->Arguments = {"slvPay", "slvPay-DEMO", "DEMO", "002"}; }, {"000-010"},
       "NO Company/Branch Settings found : DEMO/002", "Validating service connection details..."},
      {"NoArguments", [](StartUpTest *t) { t->window->Arguments = {"slvPay"}; }, {"000-010"},
       "NO Company/Branch Settings found : /", "Validating service connection details..."},
      {"InactiveService", [](StartUpTest *t) { t->sql("common.db", "UPDATE qcServices SET AppActive = 'N'"); },
       {"000-010"}, "NO Company/Branch Settings found : DEMO/001", "Validating service connection details..."},
      {"ServiceTableUnreadable",
       [](StartUpTest *t) { t->sql("common.db", "ALTER TABLE qcServices RENAME TO qcServicesGone"); },
       {"000-011"}, "", "Validating service connection details..."},
  };
  return cases;
}

TEST_P(StartUpFailureTest, ShowsItsDialogsAndClosesTheWindow) {
  const FailureCase &c = failureCases().at(GetParam());
  c.arrange(this);

  startUp();

  EXPECT_EQ(dialogNumbers(), c.dialogs);
  if (!c.lastDialogMessage.isEmpty() && !shown.isEmpty()) {
    EXPECT_EQ(shown.last().msg, c.lastDialogMessage);
  }
  EXPECT_EQ(messages().last(), c.lastLog);
  EXPECT_TRUE(window->Closed());
  EXPECT_EQ(grdParams, nullptr);
  EXPECT_EQ(gWinProcs, nullptr);
  EXPECT_FALSE(cmn->SolvaneCommon->Connected());
  EXPECT_FALSE(cmn->HeartbeatTimer->isActive());
  // Nothing reacts any more: the commands and a tick return at once.
  const int lines = window->LogLines().size();
  window->btnStartClick(nullptr);
  window->btnStopClick(nullptr);
  window->PollTimerTimer(nullptr);
  EXPECT_EQ(window->LogLines().size(), lines);
}

INSTANTIATE_TEST_SUITE_P(Checks, StartUpFailureTest, ::testing::Range(0, int(failureCases().size())),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return std::string(failureCases().at(i.param).name);
                         });

TEST_F(StartUpTest, UnreachableCommonDatabaseTriesThreeTimesWithPauses) {
  writeConfig(dataDir + "/nowhere");
  startUp();
  EXPECT_EQ(pauses.asked, (QList<int>{1000, 1000}));
  // The common connect's own dialogs empty the last error, so "000-002" has no message.
  ASSERT_EQ(shown.size(), 4);
  EXPECT_EQ(shown[3].msg, QString());
  EXPECT_EQ(shown[3].routine, "FormShow");
}

TEST_F(StartUpTest, OlderProgramNamesBothVersionsAndLeavesTheRowAlone) {
  sql("common.db", "UPDATE qcVersions SET Version = '13.38.42', LastPCName = 'OLD', LastUpd = '2020/01/01'");
  fileVersion = {13, 38, 41, 0};
  startUp();
  ASSERT_EQ(dialogNumbers(), (QStringList{"000-006", "000-003"}));
  EXPECT_EQ(shown[0].msg, "This program is older than the system version.\r\nSystem Version: 13.38.42\r\n"
                          "This Program: 13.38.41");
  EXPECT_EQ(shown[0].routine, "Check_EXE_Version");
  EXPECT_EQ(sql("common.db", "SELECT Version || '|' || LastPCName || '|' || LastUpd FROM qcVersions").toString(),
            "13.38.42|OLD|2020/01/01");
}

// The gate compares the versions as whole numbers with the dots removed, and an accepted
// program rewrites the row with its version, the machine name and the server date.
TEST_F(StartUpTest, VersionGateComparesWholeNumbersAndRecordsTheProgram) {
  struct Case {
    Platform::FileVersion program;
    const char *recorded;
    bool accepted;
    const char *stored;
  };
  const Case cases[] = {
      {{14, 29, 41, 0}, "13.38.42", true, "14.29.41"}, // 142941 > 133842
      {{10, 0, 0, 0}, "9.99.99", true, "10.00.00"},    // 100000 > 99999
      {{1, 0, 0, 0}, "1.00.00", true, "1.00.00"},      // equal: rewritten
      {{1, 2, 3, 0}, "1.2.4", true, "1.02.03"},        // 10203 > 124, though 1.2.3 < 1.2.4
      {{13, 38, 41, 0}, "13.38.42", false, "13.38.42"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.recorded);
    sql("common.db", QStringLiteral("UPDATE qcVersions SET Version = '%1', LastPCName = 'OLD', LastUpd = ''")
                         .arg(c.recorded));
    fileVersion = c.program;
    window.reset();
    window = std::make_unique<TfrmMAIN000>();
    window->Arguments = {"slvPay", "slvPay-DEMO", "DEMO", "001"};
    shown.clear();
    startUp();
    EXPECT_EQ(!window->Closed(), c.accepted);
    EXPECT_EQ(gSystemVersion, c.recorded);
    const QString row = sql("common.db", "SELECT Version || '|' || LastPCName || '|' || LastUpd FROM qcVersions").toString();
    const QString expected = c.accepted ? QString(c.stored) + "|" + gPCName + "|2025/07/17" : QString(c.stored) + "|OLD|";
    EXPECT_EQ(row, expected);
    cmn->CloseDB_Common();
  }
}

TEST_F(StartUpTest, FailedVersionUpdateShowsTheBatchDialogThenCloses) {
  // A trigger refuses every change of the row.
  sql("common.db", "CREATE TRIGGER noUpdate BEFORE UPDATE ON qcVersions BEGIN SELECT RAISE(ABORT, 'locked'); END");
  startUp();
  ASSERT_GE(shown.size(), 3);
  EXPECT_EQ(shown[shown.size() - 2].no, "000-007");
  EXPECT_EQ(shown[shown.size() - 2].msg, QString()); // the batch's own dialog emptied the last error
  EXPECT_EQ(shown.last().no, "000-003");
  EXPECT_EQ(shown.last().msg, "Version Checking Error");
  EXPECT_TRUE(window->Closed());
}

TEST_F(StartUpTest, OnlyAnExactFourthArgumentAutoStarts) {
  const struct {
    QStringList args;
    bool started;
  } cases[] = {
      {{"slvPay", "slvPay-DEMO", "DEMO", "001", "AUTO"}, true},
      {{"slvPay", "slvPay-DEMO", "DEMO", "001", "auto"}, false},
      {{"slvPay", "slvPay-DEMO", "DEMO", "001", " AUTO"}, false},
      {{"slvPay", "slvPay-DEMO", "DEMO", "001", "AUTO", "extra", "more"}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    window.reset();
    window = std::make_unique<TfrmMAIN000>();
    window->Arguments = c.args; // the program first; the window reads arguments 1 to 4
    startUp();
    EXPECT_EQ(messages().contains("Starting service..."), c.started);
    EXPECT_EQ(window->PollTimer->isActive(), c.started);
    EXPECT_FALSE(window->Closed());
    window->PollTimer->stop();
    store->CloseDB_SLV();
    cmn->CloseDB_Common();
  }
}

} // namespace

namespace {

// As the program runs it: the start-up posted into the running message loop. A failed check
// closes the window after its dialog, and the loop then ends by itself.
TEST_F(StartUpTest, AFailedStartUpEndsTheMessageLoop) {
  window->Arguments = {"slvPay"};
  bool timedOut = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    timedOut = true;
    QCoreApplication::exit(1);
  });
  guard.start(20000);
  // As in the program: only the window's close ends the loop (here no window is shown, and the
  // dialog's close would end it before the close that waits for the start-up).
  const bool quitOnLast = QGuiApplication::quitOnLastWindowClosed();
  QGuiApplication::setQuitOnLastWindowClosed(false);
  const auto restore = qScopeGuard([quitOnLast] { QGuiApplication::setQuitOnLastWindowClosed(quitOnLast); });
  QTimer::singleShot(0, window.get(), [this] { window->FormShow(window.get()); });

  const int rc = QCoreApplication::exec();

  EXPECT_FALSE(timedOut);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(dialogNumbers(), QStringList{"000-010"});
  EXPECT_TRUE(window->Closed());
}

} // namespace

namespace {

// A key pressed while the start-up runs waits for it: STOP then runs on a started window, and
// nothing runs once a failed start-up has closed it.
TEST_F(StartUpTest, ACommandPressedDuringTheStartUpRunsAfterIt) {
  QTimer::singleShot(0, window.get(), [this] { window->btnStopClick(nullptr); });
  startUp();
  const QStringList lines = messages();
  ASSERT_EQ(lines.size(), 12);
  EXPECT_EQ(lines.at(9), "Service connection details validated.");
  EXPECT_EQ(lines.at(10), "Disconnecting from AMQP server...");
  EXPECT_EQ(lines.at(11), "Disconnect from AMQP server.");
}

TEST_F(StartUpTest, KeysPressedDuringAFailedStartUpAreDropped) {
  window->Arguments = {"slvPay", "nobody"};
  QTimer::singleShot(0, window.get(), [this] {
    window->btnStartClick(nullptr);
    window->btnAbortClick(nullptr);
    window->btnStopClick(nullptr);
  });
  startUp();
  EXPECT_EQ(dialogNumbers(), QStringList{"000-010"});
  EXPECT_TRUE(window->Closed());
  EXPECT_FALSE(messages().contains("Starting service..."));
  EXPECT_FALSE(messages().contains("Disconnecting from AMQP server..."));
}

} // namespace
