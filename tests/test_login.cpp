// The user check, the company and branch login with its suite settings, the accounting period,
// the program title, and a whole login of the demo data.
#include "test_login_db.h"

#include <functional>

#include <QProcess>

#include "ADODB.h"
#include "SysLoadCommon.h"
#include "SysLoadData.h"
#include "SysLogIn.h"

using logintest::LoginDb;

namespace {

// Users beside the demo's VANTIK, all in company DEMO.
const char *kUsers = R"SQL(
INSERT INTO SysUser (UserCode, UserName, UserGroup, UserPswd, Status, DefCO, DefBranch) VALUES
  ('NOGRP', 'No group', 'MISSING', 'pw', 'A', 'DEMO', '001'),
  ('CASE', 'Case', 'SERVICE', 'Secret', 'A', 'DEMO', '001'),
  ('SPACEY', 'Spacey', 'SERVICE', ' pw', 'A', 'DEMO', '001'),
  ('INACT', 'Inactive', 'SERVICE', 'pw', 'I', 'DEMO', '001'),
  ('LOWACT', 'Lower-case status', 'SERVICE', 'pw', 'a', 'DEMO', '001');
INSERT INTO SysUser (UserCode, UserName, UserGroup, UserPswd, Status, DefCO, DefBranch, DefTillNo,
                     AllowViewCost, DefaultPrinter, LimitCash, UserID) VALUES
  ('OVR', 'Own settings', 'SERVICE', 'pw', 'A', 'DEMO', '001', '0', 'Y', '   ', 1250.5, 7);
UPDATE SysUserGroup SET PswdExp = 'Y', PswdExpDays = 30 WHERE UserGroup = 'SERVICE';
)SQL";

class Login : public LoginDb {
protected:
  // sli_VerifyUser takes its input from these three globals rather than from parameters, so they
  // are set first. The default company is always DEMO, which matches the "[DEMO]" in the
  // missing-group message.
  bool verify(const QString &user, const QString &password) {
    sli_UserCode = user;
    sli_UserPswd = password;
    sli_DBDefCO = QStringLiteral("DEMO");
    return sli_VerifyUser();
  }
};

// The cases share one database and run in this order. Each case starts from marker values, so
// "before" and "sentinel" in the table mean the check left gErrorMsg or gUserGroup untouched.
// Every case must return false and must not copy any user settings.
TEST_F(Login, UserTestsInTheirOrder) {
  makeDemo(kUsers);
  const struct {
    const char *user, *password;
    const char *errorMsg; // after the check; "before" when it kept its earlier value
    const char *group;    // gUserGroup afterwards
    const char *box;      // the one message box shown, or ""
  } cases[] = {
      {"NOSUCH", "x", "The User Code is INVALID", "sentinel", ""},
      {"NOGRP", "pw", "User Group : [DEMO] MISSING for User : NOGRP WAS NOT FOUND", "MISSING", ""},
      {"CASE", "secret", "Password INVALID", "SERVICE", "Password is INVALID"},
      {"SPACEY", " pw", "Password INVALID", "SERVICE", "Password is INVALID"},
      {"SPACEY", "pw", "Password INVALID", "SERVICE", "Password is INVALID"},
      {"INACT", "wrong", "Password INVALID", "SERVICE", "Password is INVALID"},
      {"INACT", "pw", "before", "SERVICE", "The User as marked as INACTIVE"},
      {"LOWACT", "pw", "before", "SERVICE", "The User as marked as INACTIVE"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.password);
    // Empties the dialog record so each case counts only the dialogs its own check shows.
    clearShown();
    gErrorMsg = QStringLiteral("before");
    gUserGroup = QStringLiteral("sentinel");
    gUserName = QStringLiteral("unchanged");
    // The INACT pair shows that the password is checked before the status. With "wrong" the
    // password message wins; with "pw" the inactive box appears and gErrorMsg keeps "before". The
    // LOWACT row shows that a lower-case 'a' status is not taken as active.
    EXPECT_FALSE(verify(c.user, c.password));
    EXPECT_EQ(gErrorMsg, c.errorMsg);
    EXPECT_EQ(gUserGroup, c.group);
    EXPECT_EQ(gUserName, "unchanged");
    const QList<logintest::Shown> s = shown();
    // An empty box means no dialog at all. The unknown user and the missing group fail silently
    // and leave their reason only in gErrorMsg.
    if (*c.box) {
      ASSERT_EQ(s.size(), 1);
      EXPECT_EQ(s[0].kind, "box");
      EXPECT_EQ(s[0].message, c.box);
      EXPECT_EQ(s[0].title, "Log-in Process");
    } else {
      EXPECT_TRUE(s.isEmpty());
    }
  }
}

