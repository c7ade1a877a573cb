#include "AdvGridView.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QVarLengthArray>
#include <QtMath>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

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

// Printable Latin-1: laid out left to right, each character with an advance of its own (a soft
// hyphen shows only at a line's end).
bool plainChar(int u) { return (u >= 0x20 && u < 0x7F) || (u >= 0xA0 && u <= 0xFF && u != 0xAD); }

} // namespace

// What a font's plain characters measure: alone, at a line's end, and what a pair adds to the
// two (kerning, where it widens). A plain text's line is never wider than its characters' advances
// and what its pairs add, with what its last character reaches past its advance.
struct TAdvGridView::FontMeasures {
  std::array<bool, 256> plain{};
  std::array<qreal, 256> advance{}, overhang{};
  std::vector<qreal> widening; // [left * 256 + right]; row 0 for the first character
  qreal widestWidening = 0;
  // False once a line came out wider than that bound: the font does more than kern pairs, and
  // texts are bounded by their length times their widest character, and the widest widening.
  bool pairsAddUp = true;
};

TAdvGridView::FontMeasures &TAdvGridView::fontMeasures(const QFont &font) {
  // Per font for the whole program: measuring the pairs takes some tens of milliseconds.
  static QHash<QString, std::shared_ptr<FontMeasures>> known;
  std::shared_ptr<FontMeasures> &m = known[font.key()];
  if (m) return *m;
  m = std::make_shared<FontMeasures>();
  const QFontMetricsF fm(font);
  QString one(1, QChar()), two(2, QChar());
  for (int c = 0; c < 256; ++c) {
    if (!(m->plain[c] = plainChar(c))) continue;
    one[0] = QChar(c);
    m->advance[c] = fm.horizontalAdvance(one); // as in a line, with any letter spacing
    m->overhang[c] = qMax(qreal(0), -fm.rightBearing(QChar(c)));
  }
  m->widening.assign(256 * 256, 0);
  for (int l = 0; l < 256; ++l) {
    if (!m->plain[l]) continue;
    two[0] = QChar(l);
    for (int r = 0; r < 256; ++r) {
      if (!m->plain[r]) continue;
      two[1] = QChar(r);
      const qreal w = fm.horizontalAdvance(two) - m->advance[l] - m->advance[r];
      if (w > 0) m->widening[l * 256 + r] = w, m->widestWidening = qMax(m->widestWidening, w);
    }
  }
  return *m;
}

void TAdvGridView::AutoSizeColumn(int col) { autoSize(col, col); }

void TAdvGridView::AutoSizeColumns() { autoSize(0, model() ? model()->columnCount() - 1 : -1); }

void TAdvGridView::changeEvent(QEvent *event) {
  // A cell's margins come from the style.
  if (event->type() == QEvent::StyleChange) m_measures.clear();
  QTableView::changeEvent(event);
}

