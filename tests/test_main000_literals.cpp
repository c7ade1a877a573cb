// Hostile text from outside in the service window's statements, on the demo databases: the
// computer name in the version gate's UPDATE, the command-line arguments in the service
// definition's read, and the company and branch in the day grid's query. Each statement does
// its own work only: the gate rewrites its one row, an unknown definition is refused, an
// unknown company lists nothing, and nothing else in either database changes. On a connection
// that leads to SQL Server, each of these statements and the intake's writes every literal in
// its N'...' form, a backslash before a line break kept.
#include "test_main000_env.h"
#include "DatabaseContent.h"

#include "SQLLiteral.h"

namespace {

template <size_t N> QString units(const char16_t (&s)[N]) {
  return QString(reinterpret_cast<const QChar *>(s), qsizetype(N - 1));
}

struct Hostile {
  const char *name;
  QString text;
};

class HostileWindowTest : public ServiceWindowTest {
protected:
  void SetUp() override {
    ServiceWindowTest::SetUp();
    oldComputerName = Platform::SetComputerNameHook([this] { return computerName; });
    // A second program's row, and the demo row as the gate writes it for this machine today,
    // so that a gate doing only its own work changes nothing but the computer name.
    sql("common.db", "INSERT INTO qcVersions (PgmName, Version, Description, LastPCName, LastUpd)"
                     " VALUES ('slvOther', '2.00.00', 'Another program', 'ELSEWHERE', '2020/01/01')");
    sql("common.db", "UPDATE qcVersions SET Version = '1.00.00', LastPCName = 'PC-TEST', LastUpd = '2025/07/17'"
                     " WHERE PgmName = 'slvPay'");
  }
  void TearDown() override {
    ServiceWindowTest::TearDown();
    Platform::SetComputerNameHook(oldComputerName);
  }

  QMap<QString, QStringList> content(const char *file) const {
    return DatabaseContent(dataDir + QLatin1Char('/') + QLatin1String(file));
  }
  QStringList versionRows() {
    QStringList rows;
    const QString name = QStringLiteral("versions");
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
      db.setDatabaseName(dataDir + QStringLiteral("/common.db"));
      EXPECT_TRUE(db.open());
      QSqlQuery q(db);
      EXPECT_TRUE(q.exec("SELECT PgmName, Version, Description, LastPCName, LastUpd FROM qcVersions ORDER BY PgmName"));
      while (q.next()) {
        QStringList values;
        for (int i = 0; i < 5; ++i) values << q.value(i).toString();
        rows << values.join('|');
      }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
  }

  QString computerName = QStringLiteral("PC-TEST");
  Platform::TextHook oldComputerName;
};

// --- the version gate: the computer name goes into its UPDATE ---------------------------------

const QList<Hostile> &computerNames() {
  static const QList<Hostile> names = {
      {"InjectionDroppingTheWhere", units(u"PC\xD800' " u"\0")},
      {"InjectionSettingEveryVersion", units(u"PC\xD800',[Version]=9 " u"\0")},
      {"NulFirst", units(u"\0PC")},
      {"NulLast", units(u"PC\0")},
      {"LoneLowSurrogateAfterAQuote", units(u"PC'\xDC00")},
      {"PairSplitByTheCutAt20", QString(19, u'P') + QString::fromUtf8("\xF0\x9F\x98\x80")},
      {"QuoteAndComment", units(u"PC'--")},
      {"Noncharacter", units(u"PC\xFFFF")},
  };
  return names;
}

class VersionGateTest : public HostileWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(VersionGateTest, RewritesOnlyItsOwnRowWithTheStorableName) {
  computerName = computerNames().at(GetParam()).text;
  const auto commonBefore = content("common.db");
  const auto storeBefore = content("store.db");
  QStringList expected = versionRows();
  ASSERT_EQ(expected.size(), 2);
  expected[1] = QStringList{"slvPay", "1.00.00", "Solvane Payment Queue Service", SQLStorableText(computerName.left(20)),
                            "2025/07/17"}
                    .join('|');

