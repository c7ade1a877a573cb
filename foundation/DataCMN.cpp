#include "DataCMN.h"

#include "ADODB.h"
#include "Exception.h"
#include "Memo.h"
#include "Platform.h"
#include "SysFuncGlobal.h"
#include "Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TcData *cData = nullptr;

namespace {
// Error logs and failed statements may hold names and values of the business: for the owner's
// eyes only.
bool openPrivate(QFile &f, QIODevice::OpenMode mode) {
  if (!f.open(mode)) return false;
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return true;
}

const QString kUnit = QStringLiteral("DataCMN");

TADOQuery *newQuery(QObject *owner, TADOConnection *connection, const char *name, int commandTimeout,
                    bool paramCheck) {
  auto *q = new TADOQuery(owner);
  q->setObjectName(QLatin1String(name));
  q->SetConnection(connection);
  q->CommandTimeout = commandTimeout;
  q->ParamCheck = paramCheck;
  return q;
}
} // namespace

// --- shared by the data modules -------------------------------------------------------------

void DataModule::AppendErrorLog(const QString &xUnit, const QString &xProcedure, const QString &xMsg,
                                std::int32_t xErrorCode) {
  try {
    if (sfg_IsBlank(gLogPath)) return;
    const QDir dir(gLogPath);
    if (!dir.exists() && !QDir().mkpath(dir.absolutePath())) return;
    QFile f(dir.filePath(xUnit + QStringLiteral("_Error.log")));
    if (!openPrivate(f, QIODevice::WriteOnly | QIODevice::Append)) return;
    QByteArray out;
    if (f.size() == 0) out += QByteArray("\xEF\xBB\xBF", 3);
    const QString line = Platform::Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" | ") +
                         xUnit + QLatin1Char('.') + xProcedure + QStringLiteral(" | ErrorCode: ") +
                         QString::number(xErrorCode) + QStringLiteral(" | ") + Text::EscapeControls(xMsg) +
                         QStringLiteral("\r\n");
    out += line.toUtf8();
    f.write(out);
    f.close();
  } catch (...) {
    // A lost log line must never disturb the caller.
  }
}

DataModule::TBatchResult DataModule::RunBatch(TMemo *xBatch, TADOConnection *xConnection, TADOQuery *xQuery,
                                               const QString &xSQLFile) {
  TBatchResult result;
  if (!xBatch || xBatch->Lines.isEmpty()) return result;
  const QStringList lines = xBatch->Lines;
  xBatch->Lines.clear();

  // Each line is a statement that sfg_AddSQL closed with " ;"; the statements go one by one.
  QStringList statements;
  statements.reserve(lines.size());
  for (const QString &line : lines)
    statements << (line.endsWith(QLatin1String(" ;")) ? line.left(line.size() - 2) : line);

  try {
    xConnection->BeginTrans();
    xQuery->Close();
    xQuery->SQL.Clear();
    xQuery->ExecBatch(statements);
    xConnection->CommitTrans(); // a commit that fails is a failed batch
    return result;
  } catch (const std::exception &e) {
    result.Failure = ExceptionText(e);
    if (auto *ole = dynamic_cast<const EOleException *>(&e)) result.Fault = ole->Fault();
    else result.Fault = xConnection->Connected() ? TDBFault::Other : TDBFault::Connection;
  } catch (...) {
    result.Failure = QStringLiteral("Unknown error while running the batch.");
    result.Fault = TDBFault::Other;
  }
  result.Ok = false;

  if (xConnection->Connected() && xConnection->InTransaction()) {
    try {
      xConnection->RollbackTrans();
    } catch (...) {
      // Closing the connection would drop the transaction; the failure is reported below.
    }
  }

  // The batch text as sent, one line per statement line; a file that cannot be written does
  // not hide the failure itself.
  QString text;
  for (const QString &line : lines) text += line + QStringLiteral("\r\n");
  QDir().mkpath(QFileInfo(xSQLFile).absolutePath());
  QFile f(xSQLFile);
  if (openPrivate(f, QIODevice::WriteOnly | QIODevice::Truncate)) {
    f.write(text.toUtf8());
    f.close();
  }
  return result;
}

// --- TcData ---------------------------------------------------------------------------------