TEST_F(Login, PassingUserLoadsItsSettingsAndTill) {
  makeDemo(kUsers);
  gUserCode = QStringLiteral("before");
  // The code is given in lower case and the password with two trailing blanks, yet the check
  // passes. Leading blanks do count, as the SPACEY cases above show.
  ASSERT_TRUE(verify("vantik", "VANTIK  "));
  EXPECT_TRUE(shown().isEmpty());
  EXPECT_EQ(gUserCode, "VANTIK"); // as the row stores it
  EXPECT_EQ(gUserLogInCode, "VANTIK");
  EXPECT_EQ(gUserGroup, "SERVICE");
  EXPECT_EQ(gUserName, "Payment Queue Service");
  EXPECT_EQ(gUserPswd, "VANTIK  "); // the given password, untrimmed
  EXPECT_EQ(sli_UDefCO, "DEMO");
  EXPECT_EQ(sli_UDefBranch, "001");
  // gAllowPswdExp and gPswdExpDays below come from the kUsers UPDATE, which set PswdExp 'Y' and 30
  // days on the SERVICE group.
  EXPECT_EQ(gDefTillNo, "999");
  EXPECT_EQ(gDefaultPrinter, "Generic / Text Only");
  EXPECT_EQ(gUserEMail, "service@demo.invalid");
  EXPECT_EQ(gUserID, 1);
  EXPECT_EQ(gAllowPswdExp, "Y");
  EXPECT_EQ(gPswdExpDays, 30);
  // The cash office till and name are read from POSCOFTillMst through Get_CashOffice_Data, as the
  // read-failure test shows.
  EXPECT_EQ(gCOFTillNo, "900");
  EXPECT_EQ(gCOFName, "Payment service cash office");

  // A later user without a till: both emptied; own values beat the group's; "0" and blanks stay.
  ASSERT_TRUE(verify("OVR", "pw"));
  // OVR has no cash office, so both globals are emptied rather than keeping the earlier 900. A
  // second login in the same process therefore does not inherit the previous till.
  EXPECT_EQ(gCOFTillNo, QString());
  EXPECT_EQ(gCOFName, QString());
  // OVR's own columns win over the group's. "0" as a till and three blanks as a printer are kept
  // as stored rather than treated as missing.
  EXPECT_EQ(gAllowViewCost, "Y");
  EXPECT_EQ(gDefTillNo, "0");
  EXPECT_EQ(gDefaultPrinter, "   ");
  EXPECT_DOUBLE_EQ(gLimitCash, 1250.5);
  EXPECT_EQ(gUserID, 7);
}