  startUp();

  EXPECT_EQ(dialogNumbers(), QStringList());
  EXPECT_FALSE(window->Closed());
  EXPECT_TRUE(messages().contains("Application version validated."));
  EXPECT_EQ(versionRows(), expected);
  QStringList changed = ChangedTables(commonBefore, content("common.db"));
  changed.removeAll("qcVersions");
  EXPECT_EQ(changed, QStringList());
  EXPECT_EQ(ChangedTables(storeBefore, content("store.db")), QStringList());
}

INSTANTIATE_TEST_SUITE_P(ComputerNames, VersionGateTest, ::testing::Range(0, int(computerNames().size())),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return std::string(computerNames().at(i.param).name);
                         });

// --- the service definition: the arguments go into its WHERE ----------------------------------

struct ArgumentCase {
  const char *name;
  int index; // 1 application name, 2 company, 3 branch
  QString text;
};

const QList<ArgumentCase> &argumentCases() {
  static const QList<ArgumentCase> cases = {
      {"ApplicationNameInjection", 1, units(u"X\xD800' OR 1=1 " u"\0")},
      {"ApplicationNameStackedStatements", 1, units(u"X\xD800'; DELETE FROM qcServices; --")},
      {"CompanyInjection", 2, units(u"DEMO\xD800' OR 1=1 " u"\0")},
      {"CompanyNulLast", 2, units(u"DEMO\0")},
      {"CompanySurrogatesTheWrongWayRound", 2, units(u"\xDC00\xD800")},
      {"BranchInjection", 3, units(u"001\xD800' OR 'a'='a")},
      {"BranchNulFirst", 3, units(u"\0" u"001")},
      {"BranchQuote", 3, units(u"001'--")},
      {"BranchNoncharacter", 3, units(u"001\xFFFF")},
  };
  return cases;
}

class ServiceDefinitionTest : public HostileWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(ServiceDefinitionTest, HostileArgumentFindsNoDefinitionAndChangesNothing) {
  const ArgumentCase &c = argumentCases().at(GetParam());
  window->Arguments[c.index] = c.text;
  const auto commonBefore = content("common.db");
  const auto storeBefore = content("store.db");

  startUp();

  ASSERT_EQ(dialogNumbers(), QStringList{"000-010"});
  // As given, but for a U+0000, which the dialog shows as its escape.
  const QString given = "NO Company/Branch Settings found : " + window->Arguments[2] + "/" + window->Arguments[3];
  EXPECT_EQ(shown[0].msg, QString(given).replace(QChar(0), QStringLiteral("\\u0000")));
  EXPECT_EQ(shown[0].routine, "Read_Services");
  EXPECT_TRUE(window->Closed());
  EXPECT_EQ(ChangedTables(commonBefore, content("common.db")), QStringList());
  EXPECT_EQ(ChangedTables(storeBefore, content("store.db")), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Arguments, ServiceDefinitionTest, ::testing::Range(0, int(argumentCases().size())),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return std::string(argumentCases().at(i.param).name);
                         });

// --- the day grid: company and branch go into its WHERE ---------------------------------------

