// The day grid of the service window on the demo store database, the log pane's lines and cap,
// and the status-bar message painter.
#include "test_main000_env.h"

#include "AMQPClassic.h"
#include "AdvOfficeStatusBar.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTabWidget>
#include <QImage>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <string>

namespace {

class GridTest : public ServiceWindowTest {
protected:
  void SetUp() override {
    ServiceWindowTest::SetUp();
    connectBoth();
    window->sSvrCO = "DEMO";
    gDebBranch = "001";
    QObject::connect(window->grdLines->model(), &QAbstractItemModel::dataChanged, window.get(), [this] { ++m_shown; });
  }

  // One DocQueues row; fields not given keep the table's defaults.
  void addRow(int recId, const QString &columns, const QString &values) {
    sql("store.db", QStringLiteral("INSERT INTO DocQueues (RecID, %1) VALUES (%2, %3)").arg(columns).arg(recId).arg(values));
  }
  void addToday(int recId, const QString &status, const QString &docNo = QString()) {
    addRow(recId, "CO, Branch, DTODate, TxnId, Status, DocNo",
           QStringLiteral("'DEMO', '001', '2025/07/17', %1, '%2', '%3'").arg(recId * 100).arg(status, docNo));
  }

  // Rows 1 to n as addToday gives them, succeeded, in one statement.
  void addTodayRows(int n) {
    sql("store.db", QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                   "INSERT INTO DocQueues (RecID, CO, Branch, DTODate, TxnId, Status, DocNo) "
                                   "SELECT i, 'DEMO', '001', '2025/07/17', i * 100, 'Succeeded', '' FROM n")
                        .arg(n));
  }

  void reconnectStore() {
    store->CloseDB_SLV();
    ASSERT_TRUE(store->ConnectDB_SLV("SQLITE", dataDir, "store.db", "", ""));
  }

  TAdvStringGrid *grid() const { return window->grdLines->Grid(); }
  int dataRows() const { return window->grdLines->model()->rowCount(); }
  // Rebuilds shown so far: each shows its rows in one change of the grid.
  int rebuildsShown() const { return m_shown; }
  // A rebuild (as a tick asks for it), waited for until its rows are shown.
  void buildAndWait() {
    const int before = m_shown;
    window->BuildGrid();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_shown > before; }, 30000));
  }
  // The header row and the TxnIds of the data rows, as the grid holds them.
  QStringList header() const {
    QStringList out;
    for (int c = 0; c < 15; ++c) out << grid()->Cells(c, 0);
    return out;
  }
  QStringList txnIds() const {
    QStringList out;
    for (int r = 1; r < grid()->RowCount(); ++r) out << grid()->Cells(0, r);
    return out;
  }
  Qt::Alignment alignmentOf(int viewRow, int col) const {
    const QAbstractItemModel *m = window->grdLines->model();
    return Qt::Alignment(m->data(m->index(viewRow, col), Qt::TextAlignmentRole).toInt());
  }

private:
  int m_shown = 0;
};

const QStringList kHeader = {"Transaction #Id",  "Reference", "Amount",        "Fee Amount",      "Profit Amount",
                             "Time Stamp",       "Status",    "Type",          "Created By",      "Order #Id",
                             "Organisation #Id", "Shop Code", "Debit Org. Id", "Debit Org. Name", "Debit Shop Code"};

TEST_F(GridTest, ListsTodaysRowsOfTheCompanyAndDebtorsBranchNewestFirst) {
  addToday(7, "Succeeded");
  addToday(9, "Succeeded");
  addToday(8, "Succeeded");
  // Never listed: another branch, another company, another day.
  addRow(20, "CO, Branch, DTODate, TxnId", "'DEMO', '002', '2025/07/17', 2000");
  addRow(21, "CO, Branch, DTODate, TxnId", "'OTHER', '001', '2025/07/17', 2100");
  addRow(22, "CO, Branch, DTODate, TxnId", "'DEMO', '001', '2025/07/16', 2200");

  window->BuildGrid();

  EXPECT_TRUE(shown.isEmpty());
  ASSERT_EQ(grid()->RowCount(), 4);
  EXPECT_EQ(grid()->Cells(0, 1), "900");
  EXPECT_EQ(grid()->Cells(0, 2), "800");
  EXPECT_EQ(grid()->Cells(0, 3), "700");
  // The view sees the three data rows below its header.
  EXPECT_EQ(dataRows(), 3);
  EXPECT_EQ(window->grdLines->model()->headerData(0, Qt::Horizontal).toString(), "Transaction #Id");
  EXPECT_EQ(window->grdLines->model()->headerData(14, Qt::Horizontal).toString(), "Debit Shop Code");
}

TEST_F(GridTest, TheServerDateNotTheLocalClockPicksTheDay) {
  addRow(1, "CO, Branch, DTODate, TxnId", "'DEMO', '001', '2025/07/17', 11");
  // The local clock moves on; the server date is read from the common database.
  sql("store.db", "UPDATE DocQueues SET DTODate = '2025/07/18'");
  clock.set(QDateTime(QDate(2025, 7, 18), QTime(0, 0, 1)));
  window->BuildGrid();
  EXPECT_EQ(grid()->Cells(0, 1), "11");
}

TEST_F(GridTest, WritesEachColumnInItsFormat) {
  addRow(5,
         "CO, Branch, DTODate, TxnId, Reference, Amount, FeeAmount, ProfitAmount, TimeStamp, Status, TxnType, "
         "CreatedByUser, OrderId, OrganisationId, ShopCode, DebOrgId, DebOrgName, DebShopCode",
         "'DEMO', '001', '2025/07/17', 123, 'REF-1', 12.5, 0.125, 1234567.891, '2025-07-17T09:00:00', "
         "'Succeeded', 'Payment', 'ann', 456, 789, 'S01', 321, 'Org Ltd', 'S02'");
  addRow(4, "CO, Branch, DTODate, TxnId, Amount, Reference", "'DEMO', '001', '2025/07/17', NULL, NULL, NULL");

  window->BuildGrid();

  ASSERT_EQ(grid()->RowCount(), 3);
  const QStringList full = {"123", "REF-1", "12.50", "0.13", "1234567.89", "2025-07-17T09:00:00", "Succeeded", "Payment",
                            "ann", "456", "789", "S01", "321", "Org Ltd", "S02"};
  for (int c = 0; c < 15; ++c) EXPECT_EQ(grid()->Cells(c, 1), full.at(c)) << "column " << c;
  // Nulls: integers 0, numbers 0.00, texts empty.
  EXPECT_EQ(grid()->Cells(0, 2), "0");
  EXPECT_EQ(grid()->Cells(1, 2), "");
  EXPECT_EQ(grid()->Cells(2, 2), "0.00");
}

