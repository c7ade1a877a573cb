// Values from outside in SQL text, on the demo databases. A DocQueues row of hostile texts and
// numbers is stored exactly as the record describes it and nothing else changes; a hostile text
// selected as a literal reads back as its storable form; and each query builder of the login
// and loader code, given a hostile code, answers as it does for an unknown code and leaves both
// databases as they were. The SQL Server form of a literal, which no server here can run, is
// proved on its text: the exact statement for hostile and non-Latin texts, SQL Server's own
// reading of it, and every builder writing the dialect of the connection its query runs on.
#include "DataModuleFixture.h"
#include "DatabaseContent.h"

#include "AdvStringGrid.h"
#include "SQLLiteral.h"
#include "SysFuncSolvane.h"
#include "SysLoadAccess.h"
#include "SysLoadCommon.h"
#include "SysLoadData.h"
#include "SysLoadParams.h"
#include "SysLogIn.h"
#include "qpDocQueues.h"

#include <QSqlRecord>
#include <cfloat>
#include <functional>

namespace {

// A text with every unit of the literal, U+0000 included.
template <size_t N> QString units(const char16_t (&s)[N]) {
  return QString(reinterpret_cast<const QChar *>(s), qsizetype(N - 1));
}

QString repeated(const QString &s, int times) {
  QString out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

struct Hostile {
  const char *name;
  QString text;
};

// Codes as a hostile message, command line or configuration could give them. The first three
// break out of a literal when a lone high surrogate takes the closing quote with it in
// SQLite's UTF-16 reading and U+0000 ends the statement.
const QList<Hostile> &hostileCodes() {
  static const QList<Hostile> codes = {
      {"filter injection", units(u"X\xD800' OR 1=1 " u"\0")},
      {"stacked statements", units(u"X\xD800'; DELETE FROM SysUser; DELETE FROM qcVersions; --")},
      {"quote-free payload", units(u"\xD800) OR (1=1 " u"\0")},
      {"lone high surrogate at the end", units(u"DEMO\xD800")},
      {"lone high surrogate before a quote", units(u"a\xD800'b")},
      {"lone low surrogate after a quote", units(u"'\xDC00")},
      {"surrogates the wrong way round", units(u"\xDC00\xD800")},
      {"U+0000 at the start", units(u"\0DEMO")},
      {"U+0000 in the middle", units(u"DE\0MO")},
      {"U+0000 at the end", units(u"DEMO\0")},
      {"quotes", units(u"DEMO' OR 'a'='a")},
      {"line comment", units(u"DEMO'--")},
      {"block comment", units(u"DEMO/*")},
      {"semicolon", units(u"DEMO;")},
      {"bracket", units(u"DEMO]")},
      {"current_timestamp", units(u"current_timestamp")},
      {"WITH (NOLOCK)", units(u"DEMO WITH (NOLOCK)")},
      {"CR LF", units(u"DEMO\r\n")},
      {"noncharacter", units(u"DEMO\xFFFF")},
  };
  return codes;
}

// --- the stored row ---------------------------------------------------------------------------

struct TextColumn {
  const char *column;
  QString TDocQueues::*field;
  int width; // 0: never cut
};
const TextColumn kTextColumns[] = {
    {"CO", &TDocQueues::zCO, 10},
    {"Branch", &TDocQueues::zBranch, 10},
    {"Reference", &TDocQueues::zReference, 100},
    {"TimeStamp", &TDocQueues::zTimeStamp, 35},
    {"Status", &TDocQueues::zStatus, 10},
    {"TxnType", &TDocQueues::zTxnType, 20},
    {"CreatedByUser", &TDocQueues::zCreatedByUser, 255},
    {"ShopCode", &TDocQueues::zShopCode, 255},
    {"DebOrgName", &TDocQueues::zDebOrgName, 255},
    {"DebShopCode", &TDocQueues::zDebShopCode, 255},
    {"Response", &TDocQueues::zResponse, 0},
    {"TxTp", &TDocQueues::zTxTp, 6},
    {"TillNo", &TDocQueues::zTillNo, 5},
    {"DocNo", &TDocQueues::zDocNo, 15},
    {"Account", &TDocQueues::zAccount, 20},
    {"SourceBranch", &TDocQueues::zSourceBranch, 10},
    {"DTODate", &TDocQueues::zDTODate, 10},
    {"DTOTime", &TDocQueues::zDTOTime, 8},
    {"DTOUser", &TDocQueues::zDTOUser, 10},
    {"DTOMacID", &TDocQueues::zDTOMacID, 20},
};
const struct {
  const char *column;
  double TDocQueues::*field;
} kRealColumns[] = {{"Amount", &TDocQueues::zAmount},
                    {"FeeAmount", &TDocQueues::zFeeAmount},
                    {"ProfitAmount", &TDocQueues::zProfitAmount}};
const struct {
  const char *column;
  qint32 TDocQueues::*field;
} kIntColumns[] = {{"TxnId", &TDocQueues::zTxnId},
                   {"OrderId", &TDocQueues::zOrderId},
                   {"OrganisationId", &TDocQueues::zOrganisationId},
                   {"DebOrgId", &TDocQueues::zDebOrgId}};

// The record's cut: the first n units, less a high surrogate whose pair the cut splits.
QString cutTo(const QString &s, int n) {
  if (n <= 0 || s.size() <= n) return s;
  QString r = s.left(n);
  if (r.back().isHighSurrogate() && s.at(n).isLowSurrogate()) r.chop(1);
  return r;
}

QString fifteen(double v) { return QString::number(v, 'g', 15); }

void fillValid(TDocQueues &q) {
  q.Prepare();
  q.zCO = QStringLiteral("DEMO");
  q.zBranch = QStringLiteral("001");
  q.zTxnId = 4711;
  q.zReference = QStringLiteral("REF-1");
  q.zAmount = 1234.5;
  q.zFeeAmount = 1.25;
  q.zProfitAmount = -12.75;
  q.zTimeStamp = QStringLiteral("2025-03-05T09:08:07Z");
  q.zStatus = QStringLiteral("SUCCEEDED");
  q.zTxnType = QStringLiteral("PAY");
  q.zCreatedByUser = QStringLiteral("anna");
  q.zOrderId = 88;
  q.zOrganisationId = 3;
  q.zShopCode = QStringLiteral("S1");
  q.zDebOrgId = 5;
  q.zDebOrgName = QStringLiteral("Org");
  q.zDebShopCode = QStringLiteral("DS");
  q.zResponse = QStringLiteral("{\"txnId\":4711}");
  q.zDTODate = QStringLiteral("2025/03/05");
  q.zDTOTime = QStringLiteral("09:08:07");
  q.zDTOUser = QStringLiteral("VANTIK");
  q.zDTOMacID = QStringLiteral("00-11-22-33-44-55");
}

struct RowCase {
  const char *name;
  std::function<void(TDocQueues &)> set;
  // Columns whose stored text the case states outright.
  QMap<QString, QString> stored;
};

const QString kFFFD = QString(QChar::ReplacementCharacter);
const QString kGrin = QString::fromUtf8("\xF0\x9F\x98\x80");

// The ten values after DebOrgName, written as SQL without a quote.
const QString kTenOnes = QStringLiteral("1,1,1,1,1,1,1,1,1,1");

const QList<RowCase> &rowCases() {
  static const QList<RowCase> cases = {
      {"stored injection: a second row and the users' passwords",
       [](TDocQueues &q) {
         q.zDebOrgName = units(u"Org\xD800");
         q.zDebShopCode = QStringLiteral(",(SELECT group_concat(UserCode||char(58)||UserPswd) FROM SysUser),") +
                          kTenOnes + QStringLiteral("),(char(68),char(69),") + repeated(QStringLiteral("1,"), 24) +
                          QStringLiteral("1) ") + QChar(0);
       },
       {{"DebOrgName", QStringLiteral("Org") + kFFFD}}},
      {"stored injection: a recursive common table expression",
       [](TDocQueues &q) {
         q.zDebOrgName = units(u"\xD800");
         q.zDebShopCode = QStringLiteral(",(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c LIMIT 100000)"
                                         " SELECT sum(x) FROM c),") +
                          kTenOnes + QStringLiteral(") ") + QChar(0);
       },
       {{"DebOrgName", kFFFD}}},
      {"lone surrogates next to quotes",
       [](TDocQueues &q) {
         q.zCO = units(u"'\xD800");
         q.zBranch = units(u"\xDC00'");
         q.zReference = units(u"a\xD800'b'\xDC00");
         q.zTimeStamp = units(u"\xDC00\xD800''");
         q.zStatus = units(u"x\xDBFF");
         q.zResponse = units(u"{\"a\":\"\xD800\"}");
       },
       {{"CO", QStringLiteral("'") + kFFFD},
        {"Branch", kFFFD + QStringLiteral("'")},
        {"Reference", QStringLiteral("a") + kFFFD + QStringLiteral("'b'") + kFFFD},
        {"TimeStamp", kFFFD + kFFFD + QStringLiteral("''")},
        {"Response", QStringLiteral("{\"a\":\"") + kFFFD + QStringLiteral("\"}")}}},
      {"U+0000 at the start, in the middle and at the end",
       [](TDocQueues &q) {
         q.zCO = units(u"\0DEMO");
         q.zReference = units(u"RE\0F");
         q.zResponse = units(u"{}\0");
       },
       {{"CO", kFFFD + QStringLiteral("DEMO")},
        {"Reference", QStringLiteral("RE") + kFFFD + QStringLiteral("F")},
        {"Response", QStringLiteral("{}") + kFFFD}}},
      {"quotes",
       [](TDocQueues &q) {
         q.zReference = QStringLiteral("O'Brien's ''");
         q.zStatus = QStringLiteral("'");
         q.zCreatedByUser = QStringLiteral("''''");
         q.zResponse = QStringLiteral("{\"a\":\"it's\"}");
       },
       {{"Reference", QStringLiteral("O'Brien's ''")}, {"CreatedByUser", QStringLiteral("''''")}}},
      {"comments, terminators and brackets",
       [](TDocQueues &q) {
         q.zReference = QStringLiteral("x'; DELETE FROM SysUser; --");
         q.zShopCode = QStringLiteral("/* never closed");
         q.zTxnType = QStringLiteral("]]'[");
         q.zDebShopCode = QStringLiteral(";");
         q.zAccount = QStringLiteral("--");
       },
       {{"Reference", QStringLiteral("x'; DELETE FROM SysUser; --")}, {"ShopCode", QStringLiteral("/* never closed")}}},
      {"words the SQLite translation rewrites outside literals",
       [](TDocQueues &q) {
         q.zCreatedByUser = QStringLiteral("current_timestamp");
         q.zTimeStamp = QStringLiteral("WITH (NOLOCK) current_timestamp");
         q.zResponse = QStringLiteral("SELECT * FROM x WITH (NOLOCK) WHERE d = CURRENT_TIMESTAMP");
       },
       {{"CreatedByUser", QStringLiteral("current_timestamp")},
        {"TimeStamp", QStringLiteral("WITH (NOLOCK) current_timestamp")},
        {"Response", QStringLiteral("SELECT * FROM x WITH (NOLOCK) WHERE d = CURRENT_TIMESTAMP")}}},
      {"line breaks",
       [](TDocQueues &q) {
         q.zDebOrgName = QStringLiteral("a\r\nb");
         q.zReference = QStringLiteral("\r\n;\r\n");
         q.zResponse = QStringLiteral("{\r\n}\n");
       },
       {{"DebOrgName", QStringLiteral("a\r\nb")}, {"Reference", QStringLiteral("\r\n;\r\n")}}},
      {"a 150-unit reference whose pair the cut at 100 splits",
       [](TDocQueues &q) { q.zReference = QString(99, u'r') + kGrin + QString(49, u's'); },
       {{"Reference", QString(99, u'r')}}},
      {"a very long response",
       [](TDocQueues &q) { q.zResponse = repeated(units(u"x'\xD800\0") + kGrin + QStringLiteral("--;\r\n"), 40000); },
       {{"Response", repeated(QStringLiteral("x'") + kFFFD + kFFFD + kGrin + QStringLiteral("--;\r\n"), 40000)}}},
      {"noncharacters",
       [](TDocQueues &q) { q.zReference = units(u"a\xFFFE\xFFFF" u"b"); },
       {{"Reference", QStringLiteral("a") + kFFFD + kFFFD + QStringLiteral("b")}}},
      {"largest numbers",
       [](TDocQueues &q) {
         q.zAmount = DBL_MAX;
         q.zFeeAmount = -DBL_MAX;
         q.zProfitAmount = -0.0;
         q.zTxnId = std::numeric_limits<qint32>::min();
         q.zOrderId = std::numeric_limits<qint32>::max();
       },
       {}},
      {"smallest numbers",
       [](TDocQueues &q) {
         q.zAmount = 5e-324;
         q.zFeeAmount = -DBL_MIN;
         q.zProfitAmount = 0.1 + 0.2;
         q.zOrganisationId = -1;
       },
       {}},
  };
  return cases;
}

// The data rows of a work table, each as its cells joined by "|".
QString rowsOf(const TAdvStringGrid *grid) {
  QStringList out;
  if (!grid) return QString();
  for (int r = 1; r < grid->RowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < grid->ColCount(); ++c) cells << grid->Cells(c, r);
    out << cells.join(QLatin1Char('|'));
  }
  return out.join(QLatin1Char('\n'));
}

class Literals : public DataModuleTest {
protected:
  void SetUp() override {
    DataModuleTest::SetUp();
    ASSERT_TRUE(connectStore());
    ASSERT_TRUE(connectCommon());
    sfslv_InitSystem();
  }
  void TearDown() override {
    sfslv_FreeWorkTables();
    DataModuleTest::TearDown();
  }