// SQL Server ignores trailing blanks and letter case when it compares codes, nothing else.
TEST_F(Login, CodesMatchIgnoringTrailingBlanksAndCaseOnly) {
  // The files are SQLite, so the layer must reproduce this comparison itself. Leading blanks,
  // inner blanks, a tab or a trailing dot each make the lookup fail.
  makeDemo();
  const struct {
    const char *code;
    bool found;
  } users[] = {{"VANTIK ", true},  {"vantik   ", true}, {" VANTIK", false}, {"VAN TIK", false},
               {"VANTIX ", false}, {"VANTIK\t", false}, {"VANTIK .", false}};
  for (const auto &c : users) {
    SCOPED_TRACE(std::string("user '") + c.code + "'");
    gUserCode.clear();
    gErrorMsg.clear();
    EXPECT_EQ(verify(c.code, "VANTIK"), c.found);
    // On a match gUserCode holds the stored upper-case code without the given blanks. On a miss it
    // stays cleared and gErrorMsg gets the invalid-code text.
    EXPECT_EQ(gUserCode, c.found ? "VANTIK" : ""); // the stored code
    EXPECT_EQ(gErrorMsg, c.found ? "" : "The User Code is INVALID");
  }
  const struct {
    const char *code;
    bool found;
  } companies[] = {{"DEMO ", true}, {"demo  ", true}, {"DE MO", false}, {"DEMP ", false}, {" DEMO", false}};
  for (const auto &c : companies) {
    SCOPED_TRACE(std::string("company '") + c.code + "'");
    // sli_LoadCompany reads its code from gCO and, when found, replaces it with the stored code.
    // On a miss gCO keeps the given text, blanks included.
    gCO = QString::fromLatin1(c.code);
    EXPECT_EQ(sli_LoadCompany(), c.found);
    EXPECT_EQ(gCO, c.found ? "DEMO" : c.code);
  }
  const struct {
    const char *code;
    bool found;
  } branches[] = {{"001 ", true}, {"001    ", true}, {"0 01", false}, {"002 ", false}, {" 001", false}};
  for (const auto &c : branches) {
    SCOPED_TRACE(std::string("branch '") + c.code + "'");
    // The company carries a trailing blank, so the branch lookup must match DEMO by the same rule.
    gCO = QStringLiteral("DEMO ");
    gBranch = QString::fromLatin1(c.code);
    EXPECT_EQ(sli_LoadBranch(), c.found);
    EXPECT_EQ(gBranch, c.found ? "001" : c.code);
  }
  // None of the misses in the three loops shows a dialog.
  EXPECT_TRUE(shown().isEmpty());
}

// After such a login the program writes the stored codes; both files then pass the integrity
// check of the layer and of the sqlite3 tool, which has SQLite's own NOCASE.
TEST_F(Login, FilesStayConsistentForTheSqliteToolAfterWritesOfALoginWithBlanks) {
  makeDemo();
  // Typed in lower case with trailing blanks; the loads turn both into the stored codes before
  // anything is written.
  gCO = QStringLiteral("demo ");
  gBranch = QStringLiteral("001 ");
  ASSERT_TRUE(sli_LoadCompany());
  ASSERT_TRUE(sli_LoadBranch());
  ASSERT_TRUE(sli_SharedBranches());
  // The row is written with gCO and gDebBranch as the login left them. The final query expects
  // exactly DEMO|001, so the stored codes, not the typed ones, must reach the file.
  sfg_AddSQL("INSERT INTO DocQueues ([CO], [Branch], [Reference]) VALUES (" + sfg_Quoted(gCO, TSQLDialect::SQLite) +
                 ", " + sfg_Quoted(gDebBranch, TSQLDialect::SQLite) + ", 'after a login with blanks')",
             "NEW");
  ASSERT_TRUE(gData->slv_ExecSQL(1));
  // Goes through cData->cmn_ExecSQL, so common.db also receives a write before its integrity
  // check.
  sfg_AddSQL("UPDATE qcVersions SET [Version] = '1.00.00' WHERE [PgmName] = 'slvPay '", "NEW");
  ASSERT_TRUE(cData->cmn_ExecSQL());

  const struct {
    const char *file;
    TADOQuery *query;
  } files[] = {{"store.db", gData->vLoadQuery1}, {"common.db", cData->qcLoadQuery1}};
  // Each file is checked twice: once through the program's own query object and once by the
  // external sqlite3 tool. QProcess finds the tool through the PATH, and it gets 60 seconds.
  for (const auto &f : files) {
    SCOPED_TRACE(f.file);
    f.query->SQL.SetText(QStringLiteral("PRAGMA integrity_check"));
    f.query->Open();
    EXPECT_EQ(f.query->Fields(0).AsString(), "ok");
    f.query->Close();
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {dbPath(QString::fromLatin1(f.file)), QStringLiteral("PRAGMA integrity_check;")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(tool.readAllStandardOutput()).trimmed(), "ok");
  }
  QProcess tool;
  // Reads the inserted row back through the tool, joining the two columns with "|".
  tool.start(QStringLiteral("sqlite3"), {dbPath(QStringLiteral("store.db")),
                                         QStringLiteral("SELECT CO || '|' || Branch FROM DocQueues "
                                                        "WHERE Reference = 'after a login with blanks';")});
  ASSERT_TRUE(tool.waitForFinished(60000));
  EXPECT_EQ(QString::fromUtf8(tool.readAllStandardOutput()).trimmed(), "DEMO|001");
}

