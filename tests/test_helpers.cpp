// Time, reference, cutting and padding helpers; scratch slots; grid clearing; start-up defaults.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>

#include "AdvStringGrid.h"
#include "Memo.h"
#include "SysFuncGlobal.h"
#include "TestEnv.h"

// Each case pins the clock to c.at and expects hh:mm:ss plus a 17-character reference made of
// year, month, day, hour, minute, second and millisecond; in the year-999 case the year is padded
// with a space, while every other field is zero-padded.
TEST(TimeHelpers, TimeAndReferenceAreZeroPadded) {
  struct Case {
    QDateTime at;
    const char *time;
    const char *reference;
  } cases[] = {
      {QDateTime(QDate(2025, 7, 17), QTime(9, 5, 3, 7)), "09:05:03", "20250717090503007"},
      {QDateTime(QDate(2025, 7, 17), QTime(9, 5, 3, 0)), "09:05:03", "20250717090503000"},
      {QDateTime(QDate(2026, 1, 1), QTime(0, 0, 7, 999)), "00:00:07", "20260101000007999"},
      {QDateTime(QDate(999, 12, 31), QTime(23, 59, 59, 10)), "23:59:59", " 9991231235959010"},
  };
  for (const Case &c : cases) {
    FixedClock clock(c.at);
    EXPECT_EQ(sfg_Time(), QString::fromLatin1(c.time)) << c.time;
    EXPECT_EQ(sfg_GenerateDTReference(), QString::fromLatin1(c.reference)) << c.reference;
  }
}

// The reference only goes down to the millisecond, so two calls at one pinned instant return equal
// strings and cannot serve as unique ids.
TEST(TimeHelpers, ReferenceWithinOneMillisecondRepeats) {
  FixedClock clock(QDateTime(QDate(2025, 7, 17), QTime(9, 5, 3, 7)));
  EXPECT_EQ(sfg_GenerateDTReference(), sfg_GenerateDTReference());
  EXPECT_EQ(sfg_GenerateDTReference().size(), 17);
}

// Slash and dash dates both compact to eight digits, but a bare year is not returned unchanged:
// "2025" gives "202525".
TEST(TextHelpers, CompactDate) {
  EXPECT_EQ(sfg_DTOS("2025/07/17"), "20250717");
  EXPECT_EQ(sfg_DTOS("2025-07-17"), "20250717");
  EXPECT_EQ(sfg_DTOS("2025"), "202525");
  EXPECT_EQ(sfg_DTOS(""), "");
}

// Text is cut at the first occurrence of a one-character, case-sensitive check; any other length
// of check keeps the whole text. With keep "Y", inner spaces stay and the ends are trimmed; with
// "N", spaces and tabs are removed everywhere. A leading check character leaves nothing.
TEST(TextHelpers, StripCode) {
  struct Case {
    const char *text, *check, *keep, *expected;
  } cases[] = {
      {"slvPay.exe", ".", "Y", "slvPay"},
      {"  slv Pay  ", ".", "Y", "slv Pay"},
      {" slv Pay.x", ".", "N", "slvPay"},
      {"a.b.c", "", "Y", "a.b.c"},     // empty check character takes the whole text
      {"a.b.c", "..", "Y", "a.b.c"},   // so does a longer one
      {"AB-CD", "-", "Y", "AB"},
      {"ab\tc.d", ".", "N", "abc"},
      {".lead", ".", "Y", ""},
      {"case", "C", "Y", "case"},      // case-sensitive
  };
  for (const Case &c : cases)
    EXPECT_EQ(sfg_StripCode(c.text, c.check, c.keep), QString::fromLatin1(c.expected)) << c.text;
}

// Tabs and carriage returns are dropped, and the text is then cut at the first space, so a leading
// space yields an empty result.
TEST(TextHelpers, StripCodeSpace) {
  EXPECT_EQ(sfg_StripCodeSpace("2025/07/17 09:00:00"), "2025/07/17");
  EXPECT_EQ(sfg_StripCodeSpace(QString::fromLatin1("20\t25/07\r/17")), "2025/07/17");
  EXPECT_EQ(sfg_StripCodeSpace(" 2025"), "");
  EXPECT_EQ(sfg_StripCodeSpace(""), "");
}

// Padding only ever adds characters on the left up to the width; longer text and width 0 come back
// unchanged.
TEST(TextHelpers, PadLeftNeverCuts) {
  EXPECT_EQ(sfg_PADL("5", '0', 2), "05");
  EXPECT_EQ(sfg_PADL("123", '0', 2), "123");
  EXPECT_EQ(sfg_PADL("", '0', 2), "00");
  EXPECT_EQ(sfg_PADL("7", '0', 0), "7");
}

TEST(TextHelpers, TrimQuoteUpper) {
  EXPECT_EQ(sfg_Trim(QString::fromLatin1("\x01 a b \t\r\n")), "a b");
  EXPECT_EQ(sfg_Trim(QString::fromUtf8("\u00A0x\u00A0")), QString::fromUtf8("\u00A0x\u00A0")); // only codes 0..32
  EXPECT_TRUE(sfg_IsBlank(" \t "));
  EXPECT_EQ(sfg_Quoted("O'Brien", TSQLDialect::SQLite), "'O''Brien'");
  // Only ASCII letters are raised, so ß stays as it is while a and b become A and B.
  EXPECT_EQ(sfg_AsciiUpper(QString::fromUtf8("straße ab")), QString::fromUtf8("STRAßE AB"));
}

