// The SQLite schemas and demo data of db/, made by scripts/make-demo-db: every table and column the
// program reads or writes, key columns that match without regard to case, DocQueues.RecID from the
// database, and demo rows from which the service can start.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <memory>

#include "SysFuncGlobal.h"
#include "SysMachine.h"

namespace {

// An empty SLVPAY_SOURCE_DIR counts as unset, so the path compiled in as SLVPAY_SOURCE_DIR is
// used. A non-empty value lets the tests read the scripts and schema files from another checkout.
QString sourceDir() {
  const QString env = qEnvironmentVariable("SLVPAY_SOURCE_DIR");
  return env.isEmpty() ? QStringLiteral(SLVPAY_SOURCE_DIR) : env;
}

// The result of one run of make-demo-db. exitCode stays -1 when the process cannot start or does
// not end normally, so any test that expects 0 or 2 fails then.
struct ScriptRun {
  int exitCode = -1;
  QString output;
};

// Runs the script with the demo's own defaults: settings inherited from the caller's shell (a
// sourced broker.env, say) are dropped unless the test gives them.
ScriptRun runMakeDemo(const QStringList &args, const QMap<QString, QString> &settings = {}) {
  // Starts from the caller's environment and then removes the broker and service settings. This
  // way a value exported in the developer's shell cannot change what the demo rows hold.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char *name : {"SLVPAY_BROKER_HOST", "SLVPAY_BROKER_USER", "SLVPAY_BROKER_PASSWORD",
                           "SLVPAY_BROKER_QUEUE", "SLVPAY_SERVICE_PASSWORD"})
    env.remove(QString::fromLatin1(name));
  // The test's own settings are inserted after the removal, so a setting the test names wins over
  // the blanket removal.
  for (auto it = settings.begin(); it != settings.end(); ++it) env.insert(it.key(), it.value());
  QProcess p;
  p.setProcessEnvironment(env);
  // Merging stderr into stdout keeps the script's error text in run.output, which the tests print
  // when an assertion fails.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(sourceDir() + "/scripts/make-demo-db", args);
  ScriptRun run;
  // If the process never starts, output carries Qt's error string and exitCode keeps its -1.
  if (!p.waitForStarted(10000)) {
    run.output = p.errorString();
    return run;
  }
  p.waitForFinished(120000);
  // A crash gives exitCode -1 instead of whatever exitCode() holds, so a crash is never mistaken
  // for success (0) or for a usage refusal (2).
  run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  run.output = QString::fromUtf8(p.readAll());
  return run;
}