TcData::TcData(QObject *owner) : QObject(owner) {
  setObjectName(QStringLiteral("cData"));
  SolvaneCommon = new TADOConnection(this);
  SolvaneCommon->setObjectName(QStringLiteral("SolvaneCommon"));
  SolvaneCommon->LoginPrompt = false;
  SolvaneCommon->Provider = QStringLiteral("SQLOLEDB");

  qcQuery1 = newQuery(this, SolvaneCommon, "qcQuery1", 0, false);
  qcQuery2 = newQuery(this, SolvaneCommon, "qcQuery2", 0, false);
  qcQuery3 = newQuery(this, SolvaneCommon, "qcQuery3", 0, false);
  qcLoadQuery1 = newQuery(this, SolvaneCommon, "qcLoadQuery1", 0, false);
  qcUpdSQL = newQuery(this, SolvaneCommon, "qcUpdSQL", 0, false);
  qcUpdTemplate = newQuery(this, SolvaneCommon, "qcUpdTemplate", 0, true);
  qcImages = newQuery(this, SolvaneCommon, "qcImages", 0, true);
  qryServices = newQuery(this, SolvaneCommon, "qryServices", 0, false);

  HeartbeatTimer = new QTimer(this);
  HeartbeatTimer->setObjectName(QStringLiteral("HeartbeatTimer"));
  HeartbeatTimer->setInterval(300000);
  connect(HeartbeatTimer, &QTimer::timeout, this, [this] { HeartbeatTimerTimer(HeartbeatTimer); });
  HeartbeatTimer->start();

  m_components = {SolvaneCommon, qcQuery1,      qcQuery2, qcQuery3,    qcLoadQuery1,
                  qcUpdSQL,      qcUpdTemplate, qcImages, qryServices, HeartbeatTimer};
  if (!cData) cData = this;
}

TcData::~TcData() {
  HeartbeatTimer->stop();
  if (cData == this) cData = nullptr;
}

QList<TADOQuery *> DataModule::QueriesOf(const QList<QObject *> &xComponents) {
  QList<TADOQuery *> out;
  for (QObject *c : xComponents)
    if (auto *q = qobject_cast<TADOQuery *>(c)) out << q;
  return out;
}

void DataModule::ConfigureConnection(TADOConnection *xConnection) {
  if (!xConnection) return;
  xConnection->CommandTimeout = 30;
  xConnection->ConnectionTimeout = 15;
  xConnection->IsolationLevel = TIsolationLevel::ReadCommitted;
  xConnection->Provider = QStringLiteral("SQLOLEDB");
}

void DataModule::ReportConnectFailure(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo,
                                      const QString &xMsg, const QString &xComment, std::int32_t xLogCode) {
  gErrorMsg = xMsg;
  gErrorComment = xComment;
  AppendErrorLog(xUnit, xRoutine, gErrorMsg, xLogCode);
  sfg_ErrorDlg(xErrorNo, gErrorMsg + QStringLiteral("\r\n") + gErrorComment, xUnit, xRoutine);
}

void DataModule::CloseQueries(const QString &xUnit, const QString &xRoutine, const QList<TADOQuery *> &xQueries) {
  for (TADOQuery *q : xQueries) {
    if (!q->Active()) continue;
    try {
      q->Close();
    } catch (const std::exception &e) {
      AppendErrorLog(xUnit, xRoutine,
                     QStringLiteral("Failed to close query ") + q->objectName() + QStringLiteral(": ") +
                         ExceptionText(e),
                     0);
    }
  }
}

QList<TADOQuery *> TcData::Queries() const { return DataModule::QueriesOf(m_components); }

void TcData::LogError(const QString &xProcedure, const QString &xMsg, std::int32_t xErrorCode) {
  DataModule::AppendErrorLog(kUnit, xProcedure, xMsg, xErrorCode);
}

void TcData::ConfigureConnection(TADOConnection *xConnection) { DataModule::ConfigureConnection(xConnection); }

void TcData::connectFailure(const QString &xErrorNo, const QString &xMsg, const QString &xComment,
                            std::int32_t xLogCode) {
  DataModule::ReportConnectFailure(kUnit, QStringLiteral("ConnectDB_Common"), xErrorNo, xMsg, xComment, xLogCode);
}

bool TcData::ConnectDB_Common() {
  gErrorMsg.clear();
  gErrorComment.clear();
  const QString database = QLatin1Char('"') + gCmnDBName + QLatin1Char('"');
  int failures = 0;
  for (;;) {
    try {
      SolvaneCommon->SetConnected(false);
      SolvaneCommon->ConnectionString =
          sfg_BuildConnectionStr(gCmnConnector, gCmnHost, gCmnDBName, gCmnUser, gCmnPswd);
      SolvaneCommon->SetConnected(true);
      break;
    } catch (const EOleException &e) {
      ++failures;
      connectFailure(QStringLiteral("CMN-002"),
                     QStringLiteral("Failed to connect to database ") + database + QStringLiteral(": ") + e.Message(),
                     QStringLiteral("Please check your network connection, SQL Server configuration, or contact "
                                    "your database administrator."),
                     e.ErrorCode());
      if (failures >= 3) return false;
      Platform::Sleep(1000);
    } catch (const std::exception &e) {
      connectFailure(QStringLiteral("CMN-003"),
                     QStringLiteral("Unexpected error connecting to database ") + database + QStringLiteral(": ") +
                         ExceptionText(e),
                     QStringLiteral("Please contact your database administrator for assistance."), 0);
      return false;
    }
  }
  if (SolvaneCommon->Connected()) {
    HeartbeatTimer->start();
    return true;
  }
  connectFailure(QStringLiteral("CMN-004"), QStringLiteral("Failed to connect to database ") + database + QLatin1Char('.'),
                 QStringLiteral("Please verify the SQL Server driver, host address, or credentials in the Setup "
                                "Module or Machine Registration Utility."),
                 1003);
  return false;
}