// Each column gets the wider of its widest cell (with the grid line) and its header, as
// resizeColumnToContents gives it measuring every row with the delegate. A day of many rows has
// too many texts to lay each out on every rebuild, so each plain text gets a bound from its
// characters (no wider than their advances and what their pairs add, with what the last reaches
// past its advance), and only a text whose bound beats the widest cell found so far (and the
// header) is measured: each distinct text once, kept for the next calls while they use it. Only
// texts that may be the widest go through the delegate; texts that are not plain always do.
void TAdvGridView::autoSize(int first, int last) {
  if (!model()) return;
  first = qMax(first, 0);
  last = qMin(last, model()->columnCount() - 1);
  if (first > last) return;
  ensurePolished();
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  if (option.font != m_measuredFont) {
    m_measures.clear();
    m_measuredFont = option.font;
  }
  FontMeasures &font = fontMeasures(option.font);
  const QFontMetricsF metrics(option.font);
  if (m_measures.size() <= last) m_measures.resize(last + 1);
  const int columns = last - first + 1, stride = m_grid->ColCount(), fixed = m_grid->FixedRows;
  const int rows = model()->rowCount();
  const int gridLine = showGrid() ? 1 : 0;
  static const QString none;
  auto textAt = [&](int r, int col) -> const QString & {
    const QString *cells = m_grid->RowCells(r + fixed);
    return cells && col < stride ? cells[col] : none;
  };
  auto cellWidth = [&](int r, int col) { return sizeHintForIndex(model()->index(r, col)).width(); };

  struct Column {
    const QString *before = nullptr; // the text of the row before
    int widestCell = -1;             // measured so far
    float widestBound = -1;
    int widestRow = -1;
    qsizetype used = 0; // texts measured or found measured
    float *bounds = nullptr;
  };
  QVarLengthArray<Column, 16> state(columns);
  m_bounds.resize(columns);
  for (int c = 0; c < columns; ++c) {
    m_bounds[c].resize(rows);
    state[c].bounds = m_bounds[c].data();
    ++m_measures[first + c].pass;
  }
  // A plain text's advance or another text's cell width, measured once.
  auto measure = [&](int col, const QString &t, int r, bool plain) -> qreal {
    ColumnMeasures &measures = m_measures[col];
    Column &s = state[col - first];
    auto it = measures.texts.find(t);
    if (it == measures.texts.end()) {
      ++s.used;
      const qreal w = plain ? metrics.horizontalAdvance(t) : qreal(cellWidth(r, col));
      measures.texts.insert(t, {w, measures.pass});
      return w;
    }
    if (it->pass != measures.pass) it->pass = measures.pass, ++s.used;
    return it->width;
  };
  // A plain text's line as the layout measures it: the last character's overhang is on it.
  auto lineWidth = [&](int col, const QString &t, int r) {
    return t.isEmpty() ? 0 : measure(col, t, r, true) + font.overhang[t.back().unicode()];
  };

  // Row after row, as the cells lie: texts that are not plain are measured as cells, plain ones
  // get their bound. A row holding the same string as the row before adds nothing.
  const bool anyHidden = verticalHeader()->sectionsHidden();
  for (int r = 0; r < rows; ++r) {
    const bool hidden = anyHidden && isRowHidden(r);
    for (int c = 0; c < columns; ++c) {
      Column &s = state[c];
      s.bounds[r] = -1;
      if (hidden) continue;
      const QString &t = textAt(r, first + c);
      if (s.before && t.constData() == s.before->constData() && t.size() == s.before->size()) continue;
      s.before = &t;
      qreal sum = 0, widest = 0;
      int left = 0;
      bool plain = true;
      for (const QChar ch : t) {
        const int u = ch.unicode();
        if (u > 0xFF || !font.plain[u]) {
          plain = false;
          break;
        }
        sum += font.advance[u] + font.widening[left * 256 + u];
        widest = qMax(widest, font.advance[u]);
        left = u;
      }
      if (!plain) {
        s.widestCell = qMax(s.widestCell, int(measure(first + c, t, r, false)));
        continue;
      }
      const qreal bound = (font.pairsAddUp ? sum : t.size() * widest + (t.size() - 1) * font.widestWidening) +
                          (t.isEmpty() ? 0 : font.overhang[left]);
      float kept = float(bound);
      if (kept < bound) kept = std::nextafter(kept, std::numeric_limits<float>::infinity());
      s.bounds[r] = kept;
      if (kept > s.widestBound) s.widestBound = kept, s.widestRow = r;
    }
  }

  for (int c = 0; c < columns; ++c) {
    const int col = first + c;
    Column &s = state[c];
    const int header = horizontalHeader()->sectionSizeHint(col);
    int content = s.widestCell;
    if (s.widestRow >= 0) {
      // The widest bound's text gives the cell's margins over its line, the same for every
      // plain text.
      const int top = s.widestRow;
      const qreal topLine = lineWidth(col, textAt(top, col), top);
      const int topCell = cellWidth(top, col);
      content = qMax(content, topCell);
      const int margins = topCell - qCeil(topLine);
      // A cell up to this is never wider than the header.
      const int underHeader = header - gridLine;
      auto beaten = [&](qreal line) { return qCeil(line) + margins <= qMax(content, underHeader); };
      QVarLengthArray<qreal, 16> lines{topLine}; // of the texts measured as cells
      for (int r = 0; r < rows; ++r) {
        const float bound = s.bounds[r];
        if (bound < 0 || r == top || beaten(bound)) continue;
        const QString &t = textAt(r, col);
        const qreal line = lineWidth(col, t, r);
        if (line > bound && font.pairsAddUp) {
          // Wider than its bound: this font widens more than pairs do; bound by length instead.
          font.pairsAddUp = false;
          autoSize(col, last);
          return;
        }
        if (beaten(line) || lines.contains(line)) continue;
        lines.append(line);
        content = qMax(content, cellWidth(r, col));
      }
    }
    // Kept: what this call used, and older measures while they are fewer than that.
    ColumnMeasures &measures = m_measures[col];
    if (measures.texts.size() > 2 * s.used + 1024)
      measures.texts.removeIf([pass = measures.pass](const auto &it) { return it.value().pass != pass; });
    setColumnWidth(col, qMax(content < 0 ? 0 : content + gridLine, header));
  }
}