// One SQLite file opened through Qt's QSQLITE driver, as the program's data layer opens it.
class SqliteFile {
public:
  // Each object registers its own connection under a fresh UUID name. Two files, or the same file
  // opened twice, therefore never share one of Qt's named connections.
  explicit SqliteFile(const QString &path)
      : m_name(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(path);
    // The file is checked first because opening a SQLite path that does not exist would create an
    // empty database. The tests would then report missing tables instead of a missing file.
    m_open = QFileInfo::exists(path) && db.open();
  }
  // The inner block destroys the local QSqlDatabase handle before removeDatabase runs. Removing a
  // connection while a handle to it is still alive makes Qt warn that the connection is in use.
  ~SqliteFile() {
    {
      QSqlDatabase db = QSqlDatabase::database(m_name, false);
      db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
  }
  // Copying is refused because a copy would share m_name, and both destructors would then remove
  // the same connection.
  SqliteFile(const SqliteFile &) = delete;
  SqliteFile &operator=(const SqliteFile &) = delete;

  bool isOpen() const { return m_open; }
  // Passing false looks up the connection without trying to open it again.
  QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

  // Runs a statement; on failure records the error text and returns false.
  bool exec(const QString &sql, QString *error = nullptr, QVariant *lastId = nullptr) const {
    QSqlQuery q(db());
    const bool ok = q.exec(sql);
    if (!ok && error) *error = q.lastError().text();
    // lastId is filled only on success. For these SQLite tables it is the rowid of the row just
    // inserted.
    if (ok && lastId) *lastId = q.lastInsertId();
    return ok;
  }

  // Collects every row of a query. A failing query is reported through ADD_FAILURE, which marks
  // the test failed but lets it go on, and an empty list is returned.
  QList<QSqlRecord> rows(const QString &sql) const {
    QList<QSqlRecord> result;
    QSqlQuery q(db());
    q.setForwardOnly(true);
    if (!q.exec(sql)) {
      ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
      return result;
    }
    while (q.next()) result << q.record();
    return result;
  }

  // Gives the first column of the first row. When there are no rows, or the query failed, it gives
  // a null QVariant: toInt() then reads 0 and toString() reads an empty string.
  QVariant scalar(const QString &sql) const {
    const QList<QSqlRecord> r = rows(sql);
    return r.isEmpty() ? QVariant() : r.first().value(0);
  }

private:
  QString m_name;
  bool m_open = false;
};

// What the program needs of one table.
struct TableSpec {
  // Table name as a Latin-1 literal, converted with QString::fromLatin1 where it is used.
  const char *table;
  QStringList columns;  // every column read or written
  QStringList textKeys; // text columns that WHERE clauses match on
  QStringList ordered;  // number columns used in ORDER BY
};

// Builds stem + i for each i from 'from' to 'to' inclusive. For example, numbered("TenderType", 1,
// 4) gives TenderType1, TenderType2, TenderType3 and TenderType4; from > to gives an empty list.
QStringList numbered(const QString &stem, int from, int to) {
  QStringList names;
  for (int i = from; i <= to; ++i) names << stem + QString::number(i);
  return names;
}

// The tables the tests check in common.db. The function-local static is built once, on first call,
// and shared by every test.
const QList<TableSpec> &commonTables() {
  static const QList<TableSpec> specs = {
      {"qcVersions", {"PgmName", "Version", "Description", "LastPCName", "LastUpd"}, {"PgmName"}, {}},
      {"qcServices",
       {"Suite", "SvrName", "DefCO", "DefBranch", "AppName", "AppType", "AppActive", "LocDBConnector",
        "LocDBHost", "LocDBDBase", "LocDBUser", "LocDBPswd", "AppID", "StoreURL", "OAuthConsumerKey",
        "OAuthConsumerSecret", "FTPPort"},
       {"Suite", "SvrName", "DefCO", "DefBranch", "AppName", "AppType", "AppActive"},
       {}},
      {"qcErrorMessages", {"Suite", "ErrorNo", "Message", "Comment"}, {"Suite", "ErrorNo"}, {}},
      {"qcMainMenu", {"PgmName", "DisplayName"}, {"PgmName"}, {}},
      {"qcSysParmControl", {"Suite", "ParmType", "ModCode", "ParmNo", "ParmName", "DefaultValue"}, {"Suite"},
       {"ParmNo"}},
      {"qcSysAccess", {"Suite", "ModCode", "AccessNo", "AccessName"}, {"Suite"}, {"AccessNo"}},
  };
  return specs;
}

// The tables the tests check in store.db, built once like commonTables().
const QList<TableSpec> &storeTables() {
  static const QList<TableSpec> specs = {
      {"SysUser",
       QStringList{"UserCode", "UserGroup", "UserPswd", "Status", "UserName", "DefCO", "DefBranch", "DefWH",
                   "DefSalesRep", "DefAccount", "DefTillNo", "EMail", "CellNo", "UserID", "Supervisor",
                   "SuperCardNo", "AllowCash", "AllowCheques", "AllowCreditCards", "AllowVouchers",
                   "AllowTransfers"} +
           numbered("AllowTenderType", 1, 4) + numbered("TenderType", 1, 4) +
           QStringList{"LimitCash", "LimitCreditCards", "LimitVouchers", "LimitTransfers"} +
           numbered("LimitTenderType", 1, 4) + numbered("TenderForm", 1, 4) +
           QStringList{"AllowViewCost", "AllowViewProfit", "ProfitCalcCost", "PswdDate", "UseSession",
                       "DefaultPrinter"},
       {"UserCode"},
       {}},
      {"SysUserGroup",
       {"CO", "UserGroup", "AllowViewCost", "AllowViewProfit", "ProfitCalcCost", "PswdExp", "PswdExpDays"},
       {"CO", "UserGroup"},
       {}},
      {"POSCOFTillMst", {"CO", "Branch", "VisUser", "COFTillNo", "Name"}, {"CO", "Branch", "VisUser"}, {}},
      {"SysCompany",
       QStringList{"CO", "COName"} + numbered("COBusAddress", 1, 4) + numbered("COPostAddress", 1, 4) +
           QStringList{"COPhone", "COFax", "COEMail", "CORegNo", "COVatNo", "COWebSite", "COBankName",
                       "COBranchName", "COBranchCode", "COAccNo", "COAccName"},
       {"CO"},
       {}},
      {"SysBranch",
       QStringList{"CO", "Branch", "BRName"} + numbered("BRBusAddress", 1, 4) + numbered("BRPostAddress", 1, 4) +
           QStringList{"BRTel", "BREmail", "BRFax", "BRWebSite", "BRRegNo", "BRVATNo", "Online", "BranchType",
                       "TradingBranch", "BranchCategory", "ShortName", "BRBankName", "BRBranchName",
                       "BRBranchCode", "BRAccNo", "BRAccName", "BRStatusBarColor"},
       {"CO", "Branch"},
       {}},
      {"SysBRShare", {"CO", "Branch", "SHSTK", "SHCRD", "SHDEB", "SHGLG", "SHPUR", "SHVIP"}, {"CO", "Branch"}, {}},
      {"SYSAP", {"CO", "AP", "FromDate", "ToDate", "APActive", "APOpen"}, {"CO"}, {}},
      {"GLGBankMaster", {"CO", "BankCode", "BankName", "BranchCode", "BankAccNo"}, {"CO", "BankCode"}, {}},
      {"SysCurrencyMst", {"CCYCode", "CCYName", "CCYSymbol", "CCYNumCode"}, {"CCYCode"}, {}},
      {"SYSParameter",
       {"CO", "Branch", "ModCode", "UserCode", "ParamNo", "ParamName", "ParamValue"},
       {"CO", "Branch", "ModCode", "UserCode"},
       {"ParamNo"}},
      {"SYSGrpParam", {"CO", "UserGroup", "ParamNo", "ParamValue"}, {"CO", "UserGroup"}, {"ParamNo"}},
      {"SysTax", {"SeqNo", "TaxCode", "TaxDesc", "TaxRate", "FromDate", "ToDate"}, {}, {"SeqNo"}},
      {"SYSGrpAccess",
       {"CO", "UserGroup", "ModCode", "AccessNo", "Options"},
       {"CO", "UserGroup", "ModCode"},
       {"AccessNo"}},
      {"SYSUserAccess",
       {"CO", "Branch", "UserCode", "ModCode", "AccessNo", "Options"},
       {"CO", "Branch", "UserCode", "ModCode"},
       {"AccessNo"}},
      {"SysRepAccessLevel", {"AccessLevel", "Description"}, {}, {"AccessLevel"}},
      {"SYSGrpRepAccess", {"UserGroup", "AccessLevel"}, {"UserGroup"}, {"AccessLevel"}},
      {"SYSUserRepAccess",
       {"CO", "Branch", "UserCode", "AccessLevel", "AllowAccess"},
       {"CO", "Branch", "UserCode"},
       {"AccessLevel"}},
      {"DocQueues",
       {"RecID", "CO", "Branch", "TxnId", "Reference", "Amount", "FeeAmount", "ProfitAmount", "TimeStamp",
        "Status", "TxnType", "CreatedByUser", "OrderId", "OrganisationId", "ShopCode", "DebOrgId", "DebOrgName",
        "DebShopCode", "Response", "TxTp", "TillNo", "DocNo", "Account", "SourceBranch", "DTODate", "DTOTime",
        "DTOUser", "DTOMacID"},
       {"CO", "Branch"},
       {"RecID"}},
  };
  return specs;
}

// Makes a SQL string literal by doubling each single quote: it's becomes 'it''s'. No other
// character is escaped.
QString quoted(const QString &v) {
  QString s = v;
  s.replace(QLatin1Char('\''), QLatin1String("''"));
  return QLatin1Char('\'') + s + QLatin1Char('\'');
}

struct ColumnInfo {
  QString name, type;
  bool notNull = false, hasDefault = false;
  int pk = 0;
};

QList<ColumnInfo> tableInfo(const SqliteFile &f, const QString &table) {
  QList<ColumnInfo> cols;
  for (const QSqlRecord &r : f.rows("PRAGMA table_info(" + table + ")")) {
    ColumnInfo c;
    c.name = r.value("name").toString();
    c.type = r.value("type").toString().toUpper();
    c.notNull = r.value("notnull").toInt() != 0;
    // A column with no default has a NULL dflt_value. Any declared default, even an empty-string
    // one, counts as having a default.
    c.hasDefault = !r.value("dflt_value").isNull();
    c.pk = r.value("pk").toInt();
    cols << c;
  }
  return cols;
}

// The INSERT of one DocQueues row in the program's shape: 27 named columns, every value quoted,
// numbers included, and no RecID.
QString docQueuesInsert(const QString &co, const QString &branch, const QString &txnId, const QString &amount,
                        const QString &date, const QString &reference = QStringLiteral("REF-1")) {
  // Values are in the same order as the column list below: FeeAmount 0, ProfitAmount 0.25, OrderId
  // 77, OrganisationId 12, DebOrgId 34. The five empty strings fill TxTp through SourceBranch. The
  // Response JSON contains an apostrophe, so it only survives if quoted() doubles it.
  const QStringList values = {co, branch, txnId, reference, amount, "0", "0.25", "2025-07-17T09:05:03Z",
                              "Succeeded", "Payment", "till.user", "77", "12", "SHOP 1", "34", "Demo Org",
                              "SHOP 1", R"({"txnId":1,"reference":"it's"})", "", "", "", "", "", date,
                              "09:05:03", "VANTIK", "DEMO-PC"};
  QStringList q;
  for (const QString &v : values) q << quoted(v);
  return "INSERT INTO DocQueues ( [CO], [Branch], [TxnId], [Reference], [Amount], [FeeAmount], [ProfitAmount], "
         "[TimeStamp], [Status], [TxnType], [CreatedByUser], [OrderId], "
         "[OrganisationId], [ShopCode], [DebOrgId], [DebOrgName], [DebShopCode], "
         "[Response], [TxTp], [TillNo], [DocNo], [Account], [SourceBranch], "
         "[DTODate], [DTOTime], [DTOUser], [DTOMacID] ) VALUES ( " +
         q.join(',') + ")";
}

// Rolls back whatever a test wrote into the shared demo databases.
class Scratch {
public:
  // Opens a transaction on the shared connection. ok() is false if SQLite refused to begin one,
  // and the tests assert it before writing.
  explicit Scratch(const SqliteFile &f) : m_f(f) { m_ok = m_f.db().transaction(); }
  // The rollback undoes every statement the test ran since construction, so later tests see the
  // demo rows unchanged. The SqliteFile must outlive this object because only a reference to it is
  // held.
  ~Scratch() { m_f.db().rollback(); }
  bool ok() const { return m_ok; }

private:
  const SqliteFile &m_f;
  bool m_ok = false;
};

} // namespace

