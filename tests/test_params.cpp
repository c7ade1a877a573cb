// The parameter store: definitions and defaults, stored values of each level, the arrays with
// their range rule, the VAT rates, and each loader's failure path.
#include "test_login_db.h"

#include "SysLoadParams.h"

using logintest::LoginDb;

namespace {

// Definitions of suite SOLVANE and stored values of company C1, branch B1, group G1.
const char *kCommon = R"SQL(
INSERT INTO qcSysParmControl (Suite, ParmType, ModCode, ParmNo, ParmName, DefaultValue) VALUES
  ('SOLVANE', 'C', 'CO', 5, 'Company five', 'co-default'),
  ('SOLVANE', 'C', 'CO', 6, 'Company six', 'co6-default'),
  ('SOLVANE', 'B', 'BRANCH', 5, 'Branch five', 'br-default'),
  ('SOLVANE', 'U', 'USER', 5, 'Group five', 'grp-default'),
  ('SOLVANE', 'M', ' SYS ', 5, 'Sys five', 'sys-default'),
  ('SOLVANE', 'c', 'LOW', 7, 'Lower-case type', 'low'),
  ('OTHER', 'C', 'CO', 5, 'Other suite', 'other');
)SQL";

// Rows that must be read sit beside rows that must not: a branch-level GLG row, a user's SYS
// value, company C2, and a SYS row with an empty branch. SysTax's SeqNo runs opposite to the order
// of insertion, so the VAT grid below, S before Z, follows SeqNo.
const char *kStore = R"SQL(
INSERT INTO SYSParameter (CO, Branch, ModCode, UserCode, ParamNo, ParamName, ParamValue) VALUES
  ('C1', '', '', '', 5, 'stored co name', 'co-stored'),
  ('C1', '', '', '', 9, 'No definition', 'co-extra'),
  ('C1', 'B1', '', '', 5, 'x', 'br-stored'),
  ('C1', '', 'SYS', '', 5, 'x', 'wrong branch'),
  ('C1', 'B1', 'SYS', '', 5, 'x', 'sys-stored'),
  ('C1', 'B1', 'SYS', '', 205, 'Broker host', 'broker.example'),
  ('C1', '', 'GLG', '', 29, 'x', '6'),
  ('C1', 'B1', 'GLG', '', 29, 'x', 'branch GLG is not read'),
  ('C1', 'B1', 'SYS', 'SOMEONE', 205, 'x', 'a user''s value is not read'),
  ('C2', 'B1', 'SYS', '', 205, 'x', 'other company');
INSERT INTO SYSGrpParam (CO, UserGroup, ParamNo, ParamName, ParamValue) VALUES
  ('C1', 'G1', 5, 'ignored', 'grp-stored'),
  ('C1', 'G1', 77, 'ignored', 'grp-extra'),
  ('C1', 'G2', 5, 'x', 'other group');
INSERT INTO SysTax (SeqNo, TaxCode, TaxDesc, TaxRate, FromDate, ToDate) VALUES
  (2, 'Z', 'Zero', 0, '2000/01/01', '2099/12/31'),
  (1, 'S', 'Standard', 14.5, '2018/04/01', '2099/12/31');
)SQL";

// Each test builds bare or demo databases, runs the whole parameter load and checks the arrays,
// the parameter table grdParams, the VAT grid grdVATRate and the dialogs that shown() recorded.
class Params : public LoginDb {
protected:
  void SetUp() override {
    LoginDb::SetUp();
    // Only this group's SYSGrpParam rows reach the table, under code USER, so G2's row must never
    // show.
    gUserGroup = QStringLiteral("G1");
    // The arrays live as long as the process and no load empties them: each test starts as a
    // fresh process would.
    for (TParamArray *a : {&gParam_CO, &gParam_Branch, &gParam_CRD, &gParam_DEB, &gParam_GLG, &gParam_GSM,
                           &gParam_STK, &gParam_POS, &gParam_PUR, &gParam_REP, &gParam_UTL, &gParam_COF,
                           &gParam_SYS, &gParam_TIL, &gParam_VIP})
      a->Clear();
  }
  // Always company C1 and branch B1; the demo test calls par_LoadParameters itself with its own
  // company and branch.
  void load() { par_LoadParameters(QStringLiteral("C1"), QStringLiteral("B1")); }
};

