// The hidden work tables (and the replacement of all their rows at once), the parameter arrays,
// the parameter lookup and the integer conversion of the suite settings.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "AdvStringGrid.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"

namespace {

class WorkTables : public ::testing::Test {
protected:
  void SetUp() override { sfslv_InitSystem(); }
  void TearDown() override { sfslv_FreeWorkTables(); }
};

TEST_F(WorkTables, InitSystemCreatesElevenEmptyTablesWithTheirHeaders) {
  const struct {
    TAdvStringGrid *grid;
    QStringList headers;
  } cases[] = {
      {grdHQTriggers,
       {"RecID", "Status", "CO", "Branch", "TxTp", "StockCode", "LinkCode", "Description1", "PriceCode", "Account",
        "SubAccount", "DocNo", "Text1", "Text2", "Text3"}},
      {grdVATRate, {"VATCode", "Description", "VATRate", "FromDate", "ToDate"}},
      {grdPostGL,
       {"GL.Acc.No", "Description", "Parm.No", "Group Code", "DrCr", "AmountType", "Debit Amount", "Credit Amount"}},
      {grdParams, {"ModCode", "ParamNo", "ParamName", "ParamValue"}},
      {grdAccess, {"ModCode", "AccessNo", "AccessValue", "Access Name"}},
      {grdCRDBalAging, {"AP", "Age", "Debits", "Credits", "Balance"}},
      {grdEODDates, {"RunDate", "MonthEnd", "Status"}},
      {grdOTLStats, {" ", "New", "Failed"}},
      {grdRepAccess, {"AccessLevel", "Description", "Allowed"}},
  };
  for (const auto &c : cases) {
    ASSERT_NE(c.grid, nullptr);
    EXPECT_EQ(c.grid->ColCount(), c.headers.size());
    EXPECT_EQ(c.grid->RowCount(), 2);
    EXPECT_FALSE(c.grid->Visible);
    for (int col = 0; col < c.headers.size(); ++col) {
      EXPECT_EQ(c.grid->Cells(col, 0), c.headers.at(col));
      EXPECT_EQ(c.grid->Cells(col, 1), QString());
    }
  }
  ASSERT_NE(grdCRDAllocs, nullptr);
  EXPECT_EQ(grdCRDAllocs->ColCount(), 21);
  EXPECT_EQ(grdCRDAllocs->Cells(20, 0), "TickBox");
  ASSERT_NE(grdCCYTxans, nullptr);
  EXPECT_EQ(grdCCYTxans->Cells(9, 0), "CCYAmount");
}

TEST_F(WorkTables, AppendRuleFillsRowOneThenAddsRows) {
  TAdvStringGrid *g = grdParams;
  EXPECT_EQ(g->AppendRow(), 1);
  EXPECT_EQ(g->RowCount(), 2);
  g->SetCells(0, 1, "CO");
  EXPECT_EQ(g->AppendRow(), 2);
  EXPECT_EQ(g->RowCount(), 3);
  g->SetCells(0, 2, "BRANCH");

  // Cleared: back to the header and one empty row, the header untouched.
  sfg_ClearGrid(g, false, false);
  EXPECT_EQ(g->RowCount(), 2);
  EXPECT_EQ(g->Cells(0, 0), "ModCode");
  EXPECT_EQ(g->Cells(0, 1), QString());

  // A record whose first cell is blanks still leaves row 1 free for the next one.
  const int row = g->AppendRow();
  g->SetCells(0, row, " \t ");
  g->SetCells(3, row, "lost");
  EXPECT_EQ(g->AppendRow(), 1);
  EXPECT_EQ(g->RowCount(), 2);
}

TEST_F(WorkTables, IntegerAndNumberCells) {
  TAdvStringGrid *g = grdVATRate;
  const struct {
    const char *text;
    int value;
  } reads[] = {{" 12 ", 12},
               {"", 0},
               {" ", 0},
               {"-", 0},
               {" - ", 0},
               {"-7", -7},
               {"+5", 5},
               {"007", 7},
               {"\t40\n", 40},
               {"2147483647", 2147483647},
               {"-2147483648", std::numeric_limits<int>::min()},
               // Fractions round to the nearest, halves to even, on the digits as written.
               {"2.5", 2},
               {"3.5", 4},
               {"-2.5", -2},
               {"-3.5", -4},
               {"2.51", 3},
               {"2.4999", 2},
               {"2.50000000000000000001", 3},
               {"3.49999999999999999999", 3}, // as a double this would be 3.5, and read 4
               {"0.5", 0},
               {"-0.5", 0},
               {".5", 0},
               {"5.", 5},
               {"2147483646.5", 2147483646},
               {"-2147483648.4", std::numeric_limits<int>::min()}};
  for (const auto &c : reads) {
    g->SetCells(1, 1, c.text);
    EXPECT_EQ(g->Ints(1, 1), c.value) << c.text;
  }
  // Only those forms: no grouping, exponent, hexadecimal, inner blanks or other digits.
  for (const char *bad : {"abc", "1,000", "1e3", "1E3", "1.5e1", "0x10", "$10", "12 3", "- 5", "+", "--1", "+-1",
                          "1.2.3", ".", "-.", "inf", "nan", "12abc", "1_000", "١٢", "2147483648", "-2147483649",
                          "2147483647.5", "99999999999999999999"}) {
    g->SetCells(1, 1, QString::fromUtf8(bad));
    EXPECT_THROW(g->Ints(1, 1), EConvertError) << bad;
  }
  // An empty table's row reads as 0 in every column.
  EXPECT_EQ(grdAccess->Ints(1, 1), 0);

  g->SetInts(1, 1, -42);
  EXPECT_EQ(g->Cells(1, 1), "-42");
  const struct {
    double value;
    const char *text;
  } writes[] = {{14.5, "14.50"}, {15, "15.00"}, {0, "0.00"}, {2.675, "2.67"}, {-1.005, "-1.00"}};
  for (const auto &c : writes) {
    g->SetFloats(2, 1, c.value);
    EXPECT_EQ(g->Cells(2, 1), c.text) << c.value;
  }
}

// "%.2f" as the C library gives it for a non-tie (std::to_chars rounds the exact value, halves
// to even).
std::string toChars2(double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

// An exact tie at the third decimal (x.xx5 and nothing after) is an odd multiple of 1/8.
bool isExactTie(double v) { return std::fmod(std::fabs(v) * 8.0, 2.0) == 1.0; }

// A tie n/8 (n odd) is 12.5 n cents; away from zero that is (25 n + 1) / 2 cents.
std::string tieAwayFromZero(double v) {
  const quint64 n = quint64(std::fabs(v) * 8.0);
  const quint64 c = (n * 25 + 1) / 2;
  return (std::signbit(v) ? "-" : "") + std::to_string(c / 100) + (c % 100 < 10 ? ".0" : ".") + std::to_string(c % 100);
}

// All rows below the header replaced at once: rows kept are moved to their new places, fresh
// ones written between them, the rest dropped; the header stays. Each data row is a one-letter
// name in column 0 and its name again in column 1, each colour its own.
TEST(GridRows, ReplaceRowsKeepsNamedRowsInOrderAndWritesFreshOnesBetween) {
  const struct {
    const char *name;
    QString before, after; // the data rows' names; upper case in `after` are fresh
    QVector<int> from;
  } cases[] = {
      {"fresh into an empty grid", "", "AB", {-1, -1}},
      {"new rows on top of all kept", "abc", "XYabc", {-1, -1, 0, 1, 2}},
      {"one dropped, one changed, one new", "abcde", "Xacde", {-1, 0, 2, 3, 4}},
      {"a kept row moves down past a dropped one", "abcd", "XYbd", {-1, -1, 1, 3}},
      {"fresh at the end, first rows dropped", "abc", "cZ", {2, -1}},
      {"nothing kept", "abc", "XY", {-1, -1}},
      {"all dropped", "abc", "", {}},
  };
  auto colourOf = [](QChar name) { return QColor(name.unicode(), 0x80, 0x40); };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TAdvStringGrid g(2, 1);
    g.SetCells(0, 0, "Name");
    g.SetCells(1, 0, "Again");
    for (int r = 0; r < c.before.size(); ++r) {
      g.SetCells(0, r + 1, QString(c.before[r]));
      g.SetCells(1, r + 1, QString(c.before[r]));
      g.SetRowColor(r + 1, colourOf(c.before[r]));
    }
    QVector<QString> fresh(2); // room for the header
    QVector<QColor> colours;
    for (int r = 0; r < c.after.size(); ++r) {
      colours << colourOf(c.after[r].toLower());
      if (c.after[r].isUpper()) fresh << QString(c.after[r]) << QString(c.after[r]);
    }
    g.ReplaceRows(c.from, std::move(fresh), std::move(colours));
    ASSERT_EQ(g.RowCount(), c.after.size() + 1);
    EXPECT_EQ(g.Cells(0, 0), "Name");
    EXPECT_EQ(g.Cells(1, 0), "Again");
    for (int r = 0; r < c.after.size(); ++r) {
      EXPECT_EQ(g.Cells(0, r + 1), QString(c.after[r])) << "row " << r + 1;
      EXPECT_EQ(g.Cells(1, r + 1), QString(c.after[r])) << "row " << r + 1;
      EXPECT_EQ(g.RowColor(r + 1), colourOf(c.after[r].toLower())) << "row " << r + 1;
    }
  }
}

TEST(TwoDecimals, ExactValueRoundedWithTiesAwayFromZero) {
  const std::string k1e300 =
      "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864043704443"
      "8328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689532349707999450811"
      "19038967640880074652742780142494579258788820056842838115669472196386865459400540160.00";
  const std::string kMax =
      "1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895586327668781715404589"
      "5351438246423432132688946418276846754670353751698604991057655128207624549009038932894407586850845513394230458"
      "3236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368.00";
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {0, "0.00"},
      {0.005, "0.01"}, // stored a hair above
      {0.015, "0.01"}, // stored a hair below
      {0.125, "0.13"}, // exact ties: away from zero
      {0.375, "0.38"},
      {0.625, "0.63"},
      {-0.125, "-0.13"},
      {1125899906842623.625, "1125899906842623.63"},
      {2.675, "2.67"}, // stored below the half
      {1.005, "1.00"},
      {-2.675, "-2.67"},
      {99.995, "100.00"}, // stored above: the carry runs through every digit
      {0.1 + 0.2, "0.30"},
      {14.5, "14.50"},
      {1234567.885, "1234567.89"},
      {5e12, "5000000000000.00"},
      {1e15, "1000000000000000.00"},
      {9.3e16, "93000000000000000.00"},
      {1e17, "100000000000000000.00"},
      {1e22, "10000000000000000000000.00"},
      {1e300, k1e300},
      {DBL_MAX, kMax},
      {-DBL_MAX, "-" + kMax},
      {DBL_MIN, "0.00"},
      {std::numeric_limits<double>::denorm_min(), "0.00"},
      {-std::numeric_limits<double>::denorm_min(), "-0.00"},
      {-0.001, "-0.00"}, // the sign stays, as "%.2f" keeps it
      {-0.005, "-0.01"},
      {-0.0, "-0.00"},
  };
  for (const auto &c : cases) EXPECT_EQ(FormatFloat2(c.value).toStdString(), c.text) << c.value;

