#pragma once
// Suite settings of the logged-in user and company, the parameter store (fifteen 300-entry
// arrays and the work table grdParams) and the hidden work tables the loaders fill.
// Everything here lives on the UI thread.
#include <QString>
#include <QStringList>
#include <exception>

#include "Exception.h"

class TAdvStringGrid;
class TADOQuery;

// An index outside an array's bounds.
class ERangeError : public Exception {
public:
  ERangeError() : Exception(QStringLiteral("Range check error")) {}
};

// 300 texts indexed 1 to 300; any other index raises ERangeError.
class TParamArray {
public:
  static constexpr int Low = 1;
  static constexpr int High = 300;

  QString &operator[](int i);
  const QString &operator[](int i) const;
  void Clear();

private:
  static void check(int i);
  QString m_values[High];
};

// --- parameter arrays: stored SYSParameter values of the company, branch and modules --------
extern TParamArray gParam_CO, gParam_Branch;
extern TParamArray gParam_CRD, gParam_DEB, gParam_GLG, gParam_GSM, gParam_STK, gParam_POS, gParam_PUR;
extern TParamArray gParam_REP, gParam_UTL, gParam_COF, gParam_SYS, gParam_TIL, gParam_VIP;

// --- work tables (none until sfslv_InitSystem) -----------------------------------------------
extern TAdvStringGrid *grdHQTriggers, *grdVATRate, *grdPostGL, *grdParams, *grdAccess;
extern TAdvStringGrid *grdCRDAllocs, *grdCRDBalAging, *grdCCYTxans, *grdEODDates, *grdOTLStats;
extern TAdvStringGrid *grdRepAccess;

// --- user settings copied by the user check -------------------------------------------------
extern QString gUserLogInCode, gAllowViewCost, gAllowViewProfit, gProfitCalcCost, gAllowPswdExp;
extern int gPswdExpDays, gUserID;
extern QString gDefWH, gDefSalesRep, gDefAccount, gDefTillNo, gSupervisor, gSuperCardNo;
extern QString gAllowCash, gAllowCheques, gAllowCreditCards, gAllowVouchers, gAllowTransfers;
extern QString gAllowTenderTypes1, gAllowTenderTypes2, gAllowTenderTypes3, gAllowTenderTypes4;
extern QString gTenderType1, gTenderType2, gTenderType3, gTenderType4;
extern double gLimitCash, gLimitCreditCards, gLimitVouchers, gLimitTransfers;
extern double gLimitTenderType1, gLimitTenderType2, gLimitTenderType3, gLimitTenderType4;
extern QString gTenderForm1, gTenderForm2, gTenderForm3, gTenderForm4;
extern QString gPswdDate, gCOFTillNo, gCOFName;

// --- company and branch of each module (shared branches) -----------------------------------
extern QString gStkCO, gStkBranch, gCrdCO, gCrdBranch, gDebCO, gDebBranch;
extern QString gGlgCO, gGlgBranch, gPurCO, gPurBranch, gVIPCO, gVIPBranch;

// --- suite settings from the parameter store ------------------------------------------------
extern int gCostDecimal, gGLAccLen, gGLSubAccLen;
extern QString gGLSubAcc;

// Creates the eleven work tables, empty (header row and one empty data row). Tables that
// already exist are freed first. The tables belong to the application object when there is
// one: they are freed with it unless freed earlier.
void sfslv_InitSystem();
// Frees one table and sets its variable to none; nothing when it holds none.
void sfslv_FreeWorkTable(TAdvStringGrid *&xGrid);
// Frees every work table that still exists.
void sfslv_FreeWorkTables();

// Effective value of a parameter: the last grdParams row whose code equals xParamCode in
// ASCII upper case and whose number is xParamNo; empty when none.
QString sfslv_GetParam(const QString &xParamCode, int xParamNo);

// --- helpers of the login units -------------------------------------------------------------

// Integer conversion of the suite's settings, Delphi's StrToInt (Text::StrToInt): leading
// spaces and tabs, a sign, "$1A", "x1A" and "0x1A" are accepted; anything after the digits, an
// empty text or an out-of-range number raise EConvertError.
int sfslv_StrToInt(const QString &xValue);
// The message of a failed read as the loaders show it: xText, a carriage return, the failure's text.
QString sfslv_FailureText(const QString &xText, const std::exception &e);
// The program name the error dialog shows for a failed borrowed query: the unit that
// declares the query component's class.
QString sfslv_QueryUnitName(const TADOQuery *xQuery);
// Borrows a query: close it, replace its statement by the lines, open it. A query of a data
// module that does not exist (none given) raises EDatabaseError.
void sfslv_OpenQuery(TADOQuery *xQuery, const QStringList &xLines);
// Closes a borrowed query; nothing when none is given.
void sfslv_CloseQuery(TADOQuery *xQuery);
