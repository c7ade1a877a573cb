// The day grid (today's DocQueues rows of the company and DEB branch, newest first, coloured by
// status) and the log pane.
#include "MAIN000.h"
#include "MAIN000_p.h"

#include "Exception.h"
#include "ADODB.h"
#include "DataSLV.h"
#include "Platform.h"
#include "SysFuncGlobal.h"
#include "SysFuncSolvane.h"
#include "SysLogIn.h"
#include "Text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <iterator>

using namespace Main000;

namespace {

const int kLogCap = 2000; // lines kept before a new one

// The day grid's columns: header, design width, the DocQueues column shown, how its cell is
// written and its horizontal alignment (none: the grid's own, left).
enum class CellKind { Int, Num, Text };
const struct GridColumn {
  const char *header;
  int width;
  const char *column;
  CellKind kind;
  Qt::Alignment align;
} kGridColumns[] = {
    {"Transaction #Id", 100, "TxnId", CellKind::Int, Qt::AlignHCenter},
    {"Reference", 114, "Reference", CellKind::Text, {}},
    {"Amount", 80, "Amount", CellKind::Num, Qt::AlignRight},
    {"Fee Amount", 80, "FeeAmount", CellKind::Num, Qt::AlignRight},
    {"Profit Amount", 80, "ProfitAmount", CellKind::Num, Qt::AlignRight},
    {"Time Stamp", 100, "TimeStamp", CellKind::Text, {}},
    {"Status", 70, "Status", CellKind::Text, {}},
    {"Type", 86, "TxnType", CellKind::Text, {}},
    {"Created By", 115, "CreatedByUser", CellKind::Text, {}},
    {"Order #Id", 70, "OrderId", CellKind::Int, Qt::AlignHCenter},
    {"Organisation #Id", 103, "OrganisationId", CellKind::Int, {}},
    {"Shop Code", 75, "ShopCode", CellKind::Text, Qt::AlignHCenter},
    {"Debit Org. Id", 90, "DebOrgId", CellKind::Int, Qt::AlignHCenter},
    {"Debit Org. Name", 110, "DebOrgName", CellKind::Text, {}},
    {"Debit Shop Code", 98, "DebShopCode", CellKind::Text, {}},
};
constexpr int kGridColumnCount = int(std::size(kGridColumns));
const int kStatusColumn = 6;

const QColor kFailedColour(0xFF, 0x80, 0x80);    // light red
const QColor kProcessedColour(0xD9, 0xFF, 0xD9); // light green
const QColor kNoColour(Qt::white);               // the grid's default

// The day grid's rows as read: their cells row after row, ready for the grid (written from
// `filled` on, over the cells of the rows it held, so those are let go one by one), and a colour
// each.
struct GridRows {
  QVector<QString> cells;
  qsizetype filled = 0;
  QVector<QColor> colours;
  int count() const { return int(colours.size()); }
  bool anyColoured = false;
  void put(const QString &text) {
    if (filled < cells.size()) cells[filled] = text;
    else cells.append(text);
    ++filled;
  }
};

// A whole number in decimal, "-" before a negative one: QString::number without the locale's work.
QString decimalText(qint64 v) {
  char16_t buf[21];
  char16_t *end = buf + 21, *p = end;
  quint64 u = v < 0 ? 0 - quint64(v) : quint64(v);
  do *--p = char16_t(u'0' + u % 10);
  while (u /= 10);
  if (v < 0) *--p = u'-';
  return QString(reinterpret_cast<const QChar *>(p), end - p);
}

// Today's rows of the company and branch, newest first, read TfrmMAIN000::kGridReadRows at a
// time; between two reads `between` lets waiting window messages through and says whether to go
// on (false: the window closed). Each read is a statement of its own, done before anything is
// dispatched, so no nested writer or borrower of the query meets it open, and the rows are held
// once, as the grid's own cells. Cells equal to the row before's share their text.
void readGridRows(TADOQuery *q, const QString &co, const QString &branch, const QString &today, int expectedRows,
                  GridRows &out, const std::function<bool()> &between) {
  // Only the columns the grid shows, the document number for the colour and the RecID the next
  // read goes on from; never the whole row (the body alone is most of it).
  const int chunk = TfrmMAIN000::kGridReadRows;
  const TSQLDialect dialect = SQLDialectOf(q);
  const bool sqlite = dialect == TSQLDialect::SQLite;
  auto statement = [&](qint64 below) {
    QStringList sql = {(sqlite ? QStringLiteral("SELECT") : QStringLiteral("SELECT TOP ") + QString::number(chunk)) +
                           QStringLiteral(" [RecID], [TxnId], [Reference], [Amount], [FeeAmount], [ProfitAmount],"
                                          " [TimeStamp], [Status], [TxnType], [CreatedByUser], [OrderId],"
                                          " [OrganisationId], [ShopCode], [DebOrgId], [DebOrgName], [DebShopCode],"
                                          " [DocNo]"),
                       QStringLiteral("  FROM DocQueues WITH (NOLOCK)"),
                       QStringLiteral(" WHERE [CO] = ") + sfg_Quoted(co, dialect),
                       QStringLiteral("   AND [Branch] = ") + sfg_Quoted(branch, dialect),
                       QStringLiteral("   AND [DTODate] = ") + sfg_Quoted(today, dialect)};
    if (below >= 0) sql << QStringLiteral("   AND [RecID] < ") + QString::number(below);
    sql << QStringLiteral(" ORDER BY [RecID] DESC");
    if (sqlite) sql << QStringLiteral(" LIMIT ") + QString::number(chunk);
    q->Close();
    q->SQL.Clear();
    for (const QString &line : sql) q->SQL.Add(line);
  };

  constexpr int kCols = kGridColumnCount;
  out.cells.reserve(out.filled + qsizetype(expectedRows + 16) * kCols);
  out.colours.reserve(expectedRows + 16);
  int index[kCols], docNo = -1, recId = -1;
  // The last value of each number column and its text: numbers repeat from row to row.
  qint64 lastInt[kCols];
  double lastNum[kCols];
  QString lastText[kCols];
  bool seen[kCols] = {};
  qint64 below = -1; // the RecID of the last row read
  int rows = 0;      // of the last read
  auto readRow = [&](const TRowView &row) {
    if (docNo < 0) {
      for (int c = 0; c < kCols; ++c) index[c] = row.FieldIndex(QLatin1String(kGridColumns[c].column));
      docNo = row.FieldIndex(QStringLiteral("DocNo"));
      recId = row.FieldIndex(QStringLiteral("RecID"));
    }
    ++rows;
    below = row.Value(recId).toLongLong();
    for (int c = 0; c < kCols; ++c) {
      switch (kGridColumns[c].kind) {
      case CellKind::Int: {
        const qint64 v = row.AsInteger(index[c]);
        if (!seen[c] || v != lastInt[c]) lastInt[c] = v, lastText[c] = decimalText(v);
        out.put(lastText[c]);
        break;
      }
      case CellKind::Num: {
        const double v = row.AsFloat(index[c]);
        if (!seen[c] || v != lastNum[c] || std::signbit(v) != std::signbit(lastNum[c]))
          lastNum[c] = v, lastText[c] = FormatFloat2(v);
        out.put(lastText[c]);
        break;
      }
      case CellKind::Text: out.put(row.AsString(index[c])); break;
      }
      seen[c] = true;
    }
    const QString &status = out.cells.at(out.filled - kCols + kStatusColumn);
    const bool succeeded = Text::EqualsAsciiUpper(status, QLatin1String("SUCCEEDED"));
    const bool coloured = !succeeded || !row.AsString(docNo).isEmpty();
    out.anyColoured = out.anyColoured || coloured;
    out.colours.append(!coloured ? kNoColour : succeeded ? kProcessedColour : kFailedColour);
  };
  statement(-1);
  q->ForEachRow(readRow);
  while (rows == chunk && between()) {
    rows = 0;
    statement(below);
    q->ForEachRow(readRow);
  }
}

} // namespace