TEST_F(Login, ServicePasswordComesFromTheSettingOrIsTheUserCode) {
  // With the variable unset, the user code doubles as the service password. When set, its value is
  // returned verbatim, quote and semicolon included. It is unset again at the end so later tests
  // see the default.
  qunsetenv("SLVPAY_SERVICE_PASSWORD");
  EXPECT_EQ(sli_ServicePassword("VANTIK"), "VANTIK");
  qputenv("SLVPAY_SERVICE_PASSWORD", "s3cret;'x");
  EXPECT_EQ(sli_ServicePassword("VANTIK"), "s3cret;'x");
  qunsetenv("SLVPAY_SERVICE_PASSWORD");
}

// Each case drops one table from a fresh demo and expects exactly one dialog with 999999, the
// reporting program and routine, the table text and SQLite's "no such table". The POSCOFTillMst
// failure happens after the user's settings are copied, so gUserName holds the demo name, yet the
// check still returns false.
TEST_F(Login, UserCheckReadFailures) {
  const struct {
    const char *drop;
    const char *text, *prgName, *routine;
    bool settingsCopied;
  } cases[] = {
      {"SysUser", "SQL Error reading Table: SysUser", "ADODB", "sli_VerifyUser", false},
      {"SysUserGroup", "SQL Error reading Table: SysUserGroup", "ADODB", "sli_VerifyUser", false},
      {"POSCOFTillMst", "SQL Error on Table: POSCOFTillMst :-", "MAIN000", "Get_CashOffice_Data", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.drop);
    // Restores the fixture so each drop starts from an untouched demo.
    reset();
    makeDemo(QStringLiteral("DROP TABLE %1;").arg(c.drop));
    gUserName = QStringLiteral("unchanged");
    gErrorMsg = QStringLiteral("before");
    EXPECT_FALSE(verify("VANTIK", "VANTIK"));
    const QList<logintest::Shown> s = shown();
    ASSERT_EQ(s.size(), 1);
    EXPECT_EQ(s[0].errorNo, "999999");
    EXPECT_EQ(s[0].prgName, c.prgName);
    EXPECT_EQ(s[0].routine, c.routine);
    EXPECT_TRUE(s[0].message.contains(c.text)) << s[0].message.toStdString();
    EXPECT_TRUE(s[0].message.contains("no such table")) << s[0].message.toStdString();
    // After a read failure the caller finds the reason in the dialog, not in gErrorMsg.
    EXPECT_EQ(gErrorMsg, QString()); // the dialog empties it
    EXPECT_EQ(gUserName, c.settingsCopied ? QStringLiteral("Payment Queue Service") : QStringLiteral("unchanged"));
  }
}

// Nothing inside sli_VerifyUser catches the failed field read: no dialog appears and the exception
// reaches the caller. Fields are copied in order, so gUserName is already set while
// gDefaultPrinter keeps its marker.
TEST_F(Login, MissingUserColumnReachesTheCaller) {
  makeDemo("ALTER TABLE SysUser DROP COLUMN DefaultPrinter;");
  gDefaultPrinter = QStringLiteral("unchanged");
  EXPECT_ANY_THROW(verify("VANTIK", "VANTIK"));
  EXPECT_TRUE(shown().isEmpty());
  EXPECT_EQ(gUserName, "Payment Queue Service"); // copied before the missing column
  EXPECT_EQ(gDefaultPrinter, "unchanged");
}

TEST_F(Login, CompanyAndBranchTakeTheStoredCodes) {
  makeDemo();
  // Given in lower case; the load writes back the stored "DEMO".
  gCO = QStringLiteral("demo");
  ASSERT_TRUE(sli_LoadCompany());
  EXPECT_EQ(gCO, "DEMO");
  EXPECT_EQ(gCOName, "Solvane Demo Company");
  EXPECT_EQ(gCOAccNo, "1000000001");
  gBranch = QStringLiteral("001");
  ASSERT_TRUE(sli_LoadBranch());
  EXPECT_EQ(gBRName, "Demo Head Office");
  EXPECT_EQ(gBRShortName, "HEAD OFFICE");
  EXPECT_EQ(gBROnline, "Y");

  // A miss returns false and sets gErrorMsg with the code as given, without a dialog. The earlier
  // company and branch values stay in place, so callers must check the result before trusting
  // gCOName or gBRName.
  gCO = QStringLiteral("NOPE");
  EXPECT_FALSE(sli_LoadCompany());
  EXPECT_EQ(gErrorMsg, "Company Data NOT FOUND for Company: NOPE");
  EXPECT_EQ(gCOName, "Solvane Demo Company");
  gCO = QStringLiteral("DEMO");
  gBranch = QStringLiteral("999");
  EXPECT_FALSE(sli_LoadBranch());
  EXPECT_EQ(gErrorMsg, "Branch Data NOT FOUND for Branch : [DEMO] - 999");
  EXPECT_EQ(gBRName, "Demo Head Office");
  EXPECT_TRUE(shown().isEmpty());
}

