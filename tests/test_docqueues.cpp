// The DocQueues row: its checks, the order they report in, and the INSERT text.
#include "qpDocQueues.h"

#include <QLocale>
#include <functional>
#include <limits>
#include <gtest/gtest.h>

namespace {

// Column list and the opening of VALUES, which every generated statement must start with; its 27
// names are in the same order as the Column enum below, and valuesOf begins parsing right after
// it.
const char *const kHead =
    "INSERT INTO DocQueues ( [CO], [Branch], [TxnId], [Reference], [Amount], [FeeAmount], [ProfitAmount], "
    "[TimeStamp], [Status], [TxnType], [CreatedByUser], [OrderId], [OrganisationId], [ShopCode], [DebOrgId], "
    "[DebOrgName], [DebShopCode], [Response], [TxTp], [TillNo], [DocNo], [Account], [SourceBranch], "
    "[DTODate], [DTOTime], [DTOUser], [DTOMacID] ) VALUES ( ";

// Prepare alone leaves a row that fails every check (the "everything" case below). The nine
// checked fields are then filled. TxTp, TillNo, DocNo, Account and SourceBranch stay unset, so the
// expected statement has five empty literals between Response and DTODate.
void fillValid(TDocQueues &q) {
  q.Prepare();
  q.zCO = QStringLiteral("01");
  q.zBranch = QStringLiteral("001");
  q.zTxnId = 4711;
  q.zReference = QStringLiteral("REF-1");
  q.zAmount = 1234.5;
  q.zFeeAmount = 0;
  q.zProfitAmount = 12.25;
  q.zTimeStamp = QStringLiteral("2025-07-17T09:05:03Z");
  q.zStatus = QStringLiteral("OK");
  q.zTxnType = QStringLiteral("PAY");
  q.zCreatedByUser = QStringLiteral("anna");
  q.zOrderId = 88;
  q.zOrganisationId = -3;
  q.zShopCode = QStringLiteral("S1");
  q.zDebOrgId = 5;
  q.zDebOrgName = QStringLiteral("Org");
  q.zDebShopCode = QStringLiteral("DS");
  q.zResponse = QStringLiteral("{\"txnId\":4711}");
  q.zDTODate = QStringLiteral("2025/07/17");
  q.zDTOTime = QStringLiteral("09:05:03");
  q.zDTOUser = QStringLiteral("SLV");
  q.zDTOMacID = QStringLiteral("PC-01");
}

// Splits the statement's VALUES part back into its 27 values, checking the exact layout:
// each value quoted with inner quotes doubled, "," between, ")" after the last, no blanks.
QStringList valuesOf(const QString &sql) {
  const QString head = QString::fromLatin1(kHead);
  EXPECT_TRUE(sql.startsWith(head));
  QStringList values;
  // Parsing starts just past the head. It handles only the plain SQLite quoting, without the N
  // prefix used for SQL Server, so every caller generates with SQLite.
  qsizetype i = head.size();
  while (i < sql.size()) {
    EXPECT_EQ(sql.at(i), QLatin1Char('\'')) << "at " << i;
    ++i;
    QString v;
    for (;;) {
      if (i >= sql.size()) {
        ADD_FAILURE() << "unterminated value";
        return values;
      }
      if (sql.at(i) == QLatin1Char('\'')) {
        // Inside a value, two quotes in a row stand for one literal quote, so 'O''B' reads back as
        // O'B. A single quote ends the value.
        if (i + 1 < sql.size() && sql.at(i + 1) == QLatin1Char('\'')) {
          v += QLatin1Char('\'');
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      v += sql.at(i++);
    }
    values << v;
    // A closing quote must be followed by a separator; running out of text here means the
    // statement was cut short.
    if (i >= sql.size()) {
      ADD_FAILURE() << "missing separator";
      break;
    }
    const QChar sep = sql.at(i++);
    if (sep == QLatin1Char(')')) {
      // The closing parenthesis must be the last character, so nothing can trail the statement.
      EXPECT_EQ(i, sql.size()) << "text after the closing parenthesis";
      break;
    }
    EXPECT_EQ(sep, QLatin1Char(','));
  }
  EXPECT_EQ(values.size(), 27);
  return values;
}

// Ordinals follow kHead's column order, so a value list can be indexed by name, for example
// v[TxnId] is v[2].
enum Column { CO, Branch, TxnId, Reference, Amount, FeeAmount, ProfitAmount, TimeStamp, Status, TxnType,
              CreatedByUser, OrderId, OrganisationId, ShopCode, DebOrgId, DebOrgName, DebShopCode, Response,
              TxTp, TillNo, DocNo, Account, SourceBranch, DTODate, DTOTime, DTOUser, DTOMacID };

TEST(DocQueues, PassedRowGivesItsInsertStatement) {
  TDocQueues q;
  fillValid(q);
  // GenerateSQL returns the error code, "0" on a pass, and also stores it in zErrorCode.
  EXPECT_EQ(q.GenerateSQL(TSQLDialect::SQLite), QStringLiteral("0"));
  EXPECT_EQ(q.zErrorCode, QStringLiteral("0"));
  EXPECT_TRUE(q.zErrorMessage.isEmpty());
  EXPECT_EQ(q.zReturnSQL,
            QString::fromLatin1(kHead) +
                QStringLiteral("'01','001','4711','REF-1','1234.5','0','12.25','2025-07-17T09:05:03Z','OK','PAY',"
                               "'anna','88','-3','S1','5','Org','DS','{\"txnId\":4711}','','','','','',"
                               "'2025/07/17','09:05:03','SLV','PC-01')"));
  // Build_SQL yields exactly the text GenerateSQL stored.
  EXPECT_EQ(q.Build_SQL(TSQLDialect::SQLite), q.zReturnSQL);

  // On SQL Server every literal, the numbers' too, is Unicode.
  EXPECT_EQ(q.GenerateSQL(TSQLDialect::SQLServer), QStringLiteral("0"));
  EXPECT_EQ(q.zReturnSQL,
            QString::fromLatin1(kHead) +
                QStringLiteral("N'01',N'001',N'4711',N'REF-1',N'1234.5',N'0',N'12.25',N'2025-07-17T09:05:03Z',N'OK',"
                               "N'PAY',N'anna',N'88',N'-3',N'S1',N'5',N'Org',N'DS',N'{\"txnId\":4711}',N'',N'',N'',"
                               "N'',N'',N'2025/07/17',N'09:05:03',N'SLV',N'PC-01')"));
}

TEST(DocQueues, ChecksRunInOrderAndTheLastFailureIsReported) {
  struct Case {
    const char *name;
    std::function<void(TDocQueues &)> spoil;
    const char *answer;
  };
  // Space, tab, CR, LF, NUL and char 31 all count as blank, so a company code made only of these
  // fails check 1.
  const QString blanks = QStringLiteral(" \t\r\n") + QChar(0) + QChar(31) + QChar(32);
  const Case cases[] = {
      {"company", [&](TDocQueues &q) { q.zCO = blanks; }, "1 - Company Code is Blank"},
      {"branch", [](TDocQueues &q) { q.zBranch.clear(); }, "2 - Branch Code is Blank"},
      {"reference of blanks", [](TDocQueues &q) { q.zReference = QStringLiteral("   "); }, "3 - Reference is Blank"},
      {"transaction id", [](TDocQueues &q) { q.zTxnId = 0; }, "4 - Transaction #Id is Blank"},
      {"time stamp", [](TDocQueues &q) { q.zTimeStamp.clear(); }, "5 - TimeStamp is Blank"},
      {"date", [](TDocQueues &q) { q.zDTODate.clear(); }, "6 - TimeStamp : Date is Blank"},
      {"time", [](TDocQueues &q) { q.zDTOTime.clear(); }, "7 - TimeStamp : Time is Blank"},
      {"user", [](TDocQueues &q) { q.zDTOUser.clear(); }, "8 - TimeStamp : User Code is Blank"},
      {"computer", [](TDocQueues &q) { q.zDTOMacID = QStringLiteral("\t"); }, "9 - TimeStamp : MacAddress is Blank"},
      {"reference and time stamp",
       [](TDocQueues &q) {
         q.zReference.clear();
         q.zTimeStamp.clear();
       },
       "5 - TimeStamp is Blank"},
      {"company and transaction id",
       [](TDocQueues &q) {
         q.zCO.clear();
         q.zTxnId = 0;
       },
       "4 - Transaction #Id is Blank"},
      {"everything", [](TDocQueues &q) { q.Prepare(); }, "9 - TimeStamp : MacAddress is Blank"},
  };
  for (const Case &c : cases) {
    TDocQueues q;
    fillValid(q);
    c.spoil(q);
    const QString answer = QString::fromLatin1(c.answer);
    EXPECT_EQ(q.GenerateSQL(TSQLDialect::SQLite), answer) << c.name;
    // The returned text is the error code, " - ", then the message, built from the two error
    // fields.
    EXPECT_EQ(q.zErrorCode + QStringLiteral(" - ") + q.zErrorMessage, answer) << c.name;
    // Each row here is fresh, so a failure leaves no statement behind.
    EXPECT_TRUE(q.zReturnSQL.isEmpty()) << c.name;
  }
}

TEST(DocQueues, OnlyTheNineFieldsAreChecked) {
  TDocQueues q;
  fillValid(q);
  // TxnId is only tested against zero, so a negative id passes.
  q.zTxnId = -5; // non-zero passes
  q.zAmount = q.zFeeAmount = q.zProfitAmount = 0;
  q.zOrderId = q.zOrganisationId = q.zDebOrgId = 0;
  for (QString *s : {&q.zStatus, &q.zTxnType, &q.zCreatedByUser, &q.zShopCode, &q.zDebOrgName,
                     &q.zDebShopCode, &q.zResponse})
    s->clear();
  // Status is not checked, so three spaces pass and are written untrimmed.
  q.zStatus = QStringLiteral("   ");
  ASSERT_EQ(q.GenerateSQL(TSQLDialect::SQLite), QStringLiteral("0"));
  const QStringList v = valuesOf(q.zReturnSQL);
  ASSERT_EQ(v.size(), 27);
  EXPECT_EQ(v[TxnId], QStringLiteral("-5"));
  EXPECT_EQ(v[Status], QStringLiteral("   "));
  // Numeric columns at zero are written as "0", not as empty literals.
  for (int c : {Amount, FeeAmount, ProfitAmount, OrderId, OrganisationId, DebOrgId}) EXPECT_EQ(v[c], QStringLiteral("0"));
  for (int c : {TxnType, CreatedByUser, ShopCode, DebOrgName, DebShopCode, Response, TxTp, TillNo, DocNo,
                Account, SourceBranch})
    EXPECT_EQ(v[c], QString());
}

TEST(DocQueues, ErrorFieldsAreLeftToGenerateSQL) {
  TDocQueues q;
  fillValid(q);
  q.zErrorCode = QStringLiteral("x");
  q.zErrorMessage = QStringLiteral("y");
  // ValidateData passes without touching the error fields; only GenerateSQL writes them.
  EXPECT_TRUE(q.ValidateData());
  EXPECT_EQ(q.zErrorCode, QStringLiteral("x"));
  EXPECT_EQ(q.zErrorMessage, QStringLiteral("y"));

  // A failed row keeps the statement a former pass left; InitVars clears it but not the error.
  ASSERT_EQ(q.GenerateSQL(TSQLDialect::SQLite), QStringLiteral("0"));
  const QString passed = q.zReturnSQL;
  q.zReference.clear();
  EXPECT_EQ(q.GenerateSQL(TSQLDialect::SQLite), QStringLiteral("3 - Reference is Blank"));
  // A failing run leaves zReturnSQL as the earlier passing run set it, so callers must look at the
  // returned code rather than at the statement.
  EXPECT_EQ(q.zReturnSQL, passed);
  q.InitVars();
  EXPECT_TRUE(q.zReturnSQL.isEmpty());
  EXPECT_TRUE(q.zCO.isEmpty());
  EXPECT_EQ(q.zTxnId, 0);
  EXPECT_EQ(q.zAmount, 0.0);
  // InitVars resets the data fields and the statement, but the code and message from the last
  // failure survive.
  EXPECT_EQ(q.zErrorCode, QStringLiteral("3"));
  EXPECT_EQ(q.zErrorMessage, QStringLiteral("Reference is Blank"));
}

TEST(DocQueues, TextsAreCutToTheirColumnWidthThenQuoted) {
  struct Width {
    Column column;
    // A pointer to member lets one loop set each text column in turn.
    QString TDocQueues::*field;
    int width;
  };
  const Width widths[] = {
      {CO, &TDocQueues::zCO, 10},
      {Branch, &TDocQueues::zBranch, 10},
      {Reference, &TDocQueues::zReference, 100},
      {TimeStamp, &TDocQueues::zTimeStamp, 35},
      {Status, &TDocQueues::zStatus, 10},
      {TxnType, &TDocQueues::zTxnType, 20},
      {CreatedByUser, &TDocQueues::zCreatedByUser, 255},
      {ShopCode, &TDocQueues::zShopCode, 255},
      {DebOrgName, &TDocQueues::zDebOrgName, 255},
      {DebShopCode, &TDocQueues::zDebShopCode, 255},
      {TxTp, &TDocQueues::zTxTp, 6},
      {TillNo, &TDocQueues::zTillNo, 5},
      {DocNo, &TDocQueues::zDocNo, 15},
      {Account, &TDocQueues::zAccount, 20},
      {SourceBranch, &TDocQueues::zSourceBranch, 10},
      {DTODate, &TDocQueues::zDTODate, 10},
      {DTOTime, &TDocQueues::zDTOTime, 8},
      {DTOUser, &TDocQueues::zDTOUser, 10},
      {DTOMacID, &TDocQueues::zDTOMacID, 20},
  };
  QString long300;
  // Letters cycle a to z, so a cut at any wrong width gives a visibly different prefix.
  for (int i = 0; i < 300; ++i) long300 += QChar(u'a' + i % 26);
  for (const Width &w : widths) {
    TDocQueues q;
    fillValid(q);
    q.*w.field = long300;
    ASSERT_EQ(q.GenerateSQL(TSQLDialect::SQLite), QStringLiteral("0")) << w.column;
    EXPECT_EQ(valuesOf(q.zReturnSQL).value(w.column), long300.left(w.width)) << w.column;

    // The cut comes first: a quote at the last kept place is doubled, one just past it is gone.
    q.*w.field = QString(w.width - 1, QLatin1Char('x')) + QStringLiteral("''tail");
    ASSERT_EQ(q.GenerateSQL(TSQLDialect::SQLite), QStringLiteral("0")) << w.column;
    EXPECT_EQ(valuesOf(q.zReturnSQL).value(w.column), QString(w.width - 1, QLatin1Char('x')) + QLatin1Char('\''))
        << w.column;
    // Three quotes in the raw text are the doubled kept quote plus the closing quote.
    EXPECT_TRUE(q.zReturnSQL.contains(QString(w.width - 1, QLatin1Char('x')) + QStringLiteral("'''")))
        << w.column;
  }

  TDocQueues q;
  fillValid(q);
  q.zReference = QStringLiteral("O'Brien's, ) -- \"x\"");
  // Response is over 100000 characters long and is expected back whole, so it has no width limit.
  q.zResponse = QStringLiteral("{\"a\":\"it's\"}") + QString(100000, QLatin1Char('z'));
  ASSERT_EQ(q.GenerateSQL(TSQLDialect::SQLite), QStringLiteral("0"));
  // Only quotes are doubled; the parenthesis, the comment dashes and the double quotes pass
  // through unchanged.
  EXPECT_TRUE(q.zReturnSQL.contains(QStringLiteral("'O''Brien''s, ) -- \"x\"'")));
  const QStringList v = valuesOf(q.zReturnSQL);
  EXPECT_EQ(v.value(Reference), q.zReference);
  EXPECT_EQ(v.value(Response), q.zResponse); // never cut
}

TEST(DocQueues, CutNeverLeavesHalfACharacter) {
  TDocQueues q;
  fillValid(q);
  // This character takes two UTF-16 units, a surrogate pair.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  // 254 + 2 = 256 units against a width of 255, so a plain cut would split the pair. The whole
  // character is dropped instead, leaving the 254 a's.
  q.zDebOrgName = QString(254, QLatin1Char('a')) + emoji;
  // 253 + 2 + 1 = 256 units. The cut at 255 keeps the character whole and drops only the c.
  q.zDebShopCode = QString(253, QLatin1Char('b')) + emoji + QStringLiteral("c");
  ASSERT_EQ(q.GenerateSQL(TSQLDialect::SQLite), QStringLiteral("0"));
  const QStringList v = valuesOf(q.zReturnSQL);
  EXPECT_EQ(v.value(DebOrgName), QString(254, QLatin1Char('a')));
  EXPECT_EQ(v.value(DebShopCode), QString(253, QLatin1Char('b')) + emoji);
}

TEST(DocQueues, NumbersAreWrittenPlainlyWhateverTheLocale) {
  struct Case {
    double value;
    const char *written;
  };
  const Case cases[] = {
      {12.5, "12.5"},         {100, "100"},           {0, "0"},
      {-0.0, "0"},            {1234.5, "1234.5"},     {-7.25, "-7.25"},
      {0.1 + 0.2, "0.3"},     {1234567.891, "1234567.891"}, {123456789012345.0, "123456789012345"},
      {0.001, "0.001"},       {1.0 / 3, "0.333333333333333"},
  };
  const QLocale saved;
  // The German locale uses a decimal comma and dot grouping, so any locale-aware formatting would
  // show up in the values.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  for (const Case &c : cases) {
    TDocQueues q;
    fillValid(q);
    q.zAmount = c.value;
    q.zFeeAmount = -c.value;
    q.zProfitAmount = c.value * 2;
    ASSERT_EQ(q.GenerateSQL(TSQLDialect::SQLite), QStringLiteral("0"));
    const QStringList v = valuesOf(q.zReturnSQL);
    EXPECT_EQ(v.value(Amount), QString::fromLatin1(c.written)) << c.written;
    const QString written = QString::fromLatin1(c.written);
    // The fee is the amount negated. Zero stays as written, which covers -0.0; otherwise a leading
    // minus is removed or added, for example "-7.25" becomes "7.25".
    const QString negated = c.value == 0            ? written
                            : written.startsWith('-') ? written.mid(1)
                                                      : QLatin1Char('-') + written;
    EXPECT_EQ(v.value(FeeAmount), negated) << c.written;
    // The doubled profit is checked only for the absence of a comma, because its exact digits
    // (such as two thirds) are not listed.
    EXPECT_FALSE(v.value(ProfitAmount).contains(QLatin1Char(','))) << c.written;
  }
  TDocQueues q;
  fillValid(q);
  q.zTxnId = std::numeric_limits<qint32>::min();
  q.zOrderId = std::numeric_limits<qint32>::max();
  // A million is expected without grouping separators, so it is not written "1.000.000".
  q.zOrganisationId = 1000000;
  ASSERT_EQ(q.GenerateSQL(TSQLDialect::SQLite), QStringLiteral("0"));
  const QStringList v = valuesOf(q.zReturnSQL);
  // The 32-bit extremes are written in full, including the minimum's minus sign.
  EXPECT_EQ(v.value(TxnId), QStringLiteral("-2147483648"));
  EXPECT_EQ(v.value(OrderId), QStringLiteral("2147483647"));
  EXPECT_EQ(v.value(OrganisationId), QStringLiteral("1000000"));
  QLocale::setDefault(saved);
}

} // namespace
