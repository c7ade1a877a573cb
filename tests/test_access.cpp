// The access-rights tables: definitions with defaults, the privileged users' utility rights,
// group and user options in their precedence, report access levels, and the failure paths.
#include "test_login_db.h"

#include "SysLoadAccess.h"

using logintest::LoginDb;

namespace {

const char *kCommon = R"SQL(
INSERT INTO qcSysAccess (Suite, ModCode, AccessNo, AccessName) VALUES
  ('SOLVANE', 'SYS', 1, 'Start'),
  ('SOLVANE', 'SYS', 2, 'Stop'),
  ('SOLVANE', 'SYS', 3, 'Abort'),
  ('SOLVANE', 'UTL', 1, 'Utilities'),
  ('SOLVANE', 'utl', 2, 'Lower-case utilities'),
  ('SOLVANE', 'ZZZ', 1, 'Not in the module list'),
  ('OTHER', 'SYS', 9, 'Other suite');
)SQL";

const char *kStore = R"SQL(
INSERT INTO SYSGrpAccess (CO, UserGroup, ModCode, AccessNo, Options) VALUES
  ('C1', 'G1', 'SYS', 1, 'G'),
  ('C1', 'G1', 'SYS', 2, 'G'),
  ('C1', 'G1', 'SYS', 99, 'undefined'),
  ('C1', 'G1', 'UTL', 1, 'g-utl'),
  ('C1', 'G1', 'UTL', 2, 'never reaches utl'),
  ('C1', 'G1', 'ZZZ', 1, 'not loaded'),
  ('C2', 'G1', 'SYS', 3, 'other company'),
  ('C1', 'G2', 'SYS', 3, 'other group');
INSERT INTO SYSUserAccess (CO, Branch, UserCode, ModCode, AccessNo, Options) VALUES
  ('C1', 'B1', 'U1', 'SYS', 2, 'U'),
  ('C1', 'B1', 'U1', 'SYS', 3, 'U'),
  ('C1', 'B2', 'U1', 'SYS', 1, 'other branch');
INSERT INTO SysRepAccessLevel (AccessLevel, Description) VALUES (1, 'One'), (2, 'Two'), (3, 'Three');
INSERT INTO SYSGrpRepAccess (UserGroup, AccessLevel) VALUES ('G1', 2);
INSERT INTO SYSUserRepAccess (CO, Branch, UserCode, AccessLevel, AllowAccess) VALUES
  ('C1', 'B1', 'U1', 3, 1),
  ('C1', 'B1', 'U1', 2, 0),
  ('C1', 'B2', 'U1', 1, 1);
)SQL";

class Access : public LoginDb {
protected:
  void SetUp() override {
    LoginDb::SetUp();
    qunsetenv("SLVPAY_PRIVILEGED_USERS");
    gUserGroup = QStringLiteral("G1");
    gUserCode = QStringLiteral("U1");
    gCO = QStringLiteral("C1");
    gBranch = QStringLiteral("B1");
  }
  void TearDown() override {
    qunsetenv("SLVPAY_PRIVILEGED_USERS");
    LoginDb::TearDown();
  }
  void load() { acc_LoadAccess(gCO, gBranch, gUserCode); }
};

TEST_F(Access, UserOptionBeatsGroupOptionBeatsDefault) {
  makeBare(kStore, kCommon);
  load();
  EXPECT_TRUE(shown().isEmpty());
  EXPECT_EQ(rows(grdAccess), QStringList({
                                 "SYS|1|G|Start",
                                 "SYS|2|U|Stop",
                                 "SYS|3|U|Abort",
                                 "UTL|1|g-utl|Utilities",
                                 "utl|2|N|Lower-case utilities",
                                 "ZZZ|1|N|Not in the module list",
                             }));
  EXPECT_EQ(acc_CO, "C1");
  EXPECT_EQ(acc_Branch, "B1");
  EXPECT_EQ(acc_UserCode, "U1");
  // Level 2 from the group is denied by the user's own row, level 3 allowed by it.
  EXPECT_EQ(rows(grdRepAccess), QStringList({"1|One|N", "2|Two|N", "3|Three|Y"}));
  EXPECT_EQ(grdRepAccess->RowCount(), 4);
}