  // Not numbers: as QString::number writes them.
  EXPECT_EQ(FormatFloat2(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(FormatFloat2(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(FormatFloat2(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(TwoDecimals, AgreesWithTheCLibraryOnRandomDoubles) {
  std::mt19937_64 rng(20261213); // fixed seed: the same values on every run
  auto check = [](double v) {
    ASSERT_EQ(FormatFloat2(v).toStdString(), isExactTie(v) ? tieAwayFromZero(v) : toChars2(v)) << std::hexfloat << v;
  };
  std::uniform_real_distribution<double> decade(-6, 18);
  std::uniform_int_distribution<qint64> cents(-100000000000LL, 100000000000LL);
  for (int i = 0; i < 40000; ++i) {
    // Any finite bit pattern: huge, tiny and subnormal values.
    double bits;
    const quint64 raw = rng();
    std::memcpy(&bits, &raw, sizeof bits);
    if (std::isfinite(bits)) check(bits);
    // Amount-sized values, either sign.
    const double v = std::pow(10.0, decade(rng));
    check(rng() & 1 ? -v : v);
    // On or next to the cent grid and the ties of 1/8.
    const qint64 k = cents(rng);
    check(double(k) / 100.0);
    check(std::nextafter(double(k) / 100.0, 0.0));
    check(double(k) / 8.0);
    check(double(k) / 1000.0);
  }
}

TEST_F(WorkTables, FreedTablesAreGoneAndInitCreatesThemAnew) {
  sfslv_FreeWorkTable(grdParams);
  EXPECT_EQ(grdParams, nullptr);
  sfslv_FreeWorkTable(grdParams); // a second free does nothing
  EXPECT_EQ(sfslv_GetParam("CO", 1), QString());
  sfslv_InitSystem();
  ASSERT_NE(grdParams, nullptr);
  EXPECT_EQ(grdParams->RowCount(), 2);
}

// Rows as the parameter loaders leave them.
void addParam(const QString &code, const QString &no, const QString &value) {
  const int r = grdParams->AppendRow();
  grdParams->SetCells(0, r, code);
  grdParams->SetCells(1, r, no);
  grdParams->SetCells(3, r, value);
}

TEST_F(WorkTables, GetParamTakesTheLastMatchOfTheUpperCasedCode) {
  EXPECT_EQ(sfslv_GetParam("CO", 0), QString()); // the empty row is no parameter value
  addParam("CO", "40", "first");
  addParam("co", "41", "lower-case cell");
  addParam("CO ", "42", "trailing blank");
  addParam("CO", "40", "second");
  addParam("BRANCH", "", "blank number");
  addParam("ß", "1", "not ascii");

  const struct {
    const char *code;
    int no;
    const char *expected;
  } cases[] = {{"CO", 40, "second"}, {"co", 40, "second"},   {"Co", 41, ""},         {"CO", 42, ""},
               {"CO", 99, ""},       {"BRANCH", 0, "blank number"}, {"ß", 1, "not ascii"}, {"SYS", 40, ""}};
  for (const auto &c : cases) EXPECT_EQ(sfslv_GetParam(c.code, c.no), QString(c.expected)) << c.code << " " << c.no;
}

TEST(ParamArray, IndexesOneToThreeHundred) {
  TParamArray a;
  a[1] = "low";
  a[300] = "high";
  EXPECT_EQ(a[1], "low");
  EXPECT_EQ(a[300], "high");
  EXPECT_EQ(a[150], QString());
  for (int bad : {0, -1, 301, 100000}) {
    try {
      a[bad] = "x";
      ADD_FAILURE() << "index " << bad << " was accepted";
    } catch (const ERangeError &e) {
      EXPECT_STREQ(e.what(), "Range check error");
    }
  }
  a.Clear();
  EXPECT_EQ(a[1], QString());
  EXPECT_EQ(a[300], QString());
}

TEST(StrToInt, DelphiForms) {
  const struct {
    const char *text;
    int value;
  } good[] = {{"2", 2},          {" 12", 12},   {"\t7", 7},        {"+5", 5},
              {"-5", -5},        {"$1A", 26},   {"0x1A", 26},      {"0X1a", 26},      {"x1F", 31},
              {"-$10", -16},     {"007", 7},    {"2147483647", 2147483647},
              {"-2147483648", std::numeric_limits<int>::min()}, {"$FFFFFFFF", -1}};
  for (const auto &c : good) EXPECT_EQ(sfslv_StrToInt(c.text), c.value) << c.text;

  for (const char *bad : {"", " ", "12 ", "1 2", "abc", "2147483648", "-2147483649", "$", "0x", "1.5", "$100000000",
                          "+-1", "٣"})
    EXPECT_THROW(sfslv_StrToInt(bad), EConvertError) << bad;
}

} // namespace
