#pragma once
// The parameter store's load: definitions and defaults from the common database, stored
// company, branch, user-group and module values from the store database, and the VAT rates.
// Each loader shows its own failures in the error dialog and lets the load go on.
#include <QString>

// Company and branch of the last load.
extern QString par_CO, par_Branch;

// The whole load, in order; empties the parameter arrays first. Failures that the loaders do
// not handle (a missing column or a value that does not convert while walking rows) leave it.
void par_LoadParameters(const QString &xCO, const QString &xBranch);

bool par_Load_ParamControl();
void par_LoadParam_CO();
void par_LoadParam_Branch();
void par_LoadParam_UserGroup();
void par_LoadParam_Module(const QString &xModCode, const QString &xBranch);
void par_LoadVATRates();