TEST_F(HostileWindowTest, DayGridOfAHostileCompanyOrBranchListsWhatAnUnknownOneLists) {
  connectBoth();
  for (const char *values : {"1, 'DEMO', '001', '2025/07/17', 100", "2, 'DEMO', '001', '2025/07/17', 200",
                             "3, 'OTHER', '001', '2025/07/17', 300", "4, 'DEMO', '001', '2025/07/16', 400"})
    sql("store.db", QStringLiteral("INSERT INTO DocQueues (RecID, CO, Branch, DTODate, TxnId) VALUES (%1)").arg(values));
  const auto commonBefore = content("common.db");
  const auto storeBefore = content("store.db");

  auto listed = [this](const QString &co, const QString &branch) {
    window->sSvrCO = co;
    gDebBranch = branch;
    shown.clear();
    window->BuildGrid();
    QStringList rows;
    TAdvStringGrid *grid = window->grdLines->Grid();
    for (int r = 1; r < grid->RowCount(); ++r) rows << grid->Cells(0, r);
    return rows.join(',') + " dialogs: " + dialogNumbers().join(',');
  };
  EXPECT_EQ(listed("DEMO", "001"), "200,100 dialogs: ");
  const QString unknown = listed("NOSUCH", "001");
  EXPECT_EQ(listed("DEMO", "NOSUCH"), unknown);

  const QList<QString> hostile = {units(u"X\xD800' OR 1=1 " u"\0"), units(u"\xD800) OR (1=1 " u"\0"),
                                  units(u"DEMO\xD800"), units(u"\0DEMO"), units(u"DEMO\0"), units(u"DEMO' OR 'a'='a"),
                                  units(u"DEMO'--"), units(u"DEMO]"), units(u"DEMO WITH (NOLOCK)"),
                                  units(u"DEMO\r\n")};
  for (const QString &h : hostile) {
    SCOPED_TRACE(h.toStdString());
    EXPECT_EQ(listed(h, "001"), unknown);
    EXPECT_EQ(listed("DEMO", h), unknown);
  }
  EXPECT_EQ(ChangedTables(commonBefore, content("common.db")), QStringList());
  EXPECT_EQ(ChangedTables(storeBefore, content("store.db")), QStringList());
}

// --- on SQL Server: each statement written in that connection's dialect -------------------------
// No SQL Server runs here. The query a statement runs on is moved to a closed connection whose
// settings lead to SQL Server: the statement fails there and is read from the query or from
// the failed-SQL file, as it was sent.