// make-demo-db runs once for the whole suite into one temporary folder. Each test then opens its
// own connections to common.db and store.db.
class DemoDatabases : public ::testing::Test {
protected:
  // An ASSERT inside this static function only returns from it, leaving s_made false. Every test
  // then fails in SetUp instead.
  static void SetUpTestSuite() {
    s_dir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(s_dir->isValid());
    // The script is given two paths: the folder for the databases and a folder standing for drive
    // C, which MachineConfigurationPointsAtTheCommonDatabase reads back.
    s_folder = s_dir->filePath("data");
    s_drive = s_dir->filePath("c");
    const ScriptRun run = runMakeDemo({s_folder, s_drive});
    // The outcome is recorded instead of asserted here, so each test reports the failure together
    // with the script's output.
    s_made = run.exitCode == 0;
    s_output = run.output;
  }
  // Destroying the QTemporaryDir deletes the generated databases after the last test.
  static void TearDownTestSuite() { s_dir.reset(); }

  void SetUp() override {
    // Stops every test when the script failed and shows what it printed.
    ASSERT_TRUE(s_made) << s_output.toStdString();
    common = std::make_unique<SqliteFile>(s_folder + "/common.db");
    store = std::make_unique<SqliteFile>(s_folder + "/store.db");
    ASSERT_TRUE(common->isOpen());
    ASSERT_TRUE(store->isOpen());
  }
  // Closes both connections after each test, so each test starts with fresh connections.
  void TearDown() override {
    common.reset();
    store.reset();
  }

  // Shared by all tests of the suite and set only in SetUpTestSuite.
  static std::unique_ptr<QTemporaryDir> s_dir;
  static QString s_folder, s_drive, s_output;
  static bool s_made;
  std::unique_ptr<SqliteFile> common, store;
};

// Out-of-class definitions the static members need. s_made starts false until the script has
// succeeded.
std::unique_ptr<QTemporaryDir> DemoDatabases::s_dir;
QString DemoDatabases::s_folder, DemoDatabases::s_drive, DemoDatabases::s_output;
bool DemoDatabases::s_made = false;

