#include "DataMST.h"

#include "ADODB.h"
#include "DataModule.h"
#include "SysFuncGlobal.h"

TmData *mData = nullptr;

namespace {
const QString kUnit = QStringLiteral("DataMST");
}

TmData::TmData(QObject *owner) : QObject(owner) {
  setObjectName(QStringLiteral("mData"));
  MasterDB = DataModule::NewConnection(this, QStringLiteral("MasterDB"), QStringLiteral("SQLOLEDB"));
  auto query = [this](const QString &name) { return DataModule::NewQuery(this, MasterDB, name); };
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
  // Built before the attempt: a refusal of the settings leaves the operation.
  const QString connection = sfg_BuildConnectionStr(xDBConnector, xHost, xDBase, xUser, xPswd);
  return DataModule::ConnectOnce(
      MasterDB, [&connection] { return connection; }, QStringLiteral("Master"),
      QStringLiteral("Master DB Connection Failed: ") + xDBase, [](const QString &xText) {
        sfg_ErrorDlg(QStringLiteral("999999"), xText, kUnit, QStringLiteral("ConnectDB_MST"));
      });
}

bool TmData::Disconnect_MST() {
  return DataModule::DisconnectPlain(kUnit, QStringLiteral("Disconnect_MST"),
                                     QStringLiteral("Master Database Disconnection Error:\r"), MasterDB);
}

bool TmData::mst_ExecSQL() {
  gErrorMsg.clear();
  return DataModule::ExecBatch(gSQL, MasterDB, msUpdSQL, gEXEPath + QStringLiteral("SQL/SQLError-master.TXT"),
                               QStringLiteral("900001"), kUnit, QStringLiteral("mst_ExecSQL"), true);
}