TEST_F(Params, EachLevelReachesItsArrayAndTheTable) {
  // kStore goes to store.db and kCommon to common.db.
  makeBare(kStore, kCommon);
  load();
  EXPECT_TRUE(shown().isEmpty());

  // SOLVANE definitions come first, sorted by module code with ' SYS ' trimmed. Each carries its
  // stored value or else its default. The OTHER suite never shows. Stored rows with no definition
  // follow, named by their stored ParamName; group number 77 has no name.
  EXPECT_EQ(rows(grdParams), QStringList({
                                 "BRANCH|5|Branch five|br-stored",
                                 "CO|5|Company five|co-stored",
                                 "CO|6|Company six|co6-default",
                                 "LOW|7|Lower-case type|low",
                                 "SYS|5|Sys five|sys-stored",
                                 "USER|5|Group five|grp-stored",
                                 "CO|9|No definition|co-extra",
                                 "USER|77||grp-extra",
                                 "GLG|29|x|6",
                                 "SYS|205|Broker host|broker.example",
                             }));
  EXPECT_EQ(gParam_CO[5], "co-stored");
  EXPECT_EQ(gParam_CO[9], "co-extra");
  EXPECT_EQ(gParam_CO[6], QString()); // defaults never reach the arrays
  EXPECT_EQ(gParam_Branch[5], "br-stored");
  EXPECT_EQ(gParam_SYS[5], "sys-stored");
  EXPECT_EQ(gParam_SYS[205], "broker.example");
  // The company-level GLG row wins here, and the branch-level one is never read.
  EXPECT_EQ(gParam_GLG[29], "6");
  // The company and branch of the last load are kept.
  EXPECT_EQ(par_CO, "C1");
  EXPECT_EQ(par_Branch, "B1");

  // Each level keeps its own code: none replaces another.
  EXPECT_EQ(sfslv_GetParam("co", 5), "co-stored");
  EXPECT_EQ(sfslv_GetParam("BRANCH", 5), "br-stored");
  EXPECT_EQ(sfslv_GetParam("USER", 5), "grp-stored");
  EXPECT_EQ(sfslv_GetParam("SYS", 5), "sys-stored");
  // The lower-case type lists under its module code LOW, so a lookup by "c" finds nothing.
  EXPECT_EQ(sfslv_GetParam("c", 7), QString());

  // Two decimals on the rate; dates as stored.
  EXPECT_EQ(rows(grdVATRate), QStringList({"S|Standard|14.50|2018/04/01|2099/12/31", "Z|Zero|0.00|2000/01/01|2099/12/31"}));
}

TEST_F(Params, EmptyStoreLeavesOneEmptyRow) {
  // No rows in any table: each grid still holds a header and one blank row.
  makeBare();
  load();
  EXPECT_TRUE(shown().isEmpty());
  EXPECT_EQ(grdParams->RowCount(), 2);
  // Four empty columns: code, number, name and value.
  EXPECT_EQ(rows(grdParams), QStringList({"|||"}));
  EXPECT_EQ(grdVATRate->RowCount(), 2);
  EXPECT_EQ(sfslv_GetParam("CO", 0), QString());
}

// Two definitions share type C and number 5: the stored value fills the first, the second keeps
// its default, and the lookup answers from the later row.
TEST_F(Params, StoredValueReplacesTheFirstOfTwoDefinitionsAndLookupReturnsTheLast) {
  makeBare("INSERT INTO SYSParameter (CO, Branch, ModCode, UserCode, ParamNo, ParamName, ParamValue)"
           " VALUES ('C1', '', '', '', 5, 'x', 'stored');",
           "INSERT INTO qcSysParmControl (Suite, ParmType, ModCode, ParmNo, ParmName, DefaultValue) VALUES"
           " ('SOLVANE', 'C', 'AAA', 5, 'first', 'default-1'), ('SOLVANE', 'C', 'BBB', 5, 'second', 'default-2');");
  load();
  EXPECT_EQ(rows(grdParams), QStringList({"CO|5|first|stored", "CO|5|second|default-2"}));
  EXPECT_EQ(sfslv_GetParam("CO", 5), "default-2");
}