// Checks each listed table exists and holds every listed column, in common.db and in store.db.
TEST_F(DemoDatabases, EveryTableHoldsTheColumnsTheProgramUses) {
  const auto check = [](const SqliteFile &f, const QList<TableSpec> &specs) {
    for (const TableSpec &t : specs) {
      // record() of a table that does not exist is empty. The ASSERT then leaves the lambda and
      // skips the remaining tables of that file.
      const QSqlRecord rec = f.db().record(QString::fromLatin1(t.table));
      ASSERT_FALSE(rec.isEmpty()) << "missing table " << t.table;
      // Missing columns are gathered first, so one message names all of them for the table.
      QStringList missing;
      for (const QString &c : t.columns)
        if (rec.indexOf(c) < 0) missing << c;
      EXPECT_TRUE(missing.isEmpty()) << t.table << " lacks " << missing.join(", ").toStdString();
    }
  };
  check(*common, commonTables());
  check(*store, storeTables());
}

// Every column named in a spec's ordered list must be declared exactly INTEGER. Then a sort over
// rows the test adds shows how that declaration behaves.
TEST_F(DemoDatabases, OrderedNumberColumnsAreIntegersAndSortAsNumbers) {
  const auto check = [](const SqliteFile &f, const QList<TableSpec> &specs) {
    for (const TableSpec &t : specs)
      for (const ColumnInfo &c : tableInfo(f, QString::fromLatin1(t.table)))
        if (t.ordered.contains(c.name)) {
          EXPECT_EQ(c.type, "INTEGER") << t.table << "." << c.name.toStdString();
        }
  };
  check(*common, commonTables());
  check(*store, storeTables());

  // A number written as quoted text (as the program writes values) still sorts as a number.
  Scratch scratch(*store);
  ASSERT_TRUE(scratch.ok());
  // The three numbers are written as quoted text. The INTEGER affinity of ParamNo stores them as
  // integers, so ORDER BY gives 9, 10, 100; compared as text they would come out 10, 100, 9.
  for (const char *no : {"10", "9", "100"})
    ASSERT_TRUE(store->exec(QString("INSERT INTO SYSParameter ([CO],[Branch],[ModCode],[UserCode],[ParamNo],"
                                    "[ParamValue]) VALUES ('SORT','','TIL','','%1','v')")
                                .arg(no)));
  QStringList order;
  for (const QSqlRecord &r : store->rows("SELECT [ParamNo] FROM SYSParameter WHERE [CO] = 'SORT' "
                                          "ORDER BY [ParamNo]"))
    order << r.value(0).toString();
  EXPECT_EQ(order, (QStringList{"9", "10", "100"}));
}

// Each text key is written in mixed case and looked up in other cases; a second row whose keys
// differ only in case is refused, as SQL Server's usual collation refuses it.
TEST_F(DemoDatabases, TextKeysMatchWithoutRegardToCase) {
  const auto check = [](const SqliteFile &f, const QList<TableSpec> &specs) {
    for (const TableSpec &t : specs) {
      // Tables with no text keys, such as SysTax and SysRepAccessLevel, are skipped.
      if (t.textKeys.isEmpty()) continue;
      const QString table = QString::fromLatin1(t.table);
      // A Scratch inside the loop rolls each table's test rows back at the end of its own
      // iteration.
      Scratch scratch(f);
      ASSERT_TRUE(scratch.ok());
      // Builds the smallest row the table accepts. Key columns get keyText. Any other primary-key
      // column, and any NOT NULL column without a default, gets a filler: 7001 for INTEGER or REAL
      // columns and '2020/01/01' for all others.
      const auto insert = [&](const QString &keyText, QString *error, QVariant *id) {
        QStringList names, values;
        for (const ColumnInfo &c : tableInfo(f, table)) {
          // A column counts as a key when the spec lists it, or when it is part of the primary key
          // and its type does not start with INT. A text primary-key column left out of textKeys
          // still receives the mixed-case value.
          const bool key = t.textKeys.contains(c.name) || (c.pk && !c.type.startsWith("INT"));
          if (key) {
            names << c.name;
            values << quoted(keyText);
          } else if (c.pk || (c.notNull && !c.hasDefault)) {
            names << c.name;
            values << (c.type == "INTEGER" || c.type == "REAL" ? QStringLiteral("7001") : quoted("2020/01/01"));
          }
        }
        return f.exec("INSERT INTO " + table + " ([" + names.join("],[") + "]) VALUES (" + values.join(',') + ")",
                      error, id);
      };
      QString error;
      QVariant rowId;
      // The rowid of the new row pins each probe below to this row, so a demo row can never make
      // the count come out right.
      ASSERT_TRUE(insert("KeyMix", &error, &rowId)) << t.table << ": " << error.toStdString();
      // Each key column is compared with 'KEYMIX' and with 'keymix' while the stored value is
      // 'KeyMix'. A count of 1 means the column's comparison ignores case.
      for (const QString &k : t.textKeys)
        for (const char *probe : {"KEYMIX", "keymix"})
          EXPECT_EQ(f.scalar(QString("SELECT COUNT(*) FROM %1 WHERE [%2] = '%3' AND rowid = %4")
                                 .arg(table, k, QString::fromLatin1(probe), rowId.toString()))
                        .toInt(),
                    1)
              << t.table << "." << k.toStdString() << " = '" << probe << "'";
      const QList<ColumnInfo> info = tableInfo(f, table);
      // The duplicate check below only makes sense when the table has a non-integer primary-key
      // column that could clash.
      const bool textPrimaryKey = std::any_of(info.cbegin(), info.cend(),
                                              [](const ColumnInfo &c) { return c.pk && !c.type.startsWith("INT"); });
      if (textPrimaryKey) {
        // The second row differs from 'KeyMix' only in case. The table must refuse it, and error
        // receives the reason, which the message does not print.
        EXPECT_FALSE(insert("keymix", &error, nullptr)) << t.table << " took a key that differs only in case";
      }
    }
  };
  check(*common, commonTables());
  check(*store, storeTables());
}

