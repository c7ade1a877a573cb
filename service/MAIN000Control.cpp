// Service control: START, STOP and ABORT (buttons and shortcuts), the poll tick and the close.
#include "MAIN000.h"
#include "MAIN000_p.h"

#include "Exception.h"
#include "AMQPClassic.h"
#include "DataCMN.h"
#include "DataSLV.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"
#include "SysLoadData.h"
#include "SysLogIn.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

using namespace Main000;

namespace {

// Ends the message loop, but only from its outermost level: exiting from inside a nested loop
// (a dialog, a blocking broker call) would make every loop return at once. Without a running
// loop there is nothing to end, and an exit then would make every later loop return at once.
void terminateApplication() {
  if (!QCoreApplication::instance()) return;
  const int level = QThread::currentThread()->loopLevel();
  if (level == 0) return;
  if (level > 1) {
    QTimer::singleShot(20, QCoreApplication::instance(), &terminateApplication);
    return;
  }
  QCoreApplication::exit(0);
}

} // namespace

void TfrmMAIN000::btnStartClick(QObject *Sender) {
  Q_UNUSED(Sender);
  runCommand(Work::Start);
}

void TfrmMAIN000::btnStopClick(QObject *Sender) {
  Q_UNUSED(Sender);
  runCommand(Work::Stop);
}

void TfrmMAIN000::btnAbortClick(QObject *Sender) {
  Q_UNUSED(Sender);
  runCommand(Work::Abort);
}

void TfrmMAIN000::runCommand(Work c) {
  if (quiet()) return;
  const auto run = [this, c] { handler([this, c] { execCommand(c); }); };
  // Inside another command, a tick or a delivery the command waits for the outermost level:
  // STOP or ABORT must never close the store under a handler that is using it. From the ask until
  // it has run, a STOP or ABORT holds the intake (the delivery under way finishes first), and its
  // hold step cancels the consumers, so what they brought waits on the queue instead of coming
  // back again and again.
  if (!m_room->Defer(c, run)) run();
}

void TfrmMAIN000::execCommand(Work c) {
  // Each command ends on its own error with the default report; waiting commands still run.
  try {
    switch (c) {
    case Work::Start: doStart(); break;
    case Work::Stop: doStop(); break;
    case Work::Abort: doAbort(); break;
    default: break;
    }
  } catch (const std::exception &e) {
    showDefaultException(ExceptionText(e));
  }
}

void TfrmMAIN000::doStart() {
  WriteLog(QStringLiteral("Starting service..."), lmtInformation, ldOut);
  btnStart->hide();
  btnStop->show();
  btnAbort->hide();
  sSvrStop = sSvrAuto;

  // An integer column of the definition; an empty one reads as 0.
  auto asInt = [](const QString &text) { return sfg_IsBlank(text) ? 0 : sfslv_StrToInt(text); };
  const ServiceRow &r = m_service;
  sSlvDBConnector = r.LocDBConnector;
  sSlvHost = r.LocDBHost;
  sSlvDBase = r.LocDBDBase;
  sSlvUser = r.LocDBUser;
  sSlvPswd = r.LocDBPswd;
  sSvrCO = r.DefCO;
  sSvrBranch = r.DefBranch;
  sSvrAppID = asInt(r.AppID);
  sSvrAppName = r.AppName;
  sSvrAppType = r.AppType;
  sSvrAppActive = r.AppActive;
  sSvrStoreURL = r.StoreURL;
  sSvrOAuthConsumerKey = r.OAuthConsumerKey;
  sSvrOAuthConsumerSecret = r.OAuthConsumerSecret;
  sSvrFTPPort = asInt(r.FTPPort);

  const QChar dq = QLatin1Char('"');
  WriteLog(QStringLiteral("Connecting to Store Database..."), lmtInformation, ldOut);
  WriteLog(QStringLiteral(" Local Host: ") + dq + sSlvHost + dq, lmtInformation, ldOut);
  WriteLog(QStringLiteral(" Local Database: ") + dq + sSlvDBase + dq, lmtInformation, ldOut);

  if (!gData->ConnectDB_SLV(sSlvDBConnector, sSlvHost, sSlvDBase, sSlvUser, sSlvPswd)) {
    WriteLog(QStringLiteral("Failed to connect to the store database. ") + gErrorMsg, lmtError, ldIn);
    return;
  }
  WriteLog(QStringLiteral("Successfully connected to the store database."), lmtInformation, ldIn);
  WriteLog(QStringLiteral(" "), lmtInformation, ldOut);

  sli_DBDefCO = sSvrCO;
  sli_UserCode = gUserCode;
  sli_UserPswd = sli_ServicePassword(gUserCode);
  if (!sli_VerifyUser()) {
    WriteLog(gErrorMsg, lmtError, ldIn);
    return;
  }

  gCO = sSvrCO;
  gBranch = sSvrBranch;
  QCoreApplication::processEvents();

  WriteLog(QStringLiteral("Logging into Company: ") + dq + gCO + dq + QStringLiteral("..."), lmtInformation, ldOut);
  if (!Login_to_Company()) return;

  WriteLog(QStringLiteral("Successfully logged into company: ") + dq + gBRName + dq, lmtInformation, ldIn);
  WriteLog(QStringLiteral(" "), lmtInformation, ldOut);

  lblCOName->setText(
      sfg_AsciiUpper(QStringLiteral("Processing Organisation: *") + sSvrAppName + QStringLiteral("* ") + gBRName));
  QCoreApplication::processEvents();

  BuildGrid();
  FetchMessages();
  if (!quiet()) PollTimer->start();
}

