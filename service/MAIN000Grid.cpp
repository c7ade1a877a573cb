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
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <utility>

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

// After stored messages a rebuild waits this many times what the last one cost, at least this
// long (and at most a poll tick's interval).
const qint64 kGridWaitPerCost = 100;
const int kGridMinWaitMs = 150;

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

// One part of the day: up to TfrmMAIN000::kGridReadRows of today's rows of the company and
// branch below the RecID `below` (from the newest when it is negative), newest first; returns how
// many. A statement of its own, done before anything is dispatched, so no nested writer or
// borrower of the query meets it open. Each row adds its RecID to `recIds`, its colour to
// `colours`, and to `from` the data row of `shown` that shows it just so (found by its RecID
// among `shownIds`, newest first, from `shownAt` on), or -1 and its cells to `fresh`: a day of
// many rows is so held once while the grid shows the last rows. A fresh cell equal to the same
// record's as shown, or else to the row before's, shares its text.
int readDayPart(TADOQuery *q, const QString &co, const QString &branch, const QString &today, qint64 below,
                const TAdvStringGrid *shown, const QVector<qint64> &shownIds, qsizetype &shownAt,
                QVector<qint64> &recIds, QVector<QColor> &colours, QVector<int> &from, QVector<QString> &fresh) {
  // Only the columns the grid shows, the document number for the colour and the RecID the next
  // part goes on from; never the whole row (the body alone is most of it).
  const int chunk = TfrmMAIN000::kGridReadRows;
  const TSQLDialect dialect = SQLDialectOf(q);
  const bool sqlite = dialect == TSQLDialect::SQLite;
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

  constexpr int kCols = kGridColumnCount;
  int index[kCols], docNo = -1, recId = -1;
  // Each column's text in the row before, and the value it was written from: values repeat
  // from row to row.
  qint64 lastInt[kCols];
  double lastNum[kCols];
  QString text[kCols];
  bool seen[kCols] = {};
  int rows = 0;
  q->ForEachRow([&](const TRowView &row) {
    if (docNo < 0) {
      for (int c = 0; c < kCols; ++c) index[c] = row.FieldIndex(QLatin1String(kGridColumns[c].column));
      docNo = row.FieldIndex(QStringLiteral("DocNo"));
      recId = row.FieldIndex(QStringLiteral("RecID"));
    }
    ++rows;
    for (int c = 0; c < kCols; ++c) {
      switch (kGridColumns[c].kind) {
      case CellKind::Int: {
        const qint64 v = row.AsInteger(index[c]);
        if (!seen[c] || v != lastInt[c]) lastInt[c] = v, text[c] = decimalText(v);
        break;
      }
      case CellKind::Num: {
        const double v = row.AsFloat(index[c]);
        if (!seen[c] || v != lastNum[c] || std::signbit(v) != std::signbit(lastNum[c]))
          lastNum[c] = v, text[c] = FormatFloat2(v);
        break;
      }
      case CellKind::Text: {
        QString v = row.AsString(index[c]);
        if (!seen[c] || v != text[c]) text[c] = std::move(v);
        break;
      }
      }
      seen[c] = true;
    }
    const bool succeeded = Text::EqualsAsciiUpper(text[kStatusColumn], QLatin1String("SUCCEEDED"));
    const bool coloured = !succeeded || !row.AsString(docNo).isEmpty();
    const QColor colour = !coloured ? kNoColour : succeeded ? kProcessedColour : kFailedColour;
    const qint64 id = row.Value(recId).toLongLong();
    recIds.append(id);
    colours.append(colour);

    while (shownAt < shownIds.size() && shownIds.at(shownAt) > id) ++shownAt;
    const int shownRow = shownAt < shownIds.size() && shownIds.at(shownAt) == id ? int(shownAt) : -1;
    const QString *same = shownRow < 0 ? nullptr : shown->RowCells(shownRow + shown->FixedRows);
    bool asShown = same && shown->RowColor(shownRow + shown->FixedRows) == colour;
    for (int c = 0; c < kCols && asShown; ++c) asShown = same[c] == text[c];
    from.append(asShown ? shownRow : -1);
    if (asShown) return;
    for (int c = 0; c < kCols; ++c) fresh.append(same && same[c] == text[c] ? same[c] : text[c]);
  });
  return rows;
}