// A second load after a stored row was deleted: the table shows the default again, while the
// array entry keeps the deleted value, and entries no load assigns keep whatever they held.
TEST_F(Params, AReloadAssignsOnlyTheEntriesItFetches) {
  makeBare(kStore, kCommon);
  load();
  ASSERT_EQ(gParam_CO[5], "co-stored");
  ASSERT_EQ(sfslv_GetParam("CO", 5), "co-stored");
  // This entry is named by no row of this data, so no load touches it.
  gParam_TIL[3] = "left from elsewhere";
  // Removes CO 5's company row and moves the broker host.
  apply("store.db", "DELETE FROM SYSParameter WHERE CO = 'C1' AND ParamNo = 5 AND Branch = '' AND ModCode = '';"
                    "UPDATE SYSParameter SET ParamValue = 'broker.moved' WHERE ModCode = 'SYS' AND ParamNo = 205;");
  load();
  // The table is rebuilt from the definitions, so the default is back.
  EXPECT_EQ(sfslv_GetParam("CO", 5), "co-default");
  EXPECT_EQ(gParam_CO[5], "co-stored");
  EXPECT_EQ(gParam_TIL[3], "left from elsewhere");
  // A row still stored is assigned anew.
  EXPECT_EQ(gParam_SYS[205], "broker.moved");
  EXPECT_EQ(gParam_CO[9], "co-extra");
}

// Number 0 and 301 both fail the company array's range check and raise dialog 800001.
TEST_F(Params, CompanyNumberOutOfRangeStopsTheCompanyLoadOnly) {
  // Rows come in number order: 0 first stops everything, 301 last stops after the valid ones.
  for (const int bad : {0, 301}) {
    SCOPED_TRACE(bad);
    // Each pass starts from fresh databases and an empty dialog record.
    reset();
    makeBare(QStringLiteral("INSERT INTO SYSParameter (CO, Branch, ModCode, UserCode, ParamNo, ParamName, ParamValue) "
                            "VALUES ('C1', '', '', '', %1, 'bad', 'bad'), ('C1', '', '', '', 5, 'x', 'co-stored'),"
                            " ('C1', 'B1', '', '', 5, 'x', 'br-stored');")
                         .arg(bad) +
                 "INSERT INTO SysTax (SeqNo, TaxCode, TaxRate) VALUES (1, 'S', 15);",
             kCommon);
    clearShown();
    load();
    const QList<logintest::Shown> s = shown();
    ASSERT_EQ(s.size(), 1);
    EXPECT_EQ(s[0].errorNo, "800001");
    EXPECT_EQ(s[0].prgName, "SysLoadParams");
    EXPECT_EQ(s[0].routine, "par_LoadParam_CO");
    EXPECT_TRUE(s[0].message.contains("SQL Error on Table: SYSParameter")) << s[0].message.toStdString();
    EXPECT_TRUE(s[0].message.contains("Range check error"));
    // For 0 the bad row comes before 5, so 5 is never assigned; for 301 it comes after, so 5
    // already holds its value.
    EXPECT_EQ(gParam_CO[5], bad == 0 ? QString() : QStringLiteral("co-stored"));
    // When the stored row never arrives, the table falls back to the definition's default.
    EXPECT_EQ(sfslv_GetParam("CO", 5), bad == 0 ? QStringLiteral("co-default") : QStringLiteral("co-stored"));
    // The later steps still ran.
    EXPECT_EQ(gParam_Branch[5], "br-stored");
    EXPECT_EQ(rows(grdVATRate), QStringList({"S||15.00||"}));
  }
}

