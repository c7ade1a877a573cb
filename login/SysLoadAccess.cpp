#include "SysLoadAccess.h"

#include "ADODB.h"
#include "AdvStringGrid.h"
#include "DataCMN.h"
#include "DataSLV.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"

QString acc_CO, acc_Branch, acc_UserCode;

namespace {

const QString kUnit = QStringLiteral("SysLoadAccess");

// Opens a borrowed query; a failure shows its dialog and closes the query. False when it failed.
bool openOrReport(TADOQuery *q, const QStringList &xLines, const QString &xErrorNo, const QString &xText,
                  const QString &xPrgName, const QString &xRoutine) {
  try {
    sfslv_OpenQuery(q, xLines);
    return true;
  } catch (const std::exception &e) {
    sfg_ErrorDlg(xErrorNo, sfslv_FailureText(xText, e), xPrgName, xRoutine);
    sfslv_CloseQuery(q);
    return false;
  }
}

// Sets the value of the first grdAccess row of the module and number from each option row.
void applyOptions(TADOQuery *q, const QString &xModCode) {
  while (!q->Eof()) {
    const int no = q->FieldByName(QStringLiteral("AccessNo")).AsInteger();
    const QString value = q->FieldByName(QStringLiteral("Options")).AsString();
    if (TAdvStringGrid *grid = grdAccess) {
      for (int r = 1; r < grid->RowCount(); ++r) {
        if (grid->Cells(0, r) == xModCode && grid->Ints(1, r) == no) {
          grid->SetCells(2, r, value);
          break;
        }
      }
    }
    q->Next();
  }
}

// Sets "Allowed" of every report row of the level.
void setAllowed(int xLevel, const QString &xValue) {
  TAdvStringGrid *grid = grdRepAccess;
  if (!grid) return;
  for (int r = 1; r < grid->RowCount(); ++r)
    if (grid->Ints(0, r) == xLevel) grid->SetCells(2, r, xValue);
}

} // namespace

QStringList acc_PrivilegedUsers() {
  if (!qEnvironmentVariableIsSet("SLVPAY_PRIVILEGED_USERS"))
    return {QStringLiteral("KORVAT"), QStringLiteral("VANTIK")};
  QStringList codes;
  for (const QString &part : qEnvironmentVariable("SLVPAY_PRIVILEGED_USERS").split(QLatin1Char(','))) {
    const QString code = sfg_Trim(part);
    if (!code.isEmpty()) codes << code;
  }
  return codes;
}

void acc_LoadAccess(const QString &xCO, const QString &xBranch, const QString &xUserCode) {
  acc_LoadAccessGrid();
  acc_CO = xCO;
  acc_Branch = xBranch;
  acc_UserCode = xUserCode;
  // "VIP" stands twice in the suite's list; the second pass applies the same rows again.
  static const char *const modules[] = {"BUD", "CRO", "CRD", "STK", "DEB", "POS", "PUR", "REP", "GSM", "UTL",
                                        "GLG", "RTN", "TIL", "FIX", "FLT", "SEC", "VPN", "COF", "VIP", "RTB",
                                        "SYS", "VIP", "OCO", "SVM", "WKS", "SER", "IBI", "EMM"};
  for (const char *mod : modules) acc_LoadUserAccess(QLatin1String(mod));
  acc_Load_RepAccess();
}

bool acc_LoadAccessGrid() {
  sfg_ClearGrid(grdAccess, false, false);
  TADOQuery *q = cData ? cData->qcLoadQuery1 : nullptr;
  const TSQLDialect dialect = SQLDialectOf(q);
  if (!openOrReport(q,
                    {QStringLiteral("SELECT * FROM qcSysAccess WITH (NOLOCK) "),
                     QStringLiteral(" WHERE [Suite] = ") + sfg_Quoted(gSuite, dialect),
                     QStringLiteral(" ORDER BY [ModCode], [AccessNo]")},
                    QStringLiteral("999999"), QStringLiteral("SQL Error on Table: qcSysAccess :-"),
                    sfslv_QueryUnitName(q), QStringLiteral("acc_LoadAccessGrid")))
    return false;
  if (q->RecordCount() == 0) {
    sfslv_CloseQuery(q);
    return false;
  }
  const QStringList privileged = acc_PrivilegedUsers();
  while (!q->Eof()) {
    TAdvStringGrid *grid = grdAccess;
    if (!grid) break;
    const int row = grid->AppendRow();
    const QString mod = q->FieldByName(QStringLiteral("ModCode")).AsString();
    grid->SetCells(0, row, mod);
    grid->SetInts(1, row, q->FieldByName(QStringLiteral("AccessNo")).AsInteger());
    grid->SetCells(2, row, QStringLiteral("N"));
    grid->SetCells(3, row, q->FieldByName(QStringLiteral("AccessName")).AsString());
    if (mod == QLatin1String("UTL") && privileged.contains(gUserCode)) grid->SetCells(2, row, QStringLiteral("Y"));
    q->Next();
  }
  sfslv_CloseQuery(q);
  return true;
}

