#include "DataMST.h"

#include "ADODB.h"
#include "DataCMN.h"
#include "Exception.h"
#include "SysFuncGlobal.h"

TmData *mData = nullptr;

namespace {
const QString kUnit = QStringLiteral("DataMST");
}

TmData::TmData(QObject *owner) : QObject(owner) {
  setObjectName(QStringLiteral("mData"));
  MasterDB = new TADOConnection(this);
  MasterDB->setObjectName(QStringLiteral("MasterDB"));
  MasterDB->LoginPrompt = false;
  MasterDB->Provider = QStringLiteral("SQLOLEDB");
  auto query = [this](const QString &name) {
    auto *q = new TADOQuery(this);
    q->setObjectName(name);
    q->SetConnection(MasterDB);
    q->CommandTimeout = 0;
    q->ParamCheck = false;
    return q;
  };
  msQuery1 = query(QStringLiteral("msQuery1"));
  msQuery2 = query(QStringLiteral("msQuery2"));
  msQuery3 = query(QStringLiteral("msQuery3"));
  msLoadQuery1 = query(QStringLiteral("msLoadQuery1"));
  msUpdSQL = query(QStringLiteral("msUpdSQL"));
  if (!mData) mData = this;
}

TmData::~TmData() {
  if (mData == this) mData = nullptr;
}

bool TmData::ConnectDB_MST(const QString &xDBConnector, const QString &xHost, const QString &xDBase,
                           const QString &xUser, const QString &xPswd) {
  gErrorMsg.clear();
  const QString connection = sfg_BuildConnectionStr(xDBConnector, xHost, xDBase, xUser, xPswd);
  try {
    MasterDB->SetConnected(false);
    MasterDB->ConnectionString = connection;
    MasterDB->SetConnected(true);
  } catch (const std::exception &e) {
    const QString msg = ExceptionText(e);
    gErrorMsg = QStringLiteral("Master Database Connection Error:\r") + msg;
    sfg_ErrorDlg(QStringLiteral("999999"), QStringLiteral("Database Connection Error:\r") + msg, kUnit,
                 QStringLiteral("ConnectDB_MST"));
    return false;
  }
  if (!MasterDB->Connected()) {
    gErrorMsg = QStringLiteral("Master DB Connection Failed: ") + xDBase;
    return false;
  }
  return true;
}

bool TmData::Disconnect_MST() {
  gErrorMsg.clear();
  try {
    MasterDB->SetConnected(false);
    MasterDB->Close();
    return true;
  } catch (const std::exception &e) {
    gErrorMsg = QStringLiteral("Master Database Disconnection Error:\r") + ExceptionText(e);
    sfg_ErrorDlg(QStringLiteral("999999"), gErrorMsg, kUnit, QStringLiteral("Disconnect_MST"));
    return false;
  }
}

bool TmData::mst_ExecSQL() {
  gErrorMsg.clear();
  const DataModule::TBatchResult r =
      DataModule::RunBatch(gSQL, MasterDB, msUpdSQL, gEXEPath + QStringLiteral("SQL/SQLError-master.TXT"));
  if (r.Ok) return true;
  gErrorMsg = r.Failure;
  sfg_ErrorDlg(QStringLiteral("900001"), QStringLiteral("SQL Error on Command : \r") + r.Failure, kUnit,
               QStringLiteral("mst_ExecSQL"));
  return false;
}