TEST_F(GridTest, ColoursRowsByStatusAndDocumentNumber) {
  const struct {
    const char *status, *docNo;
    QColor colour;
  } cases[] = {
      {"SUCCEEDED", "A1", QColor(0xD9, 0xFF, 0xD9)},  // processed: light green
      {"Succeeded", "", QColor(Qt::white)},           // stored, not processed: default
      {"succeeded", " ", QColor(0xD9, 0xFF, 0xD9)},   // a blank document number counts
      {"Failed", "", QColor(0xFF, 0x80, 0x80)},       // light red
      {"", "", QColor(0xFF, 0x80, 0x80)},
      {" Succeeded", "", QColor(0xFF, 0x80, 0x80)},   // a leading blank is another status
  };
  const int n = int(std::size(cases));
  for (int i = 0; i < n; ++i) addToday(n - i, cases[i].status, cases[i].docNo); // newest first = case order

  window->BuildGrid();

  ASSERT_EQ(grid()->RowCount(), n + 1);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].status);
    EXPECT_EQ(grid()->RowColor(i + 1), cases[i].colour);
    const QVariant shownColour =
        window->grdLines->model()->data(window->grdLines->model()->index(i, 0), Qt::BackgroundRole);
    if (cases[i].colour == QColor(Qt::white)) {
      EXPECT_FALSE(shownColour.isValid());
    } else {
      EXPECT_EQ(shownColour.value<QColor>(), cases[i].colour);
    }
  }
}

TEST_F(GridTest, AlignsByColumnOnly) {
  addToday(1, "Succeeded");
  window->BuildGrid();
  const Qt::Alignment centre = Qt::AlignHCenter | Qt::AlignVCenter;
  const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
  const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
  const Qt::Alignment expected[15] = {centre, left, right, right, right, left, left, left,
                                      left,   centre, left, centre, centre, left, left};
  for (int c = 0; c < 15; ++c) EXPECT_EQ(alignmentOf(0, c), expected[c]) << "column " << c;

  // The handler itself: it sets what it names and leaves the rest as proposed, whatever the row.
  Qt::Alignment h = Qt::AlignJustify, v = Qt::AlignTop;
  window->grdLinesGetAlignment(nullptr, 99, 10, h, v);
  EXPECT_EQ(h, Qt::AlignJustify);
  EXPECT_EQ(v, Qt::AlignVCenter);
}

TEST_F(GridTest, NoRowTodayLeavesTheHeaderAndOneEmptyRowAndTheWidths) {
  addToday(1, "Succeeded");
  window->BuildGrid();
  for (int c = 0; c < 15; ++c) window->grdLines->setColumnWidth(c, 333); // as the last rebuild left them
  const int widthAfterFirst = window->grdLines->columnWidth(1);
  sql("store.db", "DELETE FROM DocQueues");

  window->BuildGrid();

  EXPECT_TRUE(shown.isEmpty());
  EXPECT_EQ(grid()->RowCount(), 2);
  for (int c = 0; c < 15; ++c) EXPECT_EQ(grid()->Cells(c, 1), QString());
  EXPECT_EQ(grid()->Cells(0, 0), "Transaction #Id");
  EXPECT_EQ(dataRows(), 1);
  for (int c = 0; c < 15; ++c) EXPECT_EQ(window->grdLines->columnWidth(c), widthAfterFirst) << "column " << c;
}

// What a failed rebuild leaves: the header row whole, one empty data row without a colour, the
// column widths as they were.
void expectCleared(const TAdvGridView *view, const QList<int> &widths) {
  const TAdvStringGrid *g = view->Grid();
  QStringList head, row;
  for (int c = 0; c < 15; ++c) head << g->Cells(c, 0), row << g->Cells(c, 1);
  EXPECT_EQ(head, kHeader);
  EXPECT_EQ(g->RowCount(), 2);
  EXPECT_EQ(row, QStringList(15, QString()));
  EXPECT_EQ(g->RowColor(1), QColor(Qt::white));
  QList<int> now;
  for (int c = 0; c < 15; ++c) now << view->columnWidth(c);
  EXPECT_EQ(now, widths);
}

QList<int> columnWidths(const TAdvGridView *view) {
  QList<int> out;
  for (int c = 0; c < 15; ++c) out << view->columnWidth(c);
  return out;
}

TEST_F(GridTest, AQueryErrorShowsItsDialogAndLeavesTheGridCleared) {
  addToday(1, "Failed");
  window->BuildGrid();
  ASSERT_EQ(txnIds(), QStringList{"100"});
  const QList<int> widths = columnWidths(window->grdLines);

  // A table without the columns the grid reads: cleared when the dialog shows, and after it.
  sql("store.db", "ALTER TABLE DocQueues RENAME TO DocQueuesOld");
  sql("store.db", "CREATE TABLE DocQueues (RecID INTEGER, CO TEXT, Branch TEXT, DTODate TEXT)");
  sql("store.db", "INSERT INTO DocQueues VALUES (1, 'DEMO', '001', '2025/07/17')");
  reconnectStore(); // the schema changed under the open connection
  onDialog = [&](const Shown &) { expectCleared(window->grdLines, widths); };
  window->BuildGrid();
  ASSERT_EQ(dialogNumbers(), QStringList{"000-013"});
  EXPECT_TRUE(shown[0].msg.startsWith("SQL Error on Table: DocQueues :-\r"));
  EXPECT_EQ(shown[0].routine, "BuildGrid");
  expectCleared(window->grdLines, widths);

  // No table at all.
  sql("store.db", "DROP TABLE DocQueues");
  reconnectStore();
  window->BuildGrid();
  EXPECT_EQ(dialogNumbers(), (QStringList{"000-013", "000-013"}));
  expectCleared(window->grdLines, widths);

  // The table back: the next rebuild shows the day again.
  onDialog = nullptr;
  sql("store.db", "ALTER TABLE DocQueuesOld RENAME TO DocQueues");
  reconnectStore();
  window->BuildGrid();
  EXPECT_EQ(txnIds(), QStringList{"100"});
  EXPECT_EQ(grid()->RowColor(1), QColor(0xFF, 0x80, 0x80));
  EXPECT_EQ(dialogNumbers().size(), 2);
}

// START, ticks and stored messages that ask for a rebuild while one reads its parts are served
// by one more, right after it, which shows what was stored meanwhile; none begins inside another.
TEST_F(GridTest, RequestsDuringARebuildAreServedByOneMoreRightAfterIt) {
  addToday(1, "Succeeded");
  window->BuildGrid();
  const int n = 2 * TfrmMAIN000::kGridReadRows + 10;
  sql("store.db", "DELETE FROM DocQueues");
  addTodayRows(n);
  QStringList tops; // the newest row of each rebuild shown
  QObject::connect(window->grdLines->model(), &QAbstractItemModel::dataChanged, window.get(),
                   [&] { tops << grid()->Cells(0, 1); });
  // Runs between the rebuild's parts: a message is stored, START and two ticks ask, and a stored
  // message asks; each returns at once, nothing shown.
  bool asked = false, returnedAtOnce = false;
  QTimer::singleShot(0, window.get(), [&] {
    asked = true;
    addToday(n + 1, "Failed");
    for (int i = 0; i < 3; ++i) window->BuildGrid();
    window->RequestGridRebuild();
    returnedAtOnce = tops.isEmpty() && txnIds() == QStringList{"100"};
  });

  window->BuildGrid();
  // The first part is read; the screen shows the last rows until all are.
  EXPECT_EQ(txnIds(), QStringList{"100"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return tops.size() == 2; }, 30000)) << tops.join(',').toStdString();
  QTest::qWait(500); // nothing more comes
  EXPECT_TRUE(asked);
  EXPECT_TRUE(returnedAtOnce);
  EXPECT_EQ(tops, (QStringList{QString::number(n * 100), QString::number((n + 1) * 100)}));
  EXPECT_EQ(dataRows(), n + 1);
  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
}

