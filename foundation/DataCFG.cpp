#include "DataCFG.h"

#include "ADODB.h"
#include "DataModule.h"
#include "Memo.h"
#include "SysFuncGlobal.h"

#include <QMessageBox>

TcfgData *cfgData = nullptr;

namespace {
void errorBox(const QString &text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok);
  box.exec();
}

// One attempt, the string built inside it: a refusal of the settings is reported like any failure.
bool connectOnce(TADOConnection *xConnection, const QString &xWhat, const QString &xDBConnector,
                 const QString &xHost, const QString &xDBase, const QString &xUser, const QString &xPswd) {
  return DataModule::ConnectOnce(
      xConnection, [&] { return sfg_BuildConnectionStr(xDBConnector, xHost, xDBase, xUser, xPswd); }, xWhat,
      xWhat + QStringLiteral(" Connection Failed: ") + xDBase, errorBox);
}

bool execBatch(int xMemoNo, TADOConnection *xConnection, TADOQuery *xQuery, const QString &xBoxTitle) {
  gErrorMsg.clear();
  const DataModule::TBatchResult r = DataModule::RunBatch(xMemoNo == 1 ? gSQL : gSQL2, xConnection, xQuery,
                                                          gEXEPath + QStringLiteral("SQL/SQLError-Config.TXT"));
  if (r.Ok) return true;
  errorBox(xBoxTitle + QLatin1Char('\r') + r.Failure);
  return false;
}
} // namespace

TcfgData::TcfgData(QObject *owner) : QObject(owner) {
  using DataModule::NewQuery;
  setObjectName(QStringLiteral("cfgData"));
  ControlDB = DataModule::NewConnection(this, QStringLiteral("ControlDB"), QStringLiteral("SQLOLEDB"));
  conQuery1 = NewQuery(this, ControlDB, QStringLiteral("conQuery1"));
  conQuery2 = NewQuery(this, ControlDB, QStringLiteral("conQuery2"));
  conQuery3 = NewQuery(this, ControlDB, QStringLiteral("conQuery3"));
  conLoadQuery1 = NewQuery(this, ControlDB, QStringLiteral("conLoadQuery1"));
  conUpdSQL = NewQuery(this, ControlDB, QStringLiteral("conUpdSQL"));
  ConfigDB = DataModule::NewConnection(this, QStringLiteral("ConfigDB"), QStringLiteral("SQLOLEDB"));
  cfgQuery1 = NewQuery(this, ConfigDB, QStringLiteral("cfgQuery1"));
  cfgQuery2 = NewQuery(this, ConfigDB, QStringLiteral("cfgQuery2"));
  cfgQuery3 = NewQuery(this, ConfigDB, QStringLiteral("cfgQuery3"));
  cfgLoadQuery1 = NewQuery(this, ConfigDB, QStringLiteral("cfgLoadQuery1"));
  cfgUpdSQL = NewQuery(this, ConfigDB, QStringLiteral("cfgUpdSQL"));
  if (!cfgData) cfgData = this;
}

TcfgData::~TcfgData() {
  if (cfgData == this) cfgData = nullptr;
}

bool TcfgData::ConnectDB_CON(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                             const QString &xUser, const QString &xPswd) {
  return connectOnce(ControlDB, QStringLiteral("Control"), xDBConnector, xHost, xDBase, xUser, xPswd);
}

bool TcfgData::ConnectDB_CFG(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                             const QString &xUser, const QString &xPswd) {
  return connectOnce(ConfigDB, QStringLiteral("Config"), xDBConnector, xHost, xDBase, xUser, xPswd);
}

bool TcfgData::con_ExecSQL(int xMemoNo) {
  return execBatch(xMemoNo, ControlDB, conUpdSQL, QStringLiteral("SQL Error on ControlDB"));
}

bool TcfgData::cfg_ExecSQL(int xMemoNo) {
  return execBatch(xMemoNo, ConfigDB, cfgUpdSQL, QStringLiteral("SQL Error on ConfigDB"));
}