class SQLServerWindowTest : public HostileWindowTest {
protected:
  void SetUp() override {
    HostileWindowTest::SetUp();
    sqlServer.ConnectionString = QStringLiteral("Provider=SQLOLEDB.1;Data Source=db.example;"
                                                "Initial Catalog=Solvane;Integrated Security=SSPI");
  }
  void TearDown() override {
    for (const auto &[query, home] : std::as_const(homes)) query->SetConnection(home);
    HostileWindowTest::TearDown();
  }
  void toSQLServer(TADOQuery *q) {
    homes.append({q, q->Connection()});
    q->SetConnection(&sqlServer);
  }
  QString failedSQL(const char *file) const {
    QFile f(exeDir + QStringLiteral("/SQL/") + QLatin1String(file));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  TADOConnection sqlServer;
  QList<std::pair<TADOQuery *, TADOConnection *>> homes;
};

TEST_F(SQLServerWindowTest, VersionGateWritesTheComputerNameWhole) {
  computerName = QStringLiteral("ΚΟΜΒΟΣ\\\r\n7");
  toSQLServer(cmn->qcUpdSQL);
  const QStringList before = versionRows();

  startUp();

  EXPECT_EQ(failedSQL("SQLError-Common.TXT"),
            QStringLiteral("UPDATE qcVersions SET [Version] = N'1.00.00', [LastPCName] = (CAST(N'ΚΟΜΒΟΣ\\' AS "
                           "NVARCHAR(MAX))+N'\r\n7'), [LastUpd] = N'2025/07/17' WHERE [PgmName] = N'slvPay' ;\r\n"));
  EXPECT_EQ(dialogNumbers(), (QStringList{"900002", "000-007", "000-003"}));
  EXPECT_EQ(versionRows(), before);
}

TEST_F(SQLServerWindowTest, ServiceDefinitionReadWritesTheArgumentsWhole) {
  window->Arguments[1] = QStringLiteral("Πληρωμές\\\nX");
  window->Arguments[2] = QStringLiteral("支付");
  window->Arguments[3] = QStringLiteral("O'B😀");
  toSQLServer(cmn->qryServices);

  startUp();

  EXPECT_EQ(cmn->qryServices->SQL.Text(),
            QStringLiteral("SELECT * FROM qcServices WITH (NOLOCK)\r\n"
                           " WHERE [Suite] = N'SOLVANE'\r\n"
                           "   AND [SvrName] = N'RQSVR'\r\n"
                           "   AND [DefCO] = N'支付'\r\n"
                           "   AND [DefBranch] = N'O''B😀'\r\n"
                           "   AND [AppName] = (CAST(N'Πληρωμές\\' AS NVARCHAR(MAX))+N'\nX')\r\n"
                           "   AND [AppType] = N'TRADORIA'\r\n"
                           "   AND [AppActive] = N'Y'"));
  EXPECT_TRUE(window->Closed());
}

TEST_F(SQLServerWindowTest, DayGridQueryWritesCompanyAndBranchWhole) {
  connectBoth();
  toSQLServer(store->vQuery1);
  window->sSvrCO = QStringLiteral("Ωμέγα");
  gDebBranch = QStringLiteral("\\\n1");

  window->BuildGrid();

  const QString text = store->vQuery1->SQL.Text();
  EXPECT_TRUE(text.contains(QStringLiteral("\r\n WHERE [CO] = N'Ωμέγα'\r\n"
                                           "   AND [Branch] = (CAST(N'\\' AS NVARCHAR(MAX))+N'\n1')\r\n"
                                           "   AND [DTODate] = N'2025/07/17'\r\n")))
      << text.toStdString();
}

TEST_F(SQLServerWindowTest, IntakeWritesTheReferenceWholeInItsLookupAndItsInsert) {
  // Started with AUTO; no broker (an empty host fails the connect at once).
  sql("store.db", "UPDATE SYSParameter SET ParamValue = '' WHERE ModCode = 'SYS' AND ParamNo = 205");
  window->Arguments << QStringLiteral("AUTO");
  startUp();
  ASSERT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
  window->PollTimer->stop();
  toSQLServer(store->vQuery3);
  toSQLServer(store->vUpdSQL);

  int accept = -1;
  window->ReceiveMessage(R"({"txnId":4711,"reference":"Πληρωμή\\\nΑ","amount":12.5,"timeStamp":"T1"})", true, accept);

  // The lookup of an earlier copy, then the row.
  const QString lookup = store->vQuery3->SQL.Text();
  EXPECT_TRUE(lookup.startsWith(QStringLiteral("SELECT COUNT(*) AS Found FROM DocQueues\r\n"
                                               " WHERE [TxnId] = N'4711'\r\n"
                                               "   AND [CO] = N'DEMO'\r\n"
                                               "   AND [Branch] = N'")))
      << lookup.toStdString();
  EXPECT_TRUE(lookup.contains(QStringLiteral("'\r\n   AND [Response] = N'{\"txnId\":4711,"))) << lookup.toStdString();
  const QString insert = failedSQL("SQLError-Solvane.TXT");
  EXPECT_TRUE(insert.contains(QStringLiteral(" ) VALUES ( N'DEMO',N'") + gDebBranch +
                              QStringLiteral("',N'4711',(CAST(N'Πληρωμή\\' AS NVARCHAR(MAX))+N'\nΑ'),N'12.5',N'0',"
                                             "N'0',N'T1',N'',N'',N'',N'0',N'0',N'',N'0',N'',N'',N'{\"txnId\":4711,")))
      << insert.toStdString();
  EXPECT_TRUE(insert.endsWith(QStringLiteral("}',N'',N'',N'',N'',N'',N'2025/07/17',N'09:05:03',N'VANTIK',"
                                             "N'PC-TEST') ;\r\n")))
      << insert.toStdString();
  EXPECT_FALSE(insert.contains(QStringLiteral(",'")));
  EXPECT_EQ(dialogNumbers(), QStringList{"900001"});
}

} // namespace
