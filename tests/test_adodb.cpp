// The connection and query components: connection-string translation, the SQLite dialect,
// and real SQLite files for connect, read, write and transaction behaviour.
#include "ADODB.h"
#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

const QDateTime kFixedNow(QDate(2024, 3, 5), QTime(14, 7, 9));
const QString kSecret = QStringLiteral("Zq9!secret;pw");

// Runs statements on a file through Qt directly, to make and inspect fixtures outside the layer.
void rawExec(const QString &path, const QStringList &statements) {
  const QString name = QStringLiteral("fixture");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    for (const QString &s : statements) ASSERT_TRUE(q.exec(s)) << s.toStdString();
  }
  QSqlDatabase::removeDatabase(name);
}

QString sqliteString(const QString &folder, const QString &file) {
  return QStringLiteral("Provider=SQLITE;Integrated Security=SSPI;Initial Catalog=%1;Data Source=%2;"
                        "Connect Timeout=15;Encrypt=Optional;MARS Connection=True;OLE DB Services=-1;"
                        "Application Name=slvPay;")
      .arg(file, folder);
}

template <typename E>
E expectThrows(const std::function<void()> &f) {
  try {
    f();
  } catch (const E &e) {
    return e;
  } catch (const std::exception &e) {
    ADD_FAILURE() << "wrong exception: " << e.what();
    throw;
  }
  ADD_FAILURE() << "nothing was thrown";
  throw std::logic_error("nothing thrown");
}

// Records Qt warnings so a test can prove none was given.
QStringList *g_warnings = nullptr;
void recordWarning(QtMsgType type, const QMessageLogContext &, const QString &msg) {
  if (g_warnings && type != QtDebugMsg && type != QtInfoMsg) g_warnings->append(msg);
}

class SQLiteFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("store.db"));
    rawExec(path, {QStringLiteral("CREATE TABLE DocQueues (RecID INTEGER PRIMARY KEY AUTOINCREMENT, "
                                  "DocNo TEXT COLLATE NOCASE UNIQUE, Amount REAL, Qty INTEGER, Note TEXT, "
                                  "Created DATETIME)"),
                   QStringLiteral("INSERT INTO DocQueues (DocNo, Amount, Qty, Note, Created) VALUES "
                                  "('A1', 12.5, 3, '42', '2024/01/02 03:04:05')"),
                   QStringLiteral("INSERT INTO DocQueues (DocNo, Amount, Qty, Note, Created) VALUES "
                                  "('B2', 2.5, NULL, NULL, NULL)")});
    previousNow = Platform::SetNowHook([] { return kFixedNow; });
    baselineConnections = QSqlDatabase::connectionNames();
    conn.setObjectName(QStringLiteral("Solvane"));
    conn.ConnectionString = sqliteString(dir.path(), QStringLiteral("store.db"));
    query.setObjectName(QStringLiteral("vQuery1"));
    query.SetConnection(&conn);
  }
  void TearDown() override {
    conn.Close();
    Platform::SetNowHook(previousNow);
    EXPECT_EQ(QSqlDatabase::connectionNames(), baselineConnections);
  }
  int count(const QString &where = QString()) {
    TADOQuery q;
    q.SetConnection(&conn);
    q.SQL.Add(QStringLiteral("SELECT COUNT(*) AS N FROM DocQueues WITH (NOLOCK) ") + where);
    q.Open();
    return q.FieldByName(QStringLiteral("n")).AsInteger();
  }

  QTemporaryDir dir;
  QString path;
  Platform::NowHook previousNow;
  QStringList baselineConnections;
  TADOConnection conn;
  TADOQuery query;
};

} // namespace

// --- connection strings ------------------------------------------------------------------

