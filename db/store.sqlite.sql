-- Store database of a company, SQLite form.
-- Text key columns compare without regard to case (COLLATE NOCASE), as SQL Server's usual
-- collation does. Numbers that queries order by are INTEGER so they sort as numbers.
-- Dates that queries compare as text (SYSAP, SysTax, DocQueues.DTODate) are stored as
-- yyyy/mm/dd, which sorts and compares in date order.
-- Non-key columns may be NULL: the data layer reads NULL as 0 or "".

-- Users. Status 'A' is active; UserPswd is compared in the program, case-sensitive.
CREATE TABLE IF NOT EXISTS SysUser (
  UserCode         TEXT NOT NULL COLLATE NOCASE,
  UserID           INTEGER DEFAULT 0,
  UserName         TEXT DEFAULT '',
  UserGroup        TEXT DEFAULT '' COLLATE NOCASE,
  UserPswd         TEXT DEFAULT '',
  Status           TEXT DEFAULT 'A',
  DefCO            TEXT DEFAULT '' COLLATE NOCASE,
  DefBranch        TEXT DEFAULT '' COLLATE NOCASE,
  DefWH            TEXT DEFAULT '',
  DefSalesRep      TEXT DEFAULT '',
  DefAccount       TEXT DEFAULT '',
  DefTillNo        TEXT DEFAULT '',
  EMail            TEXT DEFAULT '',
  CellNo           TEXT DEFAULT '',
  Supervisor       TEXT DEFAULT 'N',
  SuperCardNo      TEXT DEFAULT '',
  AllowCash        TEXT DEFAULT 'N',
  AllowCheques     TEXT DEFAULT 'N',
  AllowCreditCards TEXT DEFAULT 'N',
  AllowVouchers    TEXT DEFAULT 'N',
  AllowTransfers   TEXT DEFAULT 'N',
  AllowTenderType1 TEXT DEFAULT 'N',
  AllowTenderType2 TEXT DEFAULT 'N',
  AllowTenderType3 TEXT DEFAULT 'N',
  AllowTenderType4 TEXT DEFAULT 'N',
  TenderType1      TEXT DEFAULT '',
  TenderType2      TEXT DEFAULT '',
  TenderType3      TEXT DEFAULT '',
  TenderType4      TEXT DEFAULT '',
  LimitCash        REAL DEFAULT 0,
  LimitCreditCards REAL DEFAULT 0,
  LimitVouchers    REAL DEFAULT 0,
  LimitTransfers   REAL DEFAULT 0,
  LimitTenderType1 REAL DEFAULT 0,
  LimitTenderType2 REAL DEFAULT 0,
  LimitTenderType3 REAL DEFAULT 0,
  LimitTenderType4 REAL DEFAULT 0,
  TenderForm1      TEXT DEFAULT '',
  TenderForm2      TEXT DEFAULT '',
  TenderForm3      TEXT DEFAULT '',
  TenderForm4      TEXT DEFAULT '',
  AllowViewCost    TEXT DEFAULT 'N',
  AllowViewProfit  TEXT DEFAULT 'N',
  ProfitCalcCost   TEXT DEFAULT 'N',
  PswdDate         TEXT DEFAULT '',
  UseSession       TEXT DEFAULT 'N',
  DefaultPrinter   TEXT DEFAULT '',
  PRIMARY KEY (UserCode)
);

-- User groups, per company.
CREATE TABLE IF NOT EXISTS SysUserGroup (
  CO              TEXT NOT NULL COLLATE NOCASE,
  UserGroup       TEXT NOT NULL COLLATE NOCASE,
  GroupName       TEXT DEFAULT '',
  AllowViewCost   TEXT DEFAULT 'N',
  AllowViewProfit TEXT DEFAULT 'N',
  ProfitCalcCost  TEXT DEFAULT 'N',
  PswdExp         TEXT DEFAULT 'N',
  PswdExpDays     INTEGER DEFAULT 0,
  PRIMARY KEY (CO, UserGroup)
);