TEST_F(GridTest, AnUnreadableServerDateReachesTheCallerWithTheGridCleared) {
  addToday(1, "Failed");
  window->BuildGrid();
  const QList<int> widths = columnWidths(window->grdLines);
  cmn->CloseDB_Common();
  // Cleared before its dialog shows.
  onDialog = [&](const Shown &) { expectCleared(window->grdLines, widths); };
  EXPECT_ANY_THROW(window->BuildGrid());
  EXPECT_EQ(dialogNumbers(), QStringList{"SFG-007"});
  expectCleared(window->grdLines, widths);
  // Nothing is left under way: the next rebuild works again.
  onDialog = nullptr;
  ASSERT_TRUE(cmn->ConnectDB_Common());
  addToday(2, "Failed");
  shown.clear();
  window->BuildGrid();
  EXPECT_EQ(txnIds(), (QStringList{"200", "100"}));
}

// The server date fails for two poll ticks; the dialogs they open are left open until the
// second tick has come, then closed. The header row stays whole throughout, the grid is cleared
// from the first failure on, and after the database is back the next tick shows the day.
TEST_F(GridTest, AServerDateFailingForTwoTicksKeepsTheHeaderWholeAndLeavesTheGridCleared) {
  gParam_SYS[205] = ""; // no broker: a tick only tries to connect, then rebuilds the grid
  addToday(1, "Succeeded");
  addToday(2, "Failed");
  window->BuildGrid();
  const QStringList rows = {"200", "100"};
  ASSERT_EQ(txnIds(), rows);
  int checks = 0;
  bool failedOnce = false;
  QStringList broken;
  auto check = [&] {
    ++checks;
    // The rows until the first failure clears them; cleared from then on.
    failedOnce = failedOnce || txnIds() == QStringList{""};
    const QStringList expected = failedOnce ? QStringList{""} : rows;
    if (header() != kHeader || txnIds() != expected) broken << header().join('|') + " / " + txnIds().join('|');
  };
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, check);
  watch.start(10);
  int dateDialogs = 0;
  decide = [&](const Shown &s, bool first) {
    check();
    if (s.no != "SFG-007") return true;
    if (first && ++dateDialogs == 1) // the second tick comes while this dialog is open
      QTimer::singleShot(50, window.get(), [&] { window->PollTimerTimer(window->PollTimer); });
    return dateDialogs >= 2;
  };
  cmn->CloseDB_Common();

  window->PollTimerTimer(window->PollTimer);
  watch.stop();

  EXPECT_EQ(dateDialogs, 2);
  EXPECT_EQ(dialogNumbers().count("SFG-007"), 2) << dialogNumbers().join(',').toStdString();
  EXPECT_GT(checks, 3); // the first dialog stayed open 50 ms at least
  EXPECT_TRUE(failedOnce);
  EXPECT_TRUE(broken.isEmpty()) << broken.value(0).toStdString();
  EXPECT_EQ(header(), kHeader);
  EXPECT_EQ(txnIds(), QStringList{""});

  ASSERT_TRUE(cmn->ConnectDB_Common());
  addToday(3, "Succeeded");
  shown.clear();
  window->PollTimerTimer(window->PollTimer);
  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
  EXPECT_EQ(header(), kHeader);
  EXPECT_EQ(txnIds(), (QStringList{"300", "200", "100"}));
}

TEST_F(GridTest, ManyRowsRebuildQuickly) {
  sql("store.db", "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                  "INSERT INTO DocQueues (CO, Branch, DTODate, TxnId, Status, DocNo) "
                  "SELECT 'DEMO', '001', '2025/07/17', i, CASE WHEN i % 2 THEN 'Failed' ELSE 'Succeeded' END, '' FROM n");
  QElapsedTimer t;
  t.start();
  buildAndWait();
  EXPECT_EQ(grid()->RowCount(), 20001);
  EXPECT_EQ(grid()->Cells(0, 1), "20000");
  EXPECT_LT(t.elapsed(), 20000);
}

TEST_F(GridTest, AQueryErrorDialogLetsARebuildRunWhileItIsOpen) {
  addToday(1, "Failed");
  sql("store.db", "ALTER TABLE DocQueues RENAME TO DocQueuesOld");
  sql("store.db", "CREATE TABLE DocQueues (RecID INTEGER, CO TEXT, Branch TEXT, DTODate TEXT)");
  reconnectStore();
  // While the dialog is open the table comes back and a rebuild is asked for (a tick, a stored
  // message): it runs there and then, not once someone closes the dialog.
  bool opened = false;
  QString shownWhileOpen;
  onDialog = [&](const Shown &) {
    if (opened) return;
    opened = true;
    sql("store.db", "DROP TABLE DocQueues");
    sql("store.db", "ALTER TABLE DocQueuesOld RENAME TO DocQueues");
    reconnectStore();
    window->BuildGrid();
    shownWhileOpen = grid()->Cells(0, 1);
  };

  window->BuildGrid();

  EXPECT_EQ(dialogNumbers(), QStringList{"000-013"});
  EXPECT_EQ(shownWhileOpen, "100");
  EXPECT_EQ(grid()->RowCount(), 2);
  EXPECT_EQ(grid()->Cells(0, 1), "100");
  EXPECT_FALSE(grid()->Updating());
}

TEST_F(GridTest, ATickShowsRowsThatAnotherProgramChangedOrDeleted) {
  gParam_SYS[205] = ""; // no broker: the tick only tries to connect, then rebuilds the grid
  addToday(1, "Succeeded");
  addToday(2, "Failed");
  addToday(3, "Succeeded");
  window->BuildGrid();
  ASSERT_EQ(grid()->RowCount(), 4);
  ASSERT_EQ(grid()->RowColor(3), QColor(Qt::white));
  // Another program, on a connection of its own, processes one row and deletes another; this
  // service stores a new one.
  sql("store.db", "UPDATE DocQueues SET DocNo = 'INV-1' WHERE RecID = 1");
  sql("store.db", "DELETE FROM DocQueues WHERE RecID = 2");
  addToday(4, "Succeeded");

  window->PollTimerTimer(window->PollTimer);

  ASSERT_EQ(grid()->RowCount(), 4);
  EXPECT_EQ(dataRows(), 3);
  const QStringList ids = {grid()->Cells(0, 1), grid()->Cells(0, 2), grid()->Cells(0, 3)};
  EXPECT_EQ(ids, (QStringList{"400", "300", "100"}));
  EXPECT_EQ(grid()->RowColor(3), QColor(0xD9, 0xFF, 0xD9)); // processed: light green
  EXPECT_EQ(grid()->RowColor(1), QColor(Qt::white));
}