TEST(ConnectionStringParse, ValuesQuotedOrPlain) {
  struct Case {
    const char *input;
    QList<QPair<QString, QString>> pairs;
  };
  using P = QPair<QString, QString>;
  const Case cases[] = {
      {"Provider=SQLOLEDB;Data Source= SQL01 ;", {P("Provider", "SQLOLEDB"), P("Data Source", "SQL01")}},
      {"Password=\"a;b \"\"c\"\" \";User ID=sa", {P("Password", "a;b \"c\" "), P("User ID", "sa")}},
      {"Password='it''s';", {P("Password", "it's")}},
      {"Password=  \" x \"  ;X=1", {P("Password", " x "), P("X", "1")}},
      {";;A==B=1;;", {P("A=B", "1")}},
      {"Driver={ODBC Driver 18 for SQL Server};Pwd=p{w}", {P("Driver", "{ODBC Driver 18 for SQL Server}"),
                                                          P("Pwd", "p{w}")}},
      {"Password=;", {P("Password", "")}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ParseConnectionString(QString::fromUtf8(c.input)), c.pairs) << c.input;
}

TEST(ConnectionStringParse, MalformedStringsFailWithoutEchoingThem) {
  const QString secret = QStringLiteral("Pw0rdXYZ");
  for (const QString &bad : {QStringLiteral("Password=\"Pw0rdXYZ"), QStringLiteral("Password=\"Pw0rdXYZ\" junk;"),
                             QStringLiteral("Pw0rdXYZ;Provider=SQLITE"), QStringLiteral("=Pw0rdXYZ")}) {
    const auto e = expectThrows<EOleException>([&] { ParseConnectionString(bad); });
    EXPECT_EQ(e.ErrorCode(), AdoError::ConnectFailed);
    EXPECT_FALSE(e.Message().contains(secret)) << e.Message().toStdString();
  }
}

TEST(ConnectionStringParse, QuotedValuesRoundTrip) {
  for (const QString &v : {QStringLiteral("plain"), QStringLiteral("a;b"), QStringLiteral(" lead"),
                           QStringLiteral("trail "), QStringLiteral("say \"hi\""), QStringLiteral("it's"),
                           QStringLiteral("\"'"), QString()}) {
    const QString ado = QStringLiteral("Password=") + QuoteConnectionValue(v) + QStringLiteral(";User ID=u;");
    const auto pairs = ParseConnectionString(ado);
    ASSERT_EQ(pairs.size(), 2) << ado.toStdString();
    EXPECT_EQ(pairs[0].second, v) << ado.toStdString();
  }
  EXPECT_EQ(QuoteConnectionValue(QStringLiteral("SQL01\\INST")), QStringLiteral("SQL01\\INST"));
}

TEST(ConnectionStringTranslate, EachSqlServerConnectorForm) {
  const QString ms = QStringLiteral("ODBC Driver 18 for SQL Server");
  const QString head = QStringLiteral("DRIVER={ODBC Driver 18 for SQL Server};");
  struct Case {
    QString ado, driver, odbc;
    bool trusted;
  };
  const Case cases[] = {
      // MSOLEDBSQL, credentials (the password quoted because it holds ";", and holds "}")
      {QStringLiteral("Provider=MSOLEDBSQL;User ID=sa;Password=\"p}w;d\";Initial Catalog=STORE;Server=SQL01;"
                      "Connect Timeout=15;Encrypt=Optional;MARS Connection=True;OLE DB Services=-1;"
                      "Application Name=slvPay;"),
       ms, head + QStringLiteral("SERVER={SQL01};DATABASE={STORE};APP={slvPay};Encrypt=no;UID={sa};PWD={p}}w;d}"),
       false},
      // SQLODBC, trusted
      {QStringLiteral("Driver={ODBC Driver 18 for SQL Server};Trusted_Connection=Yes;Initial Catalog=STORE;"
                      "Server=SQL01;Connection Timeout=15;Encrypt=Optional;Application Name=slvPay;"),
       ms, head + QStringLiteral("SERVER={SQL01};DATABASE={STORE};APP={slvPay};Encrypt=no;Trusted_Connection=Yes"),
       true},
      // SQLODBC, credentials
      {QStringLiteral("Driver={ODBC Driver 18 for SQL Server};Uid=sa;Pwd=secret;Trusted_Connection=No;"
                      "Initial Catalog=STORE;Server=SQL01;Connection Timeout=15;Encrypt=Optional;"
                      "Application Name=slvPay;"),
       ms, head + QStringLiteral("SERVER={SQL01};DATABASE={STORE};APP={slvPay};Encrypt=no;UID={sa};PWD={secret}"),
       false},
      // SQLOLEDB, named instance, its own encryption keyword
      {QStringLiteral("Provider=SQLOLEDB;User ID=sa;Password=secret;Initial Catalog=STORE;Data Source=SQL01\\INST;"
                      "Connect Timeout=15;Use Encryption for Data=False;OLE DB Services=-1;Application Name=slvPay;"),
       ms, head + QStringLiteral("SERVER={SQL01\\INST};DATABASE={STORE};APP={slvPay};Encrypt=no;UID={sa};PWD={secret}"),
       false},
      // SQLNCLI → SQLNCLI11, trusted
      {QStringLiteral("Provider=SQLNCLI11;Integrated Security=SSPI;Initial Catalog=STORE;Data Source=SQL01;"
                      "Connect Timeout=15;Encrypt=Optional;MARS Connection=True;OLE DB Services=-1;"
                      "Application Name=slvPay;"),
       ms, head + QStringLiteral("SERVER={SQL01};DATABASE={STORE};APP={slvPay};Encrypt=no;Trusted_Connection=Yes"),
       true},
      // any other code: the default SQLOLEDB.1, and a newer provider
      {QStringLiteral("Provider=SQLOLEDB.1;Integrated Security=SSPI;Initial Catalog=STORE;Data Source=SQL01;"
                      "Connect Timeout=15;Encrypt=Optional;MARS Connection=True;OLE DB Services=-1;"
                      "Application Name=slvPay;"),
       ms, head + QStringLiteral("SERVER={SQL01};DATABASE={STORE};APP={slvPay};Encrypt=no;Trusted_Connection=Yes"),
       true},
      {QStringLiteral("Provider=MSOLEDBSQL19;User ID=sa;Password=x;Initial Catalog=STORE;Data Source=SQL01;"
                      "Connect Timeout=15;Encrypt=Mandatory;TrustServerCertificate=True;Application Name=slvPay;"),
       ms,
       head + QStringLiteral("SERVER={SQL01};DATABASE={STORE};APP={slvPay};Encrypt=yes;TrustServerCertificate=yes;"
                             "UID={sa};PWD={x}"),
       false},
      // FreeTDS: port apart from the host, UTF-8 client charset, its own encryption keyword
      {QStringLiteral("Provider=SQLNCLI11;User ID=sa;Password=x;Initial Catalog=STORE;Data Source=tcp:SQL01,1433;"
                      "Connect Timeout=15;Encrypt=Optional;Application Name=slvPay;"),
       QStringLiteral("FreeTDS"),
       QStringLiteral("DRIVER={FreeTDS};SERVER={SQL01};Port={1433};DATABASE={STORE};APP={slvPay};Encryption=off;"
                      "ClientCharset=UTF-8;UID={sa};PWD={x}"),
       false},
  };
  for (const Case &c : cases) {
    const TADOTarget t = TranslateConnectionString(c.ado, QStringLiteral("/opt/slv"), c.driver);
    EXPECT_EQ(t.backend, TADOTarget::Backend::ODBC) << c.ado.toStdString();
    EXPECT_EQ(t.OdbcString(), c.odbc) << c.ado.toStdString();
    EXPECT_EQ(t.trusted, c.trusted) << c.ado.toStdString();
    EXPECT_EQ(t.connectTimeout, 15) << c.ado.toStdString();
    // The part Qt receives as its "database name" carries no credentials.
    EXPECT_FALSE(t.odbcConnection.contains(QLatin1String("PWD"))) << c.ado.toStdString();
  }
}

TEST(ConnectionStringTranslate, SQLiteFileLocation) {
  const QString prog = QStringLiteral("/opt/slv");
  struct Case {
    QString ado, path;
  };
  const Case cases[] = {
      {QStringLiteral("Provider=SQLITE;Initial Catalog=store.db;Data Source=data;"), "/opt/slv/data/store.db"},
      {QStringLiteral("provider=sqlite;Initial Catalog=store.db;Data Source=/var/lib/slv;"), "/var/lib/slv/store.db"},
      {QStringLiteral("Provider=SQLITE;Initial Catalog=store.db;"), "/opt/slv/store.db"},
      {QStringLiteral("Provider=SQLITE;Initial Catalog=common.db;Data Source=db\\demo;"), "/opt/slv/db/demo/common.db"},
      {QStringLiteral("Provider=SQLITE;User ID=u;Password=p;Initial Catalog=\"my store.db\";Data Source=./x/../y;"),
       "/opt/slv/y/my store.db"},
  };
  for (const Case &c : cases) {
    const TADOTarget t = TranslateConnectionString(c.ado, prog, QStringLiteral("FreeTDS"));
    EXPECT_EQ(t.backend, TADOTarget::Backend::SQLite) << c.ado.toStdString();
    EXPECT_EQ(t.sqlitePath, c.path) << c.ado.toStdString();
  }
}

TEST(ConnectionStringTranslate, UnusableStringsAreProviderFailures) {
  struct Case {
    QString ado;
    std::int32_t code;
  };
  const Case cases[] = {
      {QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb;Password=Pw0rdXYZ;"),
       AdoError::ProviderNotFound},
      {QStringLiteral("Driver={MySQL ODBC 8.0};Server=h;Pwd=Pw0rdXYZ;"), AdoError::ProviderNotFound},
      {QStringLiteral("Provider=SQLOLEDB;User ID=sa;Password=Pw0rdXYZ;Initial Catalog=STORE;"),
       AdoError::ConnectFailed}, // no server
      {QStringLiteral("Provider=SQLITE;Data Source=/tmp;Password=Pw0rdXYZ;"), AdoError::ConnectFailed}, // no file
  };
  for (const Case &c : cases) {
    const auto e = expectThrows<EOleException>(
        [&] { TranslateConnectionString(c.ado, QStringLiteral("/opt/slv"), QStringLiteral("FreeTDS")); });
    EXPECT_EQ(e.ErrorCode(), c.code) << c.ado.toStdString();
    EXPECT_FALSE(e.Message().contains(QLatin1String("Pw0rdXYZ"))) << e.Message().toStdString();
  }
}

TEST(ConnectionStringTranslate, TimeoutOnlyWhenNamed) {
  const auto t = [](const char *ado) {
    return TranslateConnectionString(QString::fromLatin1(ado), QStringLiteral("/"), QStringLiteral("FreeTDS"))
        .connectTimeout;
  };
  EXPECT_EQ(t("Provider=SQLOLEDB;Data Source=h;Connect Timeout=7;"), 7);
  EXPECT_EQ(t("Provider=SQLOLEDB;Data Source=h;"), -1);
  EXPECT_EQ(t("Provider=SQLOLEDB;Data Source=h;Connect Timeout=soon;"), -1);
}

// No SQL Server runs here: an unreachable one proves the ODBC path fails as a provider error,
// keeps the password out of the message and leaves no Qt connection behind.
TEST(OdbcConnect, UnreachableServerFailsCleanly) {
  const QStringList before = QSqlDatabase::connectionNames();
  const QByteArray previous = qgetenv("SLVPAY_ODBC_DRIVER");
  for (const char *driver : {"FreeTDS", "ODBC Driver 18 for SQL Server"}) {
    qputenv("SLVPAY_ODBC_DRIVER", driver);
    TADOConnection c;
    c.ConnectionString = QStringLiteral("Provider=SQLOLEDB;User ID=sa;Password=") + QuoteConnectionValue(kSecret) +
                         QStringLiteral(";Initial Catalog=STORE;Data Source=127.0.0.1,1;Connect Timeout=2;"
                                        "Use Encryption for Data=False;Application Name=slvPay;");
    const auto e = expectThrows<EOleException>([&] { c.Open(); });
    EXPECT_EQ(e.ErrorCode(), std::int32_t(0x80004005u)) << driver;
    EXPECT_FALSE(e.Message().contains(kSecret)) << e.Message().toStdString();
    EXPECT_FALSE(e.Message().contains(QLatin1String("Password"))) << e.Message().toStdString();
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(QSqlDatabase::connectionNames(), before);
  }
  if (previous.isNull()) qunsetenv("SLVPAY_ODBC_DRIVER");
  else qputenv("SLVPAY_ODBC_DRIVER", previous);
}

// --- SQLite dialect ----------------------------------------------------------------------

TEST(SQLiteDialect, RewritesOnlyOutsideLiterals) {
  const QString now = QStringLiteral("'2024/03/05 14:07:09'");
  struct Case {
    QString in, out;
  };
  const Case cases[] = {
      {"select * from T with (nolock) where a=1", "select * from T where a=1"},
      {"SELECT * FROM T WITH(NOLOCK)", "SELECT * FROM T"},
      {"FROM A WITH ( NOLOCK ) JOIN B WITH (NOLOCK) ON", "FROM A JOIN B ON"},
      {"SELECT *\r\nFROM T WITH\r\n(NOLOCK)", "SELECT * FROM T"},
      {"SELECT CURRENT_TIMESTAMP AS Now", "SELECT " + now + " AS Now"},
      {"INSERT INTO T VALUES ('x WITH (NOLOCK) y', 'current_timestamp', N'current_timestamp')",
       "INSERT INTO T VALUES ('x WITH (NOLOCK) y', 'current_timestamp', N'current_timestamp')"},
      {"SELECT 'it''s current_timestamp', current_timestamp", "SELECT 'it''s current_timestamp', " + now},
      {"SELECT current_timestamp_x, xcurrent_timestamp, @current_timestamp FROM T",
       "SELECT current_timestamp_x, xcurrent_timestamp, @current_timestamp FROM T"},
      {"SELECT [current_timestamp], \"with (nolock)\" FROM T", "SELECT [current_timestamp], \"with (nolock)\" FROM T"},
      {"WITH X AS (SELECT 1) SELECT * FROM X", "WITH X AS (SELECT 1) SELECT * FROM X"},
      {"SELECT 1 -- current_timestamp\n, current_timestamp", "SELECT 1 -- current_timestamp , " + now},
      {"SELECT /* with (nolock) */ 1", "SELECT /* with (nolock) */ 1"},
      {"UPDATE T SET Note = 'open current_timestamp", "UPDATE T SET Note = 'open current_timestamp"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(TranslateSQLForSQLite(c.in, kFixedNow).simplified(), c.out.simplified()) << c.in.toStdString();
}

// --- SQLite connections ------------------------------------------------------------------

TEST_F(SQLiteFixture, OpensInWalModeWithDurableCommits) {
  conn.Open();
  ASSERT_TRUE(conn.Connected());
  EXPECT_TRUE(conn.IsSQLite());
  query.SQL.Add(QStringLiteral("PRAGMA journal_mode"));
  query.Open();
  EXPECT_EQ(query.Fields(0).AsString(), QStringLiteral("wal"));
  query.SQL.SetText(QStringLiteral("PRAGMA synchronous"));
  query.Open();
  EXPECT_EQ(query.Fields(0).AsInteger(), 2); // FULL
}

TEST_F(SQLiteFixture, BadFilesFailToConnect) {
  QFile garbage(dir.filePath(QStringLiteral("garbage.db")));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write(QByteArray(4096, 'z'));
  garbage.close();
  QDir(dir.path()).mkdir(QStringLiteral("folder.db"));

  for (const QString &file : {QStringLiteral("missing.db"), QStringLiteral("garbage.db"), QStringLiteral("folder.db")}) {
    TADOConnection c;
    c.ConnectionString = QStringLiteral("Provider=SQLITE;User ID=sa;Password=") + QuoteConnectionValue(kSecret) +
                         QStringLiteral(";Initial Catalog=") + file + QStringLiteral(";Data Source=") + dir.path() +
                         QLatin1Char(';');
    const auto e = expectThrows<EOleException>([&] { c.Open(); });
    EXPECT_EQ(e.ErrorCode(), -2147467259) << file.toStdString(); // 0x80004005
    EXPECT_TRUE(e.Message().contains(file)) << e.Message().toStdString();
    EXPECT_FALSE(e.Message().contains(kSecret));
    EXPECT_FALSE(e.Message().contains(QLatin1String("Provider=")));
    EXPECT_FALSE(c.Connected());
  }
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing.db")))) << "connect must not create the file";
}

TEST_F(SQLiteFixture, ConnectionsAreRemovedWithoutQtWarnings) {
  QStringList warnings;
  g_warnings = &warnings;
  const QtMessageHandler old = qInstallMessageHandler(recordWarning);
  {
    TADOConnection second;
    second.ConnectionString = conn.ConnectionString;
    TADOQuery q2;
    q2.SetConnection(&second);
    for (int round = 0; round < 3; ++round) {
      conn.Open();
      second.SetConnected(true);
      EXPECT_EQ(QSqlDatabase::connectionNames().size(), baselineConnections.size() + 2);
      query.SQL.Add(QStringLiteral("SELECT * FROM DocQueues"));
      query.Open();
      q2.SQL.SetText(QStringLiteral("SELECT DocNo FROM DocQueues"));
      q2.Open();
      conn.SetConnected(false);
      EXPECT_FALSE(query.Active()) << "closing a connection closes its queries";
      EXPECT_TRUE(q2.Active());
      query.SQL.Clear();
    }
    // `second` goes out of scope open, with an open query.
  }
  qInstallMessageHandler(old);
  g_warnings = nullptr;
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(QSqlDatabase::connectionNames(), baselineConnections);
}

TEST_F(SQLiteFixture, ClosedConnectionRefusesWork) {
  const std::function<void()> uses[] = {
      [&] { query.SQL.Add(QStringLiteral("SELECT 1")); query.Open(); },
      [&] { query.SQL.SetText(QStringLiteral("DELETE FROM DocQueues")); query.ExecSQL(); },
      [&] { query.ExecBatch({QStringLiteral("DELETE FROM DocQueues ;")}); },
      [&] { conn.BeginTrans(); },
      [&] { TADOQuery lone; lone.SQL.Add(QStringLiteral("SELECT 1")); lone.Open(); },
  };
  for (const auto &use : uses) expectThrows<EDatabaseError>(use);
  conn.Open();
  conn.Close();
  expectThrows<EDatabaseError>(uses[0]);
  // Nothing ran while closed.
  conn.Open();
  EXPECT_EQ(count(), 2);
}

// --- reading -----------------------------------------------------------------------------

TEST_F(SQLiteFixture, OpenReadsAllRowsAndWalksThem) {
  conn.Open();
  query.SQL.Add(QStringLiteral("SELECT DocNo, Amount"));
  query.SQL.Add(QStringLiteral("FROM DocQueues WITH (NOLOCK) ORDER BY RecID"));
  EXPECT_EQ(query.SQL.Text(), QStringLiteral("SELECT DocNo, Amount\r\nFROM DocQueues WITH (NOLOCK) ORDER BY RecID"));
  query.Open();
  ASSERT_TRUE(query.Active());
  EXPECT_EQ(query.RecordCount(), 2);
  QStringList seen;
  for (query.First(); !query.Eof(); query.Next()) seen << query.FieldByName(QStringLiteral("docno")).AsString();
  EXPECT_EQ(seen, (QStringList{QStringLiteral("A1"), QStringLiteral("B2")}));
  EXPECT_EQ(query.FieldByName(QStringLiteral("DocNo")).AsString(), QStringLiteral("B2")) << "stays on the last row";

  // Changing the statement closes the query.
  query.SQL.Clear();
  EXPECT_FALSE(query.Active());
  query.SQL.Add(QStringLiteral("SELECT DocNo FROM DocQueues WHERE DocNo = 'none'"));
  query.Open();
  EXPECT_EQ(query.RecordCount(), 0);
  EXPECT_TRUE(query.Eof());
  EXPECT_TRUE(query.Bof());
  EXPECT_EQ(query.FieldByName(QStringLiteral("DocNo")).AsString(), QString());
}

TEST_F(SQLiteFixture, FieldByNameRaisesForMissingColumn) {
  conn.Open();
  query.SQL.Add(QStringLiteral("SELECT DocNo FROM DocQueues"));
  query.Open();
  const auto e = expectThrows<EDatabaseError>([&] { query.FieldByName(QStringLiteral("DocNumber")); });
  EXPECT_TRUE(e.Message().contains(QLatin1String("DocNumber")));
  query.Close();
  expectThrows<EDatabaseError>([&] { query.FieldByName(QStringLiteral("DocNo")); });
}

TEST_F(SQLiteFixture, FieldConversions) {
  conn.Open();
  query.SQL.Add(QStringLiteral(
      "SELECT 12.5 AS R, 2.5 AS Half, 3.5 AS Half2, 7 AS I, NULL AS N, '42' AS T, ' 17' AS TL, '17 ' AS TT, "
      "'abc' AS W, '1.25' AS TF, '1,000' AS G, '0x1A' AS H, 'x1F' AS X, '' AS E, 'True' AS B, 5000000000 AS Big, "
      "'2024/01/02 03:04:05' AS D, 0.1 AS Tenth"));
  query.Open();
  const auto f = [&](const char *n) { return query.FieldByName(QString::fromLatin1(n)); };

  EXPECT_EQ(f("R").AsString(), QStringLiteral("12.5"));
  EXPECT_EQ(f("Tenth").AsString(), QStringLiteral("0.1"));
  EXPECT_DOUBLE_EQ(f("R").AsFloat(), 12.5);
  EXPECT_EQ(f("Half").AsInteger(), 2);
  EXPECT_EQ(f("Half2").AsInteger(), 4);
  EXPECT_EQ(f("I").AsString(), QStringLiteral("7"));
  EXPECT_TRUE(f("N").IsNull());
  EXPECT_EQ(f("N").AsString(), QString());
  EXPECT_EQ(f("N").AsInteger(), 0);
  EXPECT_EQ(f("N").AsFloat(), 0.0);
  EXPECT_FALSE(f("N").AsBoolean());
  EXPECT_EQ(f("T").AsInteger(), 42);
  EXPECT_EQ(f("TL").AsInteger(), 17);
  EXPECT_EQ(f("H").AsInteger(), 26); // text converts as StrToInt does, hexadecimal marks included
  EXPECT_EQ(f("X").AsInteger(), 31);
  EXPECT_DOUBLE_EQ(f("TF").AsFloat(), 1.25);
  EXPECT_DOUBLE_EQ(f("TT").AsFloat(), 17.0);
  EXPECT_TRUE(f("B").AsBoolean());
  EXPECT_EQ(f("D").AsDateTime(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));

  for (const char *n : {"TT", "W", "TF", "E", "Big", "D"})
    expectThrows<EDatabaseError>([&] { f(n).AsInteger(); });
  for (const char *n : {"W", "G", "E", "D"})
    expectThrows<EDatabaseError>([&] { f(n).AsFloat(); });
  expectThrows<EDatabaseError>([&] { f("W").AsDateTime(); });
}

TEST_F(SQLiteFixture, CurrentTimestampIsTheClockInTheProcessFormat) {
  conn.Open();
  query.SQL.Add(QStringLiteral("INSERT INTO DocQueues (DocNo, Created) VALUES ('C3', current_timestamp)"));
  EXPECT_EQ(query.ExecSQL(), 1);
  query.SQL.SetText(QStringLiteral("SELECT Created FROM DocQueues WHERE DocNo = 'c3' AND Created <= CURRENT_TIMESTAMP"));
  query.Open();
  ASSERT_EQ(query.RecordCount(), 1);
  EXPECT_EQ(query.FieldByName(QStringLiteral("Created")).AsString(), QStringLiteral("2024/03/05 14:07:09"));
  EXPECT_EQ(query.FieldByName(QStringLiteral("Created")).AsDateTime(), kFixedNow);
}

// --- writing and transactions ------------------------------------------------------------

TEST_F(SQLiteFixture, StatementFailuresAreProviderErrors) {
  conn.Open();
  struct Case {
    QString sql;
    std::int32_t code;
  };
  const Case cases[] = {
      {QStringLiteral("INSERT INTO DocQueues (DocNo) VALUES ('a1')"), AdoError::IntegrityViolation}, // NOCASE key
      {QStringLiteral("INSERT INTO Nowhere VALUES (1)"), AdoError::CommandFailed},
      {QStringLiteral("INSERT INTO DocQueues (DocNo) VALUES ('X1') ; INSERT INTO DocQueues (DocNo) VALUES ('X2') ;"),
       AdoError::CommandFailed}, // one statement per call
  };
  for (const Case &c : cases) {
    query.SQL.SetText(c.sql);
    const auto e = expectThrows<EOleException>([&] { query.ExecSQL(); });
    EXPECT_EQ(e.ErrorCode(), c.code) << c.sql.toStdString();
    EXPECT_FALSE(e.Message().isEmpty());
  }
  EXPECT_EQ(count(), 2);
}

// SQL Server's usual collation ignores letter case and trailing blanks; the layer's SQLite
// connections compare NOCASE key columns the same way. Other clients keep SQLite's own NOCASE.
TEST_F(SQLiteFixture, KeyColumnsCompareAsSqlServerDoes) {
  conn.Open();
  const struct {
    const char *key;
    int matches;
  } cases[] = {{"A1", 1},  {"a1", 1},   {"A1 ", 1},   {"a1   ", 1}, {" A1", 0},  {"A 1", 0},
               {"A1\t", 0}, {"A2 ", 0}, {"A1x", 0}, {"", 0},      {"A", 0}};
  for (const auto &c : cases) {
    const QString key = QString::fromLatin1(c.key);
    EXPECT_EQ(count("WHERE DocNo = '" + key + "'"), c.matches) << '"' << c.key << '"';
    // The same through the unique index and without it.
    EXPECT_EQ(count("INDEXED BY sqlite_autoindex_DocQueues_1 WHERE DocNo = '" + key + "'"), c.matches) << c.key;
    EXPECT_EQ(count("NOT INDEXED WHERE DocNo = '" + key + "'"), c.matches) << c.key;
  }
  // A key that differs only by trailing blanks is the same key, as SQL Server refuses it too.
  query.SQL.SetText(QStringLiteral("INSERT INTO DocQueues (DocNo) VALUES ('b2  ')"));
  EXPECT_EQ(expectThrows<EOleException>([&] { query.ExecSQL(); }).ErrorCode(), AdoError::IntegrityViolation);
  query.SQL.SetText(QStringLiteral("SELECT DocNo FROM DocQueues ORDER BY DocNo COLLATE NOCASE DESC"));
  query.Open();
  EXPECT_EQ(query.Fields(0).AsString(), QStringLiteral("B2"));

  // Another client of the same file compares with SQLite's own NOCASE.
  QString seen;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM DocQueues WHERE DocNo = 'a1 '")) && q.next());
    seen = q.value(0).toString();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("other"));
  EXPECT_EQ(seen, QStringLiteral("0"));
}

// On keys without trailing blanks the layer's NOCASE orders exactly as SQLite's own, so an index
// written by either side stays in order for the other: each checks what the other wrote.
TEST_F(SQLiteFixture, IndexesWrittenByTheLayerOrTheSqliteToolStayInOrderForBoth) {
  rawExec(path, {QStringLiteral("CREATE TABLE Keys (Id INTEGER PRIMARY KEY, K TEXT COLLATE NOCASE)"),
                 QStringLiteral("CREATE INDEX ixKeys ON Keys (K)")});
  conn.Open();
  // Short keys over letters of both cases, the punctuation between 'Z' and 'a', blanks (not at
  // the end), control characters and letters beyond ASCII: many near-equal keys.
  const QStringList alphabet = {"a", "A", "b", "B", "_", "[", "`", "^", " ", "\t", "\x01", "0", "ä", "Ä", "ß", "'"};
  std::mt19937 rng(7);
  auto key = [&] {
    QString k;
    const int n = int(rng() % 5);
    for (int i = 0; i < n; ++i) k += alphabet.at(int(rng() % alphabet.size()));
    while (k.endsWith(QLatin1Char(' '))) k.chop(1);
    return k;
  };
  auto insertAll = [&](const std::function<void(const QString &)> &exec) {
    for (int i = 0; i < 400; ++i) {
      QString k = key();
      exec(QStringLiteral("INSERT INTO Keys (K) VALUES ('%1')").arg(k.replace(QLatin1Char('\''), QLatin1String("''"))));
    }
  };
  auto integrityByLayer = [&] {
    query.SQL.SetText(QStringLiteral("PRAGMA integrity_check"));
    query.Open();
    return query.Fields(0).AsString();
  };
  auto integrityByTool = [&] {
    QString result;
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
      db.setDatabaseName(path);
      EXPECT_TRUE(db.open());
      QSqlQuery q(db);
      if (q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next()) result = q.value(0).toString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    return result;
  };

  insertAll([&](const QString &sql) {
    query.SQL.SetText(sql);
    query.ExecSQL();
  });
  EXPECT_EQ(integrityByTool(), QStringLiteral("ok"));

  QStringList more;
  insertAll([&](const QString &sql) { more << sql; });
  rawExec(path, more);
  EXPECT_EQ(integrityByLayer(), QStringLiteral("ok"));
}

TEST_F(SQLiteFixture, BatchRunsStatementsExactlyAsGiven) {
  conn.Open();
  // Values hold line breaks and " ;": each list item is one statement, never re-split.
  const QStringList batch{
      QStringLiteral("INSERT INTO DocQueues (DocNo, Note) VALUES ('M1', 'line1\r\nline2 ;\nINSERT x') ;"),
      QStringLiteral("UPDATE DocQueues SET Qty = 9 WHERE DocNo IN ('A1', 'B2') ;")};
  conn.BeginTrans();
  EXPECT_EQ(query.ExecBatch(batch), 3);
  conn.CommitTrans();
  EXPECT_EQ(query.SQL.Text(), batch.join(QStringLiteral("\r\n")));
  query.SQL.SetText(QStringLiteral("SELECT Note FROM DocQueues WHERE DocNo = 'M1'"));
  query.Open();
  EXPECT_EQ(query.Fields(0).AsString(), QStringLiteral("line1\r\nline2 ;\nINSERT x"));
  EXPECT_EQ(count(QStringLiteral("WHERE Qty = 9")), 2);

  // A text given whole keeps its line breaks too.
  query.SQL.SetText(QStringLiteral("UPDATE DocQueues SET Note = 'a\nb'\nWHERE DocNo = 'A1'"));
  EXPECT_EQ(query.ExecSQL(), 1);
  query.SQL.SetText(QStringLiteral("SELECT Note FROM DocQueues WHERE DocNo = 'A1'"));
  query.Open();
  EXPECT_EQ(query.Fields(0).AsString(), QStringLiteral("a\nb"));
}

TEST_F(SQLiteFixture, FailedBatchRolledBackLeavesNothing) {
  conn.Open();
  conn.BeginTrans();
  EXPECT_TRUE(conn.InTransaction());
  const auto e = expectThrows<EOleException>([&] {
    query.ExecBatch({QStringLiteral("INSERT INTO DocQueues (DocNo) VALUES ('N1') ;"),
                     QStringLiteral("INSERT INTO DocQueues (DocNo) VALUES ('B2') ;")});
  });
  EXPECT_EQ(e.ErrorCode(), AdoError::IntegrityViolation);
  conn.RollbackTrans();
  EXPECT_FALSE(conn.InTransaction());
  EXPECT_EQ(count(QStringLiteral("WHERE DocNo = 'N1'")), 0);

  // Closing with a transaction open rolls it back as well.
  conn.BeginTrans();
  conn.Execute({QStringLiteral("DELETE FROM DocQueues")});
  conn.Close();
  conn.Open();
  EXPECT_EQ(count(), 2);
}

TEST_F(SQLiteFixture, CommitIsSeenByAnotherConnection) {
  conn.Open();
  TADOConnection other;
  other.ConnectionString = conn.ConnectionString;
  other.Open();
  TADOQuery reader;
  reader.SetConnection(&other);
  reader.SQL.Add(QStringLiteral("SELECT COUNT(*) FROM DocQueues"));

  conn.BeginTrans();
  conn.Execute({QStringLiteral("INSERT INTO DocQueues (DocNo) VALUES ('P1')")});
  reader.Open();
  EXPECT_EQ(reader.Fields(0).AsInteger(), 2) << "uncommitted rows stay invisible, and reading does not block";
  conn.CommitTrans();
  reader.Open();
  EXPECT_EQ(reader.Fields(0).AsInteger(), 3);
}

TEST_F(SQLiteFixture, TransactionMisuseRaises) {
  conn.Open();
  expectThrows<EDatabaseError>([&] { conn.CommitTrans(); });
  expectThrows<EDatabaseError>([&] { conn.RollbackTrans(); });
  conn.BeginTrans();
  expectThrows<EDatabaseError>([&] { conn.BeginTrans(); });
  conn.RollbackTrans();
}
