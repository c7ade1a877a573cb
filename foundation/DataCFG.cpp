#include "DataCFG.h"

#include "ADODB.h"
#include "DataCMN.h"
#include "Exception.h"
#include "Memo.h"
#include "SysFuncGlobal.h"

#include <QMessageBox>

TcfgData *cfgData = nullptr;

namespace {
void errorBox(const QString &text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok);
  box.exec();
}

// One attempt; failures go to gErrorMsg and a message box. xWhat names the database in the texts.
bool connectOnce(TADOConnection *xConnection, const QString &xWhat, const QString &xDBConnector,
                 const QString &xHost, const QString &xDBase, const QString &xUser, const QString &xPswd) {
  gErrorMsg.clear();
  try {
    xConnection->SetConnected(false);
    xConnection->Close();
    xConnection->ConnectionString = sfg_BuildConnectionStr(xDBConnector, xHost, xDBase, xUser, xPswd);
    xConnection->SetConnected(true);
  } catch (const std::exception &e) {
    const QString msg = ExceptionText(e);
    gErrorMsg = xWhat + QStringLiteral(" Database Connection Error:\r") + msg;
    errorBox(QStringLiteral("Database Connection Error:\r") + msg);
    return false;
  }
  if (!xConnection->Connected()) {
    gErrorMsg = xWhat + QStringLiteral(" Connection Failed: ") + xDBase;
    return false;
  }
  return true;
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
  setObjectName(QStringLiteral("cfgData"));
  auto connection = [this](const char *name) {
    auto *c = new TADOConnection(this);
    c->setObjectName(QLatin1String(name));
    c->LoginPrompt = false;
    c->Provider = QStringLiteral("SQLOLEDB");
    return c;
  };
  auto query = [this](TADOConnection *c, const QString &name) {
    auto *q = new TADOQuery(this);
    q->setObjectName(name);
    q->SetConnection(c);
    q->CommandTimeout = 0;
    q->ParamCheck = false;
    return q;
  };
  ControlDB = connection("ControlDB");
  conQuery1 = query(ControlDB, QStringLiteral("conQuery1"));
  conQuery2 = query(ControlDB, QStringLiteral("conQuery2"));
  conQuery3 = query(ControlDB, QStringLiteral("conQuery3"));
  conLoadQuery1 = query(ControlDB, QStringLiteral("conLoadQuery1"));
  conUpdSQL = query(ControlDB, QStringLiteral("conUpdSQL"));
  ConfigDB = connection("ConfigDB");
  cfgQuery1 = query(ConfigDB, QStringLiteral("cfgQuery1"));
  cfgQuery2 = query(ConfigDB, QStringLiteral("cfgQuery2"));
  cfgQuery3 = query(ConfigDB, QStringLiteral("cfgQuery3"));
  cfgLoadQuery1 = query(ConfigDB, QStringLiteral("cfgLoadQuery1"));
  cfgUpdSQL = query(ConfigDB, QStringLiteral("cfgUpdSQL"));
  if (!cfgData) cfgData = this;
}

TcfgData::~TcfgData() {
  if (cfgData == this) cfgData = nullptr;
}

bool TcfgData::ConnectDB_CON(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                             const QString &xUser, const QString &xPswd) {
  return connectOnce(ControlDB, QStringLiteral("Control"), xDBConnector, xHost, xDBase,
                     xUser, xPswd);
}

bool TcfgData::ConnectDB_CFG(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                             const QString &xUser, const QString &xPswd) {
  return connectOnce(ConfigDB, QStringLiteral("Config"), xDBConnector, xHost, xDBase,
                     xUser, xPswd);
}

bool TcfgData::con_ExecSQL(int xMemoNo) {
  return execBatch(xMemoNo, ControlDB, conUpdSQL, QStringLiteral("SQL Error on ControlDB"));
}

bool TcfgData::cfg_ExecSQL(int xMemoNo) {
  return execBatch(xMemoNo, ConfigDB, cfgUpdSQL, QStringLiteral("SQL Error on ConfigDB"));
}
