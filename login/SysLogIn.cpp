#include "SysLogIn.h"

#include "ADODB.h"
#include "DataSLV.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"
#include "SysLoadAccess.h"
#include "SysLoadParams.h"

#include <QMessageBox>

QString sli_UserCode, sli_UserPswd, sli_DBDefCO;
QString sli_UDefCO, sli_UDefBranch;

namespace {

QString str(TADOQuery *q, const char *column) { return q->FieldByName(QLatin1String(column)).AsString(); }

void loginBox(const QString &xText) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Log-in Process"), xText, QMessageBox::Ok);
  box.exec();
}

} // namespace

QString sli_ServicePassword(const QString &xUserCode) {
  if (qEnvironmentVariableIsSet("SLVPAY_SERVICE_PASSWORD")) return qEnvironmentVariable("SLVPAY_SERVICE_PASSWORD");
  return xUserCode;
}

bool sli_VerifyUser() {
  TADOQuery *qUser = gData ? gData->vQuery1 : nullptr;
  TADOQuery *qGroup = gData ? gData->vQuery3 : nullptr;
  const QString routine = QStringLiteral("sli_VerifyUser");

  // 1. The user row.
  try {
    sfslv_OpenQuery(qUser, {QStringLiteral("SELECT * FROM SysUser WITH (NOLOCK) "),
                            QStringLiteral(" WHERE [UserCode] = ") + sfg_Quoted(sli_UserCode, SQLDialectOf(qUser))});
    if (qUser->Eof()) {
      gErrorMsg = QStringLiteral("The User Code is INVALID");
      sfslv_CloseQuery(qUser);
      return false;
    }
    gUserGroup = str(qUser, "UserGroup");
  } catch (const std::exception &e) {
    sfg_ErrorDlg(QStringLiteral("999999"), sfslv_FailureText(QStringLiteral("SQL Error reading Table: SysUser"), e),
                 sfslv_QueryUnitName(qUser), routine);
    sfslv_CloseQuery(qUser);
    return false;
  }

  // 2. The group row in the company.
  try {
    const TSQLDialect dialect = SQLDialectOf(qGroup);
    sfslv_OpenQuery(qGroup, {QStringLiteral("SELECT * FROM SysUserGroup WITH (NOLOCK) "),
                             QStringLiteral(" WHERE [CO] = ") + sfg_Quoted(sli_DBDefCO, dialect),
                             QStringLiteral(" AND [UserGroup] = ") + sfg_Quoted(gUserGroup, dialect)});
  } catch (const std::exception &e) {
    sfg_ErrorDlg(QStringLiteral("999999"), sfslv_FailureText(QStringLiteral("SQL Error reading Table: SysUserGroup"), e),
                 sfslv_QueryUnitName(qGroup), routine);
    sfslv_CloseQuery(qGroup);
    sfslv_CloseQuery(qUser);
    return false;
  }
  if (qGroup->Eof()) {
    gErrorMsg = QStringLiteral("User Group : [") + sli_DBDefCO + QStringLiteral("] ") + gUserGroup +
                QStringLiteral(" for User : ") + sli_UserCode + QStringLiteral(" WAS NOT FOUND");
    sfslv_CloseQuery(qGroup);
    sfslv_CloseQuery(qUser);
    return false;
  }

  // 3. Group settings; the user row's own values replace three of them below.
  gAllowViewCost = str(qGroup, "AllowViewCost");
  gAllowViewProfit = str(qGroup, "AllowViewProfit");
  gProfitCalcCost = str(qGroup, "ProfitCalcCost");
  gAllowPswdExp = str(qGroup, "PswdExp");
  gPswdExpDays = qGroup->FieldByName(QStringLiteral("PswdExpDays")).AsInteger();
  sfslv_CloseQuery(qGroup);

  // 4. Password: the stored one exactly as read, the given one trimmed; case counts.
  if (str(qUser, "UserPswd") != sfg_Trim(sli_UserPswd)) {
    gErrorMsg = QStringLiteral("Password INVALID");
    loginBox(QStringLiteral("Password is INVALID"));
    sfslv_CloseQuery(qUser);
    return false;
  }

  // 5. Status: only "A" is active.
  if (str(qUser, "Status") != QLatin1String("A")) {
    loginBox(QStringLiteral("The User as marked as INACTIVE"));
    sfslv_CloseQuery(qUser);
    return false;
  }

  // 6. The user's settings.
  gUserCode = str(qUser, "UserCode");
  gUserLogInCode = str(qUser, "UserCode");
  gUserName = str(qUser, "UserName");
  gUserPswd = sli_UserPswd;
  sli_UDefCO = str(qUser, "DefCO");
  sli_UDefBranch = str(qUser, "DefBranch");
  gDefWH = str(qUser, "DefWH");
  gDefSalesRep = str(qUser, "DefSalesRep");
  gDefAccount = str(qUser, "DefAccount");
  gDefTillNo = str(qUser, "DefTillNo");
  gUserEMail = str(qUser, "EMail");
  gUserCellNo = str(qUser, "CellNo");
  gUserID = qUser->FieldByName(QStringLiteral("UserID")).AsInteger();
  gSupervisor = str(qUser, "Supervisor");
  gSuperCardNo = str(qUser, "SuperCardNo");
  gAllowCash = str(qUser, "AllowCash");
  gAllowCheques = str(qUser, "AllowCheques");
  gAllowCreditCards = str(qUser, "AllowCreditCards");
  gAllowVouchers = str(qUser, "AllowVouchers");
  gAllowTransfers = str(qUser, "AllowTransfers");
  gAllowTenderTypes1 = str(qUser, "AllowTenderType1");
  gAllowTenderTypes2 = str(qUser, "AllowTenderType2");
  gAllowTenderTypes3 = str(qUser, "AllowTenderType3");
  gAllowTenderTypes4 = str(qUser, "AllowTenderType4");
  gTenderType1 = str(qUser, "TenderType1");
  gTenderType2 = str(qUser, "TenderType2");
  gTenderType3 = str(qUser, "TenderType3");
  gTenderType4 = str(qUser, "TenderType4");
  gLimitCash = qUser->FieldByName(QStringLiteral("LimitCash")).AsFloat();
  gLimitCreditCards = qUser->FieldByName(QStringLiteral("LimitCreditCards")).AsFloat();
  gLimitVouchers = qUser->FieldByName(QStringLiteral("LimitVouchers")).AsFloat();
  gLimitTransfers = qUser->FieldByName(QStringLiteral("LimitTransfers")).AsFloat();
  gLimitTenderType1 = qUser->FieldByName(QStringLiteral("LimitTenderType1")).AsFloat();
  gLimitTenderType2 = qUser->FieldByName(QStringLiteral("LimitTenderType2")).AsFloat();
  gLimitTenderType3 = qUser->FieldByName(QStringLiteral("LimitTenderType3")).AsFloat();
  gLimitTenderType4 = qUser->FieldByName(QStringLiteral("LimitTenderType4")).AsFloat();
  gTenderForm1 = str(qUser, "TenderForm1");
  gTenderForm2 = str(qUser, "TenderForm2");
  gTenderForm3 = str(qUser, "TenderForm3");
  gTenderForm4 = str(qUser, "TenderForm4");
  gAllowViewCost = str(qUser, "AllowViewCost");
  gAllowViewProfit = str(qUser, "AllowViewProfit");
  gProfitCalcCost = str(qUser, "ProfitCalcCost");
  gPswdDate = str(qUser, "PswdDate");
  gUseSession = str(qUser, "UseSession");
  gDefaultPrinter = str(qUser, "DefaultPrinter");
  if (gDefaultPrinter.isEmpty()) gDefaultPrinter = QStringLiteral("Generic / Text Only");

  // 7. No cash-office till yet; a blank default till becomes "999".
  gCOFTillNo.clear();
  gCOFName.clear();
  if (sfg_IsBlank(gDefTillNo)) gDefTillNo = QStringLiteral("999");

  // 8. The user's cash-office till; none is no failure.
  try {
    const TSQLDialect dialect = SQLDialectOf(qUser);
    sfslv_OpenQuery(qUser, {QStringLiteral("SELECT * FROM POSCOFTillMst WITH (NOLOCK) "),
                            QStringLiteral(" WHERE [CO] = ") + sfg_Quoted(sli_UDefCO, dialect),
                            QStringLiteral(" AND [Branch] = ") + sfg_Quoted(sli_UDefBranch, dialect),
                            QStringLiteral(" AND [VisUser] = ") + sfg_Quoted(gUserCode, dialect)});
    if (!qUser->Eof()) {
      gCOFTillNo = str(qUser, "COFTillNo");
      gCOFName = str(qUser, "Name");
    }
  } catch (const std::exception &e) {
    sfg_ErrorDlg(QStringLiteral("999999"), sfslv_FailureText(QStringLiteral("SQL Error on Table: POSCOFTillMst :-"), e),
                 QStringLiteral("MAIN000"), QStringLiteral("Get_CashOffice_Data"));
    sfslv_CloseQuery(qUser);
    return false;
  }

  // 9. Done: both borrowed queries closed.
  sfslv_CloseQuery(qUser);
  sfslv_CloseQuery(qGroup);
  return true;
}

