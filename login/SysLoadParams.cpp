#include "SysLoadParams.h"

#include "ADODB.h"
#include "AdvStringGrid.h"
#include "DataCMN.h"
#include "DataSLV.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"

QString par_CO, par_Branch;

namespace {

const QString kUnit = QStringLiteral("SysLoadParams");

// A stored value replaces the first row of the same code and number, or is appended.
void placeValue(const QString &xCode, int xParamNo, const QString &xParamName, const QString &xValue) {
  TAdvStringGrid *grid = grdParams;
  if (!grid) return;
  for (int r = 1; r < grid->RowCount(); ++r) {
    if (grid->Cells(0, r) == xCode && grid->Ints(1, r) == xParamNo) {
      grid->SetCells(3, r, xValue);
      return;
    }
  }
  const int row = grid->AppendRow();
  grid->SetCells(0, row, xCode);
  grid->SetInts(1, row, xParamNo);
  grid->SetCells(2, row, xParamName);
  grid->SetCells(3, row, xValue);
}

TParamArray *moduleArray(const QString &xModCode) {
  static const struct {
    const char *code;
    TParamArray *array;
  } map[] = {{"CRD", &gParam_CRD}, {"DEB", &gParam_DEB}, {"GLG", &gParam_GLG}, {"GSM", &gParam_GSM},
             {"STK", &gParam_STK}, {"POS", &gParam_POS}, {"PUR", &gParam_PUR}, {"REP", &gParam_REP},
             {"UTL", &gParam_UTL}, {"COF", &gParam_COF}, {"SYS", &gParam_SYS}, {"TIL", &gParam_TIL}};
  for (const auto &m : map)
    if (xModCode == QLatin1String(m.code)) return m.array;
  return nullptr;
}

// Reads SYSParameter rows of one level into its array (when it has one) and grdParams.
// Opening failures and a number outside the array are the loader's (dialog, close, return);
// other failures while walking are the loader's only when xOwnsWalk.
void loadStoredValues(const QString &xBranch, const QString &xModCode, const QString &xCode, TParamArray *xArray,
                      bool xOwnsWalk, const QString &xErrorNo, const QString &xTable, const QString &xRoutine) {
  TADOQuery *q = gData ? gData->vLoadQuery1 : nullptr;
  const TSQLDialect dialect = SQLDialectOf(q);
  auto report = [&](const std::exception &e) {
    sfg_ErrorDlg(xErrorNo, sfslv_FailureText(QStringLiteral("SQL Error on Table: ") + xTable, e), kUnit, xRoutine);
    sfslv_CloseQuery(q);
  };
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT [ParamNo], [ParamName], [ParamValue] "),
                        QStringLiteral(" FROM SYSParameter WITH (NOLOCK) "),
                        QStringLiteral(" WHERE [CO] = ") + sfg_Quoted(par_CO, dialect),
                        QStringLiteral(" AND [Branch] = ") + sfg_Quoted(xBranch, dialect),
                        QStringLiteral(" AND [ModCode] = ") + sfg_Quoted(xModCode, dialect),
                        QStringLiteral(" AND [UserCode] = ") + sfg_Quoted(QString(), dialect),
                        QStringLiteral(" ORDER BY [ParamNo] ")});
  } catch (const std::exception &e) {
    report(e);
    return;
  }
  try {
    while (!q->Eof()) {
      const int no = q->FieldByName(QStringLiteral("ParamNo")).AsInteger();
      const QString value = q->FieldByName(QStringLiteral("ParamValue")).AsString();
      if (xArray) (*xArray)[no] = value; // a number outside 1..300 raises before anything is stored
      placeValue(xCode, no, q->FieldByName(QStringLiteral("ParamName")).AsString(), value);
      q->Next();
    }
  } catch (const ERangeError &e) {
    report(e);
    return;
  } catch (const std::exception &e) {
    if (!xOwnsWalk) throw;
    report(e);
    return;
  }
  sfslv_CloseQuery(q);
}

} // namespace

void par_LoadParameters(const QString &xCO, const QString &xBranch) {
  par_CO = xCO;
  par_Branch = xBranch;

  // The arrays are not emptied: a load assigns only the entries it fetches, so an entry keeps
  // an earlier load's value until a later load assigns it.
  par_Load_ParamControl();
  par_LoadParam_CO();
  par_LoadParam_Branch();
  par_LoadParam_UserGroup();
  static const struct {
    const char *mod;
    bool branch;
  } modules[] = {{"CRD", false}, {"DEB", true}, {"GLG", false}, {"GSM", false}, {"STK", true},
                 {"POS", true},  {"PUR", true}, {"REP", true},  {"UTL", true},  {"COF", true},
                 {"SYS", true},  {"TIL", true}, {"VIP", true},  {"SVR", true}};
  for (const auto &m : modules) par_LoadParam_Module(QLatin1String(m.mod), m.branch ? par_Branch : QString());
  par_LoadVATRates();
}