// A day of many rows is read in parts, each an event of its own: what waits runs between two
// parts (here a message stored and a row not read yet deleted by another program), while the view
// shows the rows it showed and repaints. The rows come on screen all at once when all are read.
TEST_F(GridTest, ADayOfManyRowsIsReadInPartsWhileTheScreenKeepsItsRows) {
  const int n = 2 * TfrmMAIN000::kGridReadRows + 10;
  addTodayRows(n);
  buildAndWait();
  ASSERT_EQ(grid()->RowCount(), n + 1);
  int between = 0;
  QStringList seenMeanwhile;
  bool repainting = false;
  QTimer waiting;
  QObject::connect(&waiting, &QTimer::timeout, window.get(), [&] {
    if (++between != 1) return;
    seenMeanwhile = QStringList{QString::number(dataRows()), grid()->Cells(0, 1), grid()->Cells(0, n)};
    repainting = window->grdLines->updatesEnabled();
    addToday(n + 1, "Succeeded");
    sql("store.db", "DELETE FROM DocQueues WHERE RecID = 1");
  });
  waiting.start(0);
  const int before = rebuildsShown();

  window->BuildGrid();
  EXPECT_EQ(rebuildsShown(), before) << "all read at once";
  ASSERT_TRUE(QTest::qWaitFor([&] { return rebuildsShown() > before; }, 30000));
  waiting.stop();

  EXPECT_GE(between, 2);
  EXPECT_EQ(seenMeanwhile, (QStringList{QString::number(n), QString::number(n * 100), "100"}));
  EXPECT_TRUE(repainting);
  // Every row read once, newest first; the one stored meanwhile comes with the next rebuild.
  ASSERT_EQ(grid()->RowCount(), n);
  for (int r = 1; r < n; ++r) ASSERT_EQ(grid()->Cells(0, r), QString::number((n + 1 - r) * 100)) << "row " << r;
  window->BuildGrid();
  ASSERT_TRUE(QTest::qWaitFor([&] { return grid()->Cells(0, 1) == QString::number((n + 1) * 100); }, 30000));
}

// A delivery let through between two parts fails and opens its dialog, which nobody closes. The
// rebuild goes on in the dialog's loop and finishes there; a tick there, with a message stored and
// a row deleted, is served right after it: the grid shows the day while the dialog is open.
TEST_F(GridTest, ADialogOpenedBetweenTwoPartsHoldsNoRebuildBack) {
  const int n = 2 * TfrmMAIN000::kGridReadRows + 10;
  addTodayRows(n);
  buildAndWait();
  int between = 0;
  QTimer waiting;
  QObject::connect(&waiting, &QTimer::timeout, window.get(), [&] {
    if (++between == 1) sfg_ErrorDlg("000-012", "a delivery's failure", "", "AMQPMessageIn");
  });
  onDialog = [&](const Shown &) {
    addToday(n + 1, "Failed");
    sql("store.db", "DELETE FROM DocQueues WHERE RecID = 1");
    window->BuildGrid();
  };
  QStringList whileOpen;
  decide = [&](const Shown &, bool) {
    if (grid()->Cells(0, 1) != QString::number((n + 1) * 100)) return false;
    whileOpen = QStringList{QString::number(dataRows()), grid()->Cells(0, n), header().join('|')};
    return true;
  };
  const int before = rebuildsShown();
  waiting.start(0);

  window->BuildGrid();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !whileOpen.isEmpty(); }, 30000)) << rebuildsShown() - before;
  waiting.stop();

  ASSERT_EQ(dialogNumbers(), QStringList{"000-012"});
  EXPECT_EQ(rebuildsShown() - before, 2);
  EXPECT_EQ(whileOpen, (QStringList{QString::number(n), "200", kHeader.join('|')}));
  EXPECT_EQ(grid()->RowColor(1), QColor(0xFF, 0x80, 0x80));
  EXPECT_TRUE(window->grdLines->updatesEnabled());
}

// On screen: the operator scrolls, clicks a payment, and 3 payments arrive. The highlight stays on
// the payment clicked and, scrolled down, at the same place; at the top the view stays at the top
// and shows the newest. A payment deleted meanwhile leaves no other one highlighted.
TEST_F(GridTest, TheHighlightedPaymentAndTheViewFollowTheirRecordAcrossARebuild) {
  TAdvGridView *view = window->grdLines;
  window->pgMain->setCurrentWidget(window->pgPage0);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  const struct {
    const char *name;
    int scrolledTo, clicked; // view rows
    bool deleted;
  } cases[] = {
      {"scrolled down", 100, 105, false},
      {"at the top", 0, 2, false},
      {"the payment clicked deleted meanwhile", 100, 105, true},
  };
  int next = 200;
  addTodayRows(next);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    window->BuildGrid();
    view->selectionModel()->clear();
    view->verticalScrollBar()->setValue(c.scrolledTo);
    QApplication::processEvents();
    const QModelIndex clicked = view->model()->index(c.clicked, 1);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(clicked).center());
    const QString payment = grid()->Cells(0, c.clicked + 1);
    const int place = view->visualRect(clicked).top();
    ASSERT_EQ(view->selectionModel()->selectedRows().size(), 1);
    ASSERT_EQ(view->selectionModel()->selectedRows().value(0).row(), c.clicked);
    if (c.deleted) sql("store.db", QStringLiteral("DELETE FROM DocQueues WHERE TxnId = %1").arg(payment));

    for (int i = 0; i < 3; ++i) addToday(++next, "Succeeded");
    window->BuildGrid();
    QApplication::processEvents();

    EXPECT_EQ(grid()->Cells(0, 1), QString::number(next * 100));
    const QModelIndexList selected = view->selectionModel()->selectedRows();
    if (c.deleted) {
      EXPECT_TRUE(selected.isEmpty()) << grid()->Cells(0, selected.value(0).row() + 1).toStdString();
      EXPECT_FALSE(view->currentIndex().isValid());
      continue;
    }
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(grid()->Cells(0, selected[0].row() + 1), payment);
    EXPECT_EQ(view->currentIndex().row(), selected[0].row());
    if (c.scrolledTo > 0) {
      EXPECT_EQ(view->visualRect(selected[0]).top(), place);
    } else {
      EXPECT_EQ(view->verticalScrollBar()->value(), 0);
      EXPECT_EQ(selected[0].row(), c.clicked + 3);
    }
  }
}