// Branch 003 has no share row, so each module falls back to the branch itself. Branch 002's row is
// taken as stored, so its empty SHDEB yields an empty debtor branch rather than "002". The module
// company globals stay DEMO in every case.
TEST_F(Login, SharedBranchesGiveEachModulesBranch) {
  makeDemo("INSERT INTO SysBranch (CO, Branch, BRName) VALUES ('DEMO', '002', 'Two'), ('DEMO', '003', 'Three');"
           "INSERT INTO SysBRShare (CO, Branch, SHSTK, SHCRD, SHDEB, SHGLG, SHPUR, SHVIP)"
           " VALUES ('DEMO', '002', 'S', 'C', '', 'G', 'P', 'V');");
  const struct {
    const char *branch;
    const char *deb, *stk, *vip;
  } cases[] = {{"001", "001", "001", "001"}, {"002", "", "S", "V"}, {"003", "003", "003", "003"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.branch);
    gCO = QStringLiteral("DEMO");
    gBranch = QString::fromLatin1(c.branch);
    ASSERT_TRUE(sli_SharedBranches());
    EXPECT_EQ(gDebBranch, c.deb);
    EXPECT_EQ(gStkBranch, c.stk);
    EXPECT_EQ(gVIPBranch, c.vip);
    for (const QString *co : {&gStkCO, &gCrdCO, &gDebCO, &gGlgCO, &gPurCO, &gVIPCO}) EXPECT_EQ(*co, "DEMO");
  }
}

// std::function holds both the bool routines and the void sli_LoadDefaultBank, which is wrapped to
// yield true. Only the SysBRShare case reports 500007 through SysLogIn. The last row shows
// sli_LoadSolvaneSettings reaching sli_LoadCCYDetails, whose dialog comes first, while the
// settings load still returns true.
TEST_F(Login, CompanyLoginReadFailures) {
  const struct {
    const char *drop;
    std::function<bool()> call; // the routine's result, true for those without one
    bool result;
    const char *errorNo, *text, *prgName, *routine;
  } cases[] = {
      {"SysCompany", sli_LoadCompany, false, "999999", "SQL Error on Table: SysCompany:", "ADODB", "sli_LoadCompany"},
      {"SysBranch", sli_LoadBranch, false, "999999", "SQL Error on Table: SysBranch:", "ADODB", "sli_LoadBranch"},
      {"SysBRShare", sli_SharedBranches, false, "500007", "SQL Error on Table: SysBRShare", "SysLogIn",
       "sli_SharedBranches"},
      {"GLGBankMaster", [] { sli_LoadDefaultBank(); return true; }, true, "999999",
       "SQL Error on Table: GLGBankMaster :-", "ADODB", "sli_LoadDefaultBank"},
      {"SysCurrencyMst", sli_LoadCCYDetails, false, "999999", "SQL Error on Table: SysCurrencyMst :-", "ADODB",
       "sli_LoadCCYDetails"},
      {"SysCurrencyMst", sli_LoadSolvaneSettings, true, "999999", "SQL Error on Table: SysCurrencyMst :-", "ADODB",
       "sli_LoadCCYDetails"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.drop);
    reset();
    makeDemo(QStringLiteral("DROP TABLE %1;").arg(c.drop));
    gCO = QStringLiteral("DEMO");
    gBranch = QStringLiteral("001");
    gCCY = QStringLiteral("ZAR");
    gUserCode = QStringLiteral("VANTIK");
    gUserGroup = QStringLiteral("SERVICE");
    sfslv_InitSystem();
    EXPECT_EQ(c.call(), c.result);
    const QList<logintest::Shown> s = shown();
    // More dialogs may follow the first, so only s[0] is checked.
    ASSERT_FALSE(s.isEmpty());
    EXPECT_EQ(s[0].errorNo, c.errorNo);
    EXPECT_EQ(s[0].prgName, c.prgName);
    EXPECT_EQ(s[0].routine, c.routine);
    EXPECT_TRUE(s[0].message.contains(c.text)) << s[0].message.toStdString();
  }
}