bool par_Load_ParamControl() {
  sfg_ClearGrid(grdParams, false, false);
  TADOQuery *q = cData ? cData->qcLoadQuery1 : nullptr;
  const TSQLDialect dialect = SQLDialectOf(q);
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT * FROM qcSysParmControl WITH (NOLOCK)"),
                        QStringLiteral(" WHERE [Suite] = ") + sfg_Quoted(gSuite, dialect),
                        QStringLiteral(" ORDER BY [ParmType], [ModCode], [ParmNo] ")});
  } catch (const std::exception &e) {
    sfg_ErrorDlg(QStringLiteral("999999"), sfslv_FailureText(QStringLiteral("SQL Error on Table: qcSysParmControl :-"), e),
                 sfslv_QueryUnitName(q), QStringLiteral("par_Load_ParamControl"));
    sfslv_CloseQuery(q);
    return true;
  }
  // Failures while walking the rows are not this loader's: they end the whole load.
  while (!q->Eof()) {
    TAdvStringGrid *grid = grdParams;
    if (!grid) break;
    QString code = sfg_Trim(q->FieldByName(QStringLiteral("ModCode")).AsString());
    const QString type = q->FieldByName(QStringLiteral("ParmType")).AsString();
    if (type == QLatin1String("C")) code = QStringLiteral("CO");
    else if (type == QLatin1String("B")) code = QStringLiteral("BRANCH");
    else if (type == QLatin1String("U")) code = QStringLiteral("USER");
    const int row = grid->AppendRow();
    grid->SetCells(0, row, code);
    grid->SetInts(1, row, q->FieldByName(QStringLiteral("ParmNo")).AsInteger());
    grid->SetCells(2, row, q->FieldByName(QStringLiteral("ParmName")).AsString());
    grid->SetCells(3, row, q->FieldByName(QStringLiteral("DefaultValue")).AsString());
    q->Next();
  }
  sfslv_CloseQuery(q);
  return true;
}

void par_LoadParam_CO() {
  loadStoredValues(QString(), QString(), QStringLiteral("CO"), &gParam_CO, true, QStringLiteral("800001"),
                   QStringLiteral("SYSParameter"), QStringLiteral("par_LoadParam_CO"));
}

void par_LoadParam_Branch() {
  loadStoredValues(par_Branch, QString(), QStringLiteral("BRANCH"), &gParam_Branch, true, QStringLiteral("800002"),
                   QStringLiteral("SYSPARAMETER"), QStringLiteral("par_LoadParam_Branch"));
}

void par_LoadParam_Module(const QString &xModCode, const QString &xBranch) {
  loadStoredValues(xBranch, xModCode, xModCode, moduleArray(xModCode), false, QStringLiteral("800003"),
                   QStringLiteral("SYSParameter"), QStringLiteral("par_LoadParam_Module"));
}

void par_LoadParam_UserGroup() {
  TADOQuery *q = gData ? gData->vLoadQuery1 : nullptr;
  const TSQLDialect dialect = SQLDialectOf(q);
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT * FROM SYSGrpParam WITH (NOLOCK) "),
                        QStringLiteral(" WHERE [CO] = ") + sfg_Quoted(par_CO, dialect),
                        QStringLiteral(" AND [UserGroup] = ") + sfg_Quoted(gUserGroup, dialect),
                        QStringLiteral(" ORDER BY [ParamNo] ")});
  } catch (const std::exception &e) {
    sfg_ErrorDlg(QStringLiteral("800003"), sfslv_FailureText(QStringLiteral("SQL Error on Table: SYSGrpParam"), e), kUnit,
                 QStringLiteral("par_LoadParam_UserGroup"));
    sfslv_CloseQuery(q);
    return;
  }
  while (!q->Eof()) {
    placeValue(QStringLiteral("USER"), q->FieldByName(QStringLiteral("ParamNo")).AsInteger(), QString(),
               q->FieldByName(QStringLiteral("ParamValue")).AsString());
    q->Next();
  }
  sfslv_CloseQuery(q);
}

void par_LoadVATRates() {
  sfg_ClearGrid(grdVATRate, false, false);
  TADOQuery *q = gData ? gData->vLoadQuery1 : nullptr;
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT * FROM SysTax WITH (NOLOCK)"), QStringLiteral(" ORDER BY [SeqNo] ")});
  } catch (const std::exception &e) {
    sfg_ErrorDlg(QStringLiteral("800003"), sfslv_FailureText(QStringLiteral("SQL Error on Table: SysTax"), e), kUnit,
                 QStringLiteral("par_LoadVATRates"));
    sfslv_CloseQuery(q);
    return;
  }
  while (!q->Eof()) {
    TAdvStringGrid *grid = grdVATRate;
    if (!grid) break;
    const int row = grid->AppendRow();
    grid->SetCells(0, row, q->FieldByName(QStringLiteral("TaxCode")).AsString());
    grid->SetCells(1, row, q->FieldByName(QStringLiteral("TaxDesc")).AsString());
    grid->SetFloats(2, row, q->FieldByName(QStringLiteral("TaxRate")).AsFloat());
    grid->SetCells(3, row, q->FieldByName(QStringLiteral("FromDate")).AsString());
    grid->SetCells(4, row, q->FieldByName(QStringLiteral("ToDate")).AsString());
    q->Next();
  }
  sfslv_CloseQuery(q);
}