bool acc_LoadGroupAccess(const QString &xModCode) {
  TADOQuery *q = gData ? gData->vLoadQuery1 : nullptr;
  const TSQLDialect dialect = SQLDialectOf(q);
  if (!openOrReport(q,
                    {QStringLiteral("SELECT [AccessNo], [Options] "),
                     QStringLiteral(" FROM SYSGrpAccess WITH (NOLOCK) "),
                     QStringLiteral(" WHERE [CO] = ") + sfg_Quoted(acc_CO, dialect),
                     QStringLiteral(" AND [UserGroup] = ") + sfg_Quoted(gUserGroup, dialect),
                     QStringLiteral(" AND [ModCode] = ") + sfg_Quoted(xModCode, dialect),
                     QStringLiteral(" ORDER BY [AccessNo] ")},
                    QStringLiteral("800004"), QStringLiteral("SQL Error on Table: SYSGrpAccess"), kUnit,
                    QStringLiteral("acc_LoadGroupAccess")))
    return true;
  applyOptions(q, xModCode);
  sfslv_CloseQuery(q);
  return true;
}

void acc_LoadUserAccess(const QString &xModCode) {
  acc_LoadGroupAccess(xModCode);
  TADOQuery *q = gData ? gData->vLoadQuery1 : nullptr;
  const TSQLDialect dialect = SQLDialectOf(q);
  if (!openOrReport(q,
                    {QStringLiteral("SELECT [AccessNo], [Options] "),
                     QStringLiteral(" FROM SYSUserAccess WITH (NOLOCK) "),
                     QStringLiteral(" WHERE [CO] = ") + sfg_Quoted(acc_CO, dialect),
                     QStringLiteral(" AND [Branch] = ") + sfg_Quoted(acc_Branch, dialect),
                     QStringLiteral(" AND [UserCode] = ") + sfg_Quoted(acc_UserCode, dialect),
                     QStringLiteral(" AND [ModCode] = ") + sfg_Quoted(xModCode, dialect),
                     QStringLiteral(" ORDER BY [AccessNo] ")},
                    QStringLiteral("800003"), QStringLiteral("SQL Error on Table: SYSUserAccess"), kUnit,
                    QStringLiteral("acc_LoadAccess")))
    return;
  applyOptions(q, xModCode);
  sfslv_CloseQuery(q);
}

bool acc_Load_RepAccess() {
  sfg_ClearGrid(grdRepAccess, false, false);
  TADOQuery *q = gData ? gData->vLoadQuery1 : nullptr;
  const TSQLDialect dialect = SQLDialectOf(q);
  const QString routine = QStringLiteral("acc_Load_RepAccess");

  if (!openOrReport(q,
                    {QStringLiteral("SELECT * FROM SysRepAccessLevel WITH (NOLOCK) "),
                     QStringLiteral(" ORDER BY [AccessLevel] ")},
                    QStringLiteral("800004"), QStringLiteral("SQL Error on Table: SysRepAccessLevel"), kUnit, routine))
    return true;
  if (q->RecordCount() == 0) {
    sfslv_CloseQuery(q);
    return true;
  }
  while (!q->Eof()) {
    TAdvStringGrid *grid = grdRepAccess;
    if (!grid) break;
    const int row = grid->AppendRow();
    grid->SetInts(0, row, q->FieldByName(QStringLiteral("AccessLevel")).AsInteger());
    grid->SetCells(1, row, q->FieldByName(QStringLiteral("Description")).AsString());
    grid->SetCells(2, row, QStringLiteral("N"));
    q->Next();
  }
  sfslv_CloseQuery(q);

  // Without a group row the user's own rows are not read.
  if (!openOrReport(q,
                    {QStringLiteral("SELECT * FROM SYSGrpRepAccess WITH (NOLOCK) "),
                     QStringLiteral(" WHERE [UserGroup] = ") + sfg_Quoted(gUserGroup, dialect),
                     QStringLiteral(" ORDER BY [AccessLevel] ")},
                    QStringLiteral("800004"), QStringLiteral("SQL Error on Table: SYSGrpRepAccess"), kUnit, routine))
    return true;
  if (q->RecordCount() == 0) {
    sfslv_CloseQuery(q);
    return true;
  }
  while (!q->Eof()) {
    setAllowed(q->FieldByName(QStringLiteral("AccessLevel")).AsInteger(), QStringLiteral("Y"));
    q->Next();
  }
  sfslv_CloseQuery(q);

  if (!openOrReport(q,
                    {QStringLiteral("SELECT * FROM SYSUserRepAccess WITH (NOLOCK) "),
                     QStringLiteral(" WHERE [CO] = ") + sfg_Quoted(gCO, dialect),
                     QStringLiteral(" AND [Branch] = ") + sfg_Quoted(gBranch, dialect),
                     QStringLiteral(" AND [UserCode] = ") + sfg_Quoted(gUserCode, dialect),
                     QStringLiteral(" ORDER BY [AccessLevel] ")},
                    QStringLiteral("800004"), QStringLiteral("SQL Error on Table: SYSUserRepAccess"), kUnit, routine))
    return true;
  while (!q->Eof()) {
    const int level = q->FieldByName(QStringLiteral("AccessLevel")).AsInteger();
    const int allow = q->FieldByName(QStringLiteral("AllowAccess")).AsInteger();
    setAllowed(level, allow != 0 ? QStringLiteral("Y") : QStringLiteral("N"));
    q->Next();
  }
  sfslv_CloseQuery(q);
  return true;
}