// Every Settings test starts with the demo service user and its group set. login() runs company,
// branch and then settings, and && stops at the first false.
class Settings : public LoginDb {
protected:
  void SetUp() override {
    LoginDb::SetUp();
    gUserCode = QStringLiteral("VANTIK");
    gUserGroup = QStringLiteral("SERVICE");
  }
  // Sets one stored company-level (or branch, module) value of the demo company.
  void setParam(const char *branch, const char *mod, int no, const QString &value) {
    // INSERT OR REPLACE lets a case overwrite a demo value instead of failing on a duplicate. The
    // empty UserCode makes it a company, branch or module value, and every part is quoted for
    // SQLite.
    apply("store.db", QStringLiteral("INSERT OR REPLACE INTO SYSParameter (CO, Branch, ModCode, UserCode, ParamNo, "
                                     "ParamValue) VALUES ('DEMO', %1, %2, '', %3, %4);")
                          .arg(sfg_Quoted(branch, TSQLDialect::SQLite), sfg_Quoted(mod, TSQLDialect::SQLite))
                          .arg(no)
                          .arg(sfg_Quoted(value, TSQLDialect::SQLite)));
  }
  bool login() {
    gCO = QStringLiteral("DEMO");
    gBranch = QStringLiteral("001");
    return sli_LoadCompany() && sli_LoadBranch() && sli_LoadSolvaneSettings();
  }
};

TEST_F(Settings, DemoCompanySettings) {
  makeDemo();
  // Set beforehand so the test shows that loading the settings clears it.
  gMainRefresh = true;
  ASSERT_TRUE(login());
  EXPECT_TRUE(shown().isEmpty());
  EXPECT_FALSE(gMainRefresh);
  EXPECT_EQ(gCostDecimal, 2);
  EXPECT_EQ(gCCYActive, "N");
  EXPECT_EQ(gCCY, "ZAR");
  EXPECT_EQ(gCCYDesc, "South African Rand");
  EXPECT_EQ(gCCYSymbol, "R");
  EXPECT_EQ(gCCYNumCode, 710);
  EXPECT_EQ(gGLSubAcc, "N");
  EXPECT_EQ(gGLAccLen, 4);
  EXPECT_EQ(gGLSubAccLen, 0);
  EXPECT_EQ(gCOBankName, "Demo Bank");
  EXPECT_EQ(gCOBranchCode, "250655");
  EXPECT_EQ(gCOName, "Solvane Demo Company"); // BRANCH 149 is "N"
  EXPECT_EQ(rows(grdAccess).size(), 5);
}