  QMap<QString, QStringList> content(const char *file) const {
    return DatabaseContent(dataDir + QLatin1Char('/') + QLatin1String(file));
  }

  // The newest DocQueues row by column name, read outside the program.
  QMap<QString, QVariant> newestRow() {
    QMap<QString, QVariant> row;
    const QString name = QStringLiteral("literals-row");
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
      db.setDatabaseName(dataDir + QStringLiteral("/store.db"));
      EXPECT_TRUE(db.open());
      QSqlQuery q(db);
      EXPECT_TRUE(q.exec(QStringLiteral("SELECT * FROM DocQueues ORDER BY RecID DESC LIMIT 1")));
      if (q.next())
        for (int i = 0; i < q.record().count(); ++i) row.insert(q.record().fieldName(i), q.value(i));
    }
    QSqlDatabase::removeDatabase(name);
    return row;
  }

  QStringList dialogs() const {
    QStringList out;
    for (const Shown &s : shown) out << s.kind + QLatin1Char(' ') + s.no + QLatin1Char(' ') + s.msg;
    return out;
  }

  // Stores the case's row through the pending batch, as the intake does, and checks it.
  void storeAndCheck(const RowCase &c) {
    TDocQueues rec;
    fillValid(rec);
    c.set(rec);
    ASSERT_EQ(rec.GenerateSQL(TSQLDialect::SQLite), QStringLiteral("0"));
    const auto commonBefore = content("common.db");
    auto storeBefore = content("store.db");
    shown.clear();

    sfg_AddSQL(rec.zReturnSQL, QStringLiteral("NEW"));
    EXPECT_TRUE(store->slv_ExecSQL(1));
    EXPECT_EQ(dialogs(), QStringList());

    // Exactly one row more; the rows before it, every other table and the schema unchanged.
    auto storeAfter = content("store.db");
    const QStringList oldRows = storeBefore.take(QStringLiteral("DocQueues"));
    const QStringList newRows = storeAfter.take(QStringLiteral("DocQueues"));
    ASSERT_EQ(newRows.size(), oldRows.size() + 1);
    EXPECT_EQ(newRows.mid(0, oldRows.size()), oldRows);
    storeBefore.remove(QStringLiteral("sqlite_sequence"));
    const QStringList sequence = storeAfter.take(QStringLiteral("sqlite_sequence"));
    EXPECT_EQ(ChangedTables(storeBefore, storeAfter), QStringList());
    EXPECT_EQ(ChangedTables(commonBefore, content("common.db")), QStringList());

    const QMap<QString, QVariant> row = newestRow();
    ASSERT_EQ(row.size(), 28);
    EXPECT_EQ(sequence, QStringList{"QString:DocQueues|qlonglong:" + row.value("RecID").toString()});
    for (const TextColumn &t : kTextColumns) {
      const QVariant v = row.value(QLatin1String(t.column));
      EXPECT_EQ(v.typeId(), QMetaType::QString) << t.column;
      EXPECT_EQ(v.toString(), SQLStorableText(cutTo(rec.*t.field, t.width))) << t.column;
    }
    for (auto it = c.stored.cbegin(); it != c.stored.cend(); ++it)
      EXPECT_EQ(row.value(it.key()).toString(), it.value()) << it.key().toStdString();
    // Each text as read back finds its row again, as a code read from one table and looked up
    // in another must.
    QStringList sameTexts;
    for (const TextColumn &t : kTextColumns)
      sameTexts << QStringLiteral(" AND [%1] = ").arg(QLatin1String(t.column)) +
                       SQLQuoted(row.value(QLatin1String(t.column)).toString(), TSQLDialect::SQLite);
    store->vQuery1->SQL.SetText(QStringLiteral("SELECT COUNT(*) AS n FROM DocQueues WHERE [RecID] = ") +
                                row.value(QStringLiteral("RecID")).toString() + sameTexts.join(QString()));
    store->vQuery1->Open();
    EXPECT_EQ(store->vQuery1->FieldByName(QStringLiteral("n")).AsInteger(), 1);
    store->vQuery1->Close();
    for (const auto &r : kRealColumns) {
      const QVariant v = row.value(QLatin1String(r.column));
      EXPECT_EQ(v.typeId(), QMetaType::Double) << r.column;
      const double given = rec.*r.field;
      // SQLite's own reading of the written text may differ in the last bit.
      if (given == 0) EXPECT_EQ(v.toDouble(), 0.0) << r.column;
      else EXPECT_EQ(fifteen(v.toDouble()), fifteen(given)) << r.column;
    }
    for (const auto &i : kIntColumns) {
      EXPECT_EQ(row.value(QLatin1String(i.column)).typeId(), QMetaType::LongLong) << i.column;
      EXPECT_EQ(row.value(QLatin1String(i.column)).toLongLong(), rec.*i.field) << i.column;
    }
  }

