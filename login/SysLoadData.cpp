#include "SysLoadData.h"

#include "ADODB.h"
#include "DataSLV.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"

int sld_GetPeriod(const QString &xDate) {
  sfg_ResetParamFields(QString());
  int result = 0;
  TADOQuery *q = gData ? gData->vLoadQuery1 : nullptr;
  const TSQLDialect dialect = SQLDialectOf(q);
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT * FROM SYSAP WITH (NOLOCK) "),
                        QStringLiteral(" WHERE [CO] = ") + sfg_Quoted(gCO, dialect),
                        QStringLiteral("   AND [FromDate] <= ") + sfg_Quoted(xDate, dialect),
                        QStringLiteral("   AND [ToDate] >= ") + sfg_Quoted(xDate, dialect)});
    if (!q->Eof()) {
      result = q->FieldByName(QStringLiteral("AP")).AsInteger();
      gSParam1 = q->FieldByName(QStringLiteral("FromDate")).AsString();
      gSParam2 = q->FieldByName(QStringLiteral("ToDate")).AsString();
      gSParam3 = q->FieldByName(QStringLiteral("APActive")).AsString();
      gSParam4 = q->FieldByName(QStringLiteral("APOpen")).AsString();
    }
  } catch (const std::exception &e) {
    sfg_ErrorDlg(QStringLiteral("800009"),
                 sfslv_FailureText(QStringLiteral("SQL Error on Table: SYSAP :-"), e),
                 QStringLiteral("SysLoadData"), QStringLiteral("sld_GetPeriod"));
  }
  sfslv_CloseQuery(q);
  return result;
}
