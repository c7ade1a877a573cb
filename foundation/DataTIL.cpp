#include "DataTIL.h"

#include "ADODB.h"
#include "DataModule.h"
#include "SysFuncGlobal.h"

TtData *tData = nullptr;

namespace {
const QString kUnit = QStringLiteral("DataTIL");
}

TtData::TtData(QObject *owner) : QObject(owner) {
  setObjectName(QStringLiteral("tData"));
  SolvaneTILL = DataModule::NewConnection(this, QStringLiteral("SolvaneTILL"), QStringLiteral("SQLOLEDB"));
  auto query = [this](const QString &name) { return DataModule::NewQuery(this, SolvaneTILL, name); };
  tQuery1 = query(QStringLiteral("tQuery1"));
  tQuery2 = query(QStringLiteral("tQuery2"));
  tQuery3 = query(QStringLiteral("tQuery3"));
  tQuery4 = query(QStringLiteral("tQuery4"));
  tLoadQuery1 = query(QStringLiteral("tLoadQuery1"));
  tUpdSQL = query(QStringLiteral("tUpdSQL"));
  TADOQuery **rest[] = {&tQuery5, &tQuery6, &tQuery7, &tQuery8, &tQuery9, &tQuery10, &tQuery11, &tQuery12};
  for (int i = 0; i < 8; ++i) *rest[i] = query(QStringLiteral("tQuery%1").arg(i + 5));
  tLoadQuery2 = query(QStringLiteral("tLoadQuery2"));
  if (!tData) tData = this;
}

TtData::~TtData() {
  if (tData == this) tData = nullptr;
}

bool TtData::ConnectDB_TIL() {
  gErrorMsg.clear();
  // Built before the attempt: a refusal of the settings leaves the operation, gLocString unchanged.
  const QString connection = sfg_BuildConnectionStr(gLocConnector, gLocHost, gLocDBName, gLocUser, gLocPswd);
  gLocString = connection;
  return DataModule::ConnectOnce(
      SolvaneTILL, [&connection] { return connection; }, QStringLiteral("TILL"),
      QStringLiteral("TILL Database Connection Failed: ") + gLocDBName, [](const QString &xText) {
        sfg_ErrorDlg(QStringLiteral("999991"), xText, kUnit, QStringLiteral("ConnectDB_TIL"));
      });
}

bool TtData::Disconnect_TIL() {
  return DataModule::DisconnectPlain(kUnit, QStringLiteral("Disconnect_TIL"),
                                     QStringLiteral("Disconnect from the TILL : Error:\r"), SolvaneTILL);
}

void TtData::Close_Query_TIL() {
  for (TADOQuery *q : {tUpdSQL, tLoadQuery1, tQuery1, tQuery2, tQuery3, tQuery4, tQuery5, tQuery6, tQuery7,
                       tQuery8, tQuery9, tQuery10, tQuery11, tQuery12})
    q->Close();
}

void TtData::CloseDB_TIL() { SolvaneTILL->Close(); }

bool TtData::til_ExecSQL() {
  return DataModule::ExecBatch(gSQL, SolvaneTILL, tUpdSQL, gEXEPath + QStringLiteral("SQL/SQLError-TIL.TXT"),
                               QStringLiteral("900001"), kUnit, QStringLiteral("til_ExecSQL"), false);
}
