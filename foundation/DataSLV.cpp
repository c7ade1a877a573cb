#include "DataSLV.h"

#include "ADODB.h"
#include "DataCMN.h"
#include "Exception.h"
#include "Memo.h"
#include "Platform.h"
#include "SysFuncGlobal.h"

TgData *gData = nullptr;

namespace {
const QString kUnit = QStringLiteral("DataSLV");

TADOQuery *newQuery(QList<QObject *> &layout, QObject *owner, TADOConnection *connection, const QString &name,
                    int commandTimeout, bool paramCheck) {
  auto *q = new TADOQuery(owner);
  q->setObjectName(name);
  q->SetConnection(connection);
  q->CommandTimeout = commandTimeout;
  q->ParamCheck = paramCheck;
  layout << q;
  return q;
}

TADOConnection *newConnection(QList<QObject *> &layout, QObject *owner, const char *name) {
  auto *c = new TADOConnection(owner);
  c->setObjectName(QLatin1String(name));
  c->LoginPrompt = false;
  layout << c;
  return c;
}
} // namespace

TgData::TgData(QObject *owner) : QObject(owner) {
  setObjectName(QStringLiteral("gData"));
  auto &L = m_components;

  Solvane = newConnection(L, this, "Solvane");
  Solvane->Provider = QStringLiteral("SQLOLEDB");
  auto read = [&](const QString &name) { return newQuery(L, this, Solvane, name, 0, false); };
  vLoadQuery1 = read(QStringLiteral("vLoadQuery1"));
  vLoadQuery2 = read(QStringLiteral("vLoadQuery2"));
  TADOQuery **vq[] = {&vQuery1, &vQuery2,  &vQuery3,  &vQuery4,  &vQuery5,  &vQuery6,  &vQuery7, &vQuery8,
                      &vQuery9, &vQuery10, &vQuery11, &vQuery12, &vQuery13, &vQuery14, &vQuery15};
  for (int i = 0; i < 15; ++i) *vq[i] = read(QStringLiteral("vQuery%1").arg(i + 1));
  vUpdSQL = newQuery(L, this, Solvane, QStringLiteral("vUpdSQL"), 0, false);
  vUpdTemplate = newQuery(L, this, Solvane, QStringLiteral("vUpdTemplate"), 0, true);
  qryImages = newQuery(L, this, Solvane, QStringLiteral("qryImages"), 0, true);

  RemoteDB = newConnection(L, this, "RemoteDB");
  RemoteDB->CommandTimeout = 120;
  RemoteDB->ConnectionTimeout = 5;
  RemoteDB->Provider = QStringLiteral("SQLNCLI10.1");
  auto remote = [&](const QString &name) { return newQuery(L, this, RemoteDB, name, 0, false); };
  remLoadQuery1 = remote(QStringLiteral("remLoadQuery1"));
  TADOQuery **rq[] = {&remQuery1, &remQuery2, &remQuery3, &remQuery4,  &remQuery5,  &remQuery6,
                      &remQuery7, &remQuery8, &remQuery9, &remQuery10, &remQuery11, &remQuery12};
  for (int i = 0; i < 12; ++i) *rq[i] = remote(QStringLiteral("remQuery%1").arg(i + 1));
  remQryTrig = remote(QStringLiteral("remQryTrig"));
  remQueryImages = newQuery(L, this, RemoteDB, QStringLiteral("remQueryImages"), 0, true);
  remUpdSQL = newQuery(L, this, RemoteDB, QStringLiteral("remUpdSQL"), 0, false);

  if (!gData) gData = this;
}

TgData::~TgData() {
  if (gData == this) gData = nullptr;
}

QList<TADOQuery *> TgData::Queries() const { return DataModule::QueriesOf(m_components); }

void TgData::LogError(const QString &xProcedure, const QString &xMsg, std::int32_t xErrorCode) {
  DataModule::AppendErrorLog(kUnit, xProcedure, xMsg, xErrorCode);
}

