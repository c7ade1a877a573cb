-- Store database of a company, SQL Server form (sqlcmd; GO separates batches).
-- Create the database with a case-insensitive collation (keys are looked up without regard to
-- case) and, on SQL Server 2019 or later, a UTF-8 one such as Latin1_General_100_CI_AS_SC_UTF8:
-- the program sends plain '...' literals, which carry only the database code page otherwise.
-- Text columns are NVARCHAR, so a length counts UTF-16 code units as the program's cuts do.
-- Dates that queries compare as text (SYSAP, SysTax, DocQueues.DTODate) are stored as
-- yyyy/mm/dd text, which sorts and compares in date order whatever the server's date settings.
-- Non-key columns may be NULL: the data layer reads NULL as 0 or "".
-- Each table is created only when it is missing, so the script can be run again.

-- Users. Status 'A' is active; UserPswd is compared in the program, case-sensitive.
IF OBJECT_ID(N'dbo.SysUser', N'U') IS NULL
CREATE TABLE dbo.SysUser (
  UserCode         NVARCHAR(10) NOT NULL,
  UserID           INT NULL DEFAULT 0,
  UserName         NVARCHAR(255) NULL DEFAULT '',
  UserGroup        NVARCHAR(10) NULL DEFAULT '',
  UserPswd         NVARCHAR(128) NULL DEFAULT '',
  Status           NVARCHAR(1) NULL DEFAULT 'A',
  DefCO            NVARCHAR(10) NULL DEFAULT '',
  DefBranch        NVARCHAR(10) NULL DEFAULT '',
  DefWH            NVARCHAR(255) NULL DEFAULT '',
  DefSalesRep      NVARCHAR(255) NULL DEFAULT '',
  DefAccount       NVARCHAR(255) NULL DEFAULT '',
  DefTillNo        NVARCHAR(10) NULL DEFAULT '',
  EMail            NVARCHAR(255) NULL DEFAULT '',
  CellNo           NVARCHAR(255) NULL DEFAULT '',
  Supervisor       NVARCHAR(1) NULL DEFAULT 'N',
  SuperCardNo      NVARCHAR(255) NULL DEFAULT '',
  AllowCash        NVARCHAR(1) NULL DEFAULT 'N',
  AllowCheques     NVARCHAR(1) NULL DEFAULT 'N',
  AllowCreditCards NVARCHAR(1) NULL DEFAULT 'N',
  AllowVouchers    NVARCHAR(1) NULL DEFAULT 'N',
  AllowTransfers   NVARCHAR(1) NULL DEFAULT 'N',
  AllowTenderType1 NVARCHAR(1) NULL DEFAULT 'N',
  AllowTenderType2 NVARCHAR(1) NULL DEFAULT 'N',
  AllowTenderType3 NVARCHAR(1) NULL DEFAULT 'N',
  AllowTenderType4 NVARCHAR(1) NULL DEFAULT 'N',
  TenderType1      NVARCHAR(255) NULL DEFAULT '',
  TenderType2      NVARCHAR(255) NULL DEFAULT '',
  TenderType3      NVARCHAR(255) NULL DEFAULT '',
  TenderType4      NVARCHAR(255) NULL DEFAULT '',
  LimitCash        FLOAT NULL DEFAULT 0,
  LimitCreditCards FLOAT NULL DEFAULT 0,
  LimitVouchers    FLOAT NULL DEFAULT 0,
  LimitTransfers   FLOAT NULL DEFAULT 0,
  LimitTenderType1 FLOAT NULL DEFAULT 0,
  LimitTenderType2 FLOAT NULL DEFAULT 0,
  LimitTenderType3 FLOAT NULL DEFAULT 0,
  LimitTenderType4 FLOAT NULL DEFAULT 0,
  TenderForm1      NVARCHAR(255) NULL DEFAULT '',
  TenderForm2      NVARCHAR(255) NULL DEFAULT '',
  TenderForm3      NVARCHAR(255) NULL DEFAULT '',
  TenderForm4      NVARCHAR(255) NULL DEFAULT '',
  AllowViewCost    NVARCHAR(1) NULL DEFAULT 'N',
  AllowViewProfit  NVARCHAR(1) NULL DEFAULT 'N',
  ProfitCalcCost   NVARCHAR(1) NULL DEFAULT 'N',
  PswdDate         NVARCHAR(20) NULL DEFAULT '',
  UseSession       NVARCHAR(1) NULL DEFAULT 'N',
  DefaultPrinter   NVARCHAR(255) NULL DEFAULT '',
  CONSTRAINT PK_SysUser PRIMARY KEY (UserCode)
);
GO