bool TfrmMAIN000::Login_to_Company() {
  auto fail = [this] {
    WriteLog(gErrorMsg, lmtError, ldNone);
    return false;
  };
  gCO = sSvrCO;
  gBranch = sSvrBranch;
  if (!sli_LoadCompany()) return fail();
  if (!sli_LoadBranch()) return fail();
  gAP = sld_GetPeriod(sfg_Date(0));
  if (gAP == 0) return fail();
  gAPFrom = gSParam1;
  gAPTo = gSParam2;
  gCmbCO = gCO;
  gCmbBranch = gBranch;
  if (!sli_SharedBranches()) return fail();
  if (!sli_LoadSolvaneSettings()) return fail();
  return true;
}

void TfrmMAIN000::doStop() {
  const QString stopping = QStringLiteral("Disconnecting from AMQP server...");
  WriteLog(stopping, lmtInformation, ldOut);
  lblConnectionStatus->setText(stopping);
  QCoreApplication::processEvents();

  PollTimer->stop();
  sSvrStop = QStringLiteral("STOP");

  if (AMQP->Connected()) {
    AMQP->Disconnect();
    QCoreApplication::processEvents();
  }

  gData->Close_Query_SLV();
  gData->CloseDB_SLV();
  // Only now: a message stored while the connection was ending (dispatched by the waits above)
  // asks for a rebuild too, which would find the store closed.
  cancelGridWork();

  btnStart->show();
  btnStop->hide();
  btnAbort->show();

  const QString stopped = QStringLiteral("Disconnect from AMQP server.");
  WriteLog(stopped, lmtInformation, ldOut);
  lblConnectionStatus->setText(stopped);
  QCoreApplication::processEvents();
}

void TfrmMAIN000::doAbort() {
  cancelGridWork();
  QCoreApplication::processEvents();
  gData->Solvane->Close();
  close();
}

void TfrmMAIN000::PollTimerTimer(QObject *Sender) {
  Q_UNUSED(Sender);
  if (quiet()) return;
  // A tick that waited runs only while the ticks go on (STOP may have come meanwhile).
  if (m_room->Defer(Work::Tick, [this] {
        if (PollTimer->isActive()) pollTick();
      }))
    return;
  pollTick();
}

void TfrmMAIN000::pollTick() {
  handler([this] {
    // An error leaving the fetch ends the tick with the default report. Later ticks come while
    // that report is open (its loop dispatches them); one that fails as well logs its error
    // instead of opening one more report inside it, so a fault that lasts does not stack them.
    try {
      FetchMessages();
    } catch (const std::exception &e) {
      if (m_tickReportOpen) {
        WriteLog(QStringLiteral("[PollTimer] ") + ExceptionText(e) +
                     QStringLiteral(" (not shown: the report of an earlier tick is still open)"),
                 lmtError, ldNone);
        return;
      }
      m_tickReportOpen = true;
      const auto reset = qScopeGuard([this] { m_tickReportOpen = false; });
      showDefaultException(ExceptionText(e));
    }
  });
}

void TfrmMAIN000::DestroyGlobalGrids() {
  sfslv_FreeWorkTable(grdVATRate);
  sfslv_FreeWorkTable(grdPostGL);
  sfslv_FreeWorkTable(grdHQTriggers);
  sfslv_FreeWorkTable(grdParams);
  sfslv_FreeWorkTable(grdAccess);
}

void TfrmMAIN000::FormClose(QObject *Sender, TCloseAction &Action) {
  Q_UNUSED(Sender);
  m_closed = true;
  m_room->Clear();
  PollTimer->stop();
  cancelGridWork();
  if (cData) cData->HeartbeatTimer->stop();

  delete gWinProcs;
  gWinProcs = nullptr;
  delete gVisProgs;
  gVisProgs = nullptr;
  delete gOnlineLog;
  gOnlineLog = nullptr;

  DestroyGlobalGrids();

  if (gData) gData->Close_Query_SLV();
  if (cData) cData->Close_Query_Common();
  if (gData) gData->CloseDB_SLV();
  if (cData) {
    try {
      cData->CloseDB_Common();
    } catch (const std::exception &e) {
      cData->LogError(QStringLiteral("CloseDB_Common"), QStringLiteral("Failed to close database: ") + ExceptionText(e), 0);
    }
  }

  Action = caFree;
  terminateApplication();
}