bool sli_LoadCompany() {
  TADOQuery *q = gData ? gData->vLoadQuery1 : nullptr;
  const TSQLDialect dialect = SQLDialectOf(q);
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT * FROM SysCompany WITH (NOLOCK) "),
                        QStringLiteral(" WHERE [CO] = ") + sfg_Quoted(gCO, dialect)});
    if (q->Eof()) {
      gErrorMsg = QStringLiteral("Company Data NOT FOUND for Company: ") + gCO;
      sfslv_CloseQuery(q);
      return false;
    }
    gCO = str(q, "CO");
    gCOName = str(q, "COName");
    gCOBusAdd1 = str(q, "COBusAddress1");
    gCOBusAdd2 = str(q, "COBusAddress2");
    gCOBusAdd3 = str(q, "COBusAddress3");
    gCOBusAdd4 = str(q, "COBusAddress4");
    gCOPostAdd1 = str(q, "COPostAddress1");
    gCOPostAdd2 = str(q, "COPostAddress2");
    gCOPostAdd3 = str(q, "COPostAddress3");
    gCOPostAdd4 = str(q, "COPostAddress4");
    gCOPhone = str(q, "COPhone");
    gCOFax = str(q, "COFax");
    gCOEMail = str(q, "COEMail");
    gCORegNo = str(q, "CORegNo");
    gCOVatNo = str(q, "COVatNo");
    gCOWebSite = str(q, "COWebSite");
    gCOBankName = str(q, "COBankName");
    gCOBranchName = str(q, "COBranchName");
    gCOBranchCode = str(q, "COBranchCode");
    gCOAccNo = str(q, "COAccNo");
    gCOAccName = str(q, "COAccName");
  } catch (const std::exception &e) {
    sfg_ErrorDlg(QStringLiteral("999999"), sfslv_FailureText(QStringLiteral("SQL Error on Table: SysCompany:"), e),
                 sfslv_QueryUnitName(q), QStringLiteral("sli_LoadCompany"));
    sfslv_CloseQuery(q);
    return false;
  }
  sfslv_CloseQuery(q);
  return true;
}

