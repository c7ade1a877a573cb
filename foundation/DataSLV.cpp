#include "DataSLV.h"

#include "ADODB.h"
#include "DataModule.h"
#include "Memo.h"
#include "SysFuncGlobal.h"

TgData *gData = nullptr;

namespace {
const QString kUnit = QStringLiteral("DataSLV");

// A connect given a blank connector makes no attempt.
void reportBlankConnector(const QString &xRoutine, const QString &xErrorNo, std::int32_t xLogCode) {
  DataModule::ReportConnectFailure(kUnit, xRoutine, xErrorNo, QStringLiteral("Database connector cannot be empty."),
                                   QStringLiteral("Please specify a valid provider (e.g., SQLOLEDB, SQLNCLI)."),
                                   xLogCode);
}
} // namespace

TgData::TgData(QObject *owner) : QObject(owner) {
  setObjectName(QStringLiteral("gData"));
  // Every component also goes into the layout list, which the close walks visit.
  auto connection = [this](const char *name, const char *provider) {
    TADOConnection *c = DataModule::NewConnection(this, QLatin1String(name), QLatin1String(provider));
    m_components << c;
    return c;
  };
  auto query = [this](TADOConnection *c, const QString &name, bool paramCheck = false) {
    TADOQuery *q = DataModule::NewQuery(this, c, name, paramCheck);
    m_components << q;
    return q;
  };

  Solvane = connection("Solvane", "SQLOLEDB");
  vLoadQuery1 = query(Solvane, QStringLiteral("vLoadQuery1"));
  vLoadQuery2 = query(Solvane, QStringLiteral("vLoadQuery2"));
  TADOQuery **vq[] = {&vQuery1, &vQuery2,  &vQuery3,  &vQuery4,  &vQuery5,  &vQuery6,  &vQuery7, &vQuery8,
                      &vQuery9, &vQuery10, &vQuery11, &vQuery12, &vQuery13, &vQuery14, &vQuery15};
  for (int i = 0; i < 15; ++i) *vq[i] = query(Solvane, QStringLiteral("vQuery%1").arg(i + 1));
  vUpdSQL = query(Solvane, QStringLiteral("vUpdSQL"));
  vUpdTemplate = query(Solvane, QStringLiteral("vUpdTemplate"), true);
  qryImages = query(Solvane, QStringLiteral("qryImages"), true);

  RemoteDB = connection("RemoteDB", "SQLNCLI10.1");
  RemoteDB->CommandTimeout = 120;
  RemoteDB->ConnectionTimeout = 5;
  remLoadQuery1 = query(RemoteDB, QStringLiteral("remLoadQuery1"));
  TADOQuery **rq[] = {&remQuery1, &remQuery2, &remQuery3, &remQuery4,  &remQuery5,  &remQuery6,
                      &remQuery7, &remQuery8, &remQuery9, &remQuery10, &remQuery11, &remQuery12};
  for (int i = 0; i < 12; ++i) *rq[i] = query(RemoteDB, QStringLiteral("remQuery%1").arg(i + 1));
  remQryTrig = query(RemoteDB, QStringLiteral("remQryTrig"));
  remQueryImages = query(RemoteDB, QStringLiteral("remQueryImages"), true);
  remUpdSQL = query(RemoteDB, QStringLiteral("remUpdSQL"));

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

bool TgData::ConnectDB_SLV(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                           const QString &xUser, const QString &xPswd) {
  const QString routine = QStringLiteral("ConnectDB_SLV");
  gErrorMsg.clear();
  gErrorComment.clear();
  gDBConnector = sfg_Trim(xDBConnector);
  if (gDBConnector.isEmpty()) {
    reportBlankConnector(routine, QStringLiteral("SLV-001"), 1012);
    return false;
  }
  try {
    Solvane->SetConnected(false);
    Solvane->Close();
    ConfigureConnection(Solvane);
    Solvane->ConnectionString = sfg_BuildConnectionStr(gDBConnector, xHost, xDBase, xUser, xPswd);
    Solvane->SetConnected(true);
  } catch (const EOleException &e) {
    DataModule::ReportProviderFailure(kUnit, routine, QStringLiteral("SLV-002"), xDBase, e);
    return false;
  } catch (const std::exception &e) {
    DataModule::ReportUnexpectedFailure(kUnit, routine, QStringLiteral("SLV-003"), xDBase, e);
    return false;
  }
  if (!Solvane->Connected()) {
    DataModule::ReportNotConnected(kUnit, routine, QStringLiteral("SLV-004"), xDBase);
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
    reportBlankConnector(QStringLiteral("ConnectDB_Remote"), QStringLiteral("SLV-009"), 1013);
    return false;
  }
  // A refusal of the settings leaves the operation.
  const QString connection = sfg_BuildConnectionStr(gDBConnector, xHost, xDBase, xUser, xPswd);
  return DataModule::Reconnect(kUnit, QStringLiteral("ConnectDB_Remote"), QStringLiteral("SLV-010"), RemoteDB,
                               [&connection] { return connection; }, QStringLiteral("Connection attempt %1 failed: "),
                               QStringLiteral("Failed to connect to remote database \"") + xDBase +
                                   QStringLiteral("\" after 3 attempts: "));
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
  return DataModule::ExecBatch(xMemoNo == 1 ? gSQL : gSQL2, RemoteDB, remUpdSQL,
                               gEXEPath + QStringLiteral("SQL/SQLError-RemoteDB.TXT"), QStringLiteral("900001"), kUnit,
                               QStringLiteral("rem_ExecSQL"), true);
}
