// Fuzzes the values the program writes into SQL text, on a real SQLite store through the
// database layer: a DocQueues row of arbitrary texts and numbers is inserted with the record's
// own INSERT and read back, and arbitrary texts are selected as literals and used as a key.
// Whatever the texts hold, the statement must add exactly the one row the record describes and
// change nothing else.
//
// Input: three doubles (24 bytes, little-endian), four 32-bit integers (16 bytes), then UTF-16LE
// code units. The first unit of the text part separates the fields that follow (so any unit
// can stand in a field of some input): CO, Branch, Reference, TimeStamp, Status, TxnType,
// CreatedByUser, ShopCode, DebOrgName, DebShopCode, TxTp, TillNo, DocNo, Account,
// SourceBranch, DTODate, DTOTime, DTOUser, DTOMacID and Response (which takes the rest).
#include "ADODB.h"
#include "FuzzCommon.h"
#include "SQLLiteral.h"
#include "qpDocQueues.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr int kTextFields = 20;

// The record's text fields with the column each fills and the width it is cut to (0: never cut).
struct TextColumn {
  QString TDocQueues::*field;
  const char *column;
  int width;
};
const TextColumn kTextColumns[kTextFields] = {
    {&TDocQueues::zCO, "CO", 10},
    {&TDocQueues::zBranch, "Branch", 10},
    {&TDocQueues::zReference, "Reference", 100},
    {&TDocQueues::zTimeStamp, "TimeStamp", 35},
    {&TDocQueues::zStatus, "Status", 10},
    {&TDocQueues::zTxnType, "TxnType", 20},
    {&TDocQueues::zCreatedByUser, "CreatedByUser", 255},
    {&TDocQueues::zShopCode, "ShopCode", 255},
    {&TDocQueues::zDebOrgName, "DebOrgName", 255},
    {&TDocQueues::zDebShopCode, "DebShopCode", 255},
    {&TDocQueues::zTxTp, "TxTp", 6},
    {&TDocQueues::zTillNo, "TillNo", 5},
    {&TDocQueues::zDocNo, "DocNo", 15},
    {&TDocQueues::zAccount, "Account", 20},
    {&TDocQueues::zSourceBranch, "SourceBranch", 10},
    {&TDocQueues::zDTODate, "DTODate", 10},
    {&TDocQueues::zDTOTime, "DTOTime", 8},
    {&TDocQueues::zDTOUser, "DTOUser", 10},
    {&TDocQueues::zDTOMacID, "DTOMacID", 20},
    {&TDocQueues::zResponse, "Response", 0},
};

struct RealColumn {
  double TDocQueues::*field;
  const char *column;
};
const RealColumn kRealColumns[] = {
    {&TDocQueues::zAmount, "Amount"}, {&TDocQueues::zFeeAmount, "FeeAmount"}, {&TDocQueues::zProfitAmount, "ProfitAmount"}};

struct IntColumn {
  qint32 TDocQueues::*field;
  const char *column;
};
const IntColumn kIntColumns[] = {{&TDocQueues::zTxnId, "TxnId"},
                                 {&TDocQueues::zOrderId, "OrderId"},
                                 {&TDocQueues::zOrganisationId, "OrganisationId"},
                                 {&TDocQueues::zDebOrgId, "DebOrgId"}};

// A non-finite double from the input stands for one of these; a message only ever gives
// finite numbers.
const double kSpecialReals[] = {0.0,     -0.0,     5e-324, -5e-324, DBL_MIN, -DBL_MIN,
                                DBL_MAX, -DBL_MAX, 1e15,   0.1,     -1e-300, 9007199254740993.0};

// The canary's codes: the key column compares without regard to case or trailing blanks, as the
// schema's keys do.
// None holds U+FFFE or U+FFFF, which SQLite's UTF-16 reading turns into U+FFFD.
const char16_t *const kCanaryCodes[] = {u"ALPHA", u"beta", u"O'Neil", u"x\uFFFD", u"", u"--", u"a\U0001F600z",
                                        u"ﬀ", u"Straße"};

// The record's cut: the first n code units, less a high surrogate whose pair the cut splits.
QString cutTo(const QString &s, int n) {
  if (n <= 0 || s.size() <= n) return s;
  QString r = s.left(n);
  if (r.back().isHighSurrogate() && s.at(n).isLowSurrogate()) r.chop(1);
  return r;
}