// SYS's row 301 ends the SYS rows with dialog 800003, yet TIL's row, loaded after it, still
// arrives.
TEST_F(Params, ModuleNumberOutOfRangeSkipsTheModulesRemainingRows) {
  makeBare(R"SQL(
INSERT INTO SYSParameter (CO, Branch, ModCode, UserCode, ParamNo, ParamName, ParamValue) VALUES
  ('C1', 'B1', 'SYS', '', 205, 'x', 'host'),
  ('C1', 'B1', 'SYS', '', 301, 'x', 'too far'),
  ('C1', 'B1', 'TIL', '', 1, 'x', 'till'),
  ('C1', 'B1', 'VIP', '', 0, 'x', 'vip zero'),
  ('C1', 'B1', 'VIP', '', 500, 'x', 'vip 500'),
  ('C1', 'B1', 'SVR', '', -3, 'x', 'svr'),
  ('C1', 'B1', 'SVR', '', 2, 'x', 'svr 2');
INSERT INTO SysTax (SeqNo, TaxCode, TaxRate) VALUES (1, 'S', 15);
)SQL");
  load();
  const QList<logintest::Shown> s = shown();
  ASSERT_EQ(s.size(), 1);
  EXPECT_EQ(s[0].errorNo, "800003");
  EXPECT_EQ(s[0].routine, "par_LoadParam_Module");
  EXPECT_TRUE(s[0].message.contains("SQL Error on Table: SYSParameter"));
  EXPECT_TRUE(s[0].message.contains("Range check error"));
  EXPECT_EQ(gParam_SYS[205], "host");
  // A number past the range reaches neither the array nor the table.
  EXPECT_EQ(sfslv_GetParam("SYS", 301), QString());
  EXPECT_EQ(gParam_TIL[1], "till");
  // VIP and SVR have no array: any number reaches the table, and gParam_VIP stays empty.
  for (const int no : {0, 500}) EXPECT_FALSE(sfslv_GetParam("VIP", no).isEmpty()) << no;
  EXPECT_EQ(sfslv_GetParam("SVR", -3), "svr");
  EXPECT_EQ(sfslv_GetParam("SVR", 2), "svr 2");
  // No VIP row, not even number 0, fills the VIP array.
  EXPECT_EQ(gParam_VIP[1], QString());
  EXPECT_EQ(grdVATRate->Cells(2, 1), "15.00");
}

// Each case drops one table and names the first dialog expected: its number, part of its text, and
// the program and routine it reports.
TEST_F(Params, EachLoaderReportsItsOwnReadFailureAndTheLoadGoesOn) {
  const struct {
    const char *db;
    const char *drop;
    const char *errorNo;
    const char *text;
    const char *prgName;
    const char *routine;
  } cases[] = {
      {"common.db", "qcSysParmControl", "999999", "SQL Error on Table: qcSysParmControl :-", "ADODB",
       "par_Load_ParamControl"},
      {"store.db", "SYSParameter", "800001", "SQL Error on Table: SYSParameter", "SysLoadParams", "par_LoadParam_CO"},
      {"store.db", "SYSGrpParam", "800003", "SQL Error on Table: SYSGrpParam", "SysLoadParams",
       "par_LoadParam_UserGroup"},
      {"store.db", "SysTax", "800003", "SQL Error on Table: SysTax", "SysLoadParams", "par_LoadVATRates"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.drop);
    // A fresh pair of databases for each dropped table, so one case's drop never reaches the next.
    reset();
    makeBare(kStore, kCommon);
    apply(c.db, QStringLiteral("DROP TABLE %1;").arg(c.drop));
    clearShown();
    load();
    const QList<logintest::Shown> s = shown();
    ASSERT_FALSE(s.isEmpty());
    EXPECT_EQ(s[0].errorNo, c.errorNo);
    EXPECT_EQ(s[0].prgName, c.prgName);
    EXPECT_EQ(s[0].routine, c.routine);
    EXPECT_TRUE(s[0].message.contains(c.text)) << s[0].message.toStdString();
    EXPECT_TRUE(s[0].message.contains("no such table")) << s[0].message.toStdString();
    // The dialog is shown and the global error text is left empty.
    EXPECT_TRUE(gErrorMsg.isEmpty());
    if (QLatin1String(c.drop) == QLatin1String("SYSParameter")) {
      // Branch and the fourteen modules fail the same way: 800002 once, 800003 for each module.
      EXPECT_EQ(s.size(), 1 + 1 + 14);
      EXPECT_EQ(s[1].errorNo, "800002");
      // The branch loader names the table in capitals.
      EXPECT_TRUE(s[1].message.contains("SQL Error on Table: SYSPARAMETER"));
      // The VAT step still runs after all sixteen failures: both rates are listed.
      EXPECT_EQ(rows(grdVATRate).size(), 2);
    } else {
      EXPECT_EQ(s.size(), 1);
      // What the other loaders read is in place.
      EXPECT_EQ(gParam_SYS[205], "broker.example");
      if (QLatin1String(c.drop) == QLatin1String("qcSysParmControl")) {
        // With no definitions, the table's first row is the stored one under its stored name.
        EXPECT_EQ(rows(grdParams).first(), "CO|5|stored co name|co-stored");
      }
    }
  }
}