-- Cash-office tills; VisUser is the user who works the till.
CREATE TABLE IF NOT EXISTS POSCOFTillMst (
  CO        TEXT NOT NULL COLLATE NOCASE,
  Branch    TEXT NOT NULL COLLATE NOCASE,
  COFTillNo TEXT NOT NULL COLLATE NOCASE,
  Name      TEXT DEFAULT '',
  VisUser   TEXT DEFAULT '' COLLATE NOCASE,
  PRIMARY KEY (CO, Branch, COFTillNo)
);
CREATE INDEX IF NOT EXISTS ixPOSCOFTillMstUser ON POSCOFTillMst (CO, Branch, VisUser);

CREATE TABLE IF NOT EXISTS SysCompany (
  CO             TEXT NOT NULL COLLATE NOCASE,
  COName         TEXT DEFAULT '',
  COBusAddress1  TEXT DEFAULT '',
  COBusAddress2  TEXT DEFAULT '',
  COBusAddress3  TEXT DEFAULT '',
  COBusAddress4  TEXT DEFAULT '',
  COPostAddress1 TEXT DEFAULT '',
  COPostAddress2 TEXT DEFAULT '',
  COPostAddress3 TEXT DEFAULT '',
  COPostAddress4 TEXT DEFAULT '',
  COPhone        TEXT DEFAULT '',
  COFax          TEXT DEFAULT '',
  COEMail        TEXT DEFAULT '',
  CORegNo        TEXT DEFAULT '',
  COVatNo        TEXT DEFAULT '',
  COWebSite      TEXT DEFAULT '',
  COBankName     TEXT DEFAULT '',
  COBranchName   TEXT DEFAULT '',
  COBranchCode   TEXT DEFAULT '',
  COAccNo        TEXT DEFAULT '',
  COAccName      TEXT DEFAULT '',
  PRIMARY KEY (CO)
);

CREATE TABLE IF NOT EXISTS SysBranch (
  CO               TEXT NOT NULL COLLATE NOCASE,
  Branch           TEXT NOT NULL COLLATE NOCASE,
  BRName           TEXT DEFAULT '',
  BRBusAddress1    TEXT DEFAULT '',
  BRBusAddress2    TEXT DEFAULT '',
  BRBusAddress3    TEXT DEFAULT '',
  BRBusAddress4    TEXT DEFAULT '',
  BRPostAddress1   TEXT DEFAULT '',
  BRPostAddress2   TEXT DEFAULT '',
  BRPostAddress3   TEXT DEFAULT '',
  BRPostAddress4   TEXT DEFAULT '',
  BRTel            TEXT DEFAULT '',
  BREmail          TEXT DEFAULT '',
  BRFax            TEXT DEFAULT '',
  BRWebSite        TEXT DEFAULT '',
  BRRegNo          TEXT DEFAULT '',
  BRVATNo          TEXT DEFAULT '',
  Online           TEXT DEFAULT 'N',
  BranchType       TEXT DEFAULT '',
  TradingBranch    TEXT DEFAULT 'N',
  BranchCategory   TEXT DEFAULT '',
  ShortName        TEXT DEFAULT '',
  BRBankName       TEXT DEFAULT '',
  BRBranchName     TEXT DEFAULT '',
  BRBranchCode     TEXT DEFAULT '',
  BRAccNo          TEXT DEFAULT '',
  BRAccName        TEXT DEFAULT '',
  BRStatusBarColor TEXT DEFAULT '',
  PRIMARY KEY (CO, Branch)
);

-- Shared branches: the branch each module works in for a login branch (empty = none).
CREATE TABLE IF NOT EXISTS SysBRShare (
  CO     TEXT NOT NULL COLLATE NOCASE,
  Branch TEXT NOT NULL COLLATE NOCASE,
  SHSTK  TEXT DEFAULT '' COLLATE NOCASE,
  SHCRD  TEXT DEFAULT '' COLLATE NOCASE,
  SHDEB  TEXT DEFAULT '' COLLATE NOCASE,
  SHGLG  TEXT DEFAULT '' COLLATE NOCASE,
  SHPUR  TEXT DEFAULT '' COLLATE NOCASE,
  SHVIP  TEXT DEFAULT '' COLLATE NOCASE,
  PRIMARY KEY (CO, Branch)
);