bool sli_LoadBranch() {
  TADOQuery *q = gData ? gData->vLoadQuery1 : nullptr;
  const TSQLDialect dialect = SQLDialectOf(q);
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT * FROM SysBranch WITH (NOLOCK) "),
                        QStringLiteral(" WHERE [CO] = ") + sfg_Quoted(gCO, dialect),
                        QStringLiteral(" AND [Branch] = ") + sfg_Quoted(gBranch, dialect)});
    if (q->Eof()) {
      gErrorMsg = QStringLiteral("Branch Data NOT FOUND for Branch : [") + gCO + QStringLiteral("] - ") + gBranch;
      sfslv_CloseQuery(q);
      return false;
    }
    gBranch = str(q, "Branch");
    gBRName = str(q, "BRName");
    gBRBusAdd1 = str(q, "BRBusAddress1");
    gBRBusAdd2 = str(q, "BRBusAddress2");
    gBRBusAdd3 = str(q, "BRBusAddress3");
    gBRBusAdd4 = str(q, "BRBusAddress4");
    gBRPostAdd1 = str(q, "BRPostAddress1");
    gBRPostAdd2 = str(q, "BRPostAddress2");
    gBRPostAdd3 = str(q, "BRPostAddress3");
    gBRPostAdd4 = str(q, "BRPostAddress4");
    gBRPhone = str(q, "BRTel");
    gBREMail = str(q, "BREmail");
    gBRFax = str(q, "BRFax");
    gBRWebSite = str(q, "BRWebSite");
    gBRRegNo = str(q, "BRRegNo");
    gBRVATNo = str(q, "BRVATNo");
    gBROnline = str(q, "Online");
    gBRType = str(q, "BranchType");
    gBRTrading = str(q, "TradingBranch");
    gBRCategory = str(q, "BranchCategory");
    gBRShortName = str(q, "ShortName");
    gBRBankName = str(q, "BRBankName");
    gBRBranchName = str(q, "BRBranchName");
    gBRBranchCode = str(q, "BRBranchCode");
    gBRAccNo = str(q, "BRAccNo");
    gBRAccName = str(q, "BRAccName");
    gBRStatusBarColor = str(q, "BRStatusBarColor");
  } catch (const std::exception &e) {
    sfg_ErrorDlg(QStringLiteral("999999"), sfslv_FailureText(QStringLiteral("SQL Error on Table: SysBranch:"), e),
                 sfslv_QueryUnitName(q), QStringLiteral("sli_LoadBranch"));
    sfslv_CloseQuery(q);
    return false;
  }
  sfslv_CloseQuery(q);
  return true;
}

