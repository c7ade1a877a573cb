#include "SysLoadCommon.h"

#include "ADODB.h"
#include "DataCMN.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"

QString slc_GetEXETitle(const QString &xEXEName) {
  QString result;
  const int dot = xEXEName.indexOf(QLatin1Char('.'));
  const QString key = dot < 0 ? xEXEName : xEXEName.left(dot);
  TADOQuery *q = cData ? cData->qcLoadQuery1 : nullptr;
  const TSQLDialect dialect = SQLDialectOf(q);
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT * FROM qcMainMenu WITH (NOLOCK)"),
                        QStringLiteral(" WHERE [PgmName] = ") + sfg_Quoted(key, dialect)});
    if (!q->Eof()) result = q->FieldByName(QStringLiteral("DisplayName")).AsString();
  } catch (const std::exception &) {
    sfg_ErrorDlg(QStringLiteral("SLC-004"), QStringLiteral("SQL Error on : qcMainMenu"), sfslv_QueryUnitName(q),
                 QStringLiteral("slc_GetEXETitle"));
    result.clear();
  }
  sfslv_CloseQuery(q);
  return result;
}
