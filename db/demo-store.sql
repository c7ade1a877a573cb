-- Demo data of the store database: company DEMO, branch 001 (Demo Head Office), the payment
-- service's user VANTIK in group SERVICE, one accounting period from 2020/01/01 to 2099/12/31,
-- currency ZAR, default bank BANK01 and the broker settings SYS 205, 207, 208 and 209.
-- Plain statements that SQLite and SQL Server both run. scripts/make-demo-db replaces the
-- placeholders @SERVICE_PASSWORD@, @BROKER_HOST@, @BROKER_USER@, @BROKER_PASSWORD@ and
-- @BROKER_QUEUE@ before running it.
-- Meant for a database of its own: the demo rows are deleted first, so it can be run again.

DELETE FROM SysCompany WHERE CO = 'DEMO';
DELETE FROM SysBranch WHERE CO = 'DEMO';
DELETE FROM SysBRShare WHERE CO = 'DEMO';
DELETE FROM SYSAP WHERE CO = 'DEMO';
DELETE FROM SysCurrencyMst WHERE CCYCode = 'ZAR';
DELETE FROM GLGBankMaster WHERE CO = 'DEMO';
DELETE FROM SysUserGroup WHERE CO = 'DEMO';
DELETE FROM SysUser WHERE UserCode = 'VANTIK';
DELETE FROM POSCOFTillMst WHERE CO = 'DEMO';
DELETE FROM SYSParameter WHERE CO = 'DEMO';
DELETE FROM SYSGrpParam WHERE CO = 'DEMO';
DELETE FROM SysTax WHERE SeqNo IN (1, 2, 3);
DELETE FROM SYSGrpAccess WHERE CO = 'DEMO';
DELETE FROM SYSUserAccess WHERE CO = 'DEMO';
DELETE FROM SysRepAccessLevel WHERE AccessLevel IN (1, 2, 3);
DELETE FROM SYSGrpRepAccess WHERE UserGroup = 'SERVICE';
DELETE FROM SYSUserRepAccess WHERE CO = 'DEMO';

INSERT INTO SysCompany (CO, COName, COBusAddress1, COBusAddress2, COBusAddress3, COBusAddress4,
                        COPostAddress1, COPostAddress2, COPhone, COEMail, CORegNo, COVatNo,
                        COWebSite, COBankName, COBranchName, COBranchCode, COAccNo, COAccName)
VALUES ('DEMO', 'Solvane Demo Company', '1 Demo Street', 'Demo Park', 'Cape Town', '8001',
        'PO Box 1', 'Cape Town', '021 000 0000', 'accounts@demo.invalid', '2020/000001/07', '4000000001',
        'demo.invalid', 'Demo Bank', 'Cape Town', '250655', '1000000001', 'Solvane Demo Company');

INSERT INTO SysBranch (CO, Branch, BRName, BRBusAddress1, BRBusAddress2, BRBusAddress3, BRTel,
                       BREmail, Online, BranchType, TradingBranch, BranchCategory, ShortName)
VALUES ('DEMO', '001', 'Demo Head Office', '1 Demo Street', 'Demo Park', 'Cape Town', '021 000 0000',
        'headoffice@demo.invalid', 'Y', 'HO', 'Y', 'HQ', 'HEAD OFFICE');

-- One branch, so every module, the debtors (DEB) included, works in it.
INSERT INTO SysBRShare (CO, Branch, SHSTK, SHCRD, SHDEB, SHGLG, SHPUR, SHVIP)
VALUES ('DEMO', '001', '001', '001', '001', '001', '001', '001');

-- One open period over every date the demo may run on, so START finds a period whatever the day.
INSERT INTO SYSAP (CO, AP, FromDate, ToDate, APActive, APOpen)
VALUES ('DEMO', 1, '2020/01/01', '2099/12/31', 'Y', 'Y');

INSERT INTO SysCurrencyMst (CCYCode, CCYName, CCYSymbol, CCYNumCode)
VALUES ('ZAR', 'South African Rand', 'R', 710);

INSERT INTO GLGBankMaster (CO, BankCode, BankName, BranchCode, BankAccNo)
VALUES ('DEMO', 'BANK01', 'Demo Bank', '250655', '1000000001');