// STOP, ABORT or the close in the middle of a rebuild: the rest of it is dropped, and the grid
// keeps the rows it showed (nothing is cleared). A day of nine parts: STOP's own dispatches may
// run two of them before it ends the grid's work.
class GridEndedMidRebuildTest : public GridTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(GridEndedMidRebuildTest, LeavesTheGridAsShown) {
  const QString command = GetParam();
  const int n = 8 * TfrmMAIN000::kGridReadRows + 10;
  addTodayRows(n);
  buildAndWait();
  addToday(n + 1, "Failed");
  const QStringList before = txnIds();
  const int shownBefore = rebuildsShown();

  window->BuildGrid(); // its first part is read; the others wait for their turns
  if (command == "STOP") window->btnStopClick(nullptr);
  else if (command == "ABORT") window->btnAbortClick(nullptr);
  else window->close();
  ASSERT_NO_FATAL_FAILURE(letWaitingRun());
  QTest::qWait(300);

  EXPECT_EQ(command == "STOP", !window->Closed());
  EXPECT_EQ(rebuildsShown(), shownBefore);
  EXPECT_EQ(header(), kHeader);
  EXPECT_EQ(txnIds(), before);
  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Commands, GridEndedMidRebuildTest, ::testing::Values("STOP", "ABORT", "close"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

// The service started (no broker: each tick only tries to connect, then rebuilds the grid).
class GridUnderTrafficTest : public ServiceWindowTest {
protected:
  void SetUp() override {
    ServiceWindowTest::SetUp();
    startWithoutBroker();
  }
};

// A day read in several parts, a poll tick every 100 ms and, steadily, deliveries of 30 ms that
// each store a row and ask for a rebuild, for 4 s from a START's rebuild: with a delivery between
// two parts, reading the day takes longer than a tick. Rebuilds keep finishing (the grid keeps
// showing newer rows), the stack the ticks run on does not grow with them, and once the
// deliveries end the grid is current.
TEST_F(GridUnderTrafficTest, RebuildsFinishUnderTicksAndSteadyDeliveries) {
  const int day = 8 * TfrmMAIN000::kGridReadRows - 500;
  sql("store.db", QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                 "INSERT INTO DocQueues (CO, Branch, DTODate, TxnId, Status, DocNo) "
                                 "SELECT 'DEMO', '%2', '2025/07/17', i, 'Succeeded', '' FROM n")
                      .arg(day)
                      .arg(gDebBranch));
  const TAdvStringGrid *grid = window->grdLines->Grid();
  const int kRunMs = 4000;
  QElapsedTimer clock;
  clock.start();
  volatile char base = 0;
  const quintptr bottom = quintptr(&base);
  qint64 deepestFirst = 0, deepestLast = 0;
  QSet<QString> newest;
  int ticks = 0;
  QObject::connect(window->PollTimer, &QTimer::timeout, window.get(), [&] {
    if (clock.elapsed() > kRunMs) return window->PollTimer->stop();
    volatile char here = 0;
    const qint64 depth = qint64(bottom) - qint64(quintptr(&here));
    if (clock.elapsed() < 1000) deepestFirst = qMax(deepestFirst, depth);
    else if (clock.elapsed() > kRunMs - 1000) deepestLast = qMax(deepestLast, depth);
    newest.insert(grid->Cells(0, 1));
    ++ticks;
  });
  // Each delivery comes as the component raises them: an event of its own, the next once it is
  // settled.
  int delivered = 0;
  std::function<void()> deliver = [&] {
    if (clock.elapsed() > kRunMs) return;
    QElapsedTimer took;
    took.start();
    ++delivered;
    int accept = -1;
    window->ReceiveMessage(QStringLiteral(R"({"txnId":%1,"reference":"T-%1","timeStamp":"2025-07-17T09:00:00Z"})")
                               .arg(1000000 + delivered)
                               .toUtf8(),
                           false, accept);
    EXPECT_EQ(accept, TiotAMQPClassic::acceptAck);
    while (took.elapsed() < 30) QThread::msleep(1);
    QMetaObject::invokeMethod(window.get(), deliver, Qt::QueuedConnection);
  };
  window->PollTimer->setInterval(100);
  window->PollTimer->start();
  QMetaObject::invokeMethod(window.get(), deliver, Qt::QueuedConnection);

  window->BuildGrid(); // START's
  while (clock.elapsed() <= kRunMs + 200) QTest::qWait(20);
  const qint64 ranMs = clock.elapsed();
  const QString last = QString::number(1000000 + delivered);
  window->PollTimer->setInterval(100);
  window->PollTimer->start();
  const bool current =
      QTest::qWaitFor([&] { return grid->Cells(0, 1) == last && grid->RowCount() - 1 == day + delivered; }, 5000);
  window->PollTimer->stop();

  std::printf("[ traffic ] %d ticks, %d deliveries, %d newest rows seen; stack under a tick: %lld bytes at most in "
              "the first second, %lld in the last\n",
              ticks, delivered, int(newest.size()), static_cast<long long>(deepestFirst),
              static_cast<long long>(deepestLast));
  EXPECT_LT(ranMs, 2 * kRunMs) << "START's rebuild came back only after the traffic ended";
  EXPECT_GT(ticks, 10);
  EXPECT_GT(delivered, 30);
  EXPECT_GT(newest.size(), 3) << QStringList(newest.values()).join(',').toStdString();
  EXPECT_LE(deepestLast, deepestFirst + 16 * 1024) << "stack under a tick: " << deepestFirst << " bytes in the first "
                                                   << "second, " << deepestLast << " in the last";
  EXPECT_TRUE(current) << grid->Cells(0, 1).toStdString() << " on top of " << grid->RowCount() - 1 << " rows, not "
                       << last.toStdString() << " of " << day + delivered;
  EXPECT_TRUE(shown.isEmpty()) << dialogNumbers().join(',').toStdString();
}

// --- auto-size: the widest text of every row -----------------------------------------------------

// The width Qt's own resizeColumnToContents gives a column when it measures every row.
int widthMeasuringEveryRow(TAdvGridView *view, int col) {
  QHeaderView *header = view->horizontalHeader();
  const int precision = header->resizeContentsPrecision(), width = view->columnWidth(col);
  header->setResizeContentsPrecision(view->model()->rowCount() + 1);
  view->resizeColumnToContents(col);
  const int measured = view->columnWidth(col);
  header->setResizeContentsPrecision(precision);
  view->setColumnWidth(col, width);
  return measured;
}

TEST_F(GridTest, ALongTextInAnOldRowSizesItsColumn) {
  addRow(1, "CO, Branch, DTODate, TxnId, Reference",
         QStringLiteral("'DEMO', '001', '2025/07/17', 1, '%1'")
             .arg(QString("Payment for order 4711, ").repeated(5).left(120)));
  sql("store.db", "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 401) "
                  "INSERT INTO DocQueues (RecID, CO, Branch, DTODate, TxnId, Reference, Status) "
                  "SELECT i, 'DEMO', '001', '2025/07/17', i, 'TRD-' || i, 'Succeeded' FROM n");

  window->BuildGrid();

  ASSERT_EQ(grid()->Cells(0, 401), "1");
  TAdvGridView *view = window->grdLines;
  EXPECT_GE(view->columnWidth(1), view->sizeHintForIndex(view->model()->index(400, 1)).width());
  for (int c = 0; c < 15; ++c) EXPECT_EQ(view->columnWidth(c), widthMeasuringEveryRow(view, c)) << "column " << c;
}

class AutoSizeTest : public ::testing::Test {
protected:
  // A one-column grid holding the texts, newest first.
  void fill(const QStringList &texts, const QString &header = "Reference") {
    TGridModel *g = view.Grid();
    g->BeginUpdate();
    g->SetRowCount(texts.size() + 1);
    g->SetCells(0, 0, header);
    for (int r = 0; r < texts.size(); ++r) g->SetCells(0, r + 1, texts[r]);
    g->EndUpdate();
  }
  TAdvGridView view{1, 2};
};

// Random texts of printable Latin-1, the same on every run.
QStringList randomLatin1(int count, quint32 seed) {
  QRandomGenerator random(seed);
  QStringList out;
  for (int i = 0; i < count; ++i) {
    QString t;
    const int length = 1 + random.bounded(30);
    for (int k = 0; k < length; ++k) {
      const int c = 0x20 + random.bounded(0x100 - 0x20 - 0x21);
      t += QChar(c < 0x7F ? c : c + 0x21); // past the C1 controls
    }
    out << t;
  }
  return out;
}

// Random texts of one length from letters that kern and hang out past their advance: many
// nearly as wide as the widest, in another order by advance than by what the cell shows.
QStringList randomNearTies(int count, quint32 seed) {
  const QString letters = "AVWTYLfjo1e-JOG";
  QRandomGenerator random(seed);
  QStringList out;
  for (int i = 0; i < count; ++i) {
    QString t;
    for (int k = 0; k < 12; ++k) t += letters.at(random.bounded(int(letters.size())));
    out << t;
  }
  return out;
}

TEST_F(AutoSizeTest, GivesTheWidthOfMeasuringEveryRow) {
  const QString longText = QString("The quick brown fox jumps over the lazy dog. ").repeated(16); // 720 characters
  QStringList manyShort(3000, "short"), withLong = manyShort, twoLong = manyShort;
  withLong[2500] = longText;
  twoLong[10] = longText.left(600) + "i";
  twoLong[20] = longText.left(600) + "W";
  const struct {
    const char *name;
    QStringList texts;
    QString header;
  } cases[] = {
      {"digits of equal advance", {"123456", "999999", "111111", "500001"}, "Id"},
      {"every cell narrower than the header", {"1", "22", "333"}, "A header wider than the cells"},
      {"kerning pairs and ligatures", {"AVAVAVAV", "WAWAWAWA", "To To To", "LTLTLTLT", "ffi ffl fi", "VVVVVVVV"}, "H"},
      {"blanks at the end", {"abc" + QString(20, ' '), "abc" + QString(20, QChar(0xA0)), "abcdefgh"}, "H"},
      {"blanks at the start", {QString(20, ' ') + "abc", "abcdefgh"}, "H"},
      {"tabs, line breaks and control characters",
       {"a\tb\tc", "one\na much longer second line", "x\ry", QString("bell") + QChar(7),
        QString("a") + QChar(0x2028) + "b", QString("soft") + QChar(0xAD) + "hyphen"},
       "H"},
      {"beyond Latin-1",
       {QString::fromUtf8("漢字のテキスト"), QString::fromUtf8("مرحبا بالعالم"),
        QString::fromUtf8("e\u0301e\u0301e\u0301"), QString::fromUtf8("😀😀😀"), QString::fromUtf8("Ωμέγα ω"), "plain"},
       "H"},
      {"one long text among thousands of short ones", withLong, "H"},
      {"two long texts of equal length", twoLong, "H"},
      {"equal texts and empty cells", {"", "", "same", "same", "same", ""}, "H"},
      {"only an empty cell", {""}, "H"},
      {"random printable Latin-1", randomLatin1(5000, 17), "H"},
      {"random near ties", randomNearTies(5000, 3), "H"},
  };
  // In the view's font and in one three times as large (glyphs hang further out past their advance).
  QFont large = view.font();
  large.setPointSizeF(large.pointSizeF() * 3);
  for (const QFont &font : {view.font(), large}) {
    view.setFont(font);
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name + std::string(font == large ? ", large" : ""));
      fill(c.texts, c.header);
      view.AutoSizeColumn(0);
      EXPECT_EQ(view.columnWidth(0), widthMeasuringEveryRow(&view, 0));
      // Again, from the measures kept.
      view.setColumnWidth(0, 7);
      view.AutoSizeColumn(0);
      EXPECT_EQ(view.columnWidth(0), widthMeasuringEveryRow(&view, 0));
    }
  }
}

