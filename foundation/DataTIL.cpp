#include "DataTIL.h"

#include "ADODB.h"
#include "DataCMN.h"
#include "Exception.h"
#include "SysFuncGlobal.h"

TtData *tData = nullptr;

namespace {
const QString kUnit = QStringLiteral("DataTIL");
}

TtData::TtData(QObject *owner) : QObject(owner) {
  setObjectName(QStringLiteral("tData"));
  SolvaneTILL = new TADOConnection(this);
  SolvaneTILL->setObjectName(QStringLiteral("SolvaneTILL"));
  SolvaneTILL->LoginPrompt = false;
  SolvaneTILL->Provider = QStringLiteral("SQLOLEDB");
  auto query = [this](const QString &name, bool paramCheck = false) {
    auto *q = new TADOQuery(this);
    q->setObjectName(name);
    q->SetConnection(SolvaneTILL);
    q->CommandTimeout = 0;
    q->ParamCheck = paramCheck;
    return q;
  };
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
  gLocString = sfg_BuildConnectionStr(gLocConnector, gLocHost, gLocDBName, gLocUser, gLocPswd);
  try {
    SolvaneTILL->SetConnected(false);
    SolvaneTILL->Close();
    SolvaneTILL->ConnectionString = gLocString;
    SolvaneTILL->SetConnected(true);
  } catch (const std::exception &e) {
    const QString msg = ExceptionText(e);
    gErrorMsg = QStringLiteral("TILL Database Connection Error:\r") + msg;
    sfg_ErrorDlg(QStringLiteral("999991"), QStringLiteral("Database Connection Error:\r") + msg, kUnit,
                 QStringLiteral("ConnectDB_TIL"));
    return false;
  }
  if (!SolvaneTILL->Connected()) {
    gErrorMsg = QStringLiteral("TILL Database Connection Failed: ") + gLocDBName;
    return false;
  }
  return true;
}

bool TtData::Disconnect_TIL() {
  gErrorMsg.clear();
  try {
    SolvaneTILL->SetConnected(false);
    SolvaneTILL->Close();
    return true;
  } catch (const std::exception &e) {
    gErrorMsg = QStringLiteral("Disconnect from the TILL : Error:\r") + ExceptionText(e);
    sfg_ErrorDlg(QStringLiteral("999999"), gErrorMsg, kUnit, QStringLiteral("Disconnect_TIL"));
    return false;
  }
}

void TtData::Close_Query_TIL() {
  for (TADOQuery *q : {tUpdSQL, tLoadQuery1, tQuery1, tQuery2, tQuery3, tQuery4, tQuery5, tQuery6, tQuery7,
                       tQuery8, tQuery9, tQuery10, tQuery11, tQuery12})
    q->Close();
}

void TtData::CloseDB_TIL() { SolvaneTILL->Close(); }

bool TtData::til_ExecSQL() {
  const DataModule::TBatchResult r =
      DataModule::RunBatch(gSQL, SolvaneTILL, tUpdSQL, gEXEPath + QStringLiteral("SQL/SQLError-TIL.TXT"));
  if (r.Ok) return true;
  sfg_ErrorDlg(QStringLiteral("900001"), QStringLiteral("SQL Error on Command : \r") + r.Failure, kUnit,
               QStringLiteral("til_ExecSQL"));
  return false;
}