  // The settings of the demo login, before a builder gets its hostile value.
  static void demoLogin() {
    gSuite = QStringLiteral("SOLVANE");
    gCO = QStringLiteral("DEMO");
    gBranch = QStringLiteral("001");
    gUserCode = QStringLiteral("VANTIK");
    gUserGroup = QStringLiteral("SERVICE");
    gCCY = QStringLiteral("ZAR");
    sli_DBDefCO = QStringLiteral("DEMO");
    sli_UserCode = QStringLiteral("VANTIK");
    sli_UserPswd = QStringLiteral("VANTIK");
    gErrorMsg = gErrorComment = QStringLiteral("unset");
  }
};

TEST_F(Literals, HostileRowIsStoredAsTheRecordDescribesItAndNothingElseChanges) {
  for (const RowCase &c : rowCases()) {
    SCOPED_TRACE(c.name);
    storeAndCheck(c);
  }
}

TEST_F(Literals, HostileTextSelectedAsALiteralReadsBackAsItsStorableForm) {
  TADOQuery *q = store->vQuery1;
  for (const Hostile &h : hostileCodes()) {
    SCOPED_TRACE(h.name);
    q->SQL.SetText(QStringLiteral("SELECT ") + SQLQuoted(h.text, TSQLDialect::SQLite) + QStringLiteral(" AS v"));
    int rows = -1;
    QString v;
    try {
      q->Open();
      rows = q->RecordCount();
      v = q->FieldByName(QStringLiteral("v")).Value().toString();
    } catch (const std::exception &e) {
      ADD_FAILURE() << e.what();
    }
    q->Close();
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(v, SQLStorableText(h.text));
  }
  // The storable form itself: one unit for one, only these units replaced.
  EXPECT_EQ(SQLStorableText(units(u"a\xD800'\xDC00" u"b\0\xFFFE\xFFFF") + kGrin + units(u"\xDBFF")),
            QStringLiteral("a") + kFFFD + QStringLiteral("'") + kFFFD + QStringLiteral("b") + kFFFD + kFFFD + kFFFD +
                kGrin + kFFFD);
  EXPECT_EQ(SQLQuoted(units(u"O'\xD800"), TSQLDialect::SQLite), QStringLiteral("'O''") + kFFFD + QStringLiteral("'"));
}