TEST_F(DemoDatabases, DocQueuesTakesTheProgramsInsertAndNumbersItsRows) {
  Scratch scratch(*store);
  ASSERT_TRUE(scratch.ok());
  QList<qlonglong> ids;
  // The TxnId -5 sits in the middle so the test can show that RecID follows insertion order, not
  // TxnId. The ids must be positive and strictly rising.
  for (const char *txn : {"101", "-5", "103"}) {
    QString error;
    QVariant id;
    ASSERT_TRUE(store->exec(docQueuesInsert("DEMO", "001", txn, "12.5", "2031/05/06"), &error, &id))
        << error.toStdString();
    ids << id.toLongLong();
  }
  EXPECT_GT(ids[0], 0);
  EXPECT_LT(ids[0], ids[1]);
  EXPECT_LT(ids[1], ids[2]);

  // The day grid: company and debtors branch in any case, one day, newest first.
  const QList<QSqlRecord> grid = store->rows("SELECT * FROM DocQueues WHERE [CO] = 'demo'"
                                             "   AND [Branch] = '001'"
                                             "   AND [DTODate] = '2031/05/06'"
                                             " ORDER BY [RecID] DESC");
  // With RecID descending, the rows come back as the third, second and first inserts: TxnId 103,
  // -5, 101.
  ASSERT_EQ(grid.size(), 3);
  EXPECT_EQ(grid[0].value("TxnId").toInt(), 103);
  EXPECT_EQ(grid[1].value("TxnId").toInt(), -5);
  EXPECT_EQ(grid[2].value("TxnId").toInt(), 101);
  EXPECT_EQ(grid[0].value("RecID").toLongLong(), ids[2]);
  // The Response text comes back with its apostrophe intact after the doubled quote in the INSERT.
  EXPECT_EQ(grid[0].value("Response").toString(), R"({"txnId":1,"reference":"it's"})");
  EXPECT_EQ(grid[0].value("DocNo").toString(), "");

  // Quoted numbers are stored as numbers, so the grid reads them back as such.
  EXPECT_EQ(store->scalar(QString("SELECT typeof([TxnId]) || ',' || typeof([Amount]) || ',' || typeof([OrderId])"
                                  " FROM DocQueues WHERE [RecID] = %1")
                              .arg(ids[0]))
                .toString(),
            "integer,real,integer");
  EXPECT_DOUBLE_EQ(grid[0].value("Amount").toDouble(), 12.5);
  EXPECT_DOUBLE_EQ(grid[0].value("ProfitAmount").toDouble(), 0.25);

  // A deleted newest row's number is not handed out again.
  ASSERT_TRUE(store->exec(QString("DELETE FROM DocQueues WHERE [RecID] = %1").arg(ids[2])));
  QVariant next;
  ASSERT_TRUE(store->exec(docQueuesInsert("DEMO", "001", "104", "1", "2031/05/06"), nullptr, &next));
  EXPECT_GT(next.toLongLong(), ids[2]);

  // Another day, company or branch stays out of the grid.
  ASSERT_TRUE(store->exec(docQueuesInsert("DEMO", "002", "201", "1", "2031/05/06")));
  ASSERT_TRUE(store->exec(docQueuesInsert("OTHER", "001", "202", "1", "2031/05/06")));
  ASSERT_TRUE(store->exec(docQueuesInsert("DEMO", "001", "203", "1", "2031/05/07")));
  // After the delete and the insert of 104, company DEMO, branch 001 and day 2031/05/06 hold TxnId
  // 101, -5 and 104. That makes 3; the rows for branch 002, company OTHER and 2031/05/07 are
  // excluded.
  EXPECT_EQ(store->scalar("SELECT COUNT(*) FROM DocQueues WHERE [CO] = 'DEMO' AND [Branch] = '001'"
                          " AND [DTODate] = '2031/05/06'")
                .toInt(),
            3);
}

TEST_F(DemoDatabases, ServiceDefinitionIsFoundByTheStartUpLookup) {
  // Matches the service row on seven columns at once, and exactly one demo row must fit them all.
  const QList<QSqlRecord> rows = common->rows("SELECT * FROM qcServices"
                                              " WHERE [Suite] = 'SOLVANE'"
                                              "   AND [SvrName] = 'RQSVR'"
                                              "   AND [DefCO] = 'DEMO'"
                                              "   AND [DefBranch] = '001'"
                                              "   AND [AppName] = 'slvPay-DEMO'"
                                              "   AND [AppType] = 'TRADORIA'"
                                              "   AND [AppActive] = 'Y'");
  ASSERT_EQ(rows.size(), 1);
  const QSqlRecord &svc = rows.first();
  EXPECT_EQ(svc.value("LocDBConnector").toString(), "SQLITE");
  // LocDBHost holds the data folder's absolute path and LocDBDBase the file name. Joined with '/',
  // they must name the store.db that exists.
  EXPECT_EQ(svc.value("LocDBHost").toString(), QDir(s_folder).absolutePath());
  EXPECT_EQ(svc.value("LocDBDBase").toString(), "store.db");
  EXPECT_TRUE(QFileInfo::exists(svc.value("LocDBHost").toString() + "/" + svc.value("LocDBDBase").toString()));
  EXPECT_EQ(svc.value("LocDBUser").toString(), "");
  EXPECT_EQ(svc.value("LocDBPswd").toString(), "");
  bool ok = false;
  // AppID is read as text and must parse fully as an integer.
  svc.value("AppID").toString().toInt(&ok);
  EXPECT_TRUE(ok);

  // The store connection that START builds from the row names the folder and the file.
  const QString cs = sfg_BuildConnectionStr(svc.value("LocDBConnector").toString(), svc.value("LocDBHost").toString(),
                                            svc.value("LocDBDBase").toString(), svc.value("LocDBUser").toString(),
                                            svc.value("LocDBPswd").toString());
  EXPECT_TRUE(cs.startsWith("Provider=SQLITE;")) << cs.toStdString();
  EXPECT_TRUE(cs.contains("Initial Catalog=store.db;")) << cs.toStdString();
  EXPECT_TRUE(cs.contains("Data Source=" + QDir(s_folder).absolutePath() + ";")) << cs.toStdString();
}

TEST_F(DemoDatabases, VersionRowPassesTheGateOfTheBuiltProgram) {
  // The slvPay version row must exist once.
  const QList<QSqlRecord> rows =
      common->rows("SELECT [Version], [Description] FROM qcVersions WHERE [PgmName] = 'slvPay'");
  ASSERT_EQ(rows.size(), 1);
  bool okRecorded = false, okProgram = false;
  // Dots are removed before parsing, so a version 1.2.3 is read as the integer 123. The demo's
  // number must be positive and no larger than the one sm_Version() gives.
  const int recorded = rows[0].value("Version").toString().remove('.').toInt(&okRecorded);
  const int program = sm_Version().remove('.').toInt(&okProgram);
  ASSERT_TRUE(okRecorded) << rows[0].value("Version").toString().toStdString();
  ASSERT_TRUE(okProgram);
  EXPECT_LE(recorded, program);
  EXPECT_GT(recorded, 0);

  // No menu row, or an empty display name, reads as an empty string and fails.
  EXPECT_FALSE(common->scalar("SELECT [DisplayName] FROM qcMainMenu WHERE [PgmName] = 'slvPay'").toString().isEmpty());
}

TEST_F(DemoDatabases, ServiceUserPassesTheUserCheck) {
  // Exactly one VANTIK user must exist in store.db.
  const QList<QSqlRecord> users = store->rows("SELECT * FROM SysUser WHERE [UserCode] = 'VANTIK'");
  ASSERT_EQ(users.size(), 1);
  const QSqlRecord &u = users.first();
  EXPECT_EQ(u.value("UserCode").toString(), "VANTIK");
  EXPECT_EQ(u.value("UserPswd").toString(), "VANTIK"); // the service presents its user code
  // The user must carry status A.
  EXPECT_EQ(u.value("Status").toString(), "A");
  const QString group = u.value("UserGroup").toString();
  // The user's group must exist for company DEMO. The group value goes through quoted() before it
  // joins the SQL.
  EXPECT_EQ(store->scalar("SELECT COUNT(*) FROM SysUserGroup WHERE [CO] = 'DEMO' AND [UserGroup] = " + quoted(group))
                .toInt(),
            1);
  // The till lookup finds the service's cash office by its default company and branch.
  EXPECT_EQ(store->scalar(QString("SELECT COUNT(*) FROM POSCOFTillMst WHERE [CO] = %1 AND [Branch] = %2"
                                  " AND [VisUser] = 'VANTIK'")
                              .arg(quoted(u.value("DefCO").toString()), quoted(u.value("DefBranch").toString())))
                .toInt(),
            1);
}

TEST_F(DemoDatabases, CompanyBranchPeriodAndDebtorsBranchResolve) {
  EXPECT_EQ(store->scalar("SELECT COUNT(*) FROM SysCompany WHERE [CO] = 'DEMO'").toInt(), 1);
  // A missing branch row reads as an empty name and fails.
  EXPECT_FALSE(
      store->scalar("SELECT [BRName] FROM SysBranch WHERE [CO] = 'DEMO' AND [Branch] = '001'").toString().isEmpty());

  // SHDEB names the branch that holds debtors for DEMO/001. The count that follows requires it to
  // be a real branch of DEMO.
  const QString deb = store->scalar("SELECT [SHDEB] FROM SysBRShare WHERE [CO] = 'DEMO' AND [Branch] = '001'").toString();
  ASSERT_FALSE(deb.isEmpty());
  EXPECT_EQ(store->scalar("SELECT COUNT(*) FROM SysBranch WHERE [CO] = 'DEMO' AND [Branch] = " + quoted(deb)).toInt(),
            1);

  // Dates are compared as text. This orders like dates only because they are written as
  // fixed-width yyyy/MM/dd with the year first.
  const auto periods = [&](const QString &date) {
    return store->rows("SELECT * FROM SYSAP WHERE [CO] = 'DEMO'   AND [FromDate] <= " + quoted(date) +
                       "   AND [ToDate] >= " + quoted(date));
  };
  // The two range ends, a day inside the range and today must each fall into exactly one period,
  // which must be active and open with a positive AP number.
  for (const QString &date : {QStringLiteral("2020/01/01"), QStringLiteral("2099/12/31"), QStringLiteral("2057/02/28"),
                              QDate::currentDate().toString("yyyy/MM/dd")}) {
    const QList<QSqlRecord> p = periods(date);
    ASSERT_EQ(p.size(), 1) << date.toStdString();
    EXPECT_GT(p[0].value("AP").toInt(), 0);
    EXPECT_EQ(p[0].value("APActive").toString(), "Y");
    EXPECT_EQ(p[0].value("APOpen").toString(), "Y");
  }
  // The days just before 2020/01/01 and just after 2099/12/31 must fall in no period.
  EXPECT_TRUE(periods("2019/12/31").isEmpty());
  EXPECT_TRUE(periods("2100/01/01").isEmpty());
}

TEST_F(DemoDatabases, ParametersGiveTheBrokerSettingsAndSuiteSettings) {
  // The module loader's read for SYS at the login branch.
  QMap<int, QString> sys;
  // Empty Branch and UserCode are not used here: the row is at branch 001 with an empty UserCode.
  // ParamNo must stay within 1 to 300.
  for (const QSqlRecord &r : store->rows("SELECT [ParamNo], [ParamName], [ParamValue] "
                                         " FROM SYSParameter "
                                         " WHERE [CO] = 'DEMO' AND [Branch] = '001' AND [ModCode] = 'SYS'"
                                         " AND [UserCode] = '' ORDER BY [ParamNo] ")) {
    const int no = r.value("ParamNo").toInt();
    EXPECT_GE(no, 1);
    EXPECT_LE(no, 300);
    sys[no] = r.value("ParamValue").toString();
  }
  // Parameter 205 holds the broker host and 208 the value of SLVPAY_BROKER_PASSWORD, as
  // TakesSettingsQuotesValuesAndRecreates shows; these are their defaults.
  EXPECT_EQ(sys.value(205), "localhost");
  EXPECT_EQ(sys.value(207), "slvpay");
  EXPECT_EQ(sys.value(208), "slvpay-demo");
  EXPECT_EQ(sys.value(209), "slvpay.payments");

  // Company values: the currency and the default bank they name exist.
  QMap<int, QString> co;
  // Company-level values are the rows whose Branch, ModCode and UserCode are all empty.
  for (const QSqlRecord &r : store->rows("SELECT [ParamNo], [ParamValue] FROM SYSParameter WHERE [CO] = 'DEMO'"
                                         " AND [Branch] = '' AND [ModCode] = '' AND [UserCode] = ''"))
    co[r.value("ParamNo").toInt()] = r.value("ParamValue").toString();
  // Parameter 32 must name a currency in SysCurrencyMst, and parameter 69 a DEMO bank in
  // GLGBankMaster.
  ASSERT_FALSE(co.value(32).isEmpty());
  EXPECT_EQ(store->scalar("SELECT COUNT(*) FROM SysCurrencyMst WHERE [CCYCode] = " + quoted(co.value(32))).toInt(), 1);
  ASSERT_FALSE(co.value(69).isEmpty());
  EXPECT_EQ(
      store->scalar("SELECT COUNT(*) FROM GLGBankMaster WHERE [CO] = 'DEMO' AND [BankCode] = " + quoted(co.value(69)))
          .toInt(),
      1);
  EXPECT_EQ(co.value(40).trimmed().size(), 1); // cost decimals: one digit

  // Definitions: the broker settings are defined, and no default carries a value for them.
  const QList<QSqlRecord> defs = common->rows("SELECT * FROM qcSysParmControl WHERE [Suite] = 'SOLVANE'"
                                              " AND [ModCode] = 'SYS' AND [ParmNo] IN (205, 207, 208, 209)");
  EXPECT_EQ(defs.size(), 4);
  for (const QSqlRecord &d : defs) EXPECT_EQ(d.value("DefaultValue").toString(), "") << d.value("ParmNo").toInt();
  // At least one tax row must exist.
  EXPECT_GT(store->scalar("SELECT COUNT(*) FROM SysTax").toInt(), 0);
}

TEST_F(DemoDatabases, CataloguesAndAccessRightsHoldDemoRows) {
  const QList<QSqlRecord> errors = common->rows("SELECT [ErrorNo] FROM qcErrorMessages WHERE [Suite] = 'SOLVANE'");
  EXPECT_GE(errors.size(), 1);
  for (const QSqlRecord &e : errors) {
    // Looked up by the number's decimal text without leading zeros.
    const QString no = e.value(0).toString();
    bool ok = false;
    // The stored text must round-trip through an integer. '42' passes, while '042' fails because
    // it comes back as '42'.
    EXPECT_EQ(QString::number(no.toInt(&ok)), no);
    EXPECT_TRUE(ok);
  }
  EXPECT_GE(common->scalar("SELECT COUNT(*) FROM qcSysAccess WHERE [Suite] = 'SOLVANE'").toInt(), 1);
  EXPECT_GE(store->scalar("SELECT COUNT(*) FROM SysRepAccessLevel").toInt(), 1);

  // Every option of the demo group names a right the common database defines.
  for (const QSqlRecord &r : store->rows("SELECT [ModCode], [AccessNo] FROM SYSGrpAccess WHERE [CO] = 'DEMO'"
                                         " AND [UserGroup] = 'SERVICE'"))
    EXPECT_EQ(common
                  ->scalar(QString("SELECT COUNT(*) FROM qcSysAccess WHERE [Suite] = 'SOLVANE' AND [ModCode] = %1"
                                   " AND [AccessNo] = %2")
                               .arg(quoted(r.value(0).toString()), r.value(1).toString()))
                  .toInt(),
              1);
}

TEST_F(DemoDatabases, MachineConfigurationPointsAtTheCommonDatabase) {
  // The old value and whether it was set are both kept, so an unset variable is unset again
  // afterwards instead of left set to empty.
  const QByteArray oldDrive = qgetenv("SLVPAY_DRIVE_C");
  const bool hadDrive = qEnvironmentVariableIsSet("SLVPAY_DRIVE_C");
  qputenv("SLVPAY_DRIVE_C", s_drive.toUtf8());
  // Each global is preset to 'unset', so a field that sfg_ReadSysReg leaves alone shows up in the
  // checks below.
  gCmnConnector = gCmnHost = gCmnDBName = "unset";
  gCmnUser = gCmnPswd = "unset";
  const bool read = sfg_ReadSysReg();
  // The environment is restored before the first ASSERT, because an ASSERT returns early and would
  // otherwise leave SLVPAY_DRIVE_C pointing at the temporary folder.
  if (hadDrive) qputenv("SLVPAY_DRIVE_C", oldDrive);
  else qunsetenv("SLVPAY_DRIVE_C");

  ASSERT_TRUE(read);
  EXPECT_EQ(gCmnConnector, "SQLITE");
  // The configuration must point at the same data folder and common.db that the script made, with
  // an empty user and password.
  EXPECT_EQ(gCmnHost, QDir(s_folder).absolutePath());
  EXPECT_EQ(gCmnDBName, "common.db");
  EXPECT_EQ(gCmnUser, "");
  EXPECT_EQ(gCmnPswd, "");
  EXPECT_TRUE(QFileInfo::exists(gCmnHost + "/" + gCmnDBName));
}

// The SQL Server form declares the same tables and columns as the SQLite form the demo is made from.
TEST_F(DemoDatabases, SqlServerSchemaHasTheSameTablesAndColumns) {
  const auto check = [](const SqliteFile &f, const QString &file) {
    // The .sql file is read line by line with a simple parser. It depends on each CREATE TABLE
    // being alone on its line and on each column sitting on an indented line of its own.
    QFile in(sourceDir() + "/db/" + file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly | QIODevice::Text)) << file.toStdString();
    QMap<QString, QStringList> declared; // table -> columns, lower case
    QString table;
    // Matches lines such as CREATE TABLE dbo.SysTax ( and captures the table name, which is kept
    // in lower case.
    const QRegularExpression create(R"(^CREATE TABLE dbo\.(\w+) \($)");
    // A column line is indented and starts with a word, whitespace and a further word. CONSTRAINT
    // lines match the same pattern and are dropped on the condition below.
    const QRegularExpression column(R"(^\s+(\w+)\s+\w)");
    for (const QString &line : QString::fromUtf8(in.readAll()).split('\n')) {
      const auto c = create.match(line);
      if (c.hasMatch()) {
        table = c.captured(1).toLower();
        // Creates an empty entry, so a declared table with no columns still counts towards the
        // table total.
        declared[table];
        continue;
      }
      // A line starting with ')' ends the current table, so later indented lines are not added to
      // it.
      if (line.startsWith(')')) table.clear();
      const auto m = column.match(line);
      if (!table.isEmpty() && m.hasMatch() && m.captured(1) != "CONSTRAINT") declared[table] << m.captured(1).toLower();
    }
    const QStringList tables =
        f.db().tables(QSql::Tables).filter(QRegularExpression("^(?!sqlite_)")); // skip sqlite_sequence
    // The number of tables must match, and each SQLite table's columns must match the declared
    // ones in the same order, compared in lower case.
    EXPECT_EQ(declared.size(), tables.size()) << file.toStdString();
    for (const QString &t : tables) {
      QStringList expected;
      for (const ColumnInfo &c : tableInfo(f, t)) expected << c.name.toLower();
      EXPECT_EQ(declared.value(t.toLower()), expected) << file.toStdString() << ": " << t.toStdString();
    }
  };
  check(*common, "common.mssql.sql");
  check(*store, "store.mssql.sql");
}