void TcData::HeartbeatTimerTimer(QObject *Sender) {
  Q_UNUSED(Sender);
  if (!SolvaneCommon->Connected()) return;
  bool lost = false;
  try {
    qcUpdSQL->Close();
    qcUpdSQL->SQL.Clear();
    qcUpdSQL->SQL.Add(QStringLiteral("SELECT 1 AS Heartbeat"));
    qcUpdSQL->Open();
    qcUpdSQL->Close();
  } catch (...) {
    lost = true;
  }
  if (lost) ConnectDB_Common();
}

void TcData::Close_Query_Common() { DataModule::CloseQueries(kUnit, QStringLiteral("Close_Query_Common"), Queries()); }

void TcData::CloseDB_Common() {
  HeartbeatTimer->stop();
  if (SolvaneCommon->Connected()) {
    Close_Query_Common();
    SolvaneCommon->SetConnected(false);
    SolvaneCommon->Close();
  }
}

bool DataModule::Disconnect(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo,
                            TADOConnection *xConnection) {
  gErrorMsg.clear();
  gErrorComment.clear();
  try {
    if (xConnection->Connected()) {
      xConnection->SetConnected(false);
      xConnection->Close();
    }
    return true;
  } catch (const std::exception &e) {
    gErrorMsg = QStringLiteral("Failed to disconnect from the database: ") + ExceptionText(e);
    gErrorComment = QStringLiteral(
        "The application may still function, but please contact your administrator if issues persist.");
    AppendErrorLog(xUnit, xRoutine, gErrorMsg, 1004);
    sfg_ErrorDlg(xErrorNo, gErrorMsg + QStringLiteral("\r\n") + gErrorComment, xUnit, xRoutine);
    return false;
  }
}

bool TcData::Disconnect_Common() {
  return DataModule::Disconnect(kUnit, QStringLiteral("Disconnect_Common"), QStringLiteral("CMN-005"), SolvaneCommon);
}

bool DataModule::Reconnect(const QString &xUnit, const QString &xRoutine, const QString &xErrorNo,
                           TADOConnection *xConnection, const std::function<QString()> &xBuild) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    try {
      xConnection->SetConnected(false);
      xConnection->Close();
      ConfigureConnection(xConnection);
      xConnection->ConnectionString = xBuild();
      xConnection->SetConnected(true);
      return true;
    } catch (const EOleException &e) {
      AppendErrorLog(xUnit, xRoutine, QStringLiteral("Reconnection attempt %1 failed: ").arg(attempt) + e.Message(),
                     e.ErrorCode());
      if (attempt < 3) {
        Platform::Sleep(attempt * 1000);
        continue;
      }
      gErrorMsg = QStringLiteral("Failed to reconnect to database after 3 attempts: ") + e.Message();
      gErrorComment = QStringLiteral("Please check your network connection or contact your database administrator.");
      sfg_ErrorDlg(xErrorNo, gErrorMsg + QStringLiteral("\r\n") + gErrorComment, xUnit, xRoutine);
      return false;
    }
  }
  return false;
}

void DataModule::CloseDatabase(const QString &xUnit, const QString &xRoutine, const QString &xFailureText,
                               TADOConnection *xConnection, const std::function<void()> &xCloseQueries) {
  try {
    if (xConnection->Connected()) {
      xCloseQueries();
      xConnection->SetConnected(false);
      xConnection->Close();
    }
  } catch (const std::exception &e) {
    AppendErrorLog(xUnit, xRoutine, xFailureText + ExceptionText(e), 0);
  }
}

bool TcData::ReConnect_Common() {
  // The common database's own connector: the store connector may name another backend.
  return DataModule::Reconnect(kUnit, QStringLiteral("ReConnect_Common"), QStringLiteral("CMN-007"), SolvaneCommon,
                               [] { return sfg_BuildConnectionStr(gCmnConnector, gCmnHost, gCmnDBName, gCmnUser, gCmnPswd); });
}

bool TcData::cmn_ExecSQL() {
  const DataModule::TBatchResult r =
      DataModule::RunBatch(gSQL, SolvaneCommon, qcUpdSQL, gEXEPath + QStringLiteral("SQL/SQLError-Common.TXT"));
  if (r.Ok) return true;
  gErrorMsg = r.Failure;
  sfg_ErrorDlg(QStringLiteral("900002"), QStringLiteral("SQL Error on Command : \r") + r.Failure, kUnit,
               QStringLiteral("CommonSQL"));
  return false;
}