void TfrmMAIN000::setUpDayGrid(QWidget *xPage) {
  auto named = [](QObject *o, const char *name) { o->setObjectName(QLatin1String(name)); };
  grdLines = new TAdvGridView(kGridColumnCount, 2, xPage);
  named(grdLines, "grdLines");
  grdLines->Grid()->FixedRows = 1;
  grdLines->Grid()->FixedCols = 0;
  for (int c = 0; c < kGridColumnCount; ++c) {
    grdLines->Grid()->SetCells(c, 0, QLatin1String(kGridColumns[c].header));
    grdLines->setColumnWidth(c, kGridColumns[c].width);
  }
  grdLines->Grid()->OnGetAlignment = [this](int row, int col, Qt::Alignment &h, Qt::Alignment &v) {
    grdLinesGetAlignment(grdLines, row, col, h, v);
  };
  {
    auto *l = new QVBoxLayout(xPage);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(grdLines);
  }
}

void TfrmMAIN000::setUpLogPane(QWidget *xPage) {
  auto named = [](QObject *o, const char *name) { o->setObjectName(QLatin1String(name)); };
  memLog = new QPlainTextEdit(xPage);
  named(memLog, "memLog");
  memLog->setReadOnly(true);
  // No undo history: it would keep every line ever added and dropped, for as long as it runs.
  memLog->setUndoRedoEnabled(false);
  memLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  {
    memLog->setFont(LogFont(QFontDatabase::families()));
    auto *l = new QVBoxLayout(xPage);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(memLog);
  }
}