// Each case rewrites one parameter in a fresh demo and then logs in. A case without a check
// expects EConvertError, and no case may show a dialog. Parameter 40 traced: "12" and " " leave
// -1, " 3" gives 3, and "+" throws, so only a trimmed value of one character is converted. GLG 30
// accepts a $-prefixed hexadecimal value, so $A gives 10. GLG 28 is stored untrimmed.
TEST_F(Settings, ParameterVariants) {
  const struct {
    const char *branch, *mod;
    int no;
    const char *value;
    std::function<void()> check;
  } cases[] = {
      {"", "", 40, "12", [] { EXPECT_EQ(gCostDecimal, -1); }},
      {"", "", 40, " ", [] { EXPECT_EQ(gCostDecimal, -1); }},
      {"", "", 40, " 3", [] { EXPECT_EQ(gCostDecimal, 3); }},
      {"", "", 40, "+", nullptr}, // one character, but no number: the settings stop
      {"", "GLG", 29, "abc", nullptr},
      {"", "GLG", 30, "$A", [] { EXPECT_EQ(gGLSubAccLen, 10); }},
      {"", "GLG", 28, " Y", [] { EXPECT_EQ(gGLSubAcc, " Y"); }},
      {"001", "", 149, "y", [] { EXPECT_EQ(gCOName, "Solvane Demo Company"); }},
      {"001", "", 149, "Y ", [] { EXPECT_EQ(gCOName, "Solvane Demo Company"); }},
      {"001", "", 149, "Y",
       [] {
         // Only an exact "Y" in branch parameter 149 makes the company details come from the
         // branch: "y" and "Y " leave the company's name.
         EXPECT_EQ(gCOName, "Demo Head Office");
         EXPECT_EQ(gCOBankName, QString()); // the branch's (empty) bank details too
         EXPECT_EQ(gCOPhone, "021 000 0000");
         // The company code itself is not replaced by the branch's.
         EXPECT_EQ(gCO, "DEMO");
       }},
      {"", "", 69, "", [] { EXPECT_EQ(gCOBankName, "Demo Bank"); }},
      {"", "", 69, "NOBANK", [] { EXPECT_EQ(gCOBankName, "Demo Bank"); }},
      {"", "", 32, "  ", [] {
         // With a blank currency code no currency row is read, so the symbol keeps its marker.
         EXPECT_EQ(gCCY, QString());
         EXPECT_EQ(gCCYDesc, "South African Rand"); // company parameter 29, trimmed
         EXPECT_EQ(gCCYSymbol, "old");
       }},
      {"", "", 32, " zar ", [] {
         // The code is trimmed but keeps its case, and the symbol lookup still finds R.
         EXPECT_EQ(gCCY, "zar");
         EXPECT_EQ(gCCYSymbol, "R");
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.mod) + " " + std::to_string(c.no) + " '" + c.value + "'");
    reset();
    makeDemo();
    setParam(c.branch, c.mod, c.no, QString::fromLatin1(c.value));
    // Markers: -1 and "old" remaining afterwards mean the load left these globals alone.
    gCostDecimal = -1;
    gCCYSymbol = QStringLiteral("old");
    if (c.check) {
      ASSERT_TRUE(login());
      c.check();
    } else {
      EXPECT_THROW(login(), EConvertError);
    }
    EXPECT_TRUE(shown().isEmpty());
  }
}

// makeBare holds only the rows inserted here. The period must belong to gCO and contain the date,
// bounds included, and an inactive period is still found. C2's March, a date before every period
// and the quote-laden text all give 0.
TEST_F(Login, PeriodOfADate) {
  makeBare("INSERT INTO SYSAP (CO, AP, FromDate, ToDate, APActive, APOpen) VALUES"
           " ('C1', 1, '2024/01/01', '2024/01/31', 'Y', 'N'),"
           " ('C1', 2, '2024/02/01', '2024/02/29', 'N', 'Y'),"
           " ('C2', 3, '2024/03/01', '2024/03/31', 'Y', 'Y');");
  gCO = QStringLiteral("C1");
  const struct {
    const char *date;
    int ap;
    const char *scratch; // gSParam1..4 joined by "|"
  } cases[] = {{"2024/01/01", 1, "2024/01/01|2024/01/31|Y|N"}, {"2024/01/31", 1, "2024/01/01|2024/01/31|Y|N"},
               {"2024/02/15", 2, "2024/02/01|2024/02/29|N|Y"}, {"2024/03/15", 0, "|||"},
               {"2023/12/31", 0, "|||"},                       {"x' OR '1'='1", 0, "|||"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.date);
    gSParam1 = gSParam5 = QStringLiteral("stale");
    gIParam1 = 5;
    gBParam1 = true;
    EXPECT_EQ(sld_GetPeriod(c.date), c.ap);
    // The period's from date, to date, active and open flags come back through gSParam1..4.
    EXPECT_EQ(QStringList({gSParam1, gSParam2, gSParam3, gSParam4}).join('|'), c.scratch);
    // gSParam5, gIParam1 and gBParam1 are cleared on every call, whether a period is found or not.
    EXPECT_EQ(gSParam5, QString());
    EXPECT_EQ(gIParam1, 0);
    EXPECT_FALSE(gBParam1);
  }
  EXPECT_TRUE(shown().isEmpty());

  // With SYSAP gone the call returns 0, shows one 800009 dialog from SysLoadData and leaves
  // gSParam1 empty.
  apply("store.db", "DROP TABLE SYSAP;");
  gErrorMsg = QStringLiteral("before");
  EXPECT_EQ(sld_GetPeriod("2024/01/15"), 0);
  const QList<logintest::Shown> s = shown();
  ASSERT_EQ(s.size(), 1);
  EXPECT_EQ(s[0].errorNo, "800009");
  EXPECT_EQ(s[0].prgName, "SysLoadData");
  EXPECT_EQ(s[0].routine, "sld_GetPeriod");
  EXPECT_TRUE(s[0].message.contains("SQL Error on Table: SYSAP :-"));
  EXPECT_EQ(gSParam1, QString());
}