// A key as the key columns compare it: trailing blanks dropped, ASCII letters folded.
QString keyOf(const QString &s) {
  QString r = s;
  while (r.endsWith(u' ')) r.chop(1);
  for (QChar &c : r)
    if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
  return r;
}

QString fifteen(double v) { return QString::number(v, 'g', 15); }

// Runs a statement that returns rows; every row as a list of values.
std::vector<QVariantList> rowsOf(TADOConnection &c, const QString &sql) {
  TADOQuery q;
  q.SetConnection(&c);
  q.SQL.SetText(sql);
  q.Open();
  std::vector<QVariantList> rows;
  for (q.First(); !q.Eof(); q.Next()) {
    QVariantList row;
    for (int i = 0; i < q.FieldCount(); ++i) row << q.Fields(i).Value();
    rows.push_back(row);
  }
  return rows;
}

QString firstText(TADOConnection &c, const QString &sql) {
  const auto rows = rowsOf(c, sql);
  FUZZ_CHECK(rows.size() == 1 && rows[0].size() == 1);
  return rows[0][0].toString();
}

// A private store made from the schema, with rows of its own that must never change.
struct Store {
  QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/fuzz_sql-XXXXXX")};
  TADOConnection connection;
  QString fingerprintSql; // schema, canary, every table's row count, the rows already in DocQueues
  QString fingerprint;
  qint64 lastRecId = 0;
  qint64 docQueuesRows = 0;

  Store() {
    FUZZ_CHECK(dir.isValid());
    create();
    connection.ConnectionString = QStringLiteral("Provider=SQLITE;Data Source=%1;Initial Catalog=store.db")
                                      .arg(QuoteConnectionValue(dir.path()));
    connection.Open();

    QStringList tables;
    for (const QVariantList &r : rowsOf(connection, QStringLiteral("SELECT name FROM sqlite_master WHERE type = "
                                                                   "'table' ORDER BY name")))
      tables << r[0].toString();
    lastRecId = firstText(connection, QStringLiteral("SELECT MAX(RecID) FROM DocQueues")).toLongLong();
    docQueuesRows = firstText(connection, QStringLiteral("SELECT COUNT(*) FROM DocQueues")).toLongLong();
    FUZZ_CHECK(lastRecId > 0 && docQueuesRows > 0);
    QStringList counts;
    for (const QString &t : tables)
      if (t != QLatin1String("DocQueues")) counts << QStringLiteral("(SELECT COUNT(*) FROM [%1])").arg(t);
    fingerprintSql =
        QStringLiteral("SELECT (SELECT group_concat(type || '|' || name || '|' || tbl_name || '|' || ifnull(sql, ''),"
                       " char(10)) FROM (SELECT * FROM sqlite_master ORDER BY name)),"
                       " (SELECT group_concat(Id || '|' || hex(Code) || '|' || Val, char(10))"
                       "  FROM (SELECT * FROM Canary ORDER BY Id)),"
                       " %1,"
                       " (SELECT group_concat(quote(RecID) || quote(CO) || quote(Reference) || quote(Amount) ||"
                       "  quote(TxnId) || quote(Response), char(10))"
                       "  FROM (SELECT * FROM DocQueues WHERE RecID <= %2 ORDER BY RecID))")
            .arg(counts.join(QStringLiteral(" || ',' || ")))
            .arg(lastRecId);
    fingerprint = currentFingerprint();
  }

  ~Store() { connection.Close(); }

  QString currentFingerprint() {
    const auto rows = rowsOf(connection, fingerprintSql);
    FUZZ_CHECK(rows.size() == 1);
    QStringList parts;
    for (const QVariant &v : rows[0]) parts << v.toString();
    return parts.join(QLatin1Char('\x1e'));
  }