TEST_F(Access, PrivilegedUsersStartWithUtilityRights) {
  makeBare({}, kCommon);
  const struct {
    const char *setting; // nullptr: not set
    const char *user;
    const char *utl;
  } cases[] = {
      {nullptr, "VANTIK", "Y"}, {nullptr, "KORVAT", "Y"}, {nullptr, "vantik", "N"}, {nullptr, "VANTIK ", "N"},
      {nullptr, "U1", "N"},     {"OPS1, OPS2", "OPS2", "Y"}, {"OPS1, OPS2", "VANTIK", "N"}, {"", "VANTIK", "N"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.setting ? c.setting : "(default)") + " / " + c.user);
    if (c.setting) qputenv("SLVPAY_PRIVILEGED_USERS", c.setting);
    else qunsetenv("SLVPAY_PRIVILEGED_USERS");
    gUserCode = QString::fromLatin1(c.user);
    EXPECT_TRUE(acc_LoadAccessGrid());
    ASSERT_EQ(grdAccess->Cells(0, 4), "UTL");
    EXPECT_EQ(grdAccess->Cells(2, 4), c.utl);
    ASSERT_EQ(grdAccess->Cells(0, 5), "utl");
    EXPECT_EQ(grdAccess->Cells(2, 5), "N"); // "utl" in lower case is no utility right
  }
}

TEST_F(Access, GroupWithoutReportRowsSkipsTheUsersRows) {
  makeBare(QString(kStore) + "DELETE FROM SYSGrpRepAccess;", kCommon);
  acc_Load_RepAccess();
  EXPECT_EQ(rows(grdRepAccess), QStringList({"1|One|N", "2|Two|N", "3|Three|N"}));
}

TEST_F(Access, NothingDefinedLeavesEmptyTables) {
  makeBare("INSERT INTO SYSGrpAccess (CO, UserGroup, ModCode, AccessNo, Options) VALUES ('C1', 'G1', 'SYS', 1, 'G');"
           "INSERT INTO SYSGrpRepAccess (UserGroup, AccessLevel) VALUES ('G1', 1);");
  EXPECT_FALSE(acc_LoadAccessGrid());
  load();
  EXPECT_TRUE(shown().isEmpty());
  EXPECT_EQ(rows(grdAccess), QStringList({"|||"}));
  EXPECT_EQ(rows(grdRepAccess), QStringList({"||"}));
}

TEST_F(Access, ReloadReplacesTheEarlierLogin) {
  makeBare(kStore, kCommon);
  load();
  gUserCode = QStringLiteral("NOBODY");
  gUserGroup = QStringLiteral("NONE");
  load();
  EXPECT_EQ(rows(grdAccess).mid(0, 3), QStringList({"SYS|1|N|Start", "SYS|2|N|Stop", "SYS|3|N|Abort"}));
  EXPECT_EQ(rows(grdRepAccess), QStringList({"1|One|N", "2|Two|N", "3|Three|N"}));
}

TEST_F(Access, MissingGroupTableIsReportedPerModuleAndUserOptionsStillLoad) {
  makeBare(kStore, kCommon);
  apply("store.db", "DROP TABLE SYSGrpAccess;");
  load();
  const QList<logintest::Shown> s = shown();
  ASSERT_EQ(s.size(), 28);
  for (const logintest::Shown &d : s) {
    EXPECT_EQ(d.errorNo, "800004");
    EXPECT_EQ(d.prgName, "SysLoadAccess");
    EXPECT_EQ(d.routine, "acc_LoadGroupAccess");
    EXPECT_TRUE(d.message.contains("SQL Error on Table: SYSGrpAccess"));
  }
  EXPECT_EQ(rows(grdAccess).mid(0, 3), QStringList({"SYS|1|N|Start", "SYS|2|U|Stop", "SYS|3|U|Abort"}));
  EXPECT_EQ(rows(grdRepAccess), QStringList({"1|One|N", "2|Two|N", "3|Three|Y"}));
}