TEST_F(Login, ProgramTitle) {
  makeDemo({}, "INSERT INTO qcMainMenu (PgmName, DisplayName) VALUES ('a', 'A title'), ('', 'Empty key'),"
               " ('o''brien', 'Quoted');");
  const struct {
    const char *exe, *title;
  } cases[] = {{"slvPay", "Solvane Payment Queue Service"},
               {"slvPay.exe", "Solvane Payment Queue Service"},
               {"a.b.c", "A title"},
               {".exe", "Empty key"},
               {"o'brien.exe", "Quoted"},
               {"nothing", ""}};
  // The title key is the name up to the first dot, so "a.b.c" looks up "a" and ".exe" looks up the
  // empty key. The quote in o'brien is escaped, so the row is still found, and an unknown name
  // gives an empty title.
  for (const auto &c : cases) EXPECT_EQ(slc_GetEXETitle(c.exe), c.title) << c.exe;
  EXPECT_TRUE(shown().isEmpty());

  apply("common.db", "DROP TABLE qcMainMenu;");
  // A failed read returns an empty title and reports SLC-004 once.
  EXPECT_EQ(slc_GetEXETitle("slvPay"), QString());
  const QList<logintest::Shown> s = shown();
  ASSERT_EQ(s.size(), 1);
  EXPECT_EQ(s[0].errorNo, "SLC-004");
  EXPECT_EQ(s[0].prgName, "ADODB");
  EXPECT_EQ(s[0].routine, "slc_GetEXETitle");
  EXPECT_EQ(s[0].message.trimmed(), "SQL Error on : qcMainMenu");
}

// Runs a complete login in sequence: user check, company, branch, accounting period, shared
// branches, then settings.
TEST_F(Login, WholeDemoLoginEndsWithTheBrokerSettings) {
  qunsetenv("SLVPAY_SERVICE_PASSWORD");
  makeDemo();
  gUserCode = QStringLiteral("VANTIK");
  sli_DBDefCO = QStringLiteral("DEMO");
  sli_UserCode = gUserCode;
  // With the variable unset this yields the user code, which is the demo user's stored password.
  sli_UserPswd = sli_ServicePassword(gUserCode);
  ASSERT_TRUE(sli_VerifyUser()) << gErrorMsg.toStdString();
  gCO = QStringLiteral("DEMO");
  gBranch = QStringLiteral("001");
  ASSERT_TRUE(sli_LoadCompany());
  ASSERT_TRUE(sli_LoadBranch());
  // The demo's single period spans 2020/01/01 to 2099/12/31, so today's date always falls in
  // period 1.
  const int ap = sld_GetPeriod(sfg_Date(0));
  EXPECT_EQ(ap, 1);
  EXPECT_EQ(gSParam1, "2020/01/01");
  EXPECT_EQ(gSParam2, "2099/12/31");
  ASSERT_TRUE(sli_SharedBranches());
  ASSERT_TRUE(sli_LoadSolvaneSettings());
  EXPECT_TRUE(shown().isEmpty());

  EXPECT_EQ(gDebBranch, "001");
  EXPECT_EQ(gBRName, "Demo Head Office");
  // Parameters 205 and 207 to 209 hold the demo's stored values once the settings load has
  // finished.
  EXPECT_EQ(gParam_SYS[205], "localhost");
  EXPECT_EQ(gParam_SYS[207], "slvpay");
  EXPECT_EQ(gParam_SYS[208], "slvpay-demo");
  EXPECT_EQ(gParam_SYS[209], "slvpay.payments");
}

} // namespace
