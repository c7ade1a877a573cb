#pragma once
// Access rights of the logged-in user: grdAccess (every right the suite defines, with the
// user's value) and grdRepAccess (every report level, allowed or not).
#include <QString>
#include <QStringList>

// Company, branch and user code of the latest access load.
extern QString acc_CO, acc_Branch, acc_UserCode;

// User codes whose utility ("UTL") rights start allowed: the setting SLVPAY_PRIVILEGED_USERS
// (codes separated by ","), by default KORVAT and VANTIK. Compared exactly.
QStringList acc_PrivilegedUsers();

void acc_LoadAccess(const QString &xCO, const QString &xBranch, const QString &xUserCode);
bool acc_LoadAccessGrid();
void acc_LoadUserAccess(const QString &xModCode);
bool acc_LoadGroupAccess(const QString &xModCode);
bool acc_Load_RepAccess();