// Where the operator is in the grid, by record: the highlighted rows' and the current row's
// RecIDs, and the RecID of the row at the top of the view unless the view is at the top.
struct GridPlace {
  QList<qint64> selected;
  qint64 current = -1, top = -1;
  int column = 0;
};

// The row of a RecID in rows of descending RecIDs, or of the next older one still there (`exact`
// false); -1 when there is none.
int rowOfRecId(const QVector<qint64> &recIds, qint64 recId, bool exact) {
  const auto it = std::lower_bound(recIds.cbegin(), recIds.cend(), recId, std::greater<qint64>());
  if (it == recIds.cend() || (exact && *it != recId)) return -1;
  return int(it - recIds.cbegin());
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

// When the day grid is rebuilt, said once. START and every poll tick rebuild it at once
// (BuildGrid); stored messages ask for a rebuild that waits kGridWaitPerCost times what the last
// one cost (at least kGridMinWaitMs, at most a poll tick's interval), so that during a drain the
// rebuilds take a small share of the UI thread, however many rows the day has, and a stored
// message still shows within a tick. A rebuild, once begun, reads part after part, each an event
// of its own; whatever is asked for meanwhile is served by one more rebuild after it: at once when
// START or a tick asked, after the wait when only stored messages did.
void TfrmMAIN000::scheduleGridWork() {
  if (m_closed) return;
  if (m_gridRead || !m_gridAskedDate.isEmpty()) {
    m_gridTimer->start(0);
  } else if (m_gridStale && !m_gridTimer->isActive()) {
    const qint64 wait = qMax(qint64(kGridMinWaitMs), kGridWaitPerCost * m_gridCostMs);
    m_gridTimer->start(int(qMin(wait, qint64(PollTimer->interval()))));
  }
}

void TfrmMAIN000::BuildGrid() {
  // None begins while the window closes or a STOP or ABORT waits (both end the grid's work), nor
  // while a delivery is unsettled.
  if (!m_room->MayBegin(Work::Grid)) return;
  m_gridAskedDate = readGridDate();
  // Else served right after the one under way.
  if (!m_gridRead) startGridRebuild();
}

QString TfrmMAIN000::readGridDate() {
  QString date, failure;
  if (!sfg_ReadServerDate(date, failure)) {
    // Cleared before the dialog, whose loop may run a rebuild that shows the day again.
    clearGrid();
    sfg_ReportServerDate(failure);
    return sfg_DateOf(date, 0); // "Not Found": the conversion error reaches the caller
  }
  try {
    return sfg_DateOf(date, 0);
  } catch (const std::exception &) {
    clearGrid();
    throw;
  }
}

void TfrmMAIN000::clearGrid() {
  // Its rows were read to be shown over the rows that go now.
  m_gridRead.reset();
  sfg_ClearGrid(grdLines->Grid(), false, false);
  m_gridRecIds.clear();
  scheduleGridWork(); // what was asked for meanwhile
}

void TfrmMAIN000::RequestGridRebuild() {
  if (m_closed) return;
  m_gridStale = true;
  if (!m_gridRead) scheduleGridWork();
}

// Every part, and every rebuild asked for while another ran or after stored messages, runs from
// here.
void TfrmMAIN000::gridWork() {
  if (quiet()) return;
  // Its dialogs (the server date's, 000-013) must not open inside a delivery that is not settled.
  if (!m_room->Defer(Work::Grid, [this] { gridStep(); })) gridStep();
}

void TfrmMAIN000::gridStep() {
  handler([this] {
    if (m_gridRead) {
      readGridPart();
      return;
    }
    if (m_gridAskedDate.isEmpty()) {
      if (!m_gridStale) return;
      // On behalf of stored messages: a server date that cannot be read is reported as the
      // message handler's errors are.
      m_gridStale = false;
      try {
        m_gridAskedDate = readGridDate();
      } catch (const std::exception &e) {
        WriteLog(QStringLiteral("Error Occured : [-1] An unhandled error occurred in the MessageIn event handler: ") +
                     ExceptionText(e),
                 lmtError, ldIn);
        return;
      }
    }
    if (!m_gridRead) startGridRebuild();
  });
}

void TfrmMAIN000::startGridRebuild() {
  // It reads every row committed so far: whatever was asked for until now is served by it.
  m_gridTimer->stop();
  m_gridStale = false;
  m_gridRead.emplace();
  m_gridRead->co = sSvrCO;
  m_gridRead->branch = gDebBranch;
  m_gridRead->today = std::exchange(m_gridAskedDate, QString());
  // Room for the header row; about as many rows as the grid shows.
  m_gridRead->fresh.resize(kGridColumnCount);
  const qsizetype expected = m_gridRecIds.size() + 16;
  m_gridRead->recIds.reserve(expected);
  m_gridRead->colours.reserve(expected);
  m_gridRead->from.reserve(expected);
  readGridPart();
}

void TfrmMAIN000::readGridPart() {
  QElapsedTimer took;
  took.start();
  GridRead &r = *m_gridRead;
  TADOQuery *q = gData->vQuery1;
  int rows = 0;
  try {
    rows = readDayPart(q, r.co, r.branch, r.today, r.recIds.isEmpty() ? -1 : r.recIds.last(), grdLines->Grid(),
                       m_gridRecIds, r.shownAt, r.recIds, r.colours, r.from, r.fresh);
  } catch (const std::exception &e) {
    q->Close();
    const QString failure = ExceptionText(e), unit = sfslv_QueryUnitName(q);
    // Down before the dialog, whose loop runs what comes meanwhile.
    clearGrid();
    sfg_ErrorDlg(QStringLiteral("000-013"), QStringLiteral("SQL Error on Table: DocQueues :-\r") + failure, unit,
                 QStringLiteral("BuildGrid"));
    return;
  }
  r.costMs += took.elapsed();
  if (rows == kGridReadRows) scheduleGridWork(); // the next part
  else showGridRows();
}

void TfrmMAIN000::showGridRows() {
  QElapsedTimer took;
  took.start();
  GridRead r = std::move(*m_gridRead);
  m_gridRead.reset();
  TAdvGridView *view = grdLines;
  QItemSelectionModel *selection = view->selectionModel();
  QScrollBar *bar = view->verticalScrollBar();
  // Where the operator is, by record.
  GridPlace place;
  auto recIdAt = [this](int row) { return row >= 0 && row < m_gridRecIds.size() ? m_gridRecIds.at(row) : -1; };
  for (const QModelIndex &i : selection->selectedRows()) place.selected << recIdAt(i.row());
  place.current = recIdAt(view->currentIndex().row());
  place.column = qMax(0, view->currentIndex().column());
  if (bar->value() > bar->minimum()) place.top = recIdAt(view->rowAt(0));

  const int read = int(r.colours.size());
  if (read == 0) { // as cleared: the header and one empty row
    r.from.append(-1);
    r.fresh.resize(2 * kGridColumnCount);
    r.colours.append(kNoColour);
  }
  view->Grid()->ReplaceRows(r.from, std::move(r.fresh), std::move(r.colours));
  m_gridRecIds = std::move(r.recIds);

  // The highlighted rows and the current row follow their records (a new current row scrolls
  // itself into view, so the scroll place is set after it).
  const QAbstractItemModel *model = view->model();
  QItemSelection rows;
  for (const qint64 recId : std::as_const(place.selected)) {
    const int row = rowOfRecId(m_gridRecIds, recId, true);
    if (row >= 0) rows.select(model->index(row, 0), model->index(row, kGridColumnCount - 1));
  }
  const int current = rowOfRecId(m_gridRecIds, place.current, true);
  if (current >= 0) selection->setCurrentIndex(model->index(current, place.column), QItemSelectionModel::NoUpdate);
  else selection->clearCurrentIndex();
  selection->select(rows, QItemSelectionModel::ClearAndSelect);
  // The record at the top of the view stays there (or the next older one, when it is gone); a
  // view at the top stays at the top, showing the newest rows.
  view->doItemsLayout();
  int top = place.top < 0 ? 0 : rowOfRecId(m_gridRecIds, place.top, false);
  if (top < 0) top = model->rowCount() - 1;
  bar->setValue(view->verticalScrollMode() == QAbstractItemView::ScrollPerItem
                    ? top
                    : view->verticalHeader()->sectionPosition(top));
  // No rows: the widths stay those of the last rebuild (or the design).
  if (read > 0) view->AutoSizeColumns();
  m_gridCostMs = r.costMs + took.elapsed();
  scheduleGridWork(); // what was asked for meanwhile
}

void TfrmMAIN000::cancelGridWork() {
  m_room->Drop(Work::Grid);
  m_gridTimer->stop();
  m_gridRead.reset();
  m_gridAskedDate.clear();
  m_gridStale = false;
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