TEST_F(AutoSizeTest, PairsThatKernApartAndLettersThatHangOutCount) {
  // The font's own: the pair of letters kerned furthest apart and the letter reaching furthest
  // past its advance. Each text is preceded by one of the same letters in an order that shows
  // less of it; the narrower comes first.
  const QFontMetricsF fm(view.font());
  QString apart = "AV", hanging = "V";
  qreal widest = -1e9, furthest = -1e9;
  for (char l = '!'; l <= '~'; ++l) {
    if (-fm.rightBearing(QLatin1Char(l)) > furthest) furthest = -fm.rightBearing(QLatin1Char(l)), hanging = QString(l);
    for (char r = '!'; r <= '~'; ++r) {
      const QString pair = QString(l) + r;
      const qreal kern = fm.horizontalAdvance(pair) - fm.horizontalAdvance(QString(l)) -
                         fm.horizontalAdvance(QString(r));
      if (kern > widest) widest = kern, apart = pair;
    }
  }
  const struct {
    const char *name;
    QStringList texts;
  } cases[] = {
      {"kerned apart", {QString(apart[0]).repeated(8) + QString(apart[1]).repeated(8), apart.repeated(8)}},
      {"hanging out", {hanging + "oooooo", "oooooo" + hanging}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fill(c.texts, "H");
    view.AutoSizeColumn(0);
    EXPECT_EQ(view.columnWidth(0), widthMeasuringEveryRow(&view, 0));
  }
}

TEST_F(AutoSizeTest, HeadersAboutAsWideAsTheCells) {
  // The header's letters spaced in small steps: its width passes the cells' a pixel or less at a
  // time. The longest text is not the widest.
  fill({QString(30, 'i'), "Payment received", "Payment", "Payment received"}, "Payment received");
  QFont font = view.horizontalHeader()->font();
  for (qreal spacing = -1.5; spacing <= 1.5; spacing += 0.05) {
    SCOPED_TRACE(spacing);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    view.horizontalHeader()->setFont(font);
    view.AutoSizeColumn(0);
    EXPECT_EQ(view.columnWidth(0), widthMeasuringEveryRow(&view, 0));
  }
}

TEST_F(AutoSizeTest, FollowsTheTextsAndTheFontFromCallToCall) {
  fill(randomLatin1(2000, 5));
  view.AutoSizeColumn(0);
  // Other texts: the widest of the last call is gone.
  fill(randomLatin1(2000, 6));
  view.AutoSizeColumn(0);
  EXPECT_EQ(view.columnWidth(0), widthMeasuringEveryRow(&view, 0));
  // A narrower set than before narrows the column.
  fill(QStringList(50, "x"));
  view.AutoSizeColumn(0);
  EXPECT_EQ(view.columnWidth(0), widthMeasuringEveryRow(&view, 0));
  // Another font measures every text again.
  fill(randomLatin1(2000, 6));
  view.AutoSizeColumn(0);
  QFont bigger = view.font();
  bigger.setPointSizeF(bigger.pointSizeF() * 2);
  view.setFont(bigger);
  view.AutoSizeColumn(0);
  EXPECT_EQ(view.columnWidth(0), widthMeasuringEveryRow(&view, 0));
}

// --- log pane ------------------------------------------------------------------------------------

class LogTest : public ServiceWindowTest {};

TEST_F(LogTest, MarksTypeAndDirectionThenStampsDateBeforeTime) {
  clock.set(QDateTime(QDate(2025, 2, 3), QTime(9, 5, 3)));
  const struct {
    TLogMessageType type;
    TLogDirection dir;
    const char *start;
  } cases[] = {
      {lmtInformation, ldNone, "  "},  {lmtInformation, ldIn, " <- "}, {lmtInformation, ldOut, " -> "},
      {lmtWarning, ldNone, "?  "},     {lmtWarning, ldIn, "? <- "},    {lmtWarning, ldOut, "? -> "},
      {lmtError, ldNone, "!  "},       {lmtError, ldIn, "! <- "},      {lmtError, ldOut, "! -> "},
  };
  for (const auto &c : cases) window->WriteLog("message", c.type, c.dir);
  const QStringList lines = window->LogLines();
  ASSERT_EQ(lines.size(), int(std::size(cases)) + 1);
  EXPECT_EQ(lines.first(), QString());
  for (int i = 0; i < int(std::size(cases)); ++i)
    EXPECT_EQ(lines.at(i + 1), QString(cases[i].start) + "[02/03-09:05:03]  message");
}

TEST_F(LogTest, OneLineTakesItsDayAndTimeFromOneReadingOfTheClock) {
  // Each reading is a second later: the first falls just before midnight.
  QDateTime next(QDate(2025, 7, 17), QTime(23, 59, 59));
  const Platform::NowHook old = Platform::SetNowHook([&next] {
    const QDateTime now = next;
    next = next.addSecs(1);
    return now;
  });
  const auto restore = qScopeGuard([&old] { Platform::SetNowHook(old); });
  window->WriteLog("late", lmtInformation, ldNone);
  EXPECT_EQ(window->LogLines().last(), "  [07/17-23:59:59]  late");
}

TEST_F(LogTest, KeepsTheMessageOnItsOwnLine) {
  window->WriteLog(" ", lmtInformation, ldOut);
  window->WriteLog("a [bracket]  and \"quotes\"", lmtInformation, ldIn);
  // Line breaks and other controls inside a message neither split it nor start lines without
  // marks, and bidi controls cannot turn it around: they show as escapes.
  window->WriteLog("one\rtwo\nthree\r\nfour\x01 \u202Efdp.exe \u2066x\u2069 \u009B\u0080\u200B\uFEFF\u2028", lmtError,
                   ldNone);
  const QString escaped = "!  [07/17-09:05:03]  one\\rtwo\\nthree\\r\\nfour\\u0001 \\u202Efdp.exe \\u2066x\\u2069 "
                          "\\u009B\\u0080\\u200B\\uFEFF\\u2028";
  EXPECT_EQ(window->LogLines().mid(1),
            (QStringList{" -> [07/17-09:05:03]   ", " <- [07/17-09:05:03]  a [bracket]  and \"quotes\"", escaped}));
  // The pane shows each on one line of its own, as kept.
  EXPECT_EQ(window->memLog->document()->blockCount(), 4);
  EXPECT_EQ(window->memLog->document()->lastBlock().text(), escaped);
}

// A message of megabytes shows as a line a person can read, with the length of the whole; the
// pane and the lines kept hold no more than that.
TEST_F(LogTest, CutsALongMessageWithAMarkThatGivesItsWholeLength) {
  const QString huge = QStringLiteral("Error 000-012 not shown: \"Reference: ") + QString(4190000, QLatin1Char('A')) +
                       "\"";
  window->WriteLog(huge, lmtError, ldNone);
  const QString line = window->LogLines().last();
  EXPECT_EQ(line.size(), 1000);
  EXPECT_TRUE(line.startsWith("!  [07/17-09:05:03]  Error 000-012 not shown: \"Reference: AAAA"))
      << line.left(60).toStdString();
  EXPECT_TRUE(line.endsWith(QStringLiteral("A \u2026 (cut: %1 characters in all)").arg(huge.size())))
      << line.right(60).toStdString();
  EXPECT_EQ(window->memLog->document()->lastBlock().text(), line);

  // Also when the message holds escapes: never more than the line's bound.
  window->WriteLog(QString(3000, QChar(0x202E)), lmtError, ldNone);
  EXPECT_LE(window->LogLines().last().size(), 1000);
  EXPECT_TRUE(window->LogLines().last().endsWith(QStringLiteral("\\u202E \u2026 (cut: 3000 characters in all)")));
}

TEST_F(LogTest, HoldsAtMost2001LinesDroppingTheOldestFirst) {
  // The pane starts with one empty line; 2000 more make 2001.
  for (int i = 1; i <= 2000; ++i) window->WriteLog(QString::number(i), lmtInformation, ldNone);
  QStringList lines = window->LogLines();
  ASSERT_EQ(lines.size(), 2001);
  EXPECT_EQ(lines.first(), QString());

  window->WriteLog("2001", lmtInformation, ldNone);
  lines = window->LogLines();
  ASSERT_EQ(lines.size(), 2001);
  EXPECT_TRUE(lines.first().endsWith("]  1")); // the empty line went first
  EXPECT_TRUE(lines.last().endsWith("]  2001"));

  window->WriteLog("2002", lmtInformation, ldNone);
  lines = window->LogLines();
  ASSERT_EQ(lines.size(), 2001);
  EXPECT_TRUE(lines.first().endsWith("]  2"));
}

// The pane keeps no history of its own: after 6,000 lines (most of them dropped at the cap) it
// holds its 2,001 lines and not one undo step.
TEST_F(LogTest, KeepsNoUndoHistory) {
  for (int i = 1; i <= 6000; ++i) window->WriteLog(QString::number(i), lmtInformation, ldNone);
  const QTextDocument *doc = window->memLog->document();
  EXPECT_EQ(doc->availableUndoSteps(), 0);
  EXPECT_FALSE(doc->isUndoRedoEnabled());
  EXPECT_EQ(doc->blockCount(), 2001);
  EXPECT_EQ(window->LogLines().size(), 2001);
  EXPECT_TRUE(window->LogLines().last().endsWith("]  6000"));
}

TEST_F(LogTest, PaneIsReadOnlyAndFixedPitch) {
  EXPECT_TRUE(window->memLog->isReadOnly());
  // What fixed pitch means on screen: narrow and wide characters take one advance. (Qt's own
  // flag is false for some faces that are, such as Noto Sans Mono.)
  const QFontMetricsF metrics(window->memLog->font());
  const qreal advance = metrics.horizontalAdvance(QLatin1Char('W'));
  EXPECT_GT(advance, 0);
  for (QChar c : {QLatin1Char('i'), QLatin1Char('0'), QLatin1Char('.'), QLatin1Char(' ')})
    EXPECT_EQ(metrics.horizontalAdvance(c), advance)
        << "'" << QString(c).toStdString() << "' in " << QFontInfo(window->memLog->font()).family().toStdString();
  // A "Consolas" the machine does not have is never asked for: matching would hand out another
  // face, maybe a proportional one.
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  EXPECT_EQ(TfrmMAIN000::LogFont({}), fixed);
  if (!QFontDatabase::families().contains("Consolas")) {
    EXPECT_EQ(TfrmMAIN000::LogFont({"Consolas"}), fixed);
  }
}

// --- status-bar painter --------------------------------------------------------------------------

class StatusBarTest : public ::testing::Test {
protected:
  void SetUp() override {
    styles = std::make_unique<TsData>();
    bar.resize(900, 23);
    for (int i = 0; i < 9; ++i) {
      TAdvOfficeStatusPanel *p = bar.AddPanel();
      p->Width = 100;
      p->Style = TStatusPanelStyle::psOwnerDraw;
    }
    bar.OnDrawPanel = [](TAdvOfficeStatusBar *b, TAdvOfficeStatusPanel *p, const QRect &r) {
      sfg_StatusBarDisplay(b, p, r);
    };
    kinds = {&gStatusType1, &gStatusType2, &gStatusType3, &gStatusType4, &gStatusType5, &gStatusType6};
    texts = {&gStatusMsg1, &gStatusMsg2, &gStatusMsg3, &gStatusMsg4, &gStatusMsg5, &gStatusMsg6};
  }
  void TearDown() override {
    for (QString *k : kinds) k->clear();
    for (QString *t : texts) t->clear();
  }
  QImage paint() {
    QImage img(bar.size(), QImage::Format_RGB32);
    img.fill(Qt::magenta);
    bar.render(&img);
    return img;
  }
  QColor fillOf(const QImage &img, int panel) const { return img.pixelColor(panel * 100 + 90, 20); }
  QColor iconAt(const QImage &img, int panel) const { return img.pixelColor(panel * 100 + 6 + 8, 2 + 8); }

  std::unique_ptr<TsData> styles;
  TAdvOfficeStatusBar bar;
  QList<QString *> kinds, texts;
};

TEST_F(StatusBarTest, FillsEachMessagePanelByItsKindAndDrawsItsIcon) {
  const QStringList kindList = {"Msg", "Info", "Error", "Warn", "Alert", "error"};
  const QList<QColor> fills = {QColor(0xD5, 0xFF, 0xD5), QColor(0xFF, 0xF3, 0x9F), QColor(0xFF, 0, 0),
                               QColor(0xFF, 0xFF, 0), QColor(0xFF, 0xA6, 0xA6)};
  const int icons[6] = {29, 28, 72, 50, 101, 49};
  for (int i = 0; i < 6; ++i) {
    *kinds[i] = kindList[i];
    *texts[i] = "text";
  }
  const QImage img = paint();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(kindList[i].toStdString());
    EXPECT_EQ(fillOf(img, i + 1), fills[i]);
    EXPECT_EQ(iconAt(img, i + 1), styles->MainImages->Image(icons[i]).toImage().pixelColor(8, 8));
  }
  // "error" is no kind: the colours stay those the surface holds (here the last kind's), icon 49.
  EXPECT_EQ(fillOf(img, 6), fills[4]);
  EXPECT_EQ(iconAt(img, 6), styles->MainImages->Image(49).toImage().pixelColor(8, 8));
  // Panel 0 is no message panel: not filled, only icon 49.
  EXPECT_EQ(fillOf(img, 0), QColor(Qt::white));
  EXPECT_EQ(iconAt(img, 0), styles->MainImages->Image(49).toImage().pixelColor(8, 8));
}