void TgData::ConfigureConnection(TADOConnection *xConnection) { DataModule::ConfigureConnection(xConnection); }

void TgData::connectFailure(const QString &xErrorNo, const QString &xMsg, const QString &xComment,
                            std::int32_t xLogCode) {
  DataModule::ReportConnectFailure(kUnit, QStringLiteral("ConnectDB_SLV"), xErrorNo, xMsg, xComment, xLogCode);
}

bool TgData::ConnectDB_SLV(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                           const QString &xUser, const QString &xPswd) {
  gErrorMsg.clear();
  gErrorComment.clear();
  gDBConnector = sfg_Trim(xDBConnector);
  if (gDBConnector.isEmpty()) {
    connectFailure(QStringLiteral("SLV-001"), QStringLiteral("Database connector cannot be empty."),
                   QStringLiteral("Please specify a valid provider (e.g., SQLOLEDB, SQLNCLI)."), 1012);
    return false;
  }
  const QString database = QLatin1Char('"') + xDBase + QLatin1Char('"');
  try {
    Solvane->SetConnected(false);
    Solvane->Close();
    ConfigureConnection(Solvane);
    Solvane->ConnectionString = sfg_BuildConnectionStr(gDBConnector, xHost, xDBase, xUser, xPswd);
    Solvane->SetConnected(true);
  } catch (const EOleException &e) {
    connectFailure(QStringLiteral("SLV-002"),
                   QStringLiteral("Failed to connect to database ") + database + QStringLiteral(": ") + e.Message(),
                   QStringLiteral("Please check your network connection, SQL Server configuration, or contact your "
                                  "database administrator."),
                   e.ErrorCode());
    return false;
  } catch (const std::exception &e) {
    connectFailure(QStringLiteral("SLV-003"),
                   QStringLiteral("Unexpected error connecting to database ") + database + QStringLiteral(": ") +
                       ExceptionText(e),
                   QStringLiteral("Please contact your database administrator for assistance."), 0);
    return false;
  }
  if (!Solvane->Connected()) {
    connectFailure(QStringLiteral("SLV-004"), QStringLiteral("Failed to connect to database ") + database + QLatin1Char('.'),
                   QStringLiteral("Please verify the SQL Server driver, host address, or credentials in the Setup "
                                  "Module or Machine Registration Utility."),
                   1003);
    return false;
  }
  return true;
}

void TgData::closeQueries(const QString &xProcedure) { DataModule::CloseQueries(kUnit, xProcedure, Queries()); }

void TgData::Close_Query_SLV() { closeQueries(QStringLiteral("Close_Query_SLV")); }

void TgData::Close_Query_Remote() { closeQueries(QStringLiteral("Close_Query_Remote")); }

void TgData::CloseDB_SLV() {
  DataModule::CloseDatabase(kUnit, QStringLiteral("CloseDB_SLV"), QStringLiteral("Failed to close database: "), Solvane,
                            [this] { Close_Query_SLV(); });
}

void TgData::CloseDB_Remote() {
  DataModule::CloseDatabase(kUnit, QStringLiteral("CloseDB_Remote"), QStringLiteral("Failed to close remote database: "),
                            RemoteDB, [this] { Close_Query_Remote(); });
}

bool TgData::Disconnect_SLV() {
  return DataModule::Disconnect(kUnit, QStringLiteral("Disconnect_SLV"), QStringLiteral("SLV-005"), Solvane);
}

bool TgData::ReconnectDB_SLV(const QString &xHost, const QString &xDBase, const QString &xUser,
                             const QString &xPswd) {
  return DataModule::Reconnect(kUnit, QStringLiteral("ReconnectDB_SLV"), QStringLiteral("SLV-008"), Solvane,
                               [&] { return sfg_BuildConnectionStr(gDBConnector, xHost, xDBase, xUser, xPswd); });
}