bool sli_SharedBranches() {
  gStkCO = gCrdCO = gDebCO = gGlgCO = gPurCO = gVIPCO = gCO;
  gStkBranch = gCrdBranch = gDebBranch = gGlgBranch = gPurBranch = gVIPBranch = gBranch;
  TADOQuery *q = gData ? gData->vLoadQuery1 : nullptr;
  const TSQLDialect dialect = SQLDialectOf(q);
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT * FROM SysBRShare WITH (NOLOCK) "),
                        QStringLiteral(" WHERE [CO] = ") + sfg_Quoted(gCO, dialect),
                        QStringLiteral(" AND [Branch] = ") + sfg_Quoted(gBranch, dialect)});
    if (!q->Eof()) {
      gStkBranch = str(q, "SHSTK");
      gCrdBranch = str(q, "SHCRD");
      gDebBranch = str(q, "SHDEB");
      gGlgBranch = str(q, "SHGLG");
      gPurBranch = str(q, "SHPUR");
      gVIPBranch = str(q, "SHVIP");
    }
  } catch (const std::exception &e) {
    sfg_ErrorDlg(QStringLiteral("500007"), sfslv_FailureText(QStringLiteral("SQL Error on Table: SysBRShare"), e),
                 QStringLiteral("SysLogIn"), QStringLiteral("sli_SharedBranches"));
    sfslv_CloseQuery(q);
    return false;
  }
  sfslv_CloseQuery(q);
  return true;
}