TEST_F(Access, TablesFreedWhileADialogIsUpDoNotStopTheLoad) {
  makeBare(kStore, kCommon);
  apply("store.db", "DROP TABLE SYSGrpAccess;");
  m_watcher->setInspector([](QWidget *, const ModalRecord &) {
    sfslv_FreeWorkTable(grdAccess);
    sfslv_FreeWorkTable(grdRepAccess);
    return true;
  });
  load();
  EXPECT_EQ(shown().size(), 28);
  EXPECT_EQ(grdAccess, nullptr);
  EXPECT_EQ(grdRepAccess, nullptr);
}

TEST_F(Access, EachReadFailureHasItsDialog) {
  const struct {
    const char *db;
    const char *drop;
    int count;
    const char *errorNo;
    const char *text;
    const char *prgName;
    const char *routine;
    const char *reportRows; // grdRepAccess afterwards, rows joined by ";"
  } cases[] = {
      {"common.db", "qcSysAccess", 1, "999999", "SQL Error on Table: qcSysAccess :-", "ADODB", "acc_LoadAccessGrid",
       "1|One|N;2|Two|N;3|Three|Y"},
      {"store.db", "SYSUserAccess", 28, "800003", "SQL Error on Table: SYSUserAccess", "SysLoadAccess",
       "acc_LoadAccess", "1|One|N;2|Two|N;3|Three|Y"},
      {"store.db", "SysRepAccessLevel", 1, "800004", "SQL Error on Table: SysRepAccessLevel", "SysLoadAccess",
       "acc_Load_RepAccess", "||"},
      {"store.db", "SYSGrpRepAccess", 1, "800004", "SQL Error on Table: SYSGrpRepAccess", "SysLoadAccess",
       "acc_Load_RepAccess", "1|One|N;2|Two|N;3|Three|N"},
      {"store.db", "SYSUserRepAccess", 1, "800004", "SQL Error on Table: SYSUserRepAccess", "SysLoadAccess",
       "acc_Load_RepAccess", "1|One|N;2|Two|Y;3|Three|N"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.drop);
    reset();
    makeBare(kStore, kCommon);
    apply(c.db, QStringLiteral("DROP TABLE %1;").arg(c.drop));
    load();
    const QList<logintest::Shown> s = shown();
    ASSERT_EQ(s.size(), c.count);
    EXPECT_EQ(s[0].errorNo, c.errorNo);
    EXPECT_EQ(s[0].prgName, c.prgName);
    EXPECT_EQ(s[0].routine, c.routine);
    EXPECT_TRUE(s[0].message.contains(c.text)) << s[0].message.toStdString();
    EXPECT_EQ(rows(grdRepAccess).join(';'), c.reportRows);
  }
}

TEST_F(Access, ValueThatIsNoNumberLeavesTheLoad) {
  makeBare("INSERT INTO SYSGrpAccess (CO, UserGroup, ModCode, AccessNo, Options) VALUES ('C1', 'G1', 'BUD', 'x', 'Y');"
           "INSERT INTO SysRepAccessLevel (AccessLevel, Description) VALUES (1, 'One');",
           kCommon);
  EXPECT_ANY_THROW(load());
  EXPECT_TRUE(shown().isEmpty());
  EXPECT_EQ(rows(grdRepAccess), QStringList({"||"})); // the report step never ran
}

TEST_F(Access, DemoServiceUser) {
  makeDemo();
  gUserCode = QStringLiteral("VANTIK");
  gUserGroup = QStringLiteral("SERVICE");
  gCO = QStringLiteral("DEMO");
  gBranch = QStringLiteral("001");
  load();
  EXPECT_TRUE(shown().isEmpty());
  EXPECT_EQ(rows(grdAccess), QStringList({"DEB|1|N|View debtor payments", "SYS|1|Y|Start the payment service",
                                          "SYS|2|Y|Stop the payment service", "SYS|3|Y|Abort the payment service",
                                          "UTL|1|Y|System utilities"}));
  EXPECT_EQ(rows(grdRepAccess),
            QStringList({"1|Operator reports|Y", "2|Supervisor reports|Y", "3|Management reports|N"}));
}

} // namespace