bool TgData::ConnectDB_Remote(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                              const QString &xUser, const QString &xPswd) {
  gErrorMsg.clear();
  gErrorComment.clear();
  gDBConnector = sfg_Trim(xDBConnector);
  if (gDBConnector.isEmpty()) {
    gErrorMsg = QStringLiteral("Database connector cannot be empty.");
    gErrorComment = QStringLiteral("Please specify a valid provider (e.g., SQLOLEDB, SQLNCLI).");
    LogError(QStringLiteral("ConnectDB_Remote"), gErrorMsg, 1013);
    sfg_ErrorDlg(QStringLiteral("SLV-009"), gErrorMsg + QStringLiteral("\r\n") + gErrorComment, kUnit,
                 QStringLiteral("ConnectDB_Remote"));
    return false;
  }
  // A refusal of the settings leaves the operation.
  const QString connection = sfg_BuildConnectionStr(gDBConnector, xHost, xDBase, xUser, xPswd);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    try {
      RemoteDB->SetConnected(false);
      RemoteDB->Close();
      ConfigureConnection(RemoteDB);
      RemoteDB->ConnectionString = connection;
      RemoteDB->SetConnected(true);
      return true;
    } catch (const EOleException &e) {
      LogError(QStringLiteral("ConnectDB_Remote"),
               QStringLiteral("Connection attempt %1 failed: ").arg(attempt) + e.Message(), e.ErrorCode());
      if (attempt < 3) {
        Platform::Sleep(attempt * 1000);
        continue;
      }
      gErrorMsg = QStringLiteral("Failed to connect to remote database \"") + xDBase +
                  QStringLiteral("\" after 3 attempts: ") + e.Message();
      gErrorComment = QStringLiteral("Please check your network connection or contact your database administrator.");
      sfg_ErrorDlg(QStringLiteral("SLV-010"), gErrorMsg + QStringLiteral("\r\n") + gErrorComment, kUnit,
                   QStringLiteral("ConnectDB_Remote"));
      return false;
    }
  }
  return false;
}

bool TgData::slv_ExecSQL(int xMemoNo) {
  const DataModule::TBatchResult r = slv_RunSQL(xMemoNo);
  if (!r.Ok) slv_ReportSQL(xMemoNo, r);
  return r.Ok;
}

DataModule::TBatchResult TgData::slv_RunSQL(int xMemoNo) {
  gErrorMsg.clear();
  TMemo *batch = xMemoNo == 1 ? gSQL : gSQL2;
  const bool ran = batch && !batch->Lines.isEmpty();
  const DataModule::TBatchResult r =
      DataModule::RunBatch(batch, Solvane, vUpdSQL, gEXEPath + QStringLiteral("SQL/SQLError-Solvane.TXT"));
  if (r.Ok) {
    if (ran) gErrorLogMsg.clear(); // only a committed batch ends the pending log message
  } else {
    gErrorMsg = r.Failure;
  }
  return r;
}

void TgData::slv_ReportSQL(int xMemoNo, const DataModule::TBatchResult &xResult) {
  sfg_ErrorDlg(QStringLiteral("900001"),
               QStringLiteral("SQL Error on Command[%1] : \r").arg(xMemoNo) + xResult.Failure, kUnit,
               QStringLiteral("slv_ExecSQL"));
}

bool TgData::rem_ExecSQL(int xMemoNo) {
  gErrorMsg.clear();
  const DataModule::TBatchResult r = DataModule::RunBatch(xMemoNo == 1 ? gSQL : gSQL2, RemoteDB, remUpdSQL,
                                                          gEXEPath + QStringLiteral("SQL/SQLError-RemoteDB.TXT"));
  if (r.Ok) return true;
  gErrorMsg = r.Failure;
  sfg_ErrorDlg(QStringLiteral("900001"), QStringLiteral("SQL Error on Command : \r") + r.Failure, kUnit,
               QStringLiteral("rem_ExecSQL"));
  return false;
}