INSERT INTO SysUserGroup (CO, UserGroup, GroupName, AllowViewCost, AllowViewProfit, ProfitCalcCost,
                          PswdExp, PswdExpDays)
VALUES ('DEMO', 'SERVICE', 'Service accounts', 'N', 'N', 'N', 'N', 0);

-- The payment service logs in as VANTIK; its password is the service password setting
-- (by default the user code itself).
INSERT INTO SysUser (UserCode, UserID, UserName, UserGroup, UserPswd, Status, DefCO, DefBranch,
                     DefTillNo, EMail, Supervisor, AllowViewCost, AllowViewProfit, ProfitCalcCost,
                     PswdDate, UseSession, DefaultPrinter)
VALUES ('VANTIK', 1, 'Payment Queue Service', 'SERVICE', '@SERVICE_PASSWORD@', 'A', 'DEMO', '001',
        '', 'service@demo.invalid', 'N', 'N', 'N', 'N',
        '2020/01/01', 'N', '');

INSERT INTO POSCOFTillMst (CO, Branch, COFTillNo, Name, VisUser)
VALUES ('DEMO', '001', '900', 'Payment service cash office', 'VANTIK');

-- Stored parameter values. Company level: Branch and ModCode empty; branch level: ModCode empty;
-- GLG takes no branch; SYS takes the login branch.
INSERT INTO SYSParameter (CO, Branch, ModCode, UserCode, ParamNo, ParamName, ParamValue) VALUES
  ('DEMO', '', '', '', 29, 'Currency description', 'South African Rand'),
  ('DEMO', '', '', '', 30, 'Multi-currency active', 'N'),
  ('DEMO', '', '', '', 32, 'Currency code', 'ZAR'),
  ('DEMO', '', '', '', 40, 'Cost decimals', '2'),
  ('DEMO', '', '', '', 69, 'Default bank code', 'BANK01'),
  ('DEMO', '001', '', '', 149, 'Branch details replace company details', 'N'),
  ('DEMO', '', 'GLG', '', 28, 'General ledger sub-accounts', 'N'),
  ('DEMO', '', 'GLG', '', 29, 'General ledger account length', '4'),
  ('DEMO', '', 'GLG', '', 30, 'General ledger sub-account length', '0'),
  ('DEMO', '001', 'SYS', '', 205, 'Payment broker host', '@BROKER_HOST@'),
  ('DEMO', '001', 'SYS', '', 207, 'Payment broker user', '@BROKER_USER@'),
  ('DEMO', '001', 'SYS', '', 208, 'Payment broker password', '@BROKER_PASSWORD@'),
  ('DEMO', '001', 'SYS', '', 209, 'Payment broker queue', '@BROKER_QUEUE@');

INSERT INTO SYSGrpParam (CO, UserGroup, ParamNo, ParamName, ParamValue)
VALUES ('DEMO', 'SERVICE', 1, 'Unattended user', 'Y');

INSERT INTO SysTax (SeqNo, TaxCode, TaxDesc, TaxRate, FromDate, ToDate) VALUES
  (1, 'S', 'Standard rate', 15, '2018/04/01', '2099/12/31'),
  (2, 'Z', 'Zero rated', 0, '2000/01/01', '2099/12/31'),
  (3, 'E', 'Exempt', 0, '2000/01/01', '2099/12/31');

INSERT INTO SYSGrpAccess (CO, UserGroup, ModCode, AccessNo, Options) VALUES
  ('DEMO', 'SERVICE', 'SYS', 1, 'Y'),
  ('DEMO', 'SERVICE', 'SYS', 2, 'Y');

INSERT INTO SYSUserAccess (CO, Branch, UserCode, ModCode, AccessNo, Options)
VALUES ('DEMO', '001', 'VANTIK', 'SYS', 3, 'Y');

INSERT INTO SysRepAccessLevel (AccessLevel, Description) VALUES
  (1, 'Operator reports'),
  (2, 'Supervisor reports'),
  (3, 'Management reports');

INSERT INTO SYSGrpRepAccess (UserGroup, AccessLevel) VALUES ('SERVICE', 1);

INSERT INTO SYSUserRepAccess (CO, Branch, UserCode, AccessLevel, AllowAccess)
VALUES ('DEMO', '001', 'VANTIK', 2, 1);