bool sli_LoadSolvaneSettings() {
  gMainRefresh = false;
  par_LoadParameters(gCO, gBranch);
  acc_LoadAccess(gCO, gBranch, gUserCode);

  const QString costDecimal = sfslv_GetParam(QStringLiteral("CO"), 40);
  if (!sfg_IsBlank(costDecimal) && sfg_Trim(costDecimal).size() < 2) gCostDecimal = sfslv_StrToInt(costDecimal);
  gCCYActive = sfslv_GetParam(QStringLiteral("CO"), 30);
  gCCY = sfg_Trim(sfslv_GetParam(QStringLiteral("CO"), 32));
  gCCYDesc = sfg_Trim(sfslv_GetParam(QStringLiteral("CO"), 29));
  gCCYCode1 = sfg_Trim(sfslv_GetParam(QStringLiteral("CO"), 80));
  gCCYCOde2 = sfg_Trim(sfslv_GetParam(QStringLiteral("CO"), 81));
  gCCYCode3 = sfg_Trim(sfslv_GetParam(QStringLiteral("CO"), 82));
  gCCYCode4 = sfg_Trim(sfslv_GetParam(QStringLiteral("CO"), 83));
  gCCYCode5 = sfg_Trim(sfslv_GetParam(QStringLiteral("CO"), 84));
  sli_LoadCCYDetails();

  gGLSubAcc = QStringLiteral("N");
  gGLAccLen = 4;
  gGLSubAccLen = 0;
  const QString subAcc = sfslv_GetParam(QStringLiteral("GLG"), 28);
  if (!sfg_IsBlank(subAcc)) gGLSubAcc = subAcc;
  const QString accLen = sfslv_GetParam(QStringLiteral("GLG"), 29);
  if (!sfg_IsBlank(accLen)) gGLAccLen = sfslv_StrToInt(accLen);
  const QString subAccLen = sfslv_GetParam(QStringLiteral("GLG"), 30);
  if (!sfg_IsBlank(subAccLen)) gGLSubAccLen = sfslv_StrToInt(subAccLen);

  if (!sfg_IsBlank(sfslv_GetParam(QStringLiteral("CO"), 69))) sli_LoadDefaultBank();
  if (!sfg_IsBlank(gCCY)) sli_LoadCCYDetails();

  // The branch's own details stand for the company's.
  if (sfslv_GetParam(QStringLiteral("BRANCH"), 149) == QLatin1String("Y")) {
    gCOName = gBRName;
    gCOBusAdd1 = gBRBusAdd1;
    gCOBusAdd2 = gBRBusAdd2;
    gCOBusAdd3 = gBRBusAdd3;
    gCOBusAdd4 = gBRBusAdd4;
    gCOPostAdd1 = gBRPostAdd1;
    gCOPostAdd2 = gBRPostAdd2;
    gCOPostAdd3 = gBRPostAdd3;
    gCOPostAdd4 = gBRPostAdd4;
    gCOPhone = gBRPhone;
    gCOFax = gBRFax;
    gCOEMail = gBREMail;
    gCOWebSite = gBRWebSite;
    gCORegNo = gBRRegNo;
    gCOVatNo = gBRVATNo;
    gCOBankName = gBRBankName;
    gCOBranchName = gBRBranchName;
    gCOBranchCode = gBRBranchCode;
    gCOAccNo = gBRAccNo;
    gCOAccName = gBRAccName;
  }
  return true;
}

void sli_LoadDefaultBank() {
  TADOQuery *q = gData ? gData->vLoadQuery1 : nullptr;
  const TSQLDialect dialect = SQLDialectOf(q);
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT * FROM GLGBankMaster WITH (NOLOCK) "),
                        QStringLiteral(" WHERE [CO] = ") + sfg_Quoted(gCO, dialect),
                        QStringLiteral(" AND [BankCode] = ") +
                            sfg_Quoted(sfslv_GetParam(QStringLiteral("CO"), 69), dialect)});
    if (!q->Eof()) {
      gCOBankName = str(q, "BankName");
      gCOBranchCode = str(q, "BranchCode");
      gCOAccNo = str(q, "BankAccNo");
    }
  } catch (const std::exception &e) {
    sfg_ErrorDlg(QStringLiteral("999999"), sfslv_FailureText(QStringLiteral("SQL Error on Table: GLGBankMaster :-"), e),
                 sfslv_QueryUnitName(q), QStringLiteral("sli_LoadDefaultBank"));
  }
  sfslv_CloseQuery(q);
}

bool sli_LoadCCYDetails() {
  TADOQuery *q = gData ? gData->vLoadQuery1 : nullptr;
  const TSQLDialect dialect = SQLDialectOf(q);
  bool found = false;
  try {
    sfslv_OpenQuery(q, {QStringLiteral("SELECT * FROM SysCurrencyMst WITH (NOLOCK) "),
                        QStringLiteral(" WHERE [CCYCode] = ") + sfg_Quoted(gCCY, dialect)});
    if (!q->Eof()) {
      gCCYDesc = str(q, "CCYName");
      gCCYSymbol = str(q, "CCYSymbol");
      gCCYNumCode = q->FieldByName(QStringLiteral("CCYNumCode")).AsInteger();
      found = true;
    }
  } catch (const std::exception &e) {
    sfg_ErrorDlg(QStringLiteral("999999"), sfslv_FailureText(QStringLiteral("SQL Error on Table: SysCurrencyMst :-"), e),
                 sfslv_QueryUnitName(q), QStringLiteral("sli_LoadCCYDetails"));
    found = false;
  }
  sfslv_CloseQuery(q);
  return found;
}
