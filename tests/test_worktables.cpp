// The hidden work tables, the parameter arrays, the parameter lookup and the integer
// conversion of the suite settings.
#include <gtest/gtest.h>

#include <limits>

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
  } reads[] = {{" 12 ", 12}, {"", 0}, {"-", 0}, {"-7", -7}, {"2.5", 2}, {"3.5", 4}, {"\t40\n", 40}};
  for (const auto &c : reads) {
    g->SetCells(1, 1, c.text);
    EXPECT_EQ(g->Ints(1, 1), c.value) << c.text;
  }
  g->SetCells(1, 1, "abc");
  EXPECT_THROW(g->Ints(1, 1), EConvertError);
  // An empty table's row reads as 0 in every column.
  EXPECT_EQ(grdAccess->Ints(1, 1), 0);

  g->SetInts(1, 1, -42);
  EXPECT_EQ(g->Cells(1, 1), "-42");
  const struct {
    double value;
    const char *text;
  } writes[] = {{14.5, "14.50"}, {15, "15.00"}, {0, "0.00"}, {2.675, "2.68"}, {-1.005, "-1.01"}};
  for (const auto &c : writes) {
    g->SetFloats(2, 1, c.value);
    EXPECT_EQ(g->Cells(2, 1), c.text) << c.value;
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
              {"-5", -5},        {"$1A", 26},   {"0x1A", 26},      {"0X1a", 26},
              {"-$10", -16},     {"007", 7},    {"2147483647", 2147483647},
              {"-2147483648", std::numeric_limits<int>::min()}, {"$FFFFFFFF", -1}};
  for (const auto &c : good) EXPECT_EQ(sfslv_StrToInt(c.text), c.value) << c.text;

  for (const char *bad : {"", " ", "12 ", "1 2", "abc", "2147483648", "-2147483649", "$", "0x", "1.5", "$100000000",
                          "+-1", "٣"})
    EXPECT_THROW(sfslv_StrToInt(bad), EConvertError) << bad;
}

} // namespace