  // The schema file and the store's own rows, written outside the layer (it never creates files).
  void create() {
    QFile schemaFile(QStringLiteral(SLVPAY_SOURCE_DIR "/db/store.sqlite.sql"));
    FUZZ_CHECK(schemaFile.open(QIODevice::ReadOnly));
    QString schema;
    for (const QString &line : QString::fromUtf8(schemaFile.readAll()).split(QLatin1Char('\n')))
      if (!line.trimmed().startsWith(QLatin1String("--"))) schema += line + QLatin1Char('\n');
    QStringList statements;
    for (const QString &s : schema.split(QLatin1Char(';')))
      if (!s.trimmed().isEmpty()) statements << s;
    FUZZ_CHECK(statements.size() > 10);
    statements << QStringLiteral("CREATE TABLE Canary (Id INTEGER PRIMARY KEY, Code TEXT NOT NULL COLLATE NOCASE"
                                 " UNIQUE, Val TEXT)")
               << QStringLiteral("INSERT INTO SysUser (UserCode, UserPswd) VALUES ('KEEP', 'secret')")
               << QStringLiteral("INSERT INTO SysCompany (CO, COName) VALUES ('KEEP', 'Kept Company')")
               << QStringLiteral("INSERT INTO DocQueues (CO, Branch, TxnId, Reference, Amount, Response)"
                                 " VALUES ('KEEP', '001', 1, 'first', 1.5, '{}')")
               << QStringLiteral("INSERT INTO DocQueues (CO, Branch, TxnId, Reference, Amount, Response)"
                                 " VALUES ('KEEP', '002', 2, 'second', -2.25, '[]')");

    const QString name = QStringLiteral("fuzz_sql-create");
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
      db.setDatabaseName(dir.filePath(QStringLiteral("store.db")));
      FUZZ_CHECK(db.open());
      QSqlQuery q(db);
      for (const QString &s : statements) {
        if (!q.exec(s)) {
          std::fprintf(stderr, "%s\n%s\n", qPrintable(s), qPrintable(q.lastError().text()));
          FUZZ_CHECK(false);
        }
      }
      int id = 0;
      for (const char16_t *code : kCanaryCodes) {
        FUZZ_CHECK(q.prepare(QStringLiteral("INSERT INTO Canary (Id, Code, Val) VALUES (?, ?, ?)")));
        q.addBindValue(++id);
        q.addBindValue(QString::fromUtf16(code));
        q.addBindValue(QStringLiteral("canary %1").arg(id));
        FUZZ_CHECK(q.exec());
      }
      db.close();
    }
    QSqlDatabase::removeDatabase(name);
  }
};

Store *gStore = nullptr;

struct Input {
  double reals[3] = {};
  qint32 ints[4] = {};
  QString texts[kTextFields];
  QString whole; // the whole text part after the separator, separators included
};

Input decode(const uint8_t *data, size_t size) {
  Input in;
  uint8_t head[40] = {};
  std::memcpy(head, data, std::min<size_t>(size, sizeof head));
  for (int i = 0; i < 3; ++i) {
    double v;
    std::memcpy(&v, head + 8 * i, 8);
    if (!std::isfinite(v)) v = kSpecialReals[head[8 * i] % (sizeof kSpecialReals / sizeof *kSpecialReals)];
    in.reals[i] = v;
  }
  for (int i = 0; i < 4; ++i) std::memcpy(&in.ints[i], head + 24 + 4 * i, 4);

  if (size <= 41) return in;
  QString units;
  units.reserve(qsizetype((size - 40) / 2));
  for (size_t i = 40; i + 1 < size; i += 2) units += QChar(char16_t(data[i] | (data[i + 1] << 8)));
  const QChar separator = units.at(0);
  in.whole = units.mid(1);
  int field = 0;
  for (qsizetype i = 1; i < units.size(); ++i) {
    if (units.at(i) == separator && field + 1 < kTextFields) ++field;
    else in.texts[field] += units.at(i);
  }
  return in;
}

