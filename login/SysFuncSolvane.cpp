#include "SysFuncSolvane.h"

#include "ADODB.h"
#include "AdvStringGrid.h"
#include "SysFuncGlobal.h"
#include "Text.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

// --- parameter arrays ------------------------------------------------------------------------
void TParamArray::check(int i) {
  if (i < Low || i > High) throw ERangeError();
}

QString &TParamArray::operator[](int i) {
  check(i);
  return m_values[i - Low];
}

const QString &TParamArray::operator[](int i) const {
  check(i);
  return m_values[i - Low];
}

void TParamArray::Clear() {
  for (QString &v : m_values) v.clear();
}

TParamArray gParam_CO, gParam_Branch;
TParamArray gParam_CRD, gParam_DEB, gParam_GLG, gParam_GSM, gParam_STK, gParam_POS, gParam_PUR;
TParamArray gParam_REP, gParam_UTL, gParam_COF, gParam_SYS, gParam_TIL, gParam_VIP;

// --- work tables and settings ------------------------------------------------------------------
TAdvStringGrid *grdHQTriggers = nullptr, *grdVATRate = nullptr, *grdPostGL = nullptr, *grdParams = nullptr,
               *grdAccess = nullptr;
TAdvStringGrid *grdCRDAllocs = nullptr, *grdCRDBalAging = nullptr, *grdCCYTxans = nullptr,
               *grdEODDates = nullptr, *grdOTLStats = nullptr;
TAdvStringGrid *grdRepAccess = nullptr;

QString gUserLogInCode, gAllowViewCost, gAllowViewProfit, gProfitCalcCost, gAllowPswdExp;
int gPswdExpDays = 0, gUserID = 0;
QString gDefWH, gDefSalesRep, gDefAccount, gDefTillNo, gSupervisor, gSuperCardNo;
QString gAllowCash, gAllowCheques, gAllowCreditCards, gAllowVouchers, gAllowTransfers;
QString gAllowTenderTypes1, gAllowTenderTypes2, gAllowTenderTypes3, gAllowTenderTypes4;
QString gTenderType1, gTenderType2, gTenderType3, gTenderType4;
double gLimitCash = 0, gLimitCreditCards = 0, gLimitVouchers = 0, gLimitTransfers = 0;
double gLimitTenderType1 = 0, gLimitTenderType2 = 0, gLimitTenderType3 = 0, gLimitTenderType4 = 0;
QString gTenderForm1, gTenderForm2, gTenderForm3, gTenderForm4;
QString gPswdDate, gCOFTillNo, gCOFName;

QString gStkCO, gStkBranch, gCrdCO, gCrdBranch, gDebCO, gDebBranch;
QString gGlgCO, gGlgBranch, gPurCO, gPurBranch, gVIPCO, gVIPBranch;

int gCostDecimal = 0, gGLAccLen = 0, gGLSubAccLen = 0;
QString gGLSubAcc;

namespace {

struct TableDef {
  TAdvStringGrid **var;
  QStringList headers;
};

// Creation order and columns; readers and writers address columns by number.
QList<TableDef> tableDefs() {
  return {
      {&grdHQTriggers,
       {"RecID", "Status", "CO", "Branch", "TxTp", "StockCode", "LinkCode", "Description1", "PriceCode", "Account",
        "SubAccount", "DocNo", "Text1", "Text2", "Text3"}},
      {&grdVATRate, {"VATCode", "Description", "VATRate", "FromDate", "ToDate"}},
      {&grdPostGL,
       {"GL.Acc.No", "Description", "Parm.No", "Group Code", "DrCr", "AmountType", "Debit Amount", "Credit Amount"}},
      {&grdParams, {"ModCode", "ParamNo", "ParamName", "ParamValue"}},
      {&grdAccess, {"ModCode", "AccessNo", "AccessValue", "Access Name"}},
      {&grdCRDAllocs,
       {"Date", "Doc.No.", "TxTp", "Details", "Doc.Amount", "Debit", "Credit", "Balance", "Alloc.Amnt.",
        "Alloc.Disc.", "Allocate", "RecID", "DrCr", "TxNo", "Reference", "Payment Due", "Paid Amount", "Period",
        "GRV No.", "Doc.Age", "TickBox"}},
      {&grdCRDBalAging, {"AP", "Age", "Debits", "Credits", "Balance"}},
      {&grdCCYTxans,
       {"TillNo", "TxTp", "TxNo", "DocNo", "TranDate", "TranTime", "CCYCode", "CCYRateDate", "CCYRate", "CCYAmount"}},
      {&grdEODDates, {"RunDate", "MonthEnd", "Status"}},
      {&grdOTLStats, {" ", "New", "Failed"}},
      {&grdRepAccess, {"AccessLevel", "Description", "Allowed"}},
  };
}

// Stands for the application object's ownership: the tables still alive go with it.
class WorkTableOwner : public QObject {
public:
  using QObject::QObject;
  ~WorkTableOwner() override { sfslv_FreeWorkTables(); }
};
QPointer<QObject> s_owner;

} // namespace

void sfslv_FreeWorkTable(TAdvStringGrid *&xGrid) {
  delete xGrid;
  xGrid = nullptr;
}

void sfslv_FreeWorkTables() {
  for (const TableDef &d : tableDefs()) sfslv_FreeWorkTable(*d.var);
}

void sfslv_InitSystem() {
  sfslv_FreeWorkTables();
  for (const TableDef &d : tableDefs()) {
    auto *grid = new TAdvStringGrid(d.headers.size(), 2);
    grid->Visible = false;
    grid->FixedCols = 0;
    grid->FixedRows = 1;
    grid->SetHeaders(d.headers);
    *d.var = grid;
  }
  if (!s_owner && QCoreApplication::instance()) s_owner = new WorkTableOwner(QCoreApplication::instance());
}

QString sfslv_GetParam(const QString &xParamCode, int xParamNo) {
  QString result;
  if (!grdParams) return result;
  const QString code = sfg_AsciiUpper(xParamCode);
  for (int r = 1; r < grdParams->RowCount(); ++r) {
    if (grdParams->Cells(0, r) == code && grdParams->Ints(1, r) == xParamNo) result = grdParams->Cells(3, r);
  }
  return result;
}

// --- helpers -----------------------------------------------------------------------------------
int sfslv_StrToInt(const QString &xValue) {
  int value = 0;
  if (!Text::StrToInt(xValue, value))
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(xValue));
  return value;
}

QString sfslv_FailureText(const QString &xText, const std::exception &e) {
  return xText + QLatin1Char('\r') + ExceptionText(e);
}

QString sfslv_QueryUnitName(const TADOQuery *xQuery) {
  Q_UNUSED(xQuery);
  return QStringLiteral("ADODB");
}

void sfslv_OpenQuery(TADOQuery *xQuery, const QStringList &xLines) {
  if (!xQuery) throw EDatabaseError(QStringLiteral("The data module does not exist."));
  xQuery->Close();
  xQuery->SQL.Clear();
  for (const QString &line : xLines) xQuery->SQL.Add(line);
  xQuery->Open();
}

void sfslv_CloseQuery(TADOQuery *xQuery) {
  if (xQuery) xQuery->Close();
}