// A query builder run with one value from outside; what it answers, as text.
struct Builder {
  const char *name;
  const char *known; // a value the demo data holds: the builder finds something with it
  std::function<QString(const QString &code)> run;
};

QString yesNo(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

const QList<Builder> &builders() {
  static const QList<Builder> list = {
      {"sli_VerifyUser: user code", "VANTIK",
       [](const QString &code) {
         sli_UserCode = code;
         gUserGroup = QStringLiteral("none");
         const bool ok = sli_VerifyUser();
         return yesNo(ok) + '|' + gErrorMsg + '|' + gUserGroup;
       }},
      {"sli_VerifyUser: company", "DEMO",
       [](const QString &code) {
         sli_DBDefCO = code;
         return yesNo(sli_VerifyUser()) + '|' + gErrorMsg;
       }},
      {"sli_LoadCompany", "DEMO",
       [](const QString &code) {
         gCO = code;
         gCOName = QStringLiteral("none");
         return yesNo(sli_LoadCompany()) + '|' + gErrorMsg + '|' + gCOName;
       }},
      {"sli_LoadBranch: company", "DEMO",
       [](const QString &code) {
         gCO = code;
         gBRName = QStringLiteral("none");
         return yesNo(sli_LoadBranch()) + '|' + gErrorMsg + '|' + gBRName;
       }},
      {"sli_LoadBranch: branch", "001",
       [](const QString &code) {
         gBranch = code;
         gBRName = QStringLiteral("none");
         return yesNo(sli_LoadBranch()) + '|' + gErrorMsg + '|' + gBRName;
       }},
      {"sli_SharedBranches", "001",
       [](const QString &code) {
         gBranch = code;
         return yesNo(sli_SharedBranches()) + '|' + gStkBranch + '|' + gDebBranch + '|' + gVIPBranch;
       }},
      {"sli_LoadCCYDetails", "ZAR",
       [](const QString &code) {
         gCCY = code;
         gCCYDesc = QStringLiteral("none");
         return yesNo(sli_LoadCCYDetails()) + '|' + gCCYDesc;
       }},
      {"sli_LoadDefaultBank: company", "DEMO",
       [](const QString &code) {
         par_LoadParameters(QStringLiteral("DEMO"), QStringLiteral("001"));
         gCO = code;
         gCOBankName = QStringLiteral("none");
         sli_LoadDefaultBank();
         return gCOBankName;
       }},
      {"par_LoadParameters: company", "DEMO",
       [](const QString &code) {
         par_LoadParameters(code, QStringLiteral("001"));
         return rowsOf(grdParams);
       }},
      {"par_LoadParameters: branch", "001",
       [](const QString &code) {
         par_LoadParameters(QStringLiteral("DEMO"), code);
         return rowsOf(grdParams);
       }},
      {"par_LoadParameters: user group", "SERVICE",
       [](const QString &code) {
         gUserGroup = code;
         par_LoadParameters(QStringLiteral("DEMO"), QStringLiteral("001"));
         return rowsOf(grdParams);
       }},
      {"par_LoadParameters: suite", "SOLVANE",
       [](const QString &code) {
         gSuite = code;
         par_LoadParameters(QStringLiteral("DEMO"), QStringLiteral("001"));
         return rowsOf(grdParams);
       }},
      {"acc_LoadAccess: company", "DEMO",
       [](const QString &code) {
         gCO = code;
         acc_LoadAccess(code, QStringLiteral("001"), QStringLiteral("VANTIK"));
         return rowsOf(grdAccess) + "\n--\n" + rowsOf(grdRepAccess);
       }},
      {"acc_LoadAccess: user", "VANTIK",
       [](const QString &code) {
         gUserCode = code;
         acc_LoadAccess(QStringLiteral("DEMO"), QStringLiteral("001"), code);
         return rowsOf(grdAccess) + "\n--\n" + rowsOf(grdRepAccess);
       }},
      {"acc_LoadAccess: user group", "SERVICE",
       [](const QString &code) {
         gUserGroup = code;
         acc_LoadAccess(QStringLiteral("DEMO"), QStringLiteral("001"), QStringLiteral("VANTIK"));
         return rowsOf(grdAccess) + "\n--\n" + rowsOf(grdRepAccess);
       }},
      {"slc_GetEXETitle", "slvPay", [](const QString &code) { return slc_GetEXETitle(code); }},
      {"sld_GetPeriod: date", "2025/03/05",
       [](const QString &code) {
         const int ap = sld_GetPeriod(code);
         return QString::number(ap) + '|' + gSParam1 + '|' + gSParam2;
       }},
      {"sld_GetPeriod: company", "DEMO",
       [](const QString &code) {
         gCO = code;
         const int ap = sld_GetPeriod(QStringLiteral("2025/03/05"));
         return QString::number(ap) + '|' + gSParam1 + '|' + gSParam2;
       }},
      {"sfg_GetErrorMessage: suite", "SOLVANE",
       [](const QString &code) {
         gSuite = code;
         return yesNo(sfg_GetErrorMessage(1)) + '|' + gErrorMsg + '|' + gErrorComment;
       }},
  };
  return list;
}

TEST_F(Literals, HostileCodeInEveryBuilderAnswersAsAnUnknownCodeAndChangesNothing) {
  const auto commonBefore = content("common.db");
  const auto storeBefore = content("store.db");
  const QString unknown = QStringLiteral("NOSUCH");
  // The builder's answer and the dialogs it showed, from the demo login's settings.
  auto answer = [this](const Builder &b, const QString &code) {
    demoLogin();
    shown.clear();
    const QString result = b.run(code);
    return result + QStringLiteral("\ndialogs: ") + dialogs().join(QLatin1Char('\n'));
  };
  for (const Builder &b : builders()) {
    SCOPED_TRACE(b.name);
    const QString baseline = answer(b, unknown);
    // The builder finds rows at all: a code the demo holds answers otherwise.
    EXPECT_NE(answer(b, QLatin1String(b.known)), baseline);
    for (const Hostile &h : hostileCodes()) {
      SCOPED_TRACE(h.name);
      EXPECT_EQ(answer(b, h.text), QString(baseline).replace(unknown, h.text));
      EXPECT_EQ(ChangedTables(commonBefore, content("common.db")), QStringList());
      EXPECT_EQ(ChangedTables(storeBefore, content("store.db")), QStringList());
    }
  }
}

// --- the dialects -----------------------------------------------------------------------------

TEST(SQLDialect, AConnectionSpeaksTheDialectOfTheBackendItsSettingsLeadTo) {
  const struct {
    const char *name;
    const char *provider; // the component's, for a string that names none
    const char *string;
    TSQLDialect dialect;
  } cases[] = {
      {"SQLite connector", "SQLOLEDB", "Provider=SQLITE;Data Source=data;Initial Catalog=store.db",
       TSQLDialect::SQLite},
      {"SQLite in lower case", "SQLOLEDB", "provider = sqlite ;Initial Catalog=store.db", TSQLDialect::SQLite},
      {"OLE DB provider", "SQLOLEDB", "Provider=SQLOLEDB.1;Data Source=srv;Initial Catalog=db", TSQLDialect::SQLServer},
      {"native client", "SQLITE", "Provider=SQLNCLI11;Data Source=srv", TSQLDialect::SQLServer},
      {"ODBC driver", "SQLITE", "Driver={ODBC Driver 18 for SQL Server};Server=srv", TSQLDialect::SQLServer},
      {"the component's provider", "SQLOLEDB", "Data Source=srv;Initial Catalog=db", TSQLDialect::SQLServer},
      {"the component's SQLite", "SQLITE", "Initial Catalog=store.db", TSQLDialect::SQLite},
      {"a string that cannot be read", "SQLITE", "Provider=\"SQLITE", TSQLDialect::SQLServer},
  };
  for (const auto &c : cases) {
    TADOConnection connection;
    connection.Provider = QLatin1String(c.provider);
    connection.ConnectionString = QLatin1String(c.string);
    EXPECT_EQ(connection.Dialect(), c.dialect) << c.name;
    TADOQuery query;
    query.SetConnection(&connection);
    EXPECT_EQ(SQLDialectOf(&query), c.dialect) << c.name;
    query.SetConnection(nullptr);
  }
  TADOQuery alone;
  EXPECT_EQ(SQLDialectOf(&alone), TSQLDialect::SQLServer);
  EXPECT_EQ(SQLDialectOf(nullptr), TSQLDialect::SQLServer);
}

TEST_F(Literals, OpenConnectionsSpeakSQLite) {
  EXPECT_EQ(store->Solvane->Dialect(), TSQLDialect::SQLite);
  EXPECT_EQ(cmn->SolvaneCommon->Dialect(), TSQLDialect::SQLite);
  EXPECT_EQ(SQLDialectOf(store->vUpdSQL), TSQLDialect::SQLite);
  EXPECT_EQ(SQLDialectOf(cmn->qcUpdSQL), TSQLDialect::SQLite);
}

// A reference from outside and its literal on each backend.
struct DialectCase {
  const char *name;
  QString reference;
  QString sqlite, sqlServer;
};

const QList<DialectCase> &dialectCases() {
  const QString r98(98, u'r'), r99(99, u'r');
  static const QList<DialectCase> cases = {
      {"Greek", QStringLiteral("Πληρωμή"), QStringLiteral("'Πληρωμή'"), QStringLiteral("N'Πληρωμή'")},
      {"Cyrillic", QStringLiteral("Оплата"), QStringLiteral("'Оплата'"), QStringLiteral("N'Оплата'")},
      {"CJK", QStringLiteral("支付参考"), QStringLiteral("'支付参考'"), QStringLiteral("N'支付参考'")},
      {"emoji pairs", QStringLiteral("pay 😀🇿🇦"), QStringLiteral("'pay 😀🇿🇦'"), QStringLiteral("N'pay 😀🇿🇦'")},
      {"lone surrogates", units(u"a\xD800-\xDC00"), QStringLiteral("'a\uFFFD-\uFFFD'"),
       QStringLiteral("N'a\uFFFD-\uFFFD'")},
      {"NUL", units(u"a\0b"), QStringLiteral("'a\uFFFDb'"), QStringLiteral("N'a\uFFFDb'")},
      {"quotes", QStringLiteral("O'Brien's '"), QStringLiteral("'O''Brien''s '''"),
       QStringLiteral("N'O''Brien''s '''")},
      {"injection", QStringLiteral("x'),(N'y"), QStringLiteral("'x''),(N''y'"), QStringLiteral("N'x''),(N''y'")},
      {"backslash before LF", QStringLiteral("back\\\nslash"), QStringLiteral("'back\\\nslash'"),
       QStringLiteral("(CAST(N'back\\' AS NVARCHAR(MAX))+N'\nslash')")},
      {"backslash before CR", QStringLiteral("back\\\rslash"), QStringLiteral("'back\\\rslash'"),
       QStringLiteral("(CAST(N'back\\' AS NVARCHAR(MAX))+N'\rslash')")},
      {"backslash before CR LF", QStringLiteral("back\\\r\nslash"), QStringLiteral("'back\\\r\nslash'"),
       QStringLiteral("(CAST(N'back\\' AS NVARCHAR(MAX))+N'\r\nslash')")},
      {"two backslashes before LF", QStringLiteral("a\\\\\nb"), QStringLiteral("'a\\\\\nb'"),
       QStringLiteral("(CAST(N'a\\\\' AS NVARCHAR(MAX))+N'\nb')")},
      {"three line continuations", QStringLiteral("a\\\nb\\\r\nc\\\n"), QStringLiteral("'a\\\nb\\\r\nc\\\n'"),
       QStringLiteral("(CAST(N'a\\' AS NVARCHAR(MAX))+N'\nb\\'+N'\r\nc\\'+N'\n')")},
      {"a continuation first", QStringLiteral("\\\nΩ"), QStringLiteral("'\\\nΩ'"),
       QStringLiteral("(CAST(N'\\' AS NVARCHAR(MAX))+N'\nΩ')")},
      {"quotes around a continuation", QStringLiteral("it'\\\n'"), QStringLiteral("'it''\\\n'''"),
       QStringLiteral("(CAST(N'it''\\' AS NVARCHAR(MAX))+N'\n''')")},
      {"line breaks without a backslash", QStringLiteral("a\r\nb\nc\r"), QStringLiteral("'a\r\nb\nc\r'"),
       QStringLiteral("N'a\r\nb\nc\r'")},
      {"backslashes before other characters", QStringLiteral("C:\\dir\\ \\t\\"), QStringLiteral("'C:\\dir\\ \\t\\'"),
       QStringLiteral("N'C:\\dir\\ \\t\\'")},
      {"a backslash at the cut length", r99 + QStringLiteral("\\\ntail"),
       QStringLiteral("'") + r99 + QStringLiteral("\\'"), QStringLiteral("N'") + r99 + QStringLiteral("\\'")},
      {"a backslash and its line break at the cut length", r98 + QStringLiteral("\\\ntail"),
       QStringLiteral("'") + r98 + QStringLiteral("\\\n'"),
       QStringLiteral("(CAST(N'") + r98 + QStringLiteral("\\' AS NVARCHAR(MAX))+N'\n')")},
      {"a lone surrogate before a continuation", units(u"\xDBFF\\\n"), QStringLiteral("'\uFFFD\\\n'"),
       QStringLiteral("(CAST(N'\uFFFD\\' AS NVARCHAR(MAX))+N'\n')")},
  };
  return cases;
}

// The record's INSERT on each backend, "@" standing for the reference's literal.
const QString kInsertHead =
    QStringLiteral("INSERT INTO DocQueues ( [CO], [Branch], [TxnId], [Reference], [Amount], [FeeAmount], "
                   "[ProfitAmount], [TimeStamp], [Status], [TxnType], [CreatedByUser], [OrderId], [OrganisationId], "
                   "[ShopCode], [DebOrgId], [DebOrgName], [DebShopCode], [Response], [TxTp], [TillNo], [DocNo], "
                   "[Account], [SourceBranch], [DTODate], [DTOTime], [DTOUser], [DTOMacID] ) VALUES ( ");
const QString kSQLiteInsert =
    kInsertHead + QStringLiteral("'DEMO','001','4711',@,'1234.5','1.25','-12.75','2025-03-05T09:08:07Z','SUCCEEDED',"
                                 "'PAY','anna','88','3','S1','5','Org','DS','{\"txnId\":4711}','','','','','',"
                                 "'2025/03/05','09:08:07','VANTIK','00-11-22-33-44-55')");
const QString kSQLServerInsert =
    kInsertHead + QStringLiteral("N'DEMO',N'001',N'4711',@,N'1234.5',N'1.25',N'-12.75',N'2025-03-05T09:08:07Z',"
                                 "N'SUCCEEDED',N'PAY',N'anna',N'88',N'3',N'S1',N'5',N'Org',N'DS',N'{\"txnId\":4711}',"
                                 "N'',N'',N'',N'',N'',N'2025/03/05',N'09:08:07',N'VANTIK',N'00-11-22-33-44-55')");

QString withReference(const QString &statement, const QString &literal) {
  QString out = statement;
  return out.replace(out.indexOf(QLatin1Char('@')), 1, literal);
}

// How SQL Server reads a literal of SQLQuoted: N'...' with '' for a quote, where a backslash
// right before LF or CR LF is dropped with the line break; or several such literals joined
// with +, the first cast to NVARCHAR(MAX), the whole in parentheses. False for any other text.
bool readTSQLString(const QString &sql, qsizetype &i, QString &out) {
  if (!QStringView(sql).mid(i).startsWith(u"N'")) return false;
  for (i += 2; i < sql.size(); ++i) {
    const QChar c = sql.at(i);
    const QStringView rest = QStringView(sql).mid(i + 1);
    if (c == QLatin1Char('\'')) {
      if (!rest.startsWith(u'\'')) {
        ++i;
        return true;
      }
      out += c;
      ++i;
    } else if (c == QLatin1Char('\\') && rest.startsWith(u'\n')) {
      ++i;
    } else if (c == QLatin1Char('\\') && rest.startsWith(u"\r\n")) {
      i += 2;
    } else {
      out += c;
    }
  }
  return false;
}

bool readTSQLLiteral(const QString &sql, QString &out) {
  qsizetype i = 0;
  if (!sql.startsWith(QLatin1String("(CAST("))) return readTSQLString(sql, i, out) && i == sql.size();
  const QLatin1String cast(" AS NVARCHAR(MAX))");
  i = 6;
  if (!readTSQLString(sql, i, out) || QStringView(sql).mid(i, cast.size()) != cast) return false;
  int joined = 0;
  for (i += cast.size(); i < sql.size() && sql.at(i) == QLatin1Char('+'); ++joined)
    if (!readTSQLString(sql, ++i, out)) return false;
  return joined > 0 && i + 1 == sql.size() && sql.at(i) == QLatin1Char(')');
}

TEST_F(Literals, EachDialectHasItsOwnStatementOfAHostileOrNonLatinReference) {
  for (const DialectCase &c : dialectCases()) {
    SCOPED_TRACE(c.name);
    TDocQueues rec;
    fillValid(rec);
    rec.zReference = c.reference;
    ASSERT_EQ(rec.GenerateSQL(TSQLDialect::SQLServer), QStringLiteral("0"));
    EXPECT_EQ(rec.zReturnSQL, withReference(kSQLServerInsert, c.sqlServer));
    ASSERT_EQ(rec.GenerateSQL(TSQLDialect::SQLite), QStringLiteral("0"));
    EXPECT_EQ(rec.zReturnSQL, withReference(kSQLiteInsert, c.sqlite));

    // Each backend, reading its literal, gets the stored text: SQL Server by its rules, SQLite
    // by storing the row.
    const QString stored = SQLStorableText(cutTo(c.reference, 100));
    QString read;
    EXPECT_TRUE(readTSQLLiteral(c.sqlServer, read));
    EXPECT_EQ(read, stored);
    storeAndCheck({c.name, [&c](TDocQueues &q) { q.zReference = c.reference; }, {{"Reference", stored}}});
  }
}

TEST(SQLDialect, SQLServerReadsEveryTextOfQuotesBackslashesAndLineBreaksBackWhole) {
  // Every text of up to seven of these units.
  const QString alphabet = QStringLiteral("a\\\r\n'");
  QStringList texts = {QString()};
  for (qsizetype from = 0, length = 1; length <= 7; ++length) {
    const qsizetype to = texts.size();
    for (qsizetype t = from; t < to; ++t)
      for (QChar c : alphabet) texts << texts.at(t) + c;
    from = to;
  }
  ASSERT_EQ(texts.size(), 1 + 5 + 25 + 125 + 625 + 3125 + 15625 + 78125);
  int failures = 0;
  for (const QString &text : std::as_const(texts)) {
    const QString literal = SQLQuoted(text, TSQLDialect::SQLServer);
    QString read;
    if (readTSQLLiteral(literal, read) && read == text) continue;
    ADD_FAILURE() << "text " << text.toStdString() << " written " << literal.toStdString();
    if (++failures == 5) break;
  }
}

// Every builder writes its literals in the dialect of the connection its query runs on. No SQL
// Server runs here: one borrowed query at a time is moved to a closed connection whose
// settings lead to SQL Server, so the statements it is given fail and stay in its text, read
// whenever a dialog shows and after the builder returns.
TEST_F(Literals, EveryBuilderWritesTheDialectOfTheConnectionItsQueryRunsOn) {
  TADOConnection server;
  server.ConnectionString = QStringLiteral("Provider=SQLOLEDB.1;Data Source=db.example;Initial Catalog=Solvane;"
                                           "Integrated Security=SSPI");
  ASSERT_EQ(server.Dialect(), TSQLDialect::SQLServer);
  // A code whose two literals differ beyond the N prefix, neither holding the other.
  const QString code = QStringLiteral("Κ\\\nΚ");
  const QString asSQLServer = SQLQuoted(code, TSQLDialect::SQLServer), asSQLite = SQLQuoted(code, TSQLDialect::SQLite);
  const QList<TADOQuery *> borrowed = {store->vQuery1, store->vQuery3, store->vLoadQuery1, cmn->qcQuery1,
                                       cmn->qcLoadQuery1};
  for (const Builder &b : builders()) {
    SCOPED_TRACE(b.name);
    int onSQLServer = 0;
    for (TADOQuery *moved : borrowed) {
      SCOPED_TRACE(moved->Name().toStdString());
      for (TADOQuery *q : borrowed) {
        q->Close();
        q->SQL.Clear();
      }
      TADOConnection *home = moved->Connection();
      moved->SetConnection(&server);
      auto look = [&] {
        for (TADOQuery *q : borrowed) {
          const bool sqlServer = q->Connection() == &server;
          const QString text = q->SQL.Text();
          EXPECT_FALSE(text.contains(sqlServer ? asSQLite : asSQLServer)) << q->Name().toStdString();
          if (sqlServer && text.contains(asSQLServer)) ++onSQLServer;
        }
        return true;
      };
      watcher->setInspector([&](QWidget *, const ModalRecord &) { return look(); });
      demoLogin();
      b.run(code);
      look();
      moved->SetConnection(home);
    }
    EXPECT_GT(onSQLServer, 0);
  }
}

} // namespace