QFont TfrmMAIN000::LogFont(const QStringList &xFamilies) {
  // Font matching would hand out some other face for a missing "Consolas", not always a
  // fixed-pitch one: take it only where it is installed as itself.
  const QString consolas = QStringLiteral("Consolas");
  if (xFamilies.contains(consolas) && QFontDatabase::isFixedPitch(consolas)) {
    QFont f(consolas);
    f.setStyleHint(QFont::Monospace);
    return f;
  }
  return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

void TfrmMAIN000::BuildGrid() {
  if (m_closed) return;
  QString failure, unit;
  rebuildGrid(failure, unit);
  // Only once the rebuild is over: rebuilds asked for while the dialog is open run in its loop.
  if (!failure.isEmpty())
    sfg_ErrorDlg(QStringLiteral("000-013"), QStringLiteral("SQL Error on Table: DocQueues :-\r") + failure, unit,
                 QStringLiteral("BuildGrid"));
}

void TfrmMAIN000::RequestGridRebuild() {
  if (m_closed || m_gridTimer->isActive()) return;
  // While messages keep coming, rebuilds take a small share of the UI thread, however many rows
  // the day has: the wait grows with what the last rebuild cost. A poll tick due sooner rebuilds
  // anyway (after starting a consumer, which takes a round trip): the wait ends a second after
  // it, in case it does not.
  qint64 wait = qBound(qint64(kGridRebuildDelayMs), kGridRebuildWaitPerCost * m_gridCostMs, qint64(5000));
  if (PollTimer->isActive() && PollTimer->remainingTime() < wait) wait = PollTimer->remainingTime() + 1000;
  m_gridTimer->start(int(wait));
}

bool TfrmMAIN000::GridRebuildPending() const { return m_gridTimer->isActive(); }

// A refill of the day grid under way: the grid's cell storage while the day's rows are written
// over it, the view held still meanwhile (it shows what it showed, not the cleared grid).
struct TGridRefill {
  GridRows rows;
  qsizetype fixedCells = 0;
  int expectedRows = 0;
};

void TfrmMAIN000::rebuildGrid(QString &xFailure, QString &xUnit) {
  // This pass reads every row committed so far: a request waiting until now is served by it.
  m_gridTimer->stop();
  xFailure.clear();
  const quint64 generation = ++m_gridGeneration;
  TGridModel *grid = grdLines->Grid();
  QElapsedTimer took;
  took.start();
  qint64 cost = 0;
  // A rebuild that begins while another waits between two of its reads (a tick in the loop of a
  // dialog that a delivery opened there, which nobody may close for hours) takes the refill over
  // and reads from the top. The one it superseded, once back, leaves the grid alone.
  if (!m_gridRefill) {
    m_gridRefill = std::make_shared<TGridRefill>();
    // One bracket from the clear to the last row: the view is told once, with the rows' count
    // before and after, rather than of every row.
    grdLines->setUpdatesEnabled(false);
    grid->BeginUpdate();
    m_gridRefill->expectedRows = grid->RowCount() - grid->FixedRows;
    // The append rule: the first record takes data row 1 (its id cell is never blank), each
    // next one a new last row; so the grid holds exactly one row per record. The cells of the
    // rows it held are written over, not freed all at once: a day of many rows would hold up the
    // intake as long as a read.
    m_gridRefill->rows.cells = grid->BeginRefill();
    m_gridRefill->fixedCells = qsizetype(grid->RowCount()) * grid->ColCount();
    sfg_ClearGrid(grid, false, false);
  }
  const std::shared_ptr<TGridRefill> refill = m_gridRefill;
  GridRows &rows = refill->rows;
  rows.filled = refill->fixedCells;
  rows.colours.clear();
  rows.anyColoured = false;
  const auto superseded = [&] { return m_gridGeneration != generation; };
  const auto endRefill = [&] {
    m_gridRefill.reset();
    const int read = rows.count();
    grid->EndRefill(std::move(rows.cells), std::move(rows.colours));
    if (read == 0) sfg_ClearGrid(grid, false, false); // as cleared: the header and one empty row
    grid->EndUpdate();
    grdLines->setUpdatesEnabled(true);
    return read;
  };

  QString today;
  try {
    today = sfg_Date(0);
  } catch (...) {
    rows.colours.clear();
    endRefill();
    throw;
  }
  // Between two reads, waiting messages are let through (the intake goes on), and the time they
  // take is not the rebuild's.
  const auto between = [&] {
    cost += took.restart();
    QCoreApplication::processEvents();
    took.restart();
    return !m_closed && !superseded();
  };
  TADOQuery *q = gData->vQuery1;
  try {
    readGridRows(q, sSvrCO, gDebBranch, today, refill->expectedRows, rows, between);
  } catch (const std::exception &e) {
    q->Close();
    xFailure = ExceptionText(e);
    xUnit = sfslv_QueryUnitName(q);
    rows.colours.clear();
  }
  if (superseded()) return;
  const bool anyColoured = rows.anyColoured;
  const int read = endRefill();
  cost += took.elapsed();
  if (m_closed) return;
  // No rows: the widths stay those of the last rebuild (or the design).
  if (!xFailure.isEmpty() || read == 0) {
    m_gridCostMs = cost;
    return;
  }
  // Coloured rows let waiting window messages through.
  if (anyColoured) {
    QCoreApplication::processEvents();
    if (m_closed || superseded()) return;
  }
  took.restart();
  grdLines->AutoSizeColumns();
  m_gridCostMs = cost + took.elapsed();
}

void TfrmMAIN000::grdLinesGetAlignment(QObject *Sender, int ARow, int ACol, Qt::Alignment &HAlign,
                                       Qt::Alignment &VAlign) {
  Q_UNUSED(Sender);
  Q_UNUSED(ARow);
  VAlign = Qt::AlignVCenter;
  if (ACol >= 0 && ACol < kGridColumnCount && kGridColumns[ACol].align) HAlign = kGridColumns[ACol].align;
}

void TfrmMAIN000::WriteLog(const QString &xMessage, TLogMessageType LogMessageType, TLogDirection LogDirection) {
  appendLogLine(xMessage, LogMessageType, LogDirection);
  QCoreApplication::processEvents();
}

void TfrmMAIN000::appendLogLine(const QString &xMessage, TLogMessageType LogMessageType, TLogDirection LogDirection) {
  TfrmMAIN000 *w = frmMAIN000 ? frmMAIN000 : this;
  QString line;
  switch (LogMessageType) {
  case lmtInformation: line = QStringLiteral(" "); break;
  case lmtWarning: line = QStringLiteral("? "); break;
  case lmtError: line = QStringLiteral("! "); break;
  }
  switch (LogDirection) {
  case ldNone: line += QStringLiteral(" "); break;
  case ldIn: line += QStringLiteral("<- "); break;
  case ldOut: line += QStringLiteral("-> "); break;
  }
  // One reading of the clock, so that a line written at midnight has its day and time agree.
  const QDateTime now = Platform::Now();
  const QString day = now.date().toString(QStringLiteral("yyyy/MM/dd")).right(5);
  const QString time = now.time().toString(QStringLiteral("HH:mm:ss"));
  line += QLatin1Char('[') + day + QLatin1Char('-') + time + QStringLiteral("]  ");
  // Bounded and on one line of its own, in the pane and as kept: a message may be megabytes
  // long, and a CR, LF or bidi override in it would forge or disguise a line.
  line += Text::ForScreen(xMessage, Text::kScreenLineChars - line.size());

  QTextDocument *doc = w->memLog->document();
  while (w->m_logLines.size() > kLogCap) {
    w->m_logLines.removeFirst();
    QTextCursor first(doc);
    first.movePosition(QTextCursor::Start);
    first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    first.removeSelectedText();
  }
  w->m_logLines.append(line);
  // A new block each time: the pane's first, empty line stays until the cap drops it.
  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  end.insertBlock();
  end.insertText(line);
  w->memLog->moveCursor(QTextCursor::End);
}

QStringList TfrmMAIN000::LogLines() const { return (frmMAIN000 ? frmMAIN000 : this)->m_logLines; }
