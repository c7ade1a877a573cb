-- Common database of the suite, SQLite form.
-- Text key columns compare without regard to case (COLLATE NOCASE), as SQL Server's usual
-- collation does, so a code typed in another case still finds its row. Numbers that queries
-- order by are INTEGER so they sort as numbers, not as text.

-- Installed program versions; the start-up gate compares against Version and rewrites the row.
CREATE TABLE IF NOT EXISTS qcVersions (
  PgmName     TEXT NOT NULL COLLATE NOCASE,
  Version     TEXT DEFAULT '',          -- digits and dots, e.g. 1.00.00
  Description TEXT DEFAULT '',
  LastPCName  TEXT DEFAULT '',
  LastUpd     TEXT DEFAULT '',          -- yyyy/mm/dd, written as text
  PRIMARY KEY (PgmName)
);

-- One row per service definition: which company/branch it serves and where its store database is.
CREATE TABLE IF NOT EXISTS qcServices (
  AppID               INTEGER NOT NULL,
  Suite               TEXT NOT NULL COLLATE NOCASE,
  SvrName             TEXT NOT NULL COLLATE NOCASE,
  DefCO               TEXT NOT NULL COLLATE NOCASE,
  DefBranch           TEXT NOT NULL COLLATE NOCASE,
  AppName             TEXT NOT NULL COLLATE NOCASE,
  AppType             TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  AppActive           TEXT NOT NULL DEFAULT 'N' COLLATE NOCASE,
  LocDBConnector      TEXT DEFAULT '',
  LocDBHost           TEXT DEFAULT '',
  LocDBDBase          TEXT DEFAULT '',
  LocDBUser           TEXT DEFAULT '',
  LocDBPswd           TEXT DEFAULT '',
  StoreURL            TEXT DEFAULT '',
  OAuthConsumerKey    TEXT DEFAULT '',
  OAuthConsumerSecret TEXT DEFAULT '',
  FTPPort             INTEGER DEFAULT 0,
  PRIMARY KEY (AppID),
  UNIQUE (Suite, SvrName, AppName, DefCO, DefBranch)
);

-- Error catalogue; ErrorNo holds the number as decimal text without leading zeros.
CREATE TABLE IF NOT EXISTS qcErrorMessages (
  Suite   TEXT NOT NULL COLLATE NOCASE,
  ErrorNo TEXT NOT NULL COLLATE NOCASE,
  Message TEXT DEFAULT '',
  Comment TEXT DEFAULT '',
  PRIMARY KEY (Suite, ErrorNo)
);

-- Program titles.
CREATE TABLE IF NOT EXISTS qcMainMenu (
  PgmName     TEXT NOT NULL COLLATE NOCASE,
  DisplayName TEXT DEFAULT '',
  PRIMARY KEY (PgmName)
);

-- Parameter definitions and defaults. ParmType: C company, B branch, U user group, M module.
CREATE TABLE IF NOT EXISTS qcSysParmControl (
  Suite        TEXT NOT NULL COLLATE NOCASE,
  ParmType     TEXT NOT NULL COLLATE NOCASE,
  ModCode      TEXT NOT NULL COLLATE NOCASE,
  ParmNo       INTEGER NOT NULL,
  ParmName     TEXT DEFAULT '',
  DefaultValue TEXT DEFAULT '',
  PRIMARY KEY (Suite, ParmType, ModCode, ParmNo)
);

-- Access-right definitions per suite and module.
CREATE TABLE IF NOT EXISTS qcSysAccess (
  Suite      TEXT NOT NULL COLLATE NOCASE,
  ModCode    TEXT NOT NULL COLLATE NOCASE,
  AccessNo   INTEGER NOT NULL,
  AccessName TEXT DEFAULT '',
  PRIMARY KEY (Suite, ModCode, AccessNo)
);
