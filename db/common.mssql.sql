-- Common database of the suite, SQL Server form (sqlcmd; GO separates batches).
-- Create the database with a case-insensitive collation (keys are looked up without regard to
-- case) and, on SQL Server 2019 or later, a UTF-8 one such as Latin1_General_100_CI_AS_SC_UTF8:
-- the program sends plain '...' literals, which carry only the database code page otherwise.
-- Each table is created only when it is missing, so the script can be run again.

-- Installed program versions; the start-up gate compares against Version and rewrites the row.
IF OBJECT_ID(N'dbo.qcVersions', N'U') IS NULL
CREATE TABLE dbo.qcVersions (
  PgmName     NVARCHAR(50)  NOT NULL,
  Version     NVARCHAR(20)  NULL DEFAULT '',   -- digits and dots, e.g. 1.00.00
  Description NVARCHAR(100) NULL DEFAULT '',
  LastPCName  NVARCHAR(50)  NULL DEFAULT '',
  LastUpd     NVARCHAR(20)  NULL DEFAULT '',   -- yyyy/mm/dd, written as text
  CONSTRAINT PK_qcVersions PRIMARY KEY (PgmName)
);
GO

-- One row per service definition: which company/branch it serves and where its store database is.
IF OBJECT_ID(N'dbo.qcServices', N'U') IS NULL
CREATE TABLE dbo.qcServices (
  AppID               INT           NOT NULL,
  Suite               NVARCHAR(20)  NOT NULL,
  SvrName             NVARCHAR(20)  NOT NULL,
  DefCO               NVARCHAR(10)  NOT NULL,
  DefBranch           NVARCHAR(10)  NOT NULL,
  AppName             NVARCHAR(50)  NOT NULL,
  AppType             NVARCHAR(20)  NOT NULL DEFAULT '',
  AppActive           NVARCHAR(1)   NOT NULL DEFAULT 'N',
  LocDBConnector      NVARCHAR(50)  NULL DEFAULT '',
  LocDBHost           NVARCHAR(260) NULL DEFAULT '',
  LocDBDBase          NVARCHAR(128) NULL DEFAULT '',
  LocDBUser           NVARCHAR(128) NULL DEFAULT '',
  LocDBPswd           NVARCHAR(128) NULL DEFAULT '',
  StoreURL            NVARCHAR(255) NULL DEFAULT '',
  OAuthConsumerKey    NVARCHAR(255) NULL DEFAULT '',
  OAuthConsumerSecret NVARCHAR(255) NULL DEFAULT '',
  FTPPort             INT           NULL DEFAULT 0,
  CONSTRAINT PK_qcServices PRIMARY KEY (AppID),
  CONSTRAINT UQ_qcServices UNIQUE (Suite, SvrName, AppName, DefCO, DefBranch)
);
GO

-- Error catalogue; ErrorNo holds the number as decimal text without leading zeros.
IF OBJECT_ID(N'dbo.qcErrorMessages', N'U') IS NULL
CREATE TABLE dbo.qcErrorMessages (
  Suite   NVARCHAR(20)  NOT NULL,
  ErrorNo NVARCHAR(10)  NOT NULL,
  Message NVARCHAR(500) NULL DEFAULT '',
  Comment NVARCHAR(500) NULL DEFAULT '',
  CONSTRAINT PK_qcErrorMessages PRIMARY KEY (Suite, ErrorNo)
);
GO

-- Program titles.
IF OBJECT_ID(N'dbo.qcMainMenu', N'U') IS NULL
CREATE TABLE dbo.qcMainMenu (
  PgmName     NVARCHAR(50)  NOT NULL,
  DisplayName NVARCHAR(100) NULL DEFAULT '',
  CONSTRAINT PK_qcMainMenu PRIMARY KEY (PgmName)
);
GO

-- Parameter definitions and defaults. ParmType: C company, B branch, U user group, M module.
IF OBJECT_ID(N'dbo.qcSysParmControl', N'U') IS NULL
CREATE TABLE dbo.qcSysParmControl (
  Suite        NVARCHAR(20)   NOT NULL,
  ParmType     NVARCHAR(5)    NOT NULL,
  ModCode      NVARCHAR(10)   NOT NULL,
  ParmNo       INT            NOT NULL,
  ParmName     NVARCHAR(100)  NULL DEFAULT '',
  DefaultValue NVARCHAR(1000) NULL DEFAULT '',
  CONSTRAINT PK_qcSysParmControl PRIMARY KEY (Suite, ParmType, ModCode, ParmNo)
);
GO

-- Access-right definitions per suite and module.
IF OBJECT_ID(N'dbo.qcSysAccess', N'U') IS NULL
CREATE TABLE dbo.qcSysAccess (
  Suite      NVARCHAR(20)  NOT NULL,
  ModCode    NVARCHAR(10)  NOT NULL,
  AccessNo   INT           NOT NULL,
  AccessName NVARCHAR(100) NULL DEFAULT '',
  CONSTRAINT PK_qcSysAccess PRIMARY KEY (Suite, ModCode, AccessNo)
);
GO