TEST_F(StatusBarTest, WritesTheTextRightOfTheIconInTheKindsTextColour) {
  gStatusType1 = "Error";
  gStatusMsg1 = "WWWWWWWWWWWW";
  const QImage img = paint();
  bool white = false;
  for (int x = 130; x < 190 && !white; ++x)
    for (int y = 2; y < 20 && !white; ++y) white = img.pixelColor(x, y) == QColor(Qt::white);
  EXPECT_TRUE(white);
  // Nothing is written left of x = 130 but the icon.
  for (int y = 0; y < 23; ++y) EXPECT_EQ(img.pixelColor(104, y), QColor(0xFF, 0, 0));
}

TEST_F(StatusBarTest, WithPanelOneAsAButtonTheMessagesMoveOnePanelRight) {
  bar.Panels(1)->Button = true;
  gStatusType1 = "Msg";
  gStatusType6 = "Error";
  const QImage img = paint();
  EXPECT_EQ(fillOf(img, 2), QColor(0xD5, 0xFF, 0xD5));
  EXPECT_EQ(fillOf(img, 7), QColor(0xFF, 0, 0));
  EXPECT_EQ(fillOf(img, 1), QColor(Qt::white));
  EXPECT_EQ(fillOf(img, 8), QColor(Qt::white));
}

TEST_F(StatusBarTest, TheWindowsPanelsAreNotOwnerDrawnAndShowTheirTexts) {
  TfrmMAIN000 w;
  ASSERT_EQ(w.StatusBar1->PanelCount(), 3);
  EXPECT_EQ(w.StatusBar1->Panels(0)->Text, "MAIN000");
  EXPECT_EQ(w.StatusBar1->Panels(1)->Text, QString::fromUtf8("Tradoria\u2122 RabbitMQ Payment Queue"));
  for (int i = 0; i < 3; ++i) EXPECT_NE(w.StatusBar1->Panels(i)->Style, TStatusPanelStyle::psOwnerDraw);
}

} // namespace