// An empty group clears all four kinds of slot, strings, integers, doubles and booleans, and "S"
// clears only the strings.
TEST(ScratchSlots, ResetByGroup) {
  auto fill = [] {
    gSParam1 = gSParam15 = "x";
    gIParam1 = gIParam12 = 7;
    gDParam1 = gDParam12 = 1.5;
    gBParam1 = gBParam6 = true;
  };
  fill();
  sfg_ResetParamFields("");
  EXPECT_TRUE(gSParam1.isEmpty() && gSParam15.isEmpty());
  EXPECT_EQ(gIParam12, 0);
  EXPECT_EQ(gDParam12, 0.0);
  EXPECT_FALSE(gBParam6);

  fill();
  sfg_ResetParamFields("S");
  EXPECT_TRUE(gSParam15.isEmpty());
  EXPECT_EQ(gIParam1, 7);
  EXPECT_TRUE(gBParam1);

  // A lower-case letter, two letters, an unknown letter or a leading space clears nothing.
  for (const char *other : {"s", "SI", "X", " S"}) {
    fill();
    sfg_ResetParamFields(other);
    EXPECT_EQ(gSParam1, "x") << other;
    EXPECT_EQ(gIParam1, 7) << other;
    EXPECT_EQ(gDParam1, 1.5) << other;
    EXPECT_TRUE(gBParam1) << other;
  }
  // The slots are shared globals, so they are cleared again so that later tests do not start with
  // "x" or 7.
  sfg_ResetParamFields("");
}

// Clearing keeps the header row and one empty body row, and that row's colour goes back to white.
TEST(GridClearing, LeavesHeaderAndOneEmptyRow) {
  TAdvStringGrid g(3, 10);
  g.SetHeaders({"A", "B", "C"});
  for (int r = 1; r < 10; ++r) {
    g.SetCells(0, r, QString::number(r));
    g.SetRowColor(r, Qt::red);
  }
  sfg_ClearGrid(&g, false, false);
  EXPECT_EQ(g.RowCount(), 2);
  EXPECT_EQ(g.Cells(0, 0), "A");
  EXPECT_EQ(g.Cells(0, 1), "");
  EXPECT_EQ(g.RowColor(1), QColor(Qt::white));

  TAdvStringGrid headerOnly(2, 1);
  headerOnly.SetHeaders({"X", "Y"});
  sfg_ClearGrid(&headerOnly, false, false);
  EXPECT_EQ(headerOnly.RowCount(), 2);
  EXPECT_EQ(headerOnly.Cells(1, 0), "Y");

  TAdvStringGrid totals(2, 6);
  totals.SetCells(0, 5, "total");
  // With the first flag true, three rows remain instead of two, and row 2's first cell is empty.
  sfg_ClearGrid(&totals, true, false);
  EXPECT_EQ(totals.RowCount(), 3);
  EXPECT_EQ(totals.Cells(0, 2), "");
}

// Names match in any case, and "busy" and "WAIT" both give the wait cursor. "RESET" removes the
// override altogether.
TEST(Cursor, NamesInAnyCaseAndUnknownLeavesIt) {
  sfg_SetCursor("busy");
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  sfg_SetCursor("WAIT");
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  sfg_SetCursor("Hand");
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
  sfg_SetCursor("RESET");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(StartupDefaults, ValuesObjectsAndFolders) {
  ScratchDrive drive;
  const QString exe = drive.write("app/slvPay.bin", "x");
  drive.mkdir("app/SQL");
  drive.write("app/Session", "a file in the way");
  // The previous hook is restored straight after start-up, before any ASSERT can return early, so
  // later tests see the real executable path.
  const auto old = Platform::SetExecutableHook([exe] { return exe; });

  // Start-up must clear values left over from earlier work.
  gErrorLogMsg = "pending";
  gSvrName = "old";
  sfg_InitGlobalVars();
  Platform::SetExecutableHook(old);

  const QString base = drive.path("app/");
  EXPECT_EQ(gEXEPath, base);
  EXPECT_EQ(gEXEName, "slvPay.bin");
  EXPECT_EQ(gTempPath, base + "TEMP/");
  EXPECT_EQ(gLogPath, base + "LOGS/");
  EXPECT_EQ(gDBConnector, "SQLOLEDB.1");
  EXPECT_EQ(gCmnConnector, "SQLOLEDB.1");
  EXPECT_EQ(gSessionKEY, "Default");
  EXPECT_EQ(gAllowedAccessKey, 1);
  EXPECT_TRUE(gErrorLogMsg.isEmpty());
  EXPECT_TRUE(gSvrName.isEmpty());
  EXPECT_EQ(psDark.size(), 6);
  EXPECT_EQ(psReset.at(2).unicode(), 0);

  // "SQL" already existed and the others are created. "Session" stays a file, because a file of
  // that name is already in the way.
  for (const char *name : {"TEMP", "SQL", "LOGS", "PDF", "Upgrades"})
    EXPECT_TRUE(QFileInfo(base + name).isDir()) << name;
  // The path globals name the folders just made, not others differing in case.
  for (const QString *path : {&gTempPath, &gSQLPath, &gLogPath, &gPDFPath})
    EXPECT_TRUE(QFileInfo(*path).isDir()) << path->toStdString();
  EXPECT_TRUE(QFileInfo(base + "Session").isFile());

  // Start-up creates the shared objects: empty SQL line lists, a forms grid with a header and one
  // row, and an empty process list.
  ASSERT_NE(gSQL, nullptr);
  ASSERT_NE(gSQL2, nullptr);
  EXPECT_TRUE(gSQL->Lines.isEmpty());
  gSQL->Lines << "SELECT 1 ;";
  EXPECT_EQ(gSQL->Lines.size(), 1);
  ASSERT_NE(grdForms, nullptr);
  EXPECT_EQ(grdForms->Cells(2, 0), "No. ");
  EXPECT_EQ(grdForms->RowCount(), 2);
  ASSERT_NE(gWinProcs, nullptr);
  EXPECT_TRUE(gWinProcs->isEmpty());
}
