#include "AdvGridView.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QVarLengthArray>
#include <QtMath>

#include <algorithm>

TGridModel::TGridModel(int colCount, int rowCount, QObject *parent)
    : QAbstractTableModel(parent), TAdvStringGrid(colCount, rowCount) {
  m_shownRows = qMax(0, RowCount() - FixedRows);
  m_shownCols = ColCount();
}

int TGridModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_shownRows; }

int TGridModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_shownCols; }

QVariant TGridModel::alignment(int row, int col) const {
  Qt::Alignment h = Qt::AlignLeft, v = Qt::AlignTop;
  if (OnGetAlignment) OnGetAlignment(row, col, h, v);
  return QVariant::fromValue(h | v);
}

QVariant TGridModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid()) return QVariant();
  const int row = index.row() + FixedRows;
  switch (role) {
  case Qt::DisplayRole:
    return Cells(index.column(), row);
  case Qt::BackgroundRole: {
    const QColor c = RowColor(row);
    return c == QColor(Qt::white) ? QVariant() : QVariant(c);
  }
  case Qt::TextAlignmentRole:
    return alignment(row, index.column());
  default:
    return QVariant();
  }
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return QVariant();
  if (role == Qt::DisplayRole) return Cells(section, 0);
  if (role == Qt::TextAlignmentRole) return alignment(0, section);
  return QVariant();
}

void TGridModel::Changed() {
  const int rows = qMax(0, RowCount() - FixedRows);
  const int cols = ColCount();
  if (cols != m_shownCols) {
    beginResetModel();
    m_shownRows = rows;
    m_shownCols = cols;
    endResetModel();
    return;
  }
  // Row inserts and removals keep the view's column widths, which a reset would lose.
  if (rows > m_shownRows) {
    beginInsertRows(QModelIndex(), m_shownRows, rows - 1);
    m_shownRows = rows;
    endInsertRows();
  } else if (rows < m_shownRows) {
    beginRemoveRows(QModelIndex(), rows, m_shownRows - 1);
    m_shownRows = rows;
    endRemoveRows();
  }
  if (rows > 0 && cols > 0) emit dataChanged(index(0, 0), index(rows - 1, cols - 1));
  if (cols > 0) emit headerDataChanged(Qt::Horizontal, 0, cols - 1);
}

// An insert below the header into a grid the view is in step with is told as that insert, so
// the view keeps its scroll position, selection and widths; otherwise Changed() catches up.
void TGridModel::RowsAboutToBeInserted(int row, int count) {
  m_inserting = row >= FixedRows && m_shownCols == ColCount() && m_shownRows == qMax(0, RowCount() - FixedRows);
  if (m_inserting) beginInsertRows(QModelIndex(), row - FixedRows, row - FixedRows + count - 1);
}

void TGridModel::RowsInserted(int row, int count) {
  Q_UNUSED(row);
  if (!m_inserting) return;
  m_inserting = false;
  m_shownRows += count;
  endInsertRows();
}