-- Accounting periods; both ends belong to the period.
CREATE TABLE IF NOT EXISTS SYSAP (
  CO       TEXT NOT NULL COLLATE NOCASE,
  AP       INTEGER NOT NULL,
  FromDate TEXT NOT NULL,                -- yyyy/mm/dd
  ToDate   TEXT NOT NULL,                -- yyyy/mm/dd
  APActive TEXT DEFAULT 'Y',
  APOpen   TEXT DEFAULT 'Y',
  PRIMARY KEY (CO, AP),
  CHECK (FromDate <= ToDate)
);
CREATE INDEX IF NOT EXISTS ixSYSAPDates ON SYSAP (CO, FromDate, ToDate);

CREATE TABLE IF NOT EXISTS GLGBankMaster (
  CO         TEXT NOT NULL COLLATE NOCASE,
  BankCode   TEXT NOT NULL COLLATE NOCASE,
  BankName   TEXT DEFAULT '',
  BranchCode TEXT DEFAULT '',
  BankAccNo  TEXT DEFAULT '',
  PRIMARY KEY (CO, BankCode)
);

CREATE TABLE IF NOT EXISTS SysCurrencyMst (
  CCYCode    TEXT NOT NULL COLLATE NOCASE,
  CCYName    TEXT DEFAULT '',
  CCYSymbol  TEXT DEFAULT '',
  CCYNumCode INTEGER DEFAULT 0,
  PRIMARY KEY (CCYCode)
);

-- Stored parameter values. Company level: Branch, ModCode and UserCode empty; branch level:
-- ModCode empty; module level: ModCode set, Branch empty or the branch.
CREATE TABLE IF NOT EXISTS SYSParameter (
  CO         TEXT NOT NULL COLLATE NOCASE,
  Branch     TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  ModCode    TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  UserCode   TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  ParamNo    INTEGER NOT NULL,
  ParamName  TEXT DEFAULT '',
  ParamValue TEXT DEFAULT '',
  PRIMARY KEY (CO, Branch, ModCode, UserCode, ParamNo)
);

-- Parameter values per user group.
CREATE TABLE IF NOT EXISTS SYSGrpParam (
  CO         TEXT NOT NULL COLLATE NOCASE,
  UserGroup  TEXT NOT NULL COLLATE NOCASE,
  ParamNo    INTEGER NOT NULL,
  ParamName  TEXT DEFAULT '',
  ParamValue TEXT DEFAULT '',
  PRIMARY KEY (CO, UserGroup, ParamNo)
);

-- VAT rates.
CREATE TABLE IF NOT EXISTS SysTax (
  SeqNo    INTEGER NOT NULL,
  TaxCode  TEXT NOT NULL COLLATE NOCASE,
  TaxDesc  TEXT DEFAULT '',
  TaxRate  REAL DEFAULT 0,
  FromDate TEXT DEFAULT '',              -- yyyy/mm/dd
  ToDate   TEXT DEFAULT '',              -- yyyy/mm/dd
  PRIMARY KEY (SeqNo)
);

-- Access options of a user group and of a user, per module and access number.
CREATE TABLE IF NOT EXISTS SYSGrpAccess (
  CO        TEXT NOT NULL COLLATE NOCASE,
  UserGroup TEXT NOT NULL COLLATE NOCASE,
  ModCode   TEXT NOT NULL COLLATE NOCASE,
  AccessNo  INTEGER NOT NULL,
  Options   TEXT DEFAULT '',
  PRIMARY KEY (CO, UserGroup, ModCode, AccessNo)
);