// The script on its own: settings from the environment, a folder name that needs quoting in SQL,
// a second run that starts from scratch, and its usage.
TEST(MakeDemoDb, TakesSettingsQuotesValuesAndRecreates) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A folder name with an apostrophe, an ampersand and a space. It must reach LocDBHost unchanged.
  const QString folder = dir.filePath("it's & data");
  // The password mixes a quote, an ampersand and a backslash, and must come back byte for byte.
  // SLVPAY_SERVICE_PASSWORD becomes VANTIK's UserPswd.
  ScriptRun run = runMakeDemo({folder, dir.filePath("c")}, {{"SLVPAY_BROKER_PASSWORD", "pa'ss&\\1"},
                                                           {"SLVPAY_BROKER_HOST", "broker.local"},
                                                           {"SLVPAY_SERVICE_PASSWORD", "Svc Secret"}});
  ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
  // The script's output must name both databases it wrote.
  EXPECT_TRUE(run.output.contains("common.db"));
  EXPECT_TRUE(run.output.contains("store.db"));
  {
    SqliteFile common(folder + "/common.db"), store(folder + "/store.db");
    ASSERT_TRUE(common.isOpen());
    ASSERT_TRUE(store.isOpen());
    EXPECT_EQ(common.scalar("SELECT [LocDBHost] FROM qcServices WHERE [AppName] = 'slvPay-DEMO'").toString(),
              QDir(folder).absolutePath());
    EXPECT_EQ(store.scalar("SELECT [ParamValue] FROM SYSParameter WHERE [ModCode] = 'SYS' AND [ParamNo] = 208")
                  .toString(),
              "pa'ss&\\1");
    EXPECT_EQ(store.scalar("SELECT [ParamValue] FROM SYSParameter WHERE [ModCode] = 'SYS' AND [ParamNo] = 205")
                  .toString(),
              "broker.local");
    EXPECT_EQ(store.scalar("SELECT [UserPswd] FROM SysUser WHERE [UserCode] = 'VANTIK'").toString(), "Svc Secret");
    // A queue row is added so the second run can show that it starts from empty databases.
    ASSERT_TRUE(store.exec(docQueuesInsert("DEMO", "001", "1", "1", "2031/01/01")));
  }

  // The second run gives no settings, so the defaults return: parameter 208 reads slvpay-demo
  // again, the password is VANTIK again and DocQueues is empty.
  run = runMakeDemo({folder, dir.filePath("c")});
  ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
  SqliteFile store(folder + "/store.db");
  ASSERT_TRUE(store.isOpen());
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM DocQueues").toInt(), 0);
  EXPECT_EQ(store.scalar("SELECT [ParamValue] FROM SYSParameter WHERE [ModCode] = 'SYS' AND [ParamNo] = 208").toString(),
            "slvpay-demo");
  EXPECT_EQ(store.scalar("SELECT [UserPswd] FROM SysUser WHERE [UserCode] = 'VANTIK'").toString(), "VANTIK");
  // No hidden file matching .*.db.* may remain in the folder after the run.
  EXPECT_TRUE(QDir(folder).entryList({".*.db.*"}, QDir::Files | QDir::Hidden).isEmpty())
      << "temporary files left behind";
}

TEST(MakeDemoDb, RefusesWrongUsage) {
  // Exit code 2 is expected with no arguments, with three arguments, and with a single empty
  // argument.
  EXPECT_EQ(runMakeDemo({}).exitCode, 2);
  EXPECT_EQ(runMakeDemo({"a", "b", "c"}).exitCode, 2);
  EXPECT_EQ(runMakeDemo({""}).exitCode, 2);
}