TAdvGridView::TAdvGridView(int colCount, int rowCount, QWidget *parent)
    : QTableView(parent), m_grid(new TGridModel(colCount, rowCount, this)) {
  setModel(m_grid);
  verticalHeader()->hide(); // no fixed column
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(22);
  horizontalHeader()->setFixedHeight(22);
  horizontalHeader()->setHighlightSections(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
}

namespace {

// Printable Latin-1: laid out left to right, each character with an advance of its own.
bool plainChar(char16_t u) { return (u >= 0x20 && u < 0x7F) || (u >= 0xA0 && u <= 0xFF && u != 0xAD); }

// A text whose cell is as wide as its advance in the font, what its last character hangs out
// past that, and the cell's margins: printable Latin-1 (a soft hyphen shows at a line's end).
bool plainText(const QString &t) {
  for (const QChar c : t)
    if (!plainChar(c.unicode())) return false;
  return true;
}

// Plain texts are ordered by length in buckets; longer ones share the last bucket.
constexpr int kLengthBuckets = 512;

} // namespace

void TAdvGridView::AutoSizeColumn(int col) {
  if (!model() || col < 0 || col >= model()->columnCount()) return;
  ensurePolished();
  // As resizeColumnToContents: the wider of the cells (with the grid line) and the header.
  const int header = horizontalHeader()->sectionSizeHint(col);
  setColumnWidth(col, qMax(contentWidth(col, header), header));
}

void TAdvGridView::changeEvent(QEvent *event) {
  // A cell's margins come from the style.
  if (event->type() == QEvent::StyleChange) forgetMeasures();
  QTableView::changeEvent(event);
}

void TAdvGridView::forgetMeasures() {
  m_measures.clear();
  m_widestAdvance = m_widestOverhang = 0;
}

// The widest cell of the column with the grid line, exactly as measuring every row with the
// delegate gives it, whenever that is wider than the header; otherwise no more than the header.
// A day of many rows has too many texts to lay each out on every rebuild, so: a text is never
// wider than its length times the widest advance of its characters, and texts taken longest
// first stop as soon as that bound falls below the widest found (or the header); equal texts
// are measured once, and a text's measure is kept for the next calls while they still use it.
// Only the widest texts are measured by the delegate itself; texts that are not plain always are.
int TAdvGridView::contentWidth(int col, int header) {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  if (m_widestAdvance <= 0 || option.font != m_measuredFont) {
    forgetMeasures();
    m_measuredFont = option.font;
    const QFontMetricsF fm(option.font);
    for (int c = 0; c < 256; ++c) {
      const bool plain = plainChar(char16_t(c));
      m_advance[c] = plain ? fm.horizontalAdvance(QChar(c)) : 0;
      m_overhang[c] = plain ? qMax(qreal(0), -fm.rightBearing(QChar(c))) : 0;
      m_widestAdvance = qMax(m_widestAdvance, m_advance[c]);
      m_widestOverhang = qMax(m_widestOverhang, m_overhang[c]);
    }
  }
  if (m_measures.size() <= col) m_measures.resize(col + 1);
  ColumnMeasures &measures = m_measures[col];
  const quint32 pass = ++measures.pass;
  qsizetype used = 0; // texts this call measured or found measured
  const QFontMetricsF metrics(option.font);
  const int fixed = m_grid->FixedRows;
  const int rows = model()->rowCount();
  const int gridLine = showGrid() ? 1 : 0;
  auto text = [&](int r) -> const QString & { return m_grid->CellText(col, r + fixed); };
  auto cellWidth = [&](int r) { return sizeHintForIndex(model()->index(r, col)).width(); };
  // A plain text's advance or another text's cell width, measured once.
  auto measure = [&](const QString &t, int r, bool plain) -> qreal {
    auto it = measures.texts.find(t);
    if (it == measures.texts.end()) {
      ++used;
      const qreal w = plain ? metrics.horizontalAdvance(t) : qreal(cellWidth(r));
      measures.texts.insert(t, {w, pass});
      return w;
    }
    if (it->pass != pass) it->pass = pass, ++used;
    return it->width;
  };
  // What a plain text's last character hangs out past its advance: the layout counts it in.
  auto overhang = [&](const QString &t) { return t.isEmpty() ? 0 : m_overhang[t.back().unicode()]; };
  // A plain text's line as the layout measures it.
  auto lineWidth = [&](const QString &t, int r) { return measure(t, r, true) + overhang(t); };

  // Texts that are not plain are measured as cells; plain ones are ordered by length. A row
  // holding the same string as the row before adds nothing.
  int content = -1; // the widest cell measured
  std::array<int, kLengthBuckets + 1> count{};
  m_rowKey.resize(rows);
  const bool anyHidden = verticalHeader()->sectionsHidden();
  const QString *before = nullptr;
  for (int r = 0; r < rows; ++r) {
    m_rowKey[r] = -1;
    if (anyHidden && isRowHidden(r)) continue;
    const QString &t = text(r);
    int key = -1;
    if (before && t.constData() == before->constData() && t.size() == before->size()) {
    } else if (plainText(t)) {
      key = int(qMin<qsizetype>(t.size(), kLengthBuckets));
      ++count[key];
    } else {
      content = qMax(content, int(measure(t, r, false)));
    }
    before = &t;
    m_rowKey[r] = key;
  }
  std::array<int, kLengthBuckets + 1> next{};
  int placed = 0;
  for (int len = kLengthBuckets; len >= 0; --len) next[len] = placed, placed += count[len];
  m_order.resize(placed);
  for (int r = 0; r < rows; ++r)
    if (m_rowKey[r] >= 0) m_order[next[m_rowKey[r]]++] = r;
  std::sort(m_order.begin(), m_order.begin() + count[kLengthBuckets],
            [&](int a, int b) { return text(a).size() > text(b).size(); });

  if (!m_order.isEmpty()) {
    // The longest text gives the cell's margins over its line, the same for every plain text.
    const int first = m_order.front();
    qreal widest = lineWidth(text(first), first);
    const int firstWidth = cellWidth(first);
    content = qMax(content, firstWidth);
    const int margins = firstWidth - qCeil(widest);
    // A line up to this gives a cell no wider than the header (the ceiling adds up to 1).
    const qreal underHeader = header - gridLine - margins - 1;
    // Lines this close to the widest are measured as cells too, for the layout's rounding.
    const qreal slack = 1;
    auto limit = [&] { return qMax(underHeader, widest - slack); };
    QVarLengthArray<std::pair<qreal, int>, 16> near; // one row per line width near the widest
    const QString *last = &text(first);
    for (qsizetype i = 1; i < m_order.size(); ++i) {
      const int r = m_order[i];
      const QString &t = text(r);
      const qreal below = limit();
      if (t.size() * m_widestAdvance + m_widestOverhang < below) break; // nor any shorter one
      if (t == *last) continue;
      qreal widestChar = 0;
      for (const QChar c : t) widestChar = qMax(widestChar, m_advance[c.unicode()]);
      if (t.size() * widestChar + overhang(t) < below) continue;
      const qreal line = lineWidth(t, r);
      last = &t;
      if (line > widest) widest = line;
      if (line < limit()) continue;
      if (std::none_of(near.begin(), near.end(), [&](const auto &n) { return n.first == line; }))
        near.append({line, r});
      if (near.size() > 32) {
        const qreal l = limit();
        near.erase(std::remove_if(near.begin(), near.end(), [l](const auto &n) { return n.first < l; }), near.end());
      }
    }
    for (const auto &n : near)
      if (n.first >= limit()) content = qMax(content, cellWidth(n.second));
  }

  // Kept: what this call used, and older measures while they are fewer than that.
  if (measures.texts.size() > 2 * used + 1024)
    measures.texts.removeIf([pass](const auto &it) { return it.value().pass != pass; });
  return content < 0 ? 0 : content + gridLine;
}