-- User groups, per company.
IF OBJECT_ID(N'dbo.SysUserGroup', N'U') IS NULL
CREATE TABLE dbo.SysUserGroup (
  CO              NVARCHAR(10) NOT NULL,
  UserGroup       NVARCHAR(10) NOT NULL,
  GroupName       NVARCHAR(255) NULL DEFAULT '',
  AllowViewCost   NVARCHAR(1) NULL DEFAULT 'N',
  AllowViewProfit NVARCHAR(1) NULL DEFAULT 'N',
  ProfitCalcCost  NVARCHAR(1) NULL DEFAULT 'N',
  PswdExp         NVARCHAR(1) NULL DEFAULT 'N',
  PswdExpDays     INT NULL DEFAULT 0,
  CONSTRAINT PK_SysUserGroup PRIMARY KEY (CO, UserGroup)
);
GO

-- Cash-office tills; VisUser is the user who works the till.
IF OBJECT_ID(N'dbo.POSCOFTillMst', N'U') IS NULL
CREATE TABLE dbo.POSCOFTillMst (
  CO        NVARCHAR(10) NOT NULL,
  Branch    NVARCHAR(10) NOT NULL,
  COFTillNo NVARCHAR(10) NOT NULL,
  Name      NVARCHAR(255) NULL DEFAULT '',
  VisUser   NVARCHAR(10) NULL DEFAULT '',
  CONSTRAINT PK_POSCOFTillMst PRIMARY KEY (CO, Branch, COFTillNo)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ixPOSCOFTillMstUser' AND object_id = OBJECT_ID(N'dbo.POSCOFTillMst'))
CREATE INDEX ixPOSCOFTillMstUser ON dbo.POSCOFTillMst (CO, Branch, VisUser);
GO

IF OBJECT_ID(N'dbo.SysCompany', N'U') IS NULL
CREATE TABLE dbo.SysCompany (
  CO             NVARCHAR(10) NOT NULL,
  COName         NVARCHAR(255) NULL DEFAULT '',
  COBusAddress1  NVARCHAR(255) NULL DEFAULT '',
  COBusAddress2  NVARCHAR(255) NULL DEFAULT '',
  COBusAddress3  NVARCHAR(255) NULL DEFAULT '',
  COBusAddress4  NVARCHAR(255) NULL DEFAULT '',
  COPostAddress1 NVARCHAR(255) NULL DEFAULT '',
  COPostAddress2 NVARCHAR(255) NULL DEFAULT '',
  COPostAddress3 NVARCHAR(255) NULL DEFAULT '',
  COPostAddress4 NVARCHAR(255) NULL DEFAULT '',
  COPhone        NVARCHAR(255) NULL DEFAULT '',
  COFax          NVARCHAR(255) NULL DEFAULT '',
  COEMail        NVARCHAR(255) NULL DEFAULT '',
  CORegNo        NVARCHAR(255) NULL DEFAULT '',
  COVatNo        NVARCHAR(255) NULL DEFAULT '',
  COWebSite      NVARCHAR(255) NULL DEFAULT '',
  COBankName     NVARCHAR(255) NULL DEFAULT '',
  COBranchName   NVARCHAR(255) NULL DEFAULT '',
  COBranchCode   NVARCHAR(255) NULL DEFAULT '',
  COAccNo        NVARCHAR(255) NULL DEFAULT '',
  COAccName      NVARCHAR(255) NULL DEFAULT '',
  CONSTRAINT PK_SysCompany PRIMARY KEY (CO)
);
GO

IF OBJECT_ID(N'dbo.SysBranch', N'U') IS NULL
CREATE TABLE dbo.SysBranch (
  CO               NVARCHAR(10) NOT NULL,
  Branch           NVARCHAR(10) NOT NULL,
  BRName           NVARCHAR(255) NULL DEFAULT '',
  BRBusAddress1    NVARCHAR(255) NULL DEFAULT '',
  BRBusAddress2    NVARCHAR(255) NULL DEFAULT '',
  BRBusAddress3    NVARCHAR(255) NULL DEFAULT '',
  BRBusAddress4    NVARCHAR(255) NULL DEFAULT '',
  BRPostAddress1   NVARCHAR(255) NULL DEFAULT '',
  BRPostAddress2   NVARCHAR(255) NULL DEFAULT '',
  BRPostAddress3   NVARCHAR(255) NULL DEFAULT '',
  BRPostAddress4   NVARCHAR(255) NULL DEFAULT '',
  BRTel            NVARCHAR(255) NULL DEFAULT '',
  BREmail          NVARCHAR(255) NULL DEFAULT '',
  BRFax            NVARCHAR(255) NULL DEFAULT '',
  BRWebSite        NVARCHAR(255) NULL DEFAULT '',
  BRRegNo          NVARCHAR(255) NULL DEFAULT '',
  BRVATNo          NVARCHAR(255) NULL DEFAULT '',
  Online           NVARCHAR(1) NULL DEFAULT 'N',
  BranchType       NVARCHAR(255) NULL DEFAULT '',
  TradingBranch    NVARCHAR(1) NULL DEFAULT 'N',
  BranchCategory   NVARCHAR(255) NULL DEFAULT '',
  ShortName        NVARCHAR(255) NULL DEFAULT '',
  BRBankName       NVARCHAR(255) NULL DEFAULT '',
  BRBranchName     NVARCHAR(255) NULL DEFAULT '',
  BRBranchCode     NVARCHAR(255) NULL DEFAULT '',
  BRAccNo          NVARCHAR(255) NULL DEFAULT '',
  BRAccName        NVARCHAR(255) NULL DEFAULT '',
  BRStatusBarColor NVARCHAR(255) NULL DEFAULT '',
  CONSTRAINT PK_SysBranch PRIMARY KEY (CO, Branch)
);
GO

-- Shared branches: the branch each module works in for a login branch (empty = none).
IF OBJECT_ID(N'dbo.SysBRShare', N'U') IS NULL
CREATE TABLE dbo.SysBRShare (
  CO     NVARCHAR(10) NOT NULL,
  Branch NVARCHAR(10) NOT NULL,
  SHSTK  NVARCHAR(10) NULL DEFAULT '',
  SHCRD  NVARCHAR(10) NULL DEFAULT '',
  SHDEB  NVARCHAR(10) NULL DEFAULT '',
  SHGLG  NVARCHAR(10) NULL DEFAULT '',
  SHPUR  NVARCHAR(10) NULL DEFAULT '',
  SHVIP  NVARCHAR(10) NULL DEFAULT '',
  CONSTRAINT PK_SysBRShare PRIMARY KEY (CO, Branch)
);
GO

-- Accounting periods; both ends belong to the period.
IF OBJECT_ID(N'dbo.SYSAP', N'U') IS NULL
CREATE TABLE dbo.SYSAP (
  CO       NVARCHAR(10) NOT NULL,
  AP       INT NOT NULL,
  FromDate NVARCHAR(10) NOT NULL,                -- yyyy/mm/dd
  ToDate   NVARCHAR(10) NOT NULL,                -- yyyy/mm/dd
  APActive NVARCHAR(1) NULL DEFAULT 'Y',
  APOpen   NVARCHAR(1) NULL DEFAULT 'Y',
  CONSTRAINT PK_SYSAP PRIMARY KEY (CO, AP),
  CONSTRAINT CK_SYSAP_Dates CHECK (FromDate <= ToDate)
);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ixSYSAPDates' AND object_id = OBJECT_ID(N'dbo.SYSAP'))
CREATE INDEX ixSYSAPDates ON dbo.SYSAP (CO, FromDate, ToDate);
GO

IF OBJECT_ID(N'dbo.GLGBankMaster', N'U') IS NULL
CREATE TABLE dbo.GLGBankMaster (
  CO         NVARCHAR(10) NOT NULL,
  BankCode   NVARCHAR(20) NOT NULL,
  BankName   NVARCHAR(255) NULL DEFAULT '',
  BranchCode NVARCHAR(255) NULL DEFAULT '',
  BankAccNo  NVARCHAR(255) NULL DEFAULT '',
  CONSTRAINT PK_GLGBankMaster PRIMARY KEY (CO, BankCode)
);
GO

IF OBJECT_ID(N'dbo.SysCurrencyMst', N'U') IS NULL
CREATE TABLE dbo.SysCurrencyMst (
  CCYCode    NVARCHAR(5) NOT NULL,
  CCYName    NVARCHAR(255) NULL DEFAULT '',
  CCYSymbol  NVARCHAR(5) NULL DEFAULT '',
  CCYNumCode INT NULL DEFAULT 0,
  CONSTRAINT PK_SysCurrencyMst PRIMARY KEY (CCYCode)
);
GO

-- Stored parameter values. Company level: Branch, ModCode and UserCode empty; branch level:
-- ModCode empty; module level: ModCode set, Branch empty or the branch.
IF OBJECT_ID(N'dbo.SYSParameter', N'U') IS NULL
CREATE TABLE dbo.SYSParameter (
  CO         NVARCHAR(10) NOT NULL,
  Branch     NVARCHAR(10) NOT NULL DEFAULT '',
  ModCode    NVARCHAR(10) NOT NULL DEFAULT '',
  UserCode   NVARCHAR(10) NOT NULL DEFAULT '',
  ParamNo    INT NOT NULL,
  ParamName  NVARCHAR(255) NULL DEFAULT '',
  ParamValue NVARCHAR(1000) NULL DEFAULT '',
  CONSTRAINT PK_SYSParameter PRIMARY KEY (CO, Branch, ModCode, UserCode, ParamNo)
);
GO

-- Parameter values per user group.
IF OBJECT_ID(N'dbo.SYSGrpParam', N'U') IS NULL
CREATE TABLE dbo.SYSGrpParam (
  CO         NVARCHAR(10) NOT NULL,
  UserGroup  NVARCHAR(10) NOT NULL,
  ParamNo    INT NOT NULL,
  ParamName  NVARCHAR(255) NULL DEFAULT '',
  ParamValue NVARCHAR(1000) NULL DEFAULT '',
  CONSTRAINT PK_SYSGrpParam PRIMARY KEY (CO, UserGroup, ParamNo)
);
GO

-- VAT rates.
IF OBJECT_ID(N'dbo.SysTax', N'U') IS NULL
CREATE TABLE dbo.SysTax (
  SeqNo    INT NOT NULL,
  TaxCode  NVARCHAR(10) NOT NULL,
  TaxDesc  NVARCHAR(255) NULL DEFAULT '',
  TaxRate  FLOAT NULL DEFAULT 0,
  FromDate NVARCHAR(10) NULL DEFAULT '',              -- yyyy/mm/dd
  ToDate   NVARCHAR(10) NULL DEFAULT '',              -- yyyy/mm/dd
  CONSTRAINT PK_SysTax PRIMARY KEY (SeqNo)
);
GO

-- Access options of a user group and of a user, per module and access number.
IF OBJECT_ID(N'dbo.SYSGrpAccess', N'U') IS NULL
CREATE TABLE dbo.SYSGrpAccess (
  CO        NVARCHAR(10) NOT NULL,
  UserGroup NVARCHAR(10) NOT NULL,
  ModCode   NVARCHAR(10) NOT NULL,
  AccessNo  INT NOT NULL,
  Options   NVARCHAR(20) NULL DEFAULT '',
  CONSTRAINT PK_SYSGrpAccess PRIMARY KEY (CO, UserGroup, ModCode, AccessNo)
);
GO

IF OBJECT_ID(N'dbo.SYSUserAccess', N'U') IS NULL
CREATE TABLE dbo.SYSUserAccess (
  CO       NVARCHAR(10) NOT NULL,
  Branch   NVARCHAR(10) NOT NULL,
  UserCode NVARCHAR(10) NOT NULL,
  ModCode  NVARCHAR(10) NOT NULL,
  AccessNo INT NOT NULL,
  Options  NVARCHAR(20) NULL DEFAULT '',
  CONSTRAINT PK_SYSUserAccess PRIMARY KEY (CO, Branch, UserCode, ModCode, AccessNo)
);
GO

-- Report access levels, the levels a group has, and a user's own allow/deny per level.
IF OBJECT_ID(N'dbo.SysRepAccessLevel', N'U') IS NULL
CREATE TABLE dbo.SysRepAccessLevel (
  AccessLevel INT NOT NULL,
  Description NVARCHAR(255) NULL DEFAULT '',
  CONSTRAINT PK_SysRepAccessLevel PRIMARY KEY (AccessLevel)
);
GO

IF OBJECT_ID(N'dbo.SYSGrpRepAccess', N'U') IS NULL
CREATE TABLE dbo.SYSGrpRepAccess (
  UserGroup   NVARCHAR(10) NOT NULL,
  AccessLevel INT NOT NULL,
  CONSTRAINT PK_SYSGrpRepAccess PRIMARY KEY (UserGroup, AccessLevel)
);
GO

IF OBJECT_ID(N'dbo.SYSUserRepAccess', N'U') IS NULL
CREATE TABLE dbo.SYSUserRepAccess (
  CO          NVARCHAR(10) NOT NULL,
  Branch      NVARCHAR(10) NOT NULL,
  UserCode    NVARCHAR(10) NOT NULL,
  AccessLevel INT NOT NULL,
  AllowAccess INT NULL DEFAULT 0,         -- 0 denies, anything else allows
  CONSTRAINT PK_SYSUserRepAccess PRIMARY KEY (CO, Branch, UserCode, AccessLevel)
);
GO

-- Payment-queue rows, one per received message. RecID comes from the database (the INSERT never
-- names it) and only grows, so the day grid can list the newest first.
-- The amounts are FLOAT, not DECIMAL: the program writes them as quoted general-format numbers,
-- which may take an exponent ('1e-05'), and a text in that form does not convert to DECIMAL.
-- No uniqueness on TxnId: a redelivered message must still be stored rather than fail its batch.
IF OBJECT_ID(N'dbo.DocQueues', N'U') IS NULL
CREATE TABLE dbo.DocQueues (
  RecID          INT IDENTITY(1,1) NOT NULL,
  CO             NVARCHAR(10) NOT NULL,
  Branch         NVARCHAR(10) NOT NULL,
  TxnId          INT NULL DEFAULT 0,
  Reference      NVARCHAR(100) NULL DEFAULT '',
  Amount         FLOAT NULL DEFAULT 0,
  FeeAmount      FLOAT NULL DEFAULT 0,
  ProfitAmount   FLOAT NULL DEFAULT 0,
  TimeStamp      NVARCHAR(35) NULL DEFAULT '',
  Status         NVARCHAR(10) NULL DEFAULT '',
  TxnType        NVARCHAR(20) NULL DEFAULT '',
  CreatedByUser  NVARCHAR(255) NULL DEFAULT '',
  OrderId        INT NULL DEFAULT 0,
  OrganisationId INT NULL DEFAULT 0,
  ShopCode       NVARCHAR(255) NULL DEFAULT '',
  DebOrgId       INT NULL DEFAULT 0,
  DebOrgName     NVARCHAR(255) NULL DEFAULT '',
  DebShopCode    NVARCHAR(255) NULL DEFAULT '',
  Response       NVARCHAR(MAX) NULL DEFAULT '',
  TxTp           NVARCHAR(6) NULL DEFAULT '',
  TillNo         NVARCHAR(5) NULL DEFAULT '',
  DocNo          NVARCHAR(15) NULL DEFAULT '',
  Account        NVARCHAR(20) NULL DEFAULT '',
  SourceBranch   NVARCHAR(10) NULL DEFAULT '',
  DTODate        NVARCHAR(10) NULL DEFAULT '',        -- yyyy/mm/dd, server date when written
  DTOTime        NVARCHAR(8) NULL DEFAULT '',        -- hh:mm:ss, local time when written
  DTOUser        NVARCHAR(10) NULL DEFAULT '',
  DTOMacID       NVARCHAR(20) NULL DEFAULT '',
  CONSTRAINT PK_DocQueues PRIMARY KEY (RecID)
);
GO
-- The day grid: one company, one branch, one day, newest first, with every column the grid shows,
-- so a day of many rows is read from the index alone, never from the rows with their message bodies.
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ixDocQueuesDay' AND object_id = OBJECT_ID(N'dbo.DocQueues'))
CREATE INDEX ixDocQueuesDay ON dbo.DocQueues (CO, Branch, DTODate, RecID)
  INCLUDE (TxnId, Reference, Amount, FeeAmount, ProfitAmount, TimeStamp, Status, TxnType, CreatedByUser, OrderId,
           OrganisationId, ShopCode, DebOrgId, DebOrgName, DebShopCode, DocNo);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'ixDocQueuesTxn' AND object_id = OBJECT_ID(N'dbo.DocQueues'))
CREATE INDEX ixDocQueuesTxn ON dbo.DocQueues (TxnId);
GO