// Runs the record's INSERT and checks the row it added and everything it must leave alone.
void checkInsert(Store &s, const Input &in) {
  TDocQueues rec;
  rec.Prepare();
  for (int i = 0; i < kTextFields; ++i) rec.*kTextColumns[i].field = in.texts[i];
  for (int i = 0; i < 3; ++i) rec.*kRealColumns[i].field = in.reals[i];
  for (int i = 0; i < 4; ++i) rec.*kIntColumns[i].field = in.ints[i];
  const QString sql = rec.Build_SQL(TSQLDialect::SQLite);

  TADOQuery q;
  q.SetConnection(&s.connection);
  q.SQL.SetText(sql);
  const int affected = q.ExecSQL();
  FUZZ_CHECK(affected == 1);

  const auto added = rowsOf(s.connection, QStringLiteral("SELECT COUNT(*) FROM DocQueues"));
  FUZZ_CHECK(added.size() == 1 && added[0][0].toLongLong() == s.docQueuesRows + 1);

  q.SQL.SetText(QStringLiteral("SELECT * FROM DocQueues WHERE RecID > %1").arg(s.lastRecId));
  q.Open();
  FUZZ_CHECK(q.RecordCount() == 1);
  FUZZ_CHECK(q.FieldCount() == 28);
  FUZZ_CHECK(q.FieldByName(QStringLiteral("RecID")).Value().toLongLong() == s.lastRecId + 1);
  for (const TextColumn &c : kTextColumns) {
    const QVariant v = q.FieldByName(QLatin1String(c.column)).Value();
    FUZZ_CHECK(v.typeId() == QMetaType::QString);
    const QString expected = SQLStorableText(cutTo(rec.*c.field, c.width));
    if (v.toString() != expected) {
      std::fprintf(stderr, "column %s: %lld units stored, %lld expected\n", c.column,
                   static_cast<long long>(v.toString().size()), static_cast<long long>(expected.size()));
      FUZZ_CHECK(v.toString() == expected);
    }
  }
  for (const RealColumn &c : kRealColumns) {
    const QVariant v = q.FieldByName(QLatin1String(c.column)).Value();
    FUZZ_CHECK(v.typeId() == QMetaType::Double);
    const double stored = v.toDouble(), given = rec.*c.field;
    FUZZ_CHECK(std::isfinite(stored));
    // SQLite's own text-to-real reading may differ in the last bit: compare as written.
    if (given == 0) FUZZ_CHECK(stored == 0);
    else if (fifteen(stored) != fifteen(given)) {
      std::fprintf(stderr, "column %s: stored %s, given %s\n", c.column, qPrintable(fifteen(stored)),
                   qPrintable(fifteen(given)));
      FUZZ_CHECK(fifteen(stored) == fifteen(given));
    }
  }
  for (const IntColumn &c : kIntColumns) {
    const QVariant v = q.FieldByName(QLatin1String(c.column)).Value();
    FUZZ_CHECK(v.typeId() == QMetaType::LongLong);
    FUZZ_CHECK(v.toLongLong() == rec.*c.field);
  }
  q.Close();

  FUZZ_CHECK(firstText(s.connection, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'DocQueues'"))
                 .toLongLong() == s.lastRecId + 1);
  FUZZ_CHECK(s.currentFingerprint() == s.fingerprint);
}

// Any text as a literal: selected, it reads back as its storable form; as a key, it finds
// exactly the canary rows whose code equals that form as a key.
void checkLiterals(Store &s, const Input &in) {
  QStringList texts(in.texts, in.texts + kTextFields);
  texts << in.whole;

  QStringList columns, lookups;
  std::vector<std::pair<qint64, qint64>> expected;
  for (int k = 0; k < texts.size(); ++k) {
    const QString literal = SQLQuoted(texts[k], TSQLDialect::SQLite);
    columns << literal + QStringLiteral(" AS v%1").arg(k);
    lookups << QStringLiteral("SELECT %1 AS k, [Id] FROM Canary WHERE [Code] = %2").arg(k).arg(literal);
    const QString key = keyOf(SQLStorableText(texts[k]));
    qint64 id = 0;
    for (const char16_t *code : kCanaryCodes) {
      ++id;
      if (keyOf(QString::fromUtf16(code)) == key) expected.emplace_back(k, id);
    }
  }

  const auto selected = rowsOf(s.connection, QStringLiteral("SELECT ") + columns.join(QLatin1Char(',')));
  FUZZ_CHECK(selected.size() == 1);
  FUZZ_CHECK(selected[0].size() == texts.size());
  for (int k = 0; k < texts.size(); ++k) {
    FUZZ_CHECK(selected[0][k].typeId() == QMetaType::QString);
    FUZZ_CHECK(selected[0][k].toString() == SQLStorableText(texts[k]));
  }

  std::vector<std::pair<qint64, qint64>> found;
  for (const QVariantList &r : rowsOf(s.connection, lookups.join(QStringLiteral(" UNION ALL "))))
    found.emplace_back(r.value(0).toLongLong(), r.value(1).toLongLong());
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  FUZZ_CHECK(found == expected);
}

void shutDown() {
  delete gStore;
  gStore = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // Qt SQL loads its drivers through the application object.
  static QCoreApplication app(*argc, *argv);
  gStore = new Store;
  std::atexit(shutDown);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Input in = decode(data, size);
  Store &s = *gStore;
  s.connection.BeginTrans();
  try {
    checkInsert(s, in);
    checkLiterals(s, in);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "database failure: %s\n", e.what());
    FUZZ_CHECK(false);
  }
  // The row goes again, so the store stays as it was made.
  s.connection.RollbackTrans();
  return 0;
}