CREATE TABLE IF NOT EXISTS SYSUserAccess (
  CO       TEXT NOT NULL COLLATE NOCASE,
  Branch   TEXT NOT NULL COLLATE NOCASE,
  UserCode TEXT NOT NULL COLLATE NOCASE,
  ModCode  TEXT NOT NULL COLLATE NOCASE,
  AccessNo INTEGER NOT NULL,
  Options  TEXT DEFAULT '',
  PRIMARY KEY (CO, Branch, UserCode, ModCode, AccessNo)
);

-- Report access levels, the levels a group has, and a user's own allow/deny per level.
CREATE TABLE IF NOT EXISTS SysRepAccessLevel (
  AccessLevel INTEGER NOT NULL,
  Description TEXT DEFAULT '',
  PRIMARY KEY (AccessLevel)
);

CREATE TABLE IF NOT EXISTS SYSGrpRepAccess (
  UserGroup   TEXT NOT NULL COLLATE NOCASE,
  AccessLevel INTEGER NOT NULL,
  PRIMARY KEY (UserGroup, AccessLevel)
);

CREATE TABLE IF NOT EXISTS SYSUserRepAccess (
  CO          TEXT NOT NULL COLLATE NOCASE,
  Branch      TEXT NOT NULL COLLATE NOCASE,
  UserCode    TEXT NOT NULL COLLATE NOCASE,
  AccessLevel INTEGER NOT NULL,
  AllowAccess INTEGER DEFAULT 0,         -- 0 denies, anything else allows
  PRIMARY KEY (CO, Branch, UserCode, AccessLevel)
);

-- Payment-queue rows, one per received message. RecID comes from the database (the INSERT never
-- names it) and only grows, so the day grid can list the newest first. AUTOINCREMENT keeps a
-- deleted top RecID from being handed out again.
-- No uniqueness on TxnId: a redelivered message must still be stored rather than fail its batch.
CREATE TABLE IF NOT EXISTS DocQueues (
  RecID          INTEGER PRIMARY KEY AUTOINCREMENT,
  CO             TEXT NOT NULL COLLATE NOCASE,
  Branch         TEXT NOT NULL COLLATE NOCASE,
  TxnId          INTEGER DEFAULT 0,
  Reference      TEXT DEFAULT '',
  Amount         REAL DEFAULT 0,
  FeeAmount      REAL DEFAULT 0,
  ProfitAmount   REAL DEFAULT 0,
  TimeStamp      TEXT DEFAULT '',
  Status         TEXT DEFAULT '',
  TxnType        TEXT DEFAULT '',
  CreatedByUser  TEXT DEFAULT '',
  OrderId        INTEGER DEFAULT 0,
  OrganisationId INTEGER DEFAULT 0,
  ShopCode       TEXT DEFAULT '',
  DebOrgId       INTEGER DEFAULT 0,
  DebOrgName     TEXT DEFAULT '',
  DebShopCode    TEXT DEFAULT '',
  Response       TEXT DEFAULT '',
  TxTp           TEXT DEFAULT '',
  TillNo         TEXT DEFAULT '',
  DocNo          TEXT DEFAULT '',
  Account        TEXT DEFAULT '',
  SourceBranch   TEXT DEFAULT '',
  DTODate        TEXT DEFAULT '',        -- yyyy/mm/dd, server date when written
  DTOTime        TEXT DEFAULT '',        -- hh:mm:ss, local time when written
  DTOUser        TEXT DEFAULT '',
  DTOMacID       TEXT DEFAULT ''
);
-- The day grid: one company, one branch, one day, newest first. It holds every column the grid
-- shows (after RecID, which is unique, they never change the order), so a day of many rows is
-- read from the index alone, never from the rows with their whole message bodies.
CREATE INDEX IF NOT EXISTS ixDocQueuesDay ON DocQueues (CO, Branch, DTODate, RecID, TxnId, Reference, Amount,
  FeeAmount, ProfitAmount, TimeStamp, Status, TxnType, CreatedByUser, OrderId, OrganisationId, ShopCode, DebOrgId,
  DebOrgName, DebShopCode, DocNo);
CREATE INDEX IF NOT EXISTS ixDocQueuesTxn ON DocQueues (TxnId);
