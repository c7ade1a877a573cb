#include "AdvGridView.h"

#include <QHeaderView>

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
  // Measuring every cell of a day of many rows would cost more than reading the rows: a column
  // fits the rows in view and the newest few hundred, which are what the operator reads.
  horizontalHeader()->setResizeContentsPrecision(kAutoSizeRows);
  horizontalHeader()->setFixedHeight(22);
  horizontalHeader()->setHighlightSections(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
}

void TAdvGridView::AutoSizeColumn(int col) { resizeColumnToContents(col); }

void TAdvGridView::WidenColumnToRows(int col, int first, int last) {
  int width = 0;
  const int fixed = m_grid->FixedRows;
  for (int r = std::max(first, fixed); r <= last && r - fixed < model()->rowCount(); ++r)
    width = std::max(width, sizeHintForIndex(model()->index(r - fixed, col)).width());
  if (showGrid()) ++width; // as the auto-size counts the grid line
  if (width > columnWidth(col)) setColumnWidth(col, width);
}
