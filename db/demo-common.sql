-- Demo data of the common database: suite SOLVANE, company DEMO, branch 001, service "slvPay-DEMO".
-- Plain statements that SQLite and SQL Server both run. scripts/make-demo-db replaces the
-- placeholder @DATA_DIR@ (the folder of the database files) before running it.
-- Meant for a database of its own: the demo rows are deleted first, so it can be run again.

DELETE FROM qcVersions WHERE PgmName = 'slvPay';
DELETE FROM qcMainMenu WHERE PgmName = 'slvPay';
DELETE FROM qcServices WHERE AppID = 901 OR (Suite = 'SOLVANE' AND SvrName = 'RQSVR' AND AppName = 'slvPay-DEMO');
DELETE FROM qcErrorMessages WHERE Suite = 'SOLVANE';
DELETE FROM qcSysParmControl WHERE Suite = 'SOLVANE';
DELETE FROM qcSysAccess WHERE Suite = 'SOLVANE';

-- Not newer than the built program, so the version gate lets it run and then records its version.
INSERT INTO qcVersions (PgmName, Version, Description, LastPCName, LastUpd)
VALUES ('slvPay', '1.00.00', 'Solvane Payment Queue Service', '', '');

INSERT INTO qcMainMenu (PgmName, DisplayName)
VALUES ('slvPay', 'Solvane Payment Queue Service');

-- The store database is the SQLite file store.db in the same folder as this database.
INSERT INTO qcServices (AppID, Suite, SvrName, DefCO, DefBranch, AppName, AppType, AppActive,
                        LocDBConnector, LocDBHost, LocDBDBase, LocDBUser, LocDBPswd,
                        StoreURL, OAuthConsumerKey, OAuthConsumerSecret, FTPPort)
VALUES (901, 'SOLVANE', 'RQSVR', 'DEMO', '001', 'slvPay-DEMO', 'TRADORIA', 'Y',
        'SQLITE', '@DATA_DIR@', 'store.db', '', '',
        '', '', '', 0);

INSERT INTO qcErrorMessages (Suite, ErrorNo, Message, Comment) VALUES
  ('SOLVANE', '1', 'Record not found.', 'Check the code that was entered.'),
  ('SOLVANE', '2', 'Record already exists.', 'Use another code or change the existing record.'),
  ('SOLVANE', '12', 'The accounting period is closed.', 'Open the period or post into an open one.'),
  ('SOLVANE', '101', 'The payment queue is not reachable.', 'Check the broker settings SYS 205 to 209.');

-- Parameter definitions and defaults. C: company, B: branch, M: module.
-- The broker settings carry no default: their values live in the store database only.
INSERT INTO qcSysParmControl (Suite, ParmType, ModCode, ParmNo, ParmName, DefaultValue) VALUES
  ('SOLVANE', 'C', 'CO', 29, 'Currency description', 'Rand'),
  ('SOLVANE', 'C', 'CO', 30, 'Multi-currency active', 'N'),
  ('SOLVANE', 'C', 'CO', 32, 'Currency code', ''),
  ('SOLVANE', 'C', 'CO', 40, 'Cost decimals', '2'),
  ('SOLVANE', 'C', 'CO', 69, 'Default bank code', ''),
  ('SOLVANE', 'C', 'CO', 80, 'Foreign currency 1', ''),
  ('SOLVANE', 'C', 'CO', 81, 'Foreign currency 2', ''),
  ('SOLVANE', 'C', 'CO', 82, 'Foreign currency 3', ''),
  ('SOLVANE', 'C', 'CO', 83, 'Foreign currency 4', ''),
  ('SOLVANE', 'C', 'CO', 84, 'Foreign currency 5', ''),
  ('SOLVANE', 'B', 'BRANCH', 149, 'Branch details replace company details', 'N'),
  ('SOLVANE', 'M', 'GLG', 28, 'General ledger sub-accounts', 'N'),
  ('SOLVANE', 'M', 'GLG', 29, 'General ledger account length', '4'),
  ('SOLVANE', 'M', 'GLG', 30, 'General ledger sub-account length', '0'),
  ('SOLVANE', 'M', 'SYS', 205, 'Payment broker host', ''),
  ('SOLVANE', 'M', 'SYS', 207, 'Payment broker user', ''),
  ('SOLVANE', 'M', 'SYS', 208, 'Payment broker password', ''),
  ('SOLVANE', 'M', 'SYS', 209, 'Payment broker queue', '');

INSERT INTO qcSysAccess (Suite, ModCode, AccessNo, AccessName) VALUES
  ('SOLVANE', 'DEB', 1, 'View debtor payments'),
  ('SOLVANE', 'SYS', 1, 'Start the payment service'),
  ('SOLVANE', 'SYS', 2, 'Stop the payment service'),
  ('SOLVANE', 'SYS', 3, 'Abort the payment service'),
  ('SOLVANE', 'UTL', 1, 'System utilities');
