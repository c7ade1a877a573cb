#include "AdvStringGrid.h"

#include <QLocale>
#include <cmath>

namespace {
const QColor kWindowColor(Qt::white);

bool isTrimChar(QChar c) { return c.unicode() <= 32; }

QString trimBlanks(const QString &s) {
  int b = 0, e = s.size();
  while (b < e && isTrimChar(s.at(b))) ++b;
  while (e > b && isTrimChar(s.at(e - 1))) --e;
  return s.mid(b, e - b);
}
} // namespace

TAdvStringGrid::TAdvStringGrid(int colCount, int rowCount) : m_colCount(qMax(0, colCount)) {
  SetRowCount(rowCount);
}

void TAdvStringGrid::SetRowCount(int rows) {
  rows = qMax(0, rows);
  if (rows == m_rowCount) return;
  m_cells.resize(qsizetype(rows) * m_colCount);
  m_rowColors.resize(rows);
  for (int r = m_rowCount; r < rows; ++r) m_rowColors[r] = kWindowColor;
  m_rowCount = rows;
  touch();
}

void TAdvStringGrid::SetColCount(int cols) {
  cols = qMax(0, cols);
  if (cols == m_colCount) return;
  QVector<QString> cells(qsizetype(m_rowCount) * cols);
  const int keep = qMin(cols, m_colCount);
  for (int r = 0; r < m_rowCount; ++r)
    for (int c = 0; c < keep; ++c) cells[qsizetype(r) * cols + c] = std::move(m_cells[qsizetype(r) * m_colCount + c]);
  m_cells = std::move(cells);
  m_colCount = cols;
  touch();
}

QString TAdvStringGrid::Cells(int col, int row) const {
  if (row < 0 || row >= m_rowCount || col < 0 || col >= m_colCount) return QString();
  return m_cells.at(qsizetype(row) * m_colCount + col);
}

void TAdvStringGrid::SetCells(int col, int row, const QString &text) {
  if (col < 0 || row < 0) return;
  // Writing past the edges grows the grid, as the grid component does.
  if (col >= m_colCount) SetColCount(col + 1);
  if (row >= m_rowCount) SetRowCount(row + 1);
  m_cells[qsizetype(row) * m_colCount + col] = text;
  touch();
}

void TAdvStringGrid::SetDataRows(QVector<QString> &&cells, QVector<QColor> &&colors) {
  const int fixed = qBound(0, FixedRows, m_rowCount);
  const int rows = m_colCount > 0 ? int(cells.size() / m_colCount) : 0;
  m_cells.resize(qsizetype(fixed) * m_colCount);
  m_cells.append(std::move(cells));
  m_cells.resize(qsizetype(fixed + rows) * m_colCount);
  m_rowColors.resize(fixed);
  m_rowColors.append(std::move(colors));
  m_rowColors.resize(fixed + rows);
  m_rowCount = fixed + rows;
  touch();
}

void TAdvStringGrid::SetInts(int col, int row, qint64 value) { SetCells(col, row, QString::number(value)); }

int TAdvStringGrid::Ints(int col, int row) const {
  const QString text = trimBlanks(Cells(col, row));
  if (text.isEmpty() || text == QLatin1String("-")) return 0;
  bool ok = false;
  const int whole = text.toInt(&ok);
  if (ok) return whole;
  const double real = QLocale::c().toDouble(text, &ok);
  if (!ok || !std::isfinite(real) || real > 2147483647.0 || real < -2147483648.0)
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
  return static_cast<int>(std::nearbyint(real)); // default rounding mode: halves to even
}

void TAdvStringGrid::SetFloats(int col, int row, double value) { SetCells(col, row, FormatFloat2(value)); }

QColor TAdvStringGrid::RowColor(int row) const {
  if (row < 0 || row >= m_rowColors.size()) return kWindowColor;
  return m_rowColors.at(row);
}

void TAdvStringGrid::SetRowColor(int row, const QColor &color) {
  if (row < 0 || row >= m_rowColors.size()) return;
  m_rowColors[row] = color;
  touch();
}

int TAdvStringGrid::ColWidths(int col) const {
  if (col < 0 || col >= m_colWidths.size()) return 64;
  return m_colWidths.at(col);
}

void TAdvStringGrid::SetColWidths(int col, int width) {
  if (col < 0) return;
  while (m_colWidths.size() <= col) m_colWidths.append(64);
  m_colWidths[col] = width;
  touch();
}

void TAdvStringGrid::AddRow() { SetRowCount(RowCount() + 1); }

void TAdvStringGrid::InsertRows(int ARow, int ACount) {
  if (ACount <= 0) return;
  ARow = qBound(0, ARow, m_rowCount);
  RowsAboutToBeInserted(ARow, ACount);
  m_cells.insert(qsizetype(ARow) * m_colCount, qsizetype(ACount) * m_colCount, QString());
  m_rowColors.insert(ARow, ACount, kWindowColor);
  m_rowCount += ACount;
  RowsInserted(ARow, ACount);
  touch();
}

void TAdvStringGrid::ClearRow(int row) {
  if (row < 0 || row >= m_rowCount) return;
  for (int c = 0; c < m_colCount; ++c) m_cells[qsizetype(row) * m_colCount + c].clear();
  touch();
}

int TAdvStringGrid::AppendRow() {
  if (!trimBlanks(Cells(0, 1)).isEmpty()) AddRow();
  if (RowCount() < 2) SetRowCount(2);
  return RowCount() - 1;
}

void TAdvStringGrid::SetHeaders(const QStringList &headers) {
  if (RowCount() < 1) SetRowCount(1);
  for (int c = 0; c < headers.size(); ++c) SetCells(c, 0, headers.at(c));
}

void TAdvStringGrid::EndUpdate() {
  if (m_updateDepth > 0 && --m_updateDepth == 0 && m_dirty) {
    m_dirty = false;
    Changed();
  }
}

void TAdvStringGrid::touch() {
  if (m_updateDepth > 0) {
    m_dirty = true;
    return;
  }
  Changed();
}

QString FormatFloat2(double value) {
  if (!std::isfinite(value)) return QString::number(value);
  // Scale with a small nudge so that values such as 2.675 (stored a hair below) still round up.
  const double scaled = std::fabs(value) * 100.0;
  double rounded = std::floor(scaled + 0.5);
  if (rounded - scaled > 0.5 + 1e-9) rounded -= 1.0;
  const double nudged = std::floor(scaled * (1.0 + 1e-15) + 0.5);
  if (nudged > rounded) rounded = nudged;
  const qint64 cents = static_cast<qint64>(rounded);
  QString text = QString::number(cents / 100) + QLatin1Char('.') +
                 QStringLiteral("%1").arg(cents % 100, 2, 10, QLatin1Char('0'));
  if (value < 0 && cents != 0) text.prepend(QLatin1Char('-'));
  return text;
}
