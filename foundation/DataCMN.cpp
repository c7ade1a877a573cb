#include "DataCMN.h"

#include "ADODB.h"
#include "DataModule.h"
#include "Platform.h"
#include "SysFuncGlobal.h"

#include <QPointer>

TcData *cData = nullptr;

namespace {
const QString kUnit = QStringLiteral("DataCMN");
} // namespace

TcData::TcData(QObject *owner) : QObject(owner) {
  using DataModule::NewQuery;
  setObjectName(QStringLiteral("cData"));
  SolvaneCommon = DataModule::NewConnection(this, QStringLiteral("SolvaneCommon"), QStringLiteral("SQLOLEDB"));

  qcQuery1 = NewQuery(this, SolvaneCommon, QStringLiteral("qcQuery1"));
  qcQuery2 = NewQuery(this, SolvaneCommon, QStringLiteral("qcQuery2"));
  qcQuery3 = NewQuery(this, SolvaneCommon, QStringLiteral("qcQuery3"));
  qcLoadQuery1 = NewQuery(this, SolvaneCommon, QStringLiteral("qcLoadQuery1"));
  qcUpdSQL = NewQuery(this, SolvaneCommon, QStringLiteral("qcUpdSQL"));
  qcUpdTemplate = NewQuery(this, SolvaneCommon, QStringLiteral("qcUpdTemplate"), true);
  qcImages = NewQuery(this, SolvaneCommon, QStringLiteral("qcImages"), true);
  qryServices = NewQuery(this, SolvaneCommon, QStringLiteral("qryServices"));

  HeartbeatTimer = new TTickTimer(this);
  HeartbeatTimer->setObjectName(QStringLiteral("HeartbeatTimer"));
  HeartbeatTimer->setInterval(300000);
  connect(HeartbeatTimer, &QTimer::timeout, this, [this] {
    // Kept by a runner that holds it back, the tick must not outlive the module.
    sfg_RunTick([self = QPointer<TcData>(this)] {
      if (self) self->HeartbeatTimerTimer(self->HeartbeatTimer);
    });
  });
  HeartbeatTimer->start();

  m_components = {SolvaneCommon, qcQuery1,      qcQuery2, qcQuery3,    qcLoadQuery1,
                  qcUpdSQL,      qcUpdTemplate, qcImages, qryServices, HeartbeatTimer};
  if (!cData) {
    cData = this;
    sfg_LendCommonQueries(qcQuery1, qcLoadQuery1);
  }
}

TcData::~TcData() {
  HeartbeatTimer->stop();
  if (cData == this) {
    cData = nullptr;
    sfg_LendCommonQueries(nullptr, nullptr);
  }
}

QList<TADOQuery *> TcData::Queries() const { return DataModule::QueriesOf(m_components); }

void TcData::LogError(const QString &xProcedure, const QString &xMsg, std::int32_t xErrorCode) {
  DataModule::AppendErrorLog(kUnit, xProcedure, xMsg, xErrorCode);
}

void TcData::ConfigureConnection(TADOConnection *xConnection) { DataModule::ConfigureConnection(xConnection); }

bool TcData::ConnectDB_Common() {
  const QString routine = QStringLiteral("ConnectDB_Common");
  const QString database = gCmnDBName;
  gErrorMsg.clear();
  gErrorComment.clear();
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
      DataModule::ReportProviderFailure(kUnit, routine, QStringLiteral("CMN-002"), database, e);
      if (failures >= 3) return false;
      Platform::Sleep(1000);
    } catch (const std::exception &e) {
      DataModule::ReportUnexpectedFailure(kUnit, routine, QStringLiteral("CMN-003"), database, e);
      return false;
    }
  }
  if (SolvaneCommon->Connected()) {
    HeartbeatTimer->start();
    return true;
  }
  DataModule::ReportNotConnected(kUnit, routine, QStringLiteral("CMN-004"), database);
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

bool TcData::Disconnect_Common() {
  return DataModule::Disconnect(kUnit, QStringLiteral("Disconnect_Common"), QStringLiteral("CMN-005"), SolvaneCommon);
}

bool TcData::ReConnect_Common() {
  // The common database's own connector: the store connector may name another backend.
  return DataModule::Reconnect(kUnit, QStringLiteral("ReConnect_Common"), QStringLiteral("CMN-007"), SolvaneCommon,
                               [] { return sfg_BuildConnectionStr(gCmnConnector, gCmnHost, gCmnDBName, gCmnUser, gCmnPswd); });
}

bool TcData::cmn_ExecSQL() {
  return DataModule::ExecBatch(gSQL, SolvaneCommon, qcUpdSQL, gEXEPath + QStringLiteral("SQL/SQLError-Common.TXT"),
                               QStringLiteral("900002"), kUnit, QStringLiteral("CommonSQL"), true);
}
