#pragma once
// The check of a suite user and the company and branch login: identity, shared branches,
// suite settings from the parameter store, default bank and currency.
#include <QString>

// Inputs of the user check, set by the caller.
extern QString sli_UserCode, sli_UserPswd, sli_DBDefCO;
// Default company and branch of the checked user (keys of the cash-office till lookup).
extern QString sli_UDefCO, sli_UDefBranch;

// The service's login password: the setting SLVPAY_SERVICE_PASSWORD, by default the
// service's user code itself. Never logged or shown.
QString sli_ServicePassword(const QString &xUserCode);

// True when the user exists, its group exists in sli_DBDefCO, the password matches and the
// user is active, and the till lookup did not fail. On False the reason is in gErrorMsg or
// has been shown. A column missing from the user or group row is not caught here.
bool sli_VerifyUser();

bool sli_LoadCompany();
bool sli_LoadBranch();
bool sli_SharedBranches();
// Always True; a setting that does not convert to an integer raises EConvertError.
bool sli_LoadSolvaneSettings();
void sli_LoadDefaultBank();
bool sli_LoadCCYDetails();