TEST_F(Params, RowFailuresOutsideTheLoadersPassToTheCaller) {
  // A VAT rate that is not a number, a module row whose number is text: neither loader handles them.
  makeBare("INSERT INTO SysTax (SeqNo, TaxCode, TaxRate) VALUES (1, 'S', 'fifteen');", kCommon);
  EXPECT_ANY_THROW(load());
  EXPECT_TRUE(shown().isEmpty());

  reset();
  // Rebuilds the system state before the second load, since reset alone does not.
  sfslv_InitSystem();
  makeBare("INSERT INTO SYSParameter (CO, Branch, ModCode, UserCode, ParamNo, ParamValue)"
           " VALUES ('C1', 'B1', 'SYS', '', 'abc', 'x');"
           "INSERT INTO SysTax (SeqNo, TaxCode, TaxRate) VALUES (1, 'S', 15);");
  EXPECT_ANY_THROW(load());
  // No dialog: the row failure passes straight to the caller.
  EXPECT_TRUE(shown().isEmpty());
  EXPECT_EQ(rows(grdVATRate), QStringList({"||||"})); // the VAT step did not run
}

TEST_F(Params, TablesFreedWhileADialogIsUpDoNotStopTheLoad) {
  // The window can close inside a loader's dialog and free its tables; the load carries on.
  makeBare(kStore, kCommon);
  apply("store.db", "DROP TABLE SYSGrpParam;");
  // The inspector frees both grids while the SYSGrpParam dialog is up, as a closing window would.
  m_watcher->setInspector([](QWidget *, const ModalRecord &) {
    sfslv_FreeWorkTable(grdVATRate);
    sfslv_FreeWorkTable(grdParams);
    return true;
  });
  load();
  EXPECT_EQ(shownErrorNos(), QStringList({"800003"}));
  // Freeing a table nulls its global pointer.
  EXPECT_EQ(grdParams, nullptr);
  EXPECT_EQ(grdVATRate, nullptr);
  EXPECT_EQ(gParam_SYS[205], "broker.example"); // the module loads after the dialog still ran
  // With grdParams gone, the lookup returns an empty string even though the array holds the value.
  EXPECT_EQ(sfslv_GetParam("SYS", 205), QString());
}

// The demo databases for company DEMO, branch 001 and group SERVICE, as the service runs them.
TEST_F(Params, DemoDataLoadsTheBrokerSettings) {
  makeDemo();
  gUserGroup = QStringLiteral("SERVICE");
  par_LoadParameters(QStringLiteral("DEMO"), QStringLiteral("001"));
  EXPECT_TRUE(shown().isEmpty());
  // SYS 205, 207, 208 and 209 carry the broker settings read at START.
  EXPECT_EQ(gParam_SYS[205], "localhost");
  EXPECT_EQ(gParam_SYS[207], "slvpay");
  EXPECT_EQ(gParam_SYS[208], "slvpay-demo");
  EXPECT_EQ(gParam_SYS[209], "slvpay.payments");
  EXPECT_EQ(sfslv_GetParam("SYS", 209), "slvpay.payments");
  EXPECT_EQ(gParam_CO[40], "2");
  EXPECT_EQ(gParam_Branch[149], "N");
  // The SERVICE group's value reaches the table under code USER.
  EXPECT_EQ(sfslv_GetParam("USER", 1), "Y");
  EXPECT_EQ(grdVATRate->Cells(2, 1), "15.00");
}

} // namespace
