#pragma once
// One row of the store table DocQueues: checks that it is complete and turns it into its
// INSERT statement. Builds text only; no database, no globals.
#include <QString>
#include <QtGlobal>

#include "SQLLiteral.h"

class TDocQueues {
public:
  TDocQueues() = default;
  virtual ~TDocQueues() = default;

  void Prepare();
  // Clears the 27 row fields and zReturnSQL; the error fields keep their values.
  void InitVars();
  // Runs all nine checks; each failure overwrites zErrorCode and zErrorMessage, so the last
  // failing check is the one reported.
  bool ValidateData();
  // The INSERT statement of the current values, on one line, without terminator, its literals
  // in the dialect of the connection that will run it.
  QString Build_SQL(TSQLDialect xDialect) const;
  // "0" with the statement in zReturnSQL, or zErrorCode + " - " + zErrorMessage.
  QString GenerateSQL(TSQLDialect xDialect);

  QString zErrorCode;
  QString zErrorMessage;
  QString zReturnSQL;

  // Text row fields, in column order.
  QString zCO;
  QString zBranch;
  QString zReference;
  QString zTimeStamp;
  QString zStatus;
  QString zTxnType;
  QString zCreatedByUser;
  QString zShopCode;
  QString zDebOrgName;
  QString zDebShopCode;
  QString zResponse;
  QString zTxTp;
  QString zTillNo;
  QString zDocNo;
  QString zAccount;
  QString zSourceBranch;
  QString zDTODate;
  QString zDTOTime;
  QString zDTOUser;
  QString zDTOMacID;

  double zAmount = 0;
  double zFeeAmount = 0;
  double zProfitAmount = 0;

  qint32 zTxnId = 0;
  qint32 zOrderId = 0;
  qint32 zOrganisationId = 0;
  qint32 zDebOrgId = 0;
};
