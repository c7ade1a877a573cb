#include "AdvStringGrid.h"

#include "Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

namespace {
const QColor kWindowColor(Qt::white);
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

const QString *TAdvStringGrid::RowCells(int row) const {
  if (row < 0 || row >= m_rowCount) return nullptr;
  return m_cells.constData() + qsizetype(row) * m_colCount;
}

void TAdvStringGrid::SetCells(int col, int row, const QString &text) {
  if (col < 0 || row < 0) return;
  // Writing past the edges grows the grid, as the grid component does.
  if (col >= m_colCount) SetColCount(col + 1);
  if (row >= m_rowCount) SetRowCount(row + 1);
  m_cells[qsizetype(row) * m_colCount + col] = text;
  touch();
}

void TAdvStringGrid::ReplaceRows(const QVector<int> &from, QVector<QString> &&fresh, QVector<QColor> &&colors) {
  const int fixed = qBound(0, FixedRows, m_rowCount), rows = int(from.size());
  const qsizetype cols = m_colCount, head = fixed * cols;
  Q_ASSERT(colors.size() == rows);
  auto row = [&](int r) { return m_cells.begin() + head + r * cols; };
  // The rows kept, in order, to the top (each moves up or stays); then those not kept go.
  int kept = 0;
  for (const int r : from) {
    if (r < 0) continue;
    Q_ASSERT(r >= kept && r < m_rowCount - fixed);
    if (r != kept) std::move(row(r), row(r) + cols, row(kept));
    ++kept;
  }
  if (kept == 0) { // nothing kept: the fresh cells are the grid's
    for (qsizetype i = 0; i < head; ++i) fresh[i] = m_cells.at(i);
    m_cells = std::move(fresh);
  } else {
    m_cells.resize(head + kept * cols);
    m_cells.resize(head + rows * cols);
    // From the last row up: each kept row moves down to its place (from above it), each fresh
    // row is written.
    qsizetype next = fresh.size();
    for (int i = rows - 1, k = kept; i >= 0; --i) {
      if (from.at(i) >= 0) {
        if (--k != i) std::move(row(k), row(k) + cols, row(i));
      } else {
        next -= cols;
        std::move(fresh.begin() + next, fresh.begin() + next + cols, row(i));
      }
    }
    Q_ASSERT(next == head);
  }
  m_cells.resize(head + rows * cols);
  m_rowColors.resize(fixed);
  m_rowColors.append(std::move(colors));
  m_rowCount = fixed + rows;
  touch();
}

void TAdvStringGrid::SetInts(int col, int row, qint64 value) { SetCells(col, row, QString::number(value)); }

int TAdvStringGrid::Ints(int col, int row) const {
  const QString text = Cells(col, row);
  int value = 0;
  if (!Text::RoundToInt(text, value))
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(Text::Trim(text)));
  return value;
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

void TAdvStringGrid::ClearRow(int row) {
  if (row < 0 || row >= m_rowCount) return;
  for (int c = 0; c < m_colCount; ++c) m_cells[qsizetype(row) * m_colCount + c].clear();
  touch();
}

int TAdvStringGrid::AppendRow() {
  if (!Text::IsBlank(Cells(0, 1))) AddRow();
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
  // Only an exact tie (x.xx5 and nothing after) rounds otherwise than "%.2f", which rounds the
  // exact value, ties to even. Ties are the values k/8 with k odd: all others take the short way.
  const double eighths = value * 8; // exact
  if (eighths != std::trunc(eighths) || eighths / 2 == std::trunc(eighths / 2)) {
    char two[1 + 309 + 1 + 2];
    const std::to_chars_result r = std::to_chars(two, two + sizeof two, value, std::chars_format::fixed, 2);
    Q_ASSERT(r.ec == std::errc());
    return QString::fromLatin1(two, int(r.ptr - two));
  }
  // The exact decimal expansion first: a double has at most 53 - exponent fraction digits (1074
  // for the smallest), so no digit is rounded before ours. std::to_chars ignores the locale.
  int exponent = 0;
  std::frexp(value, &exponent);
  const int precision = std::clamp(53 - exponent, 3, 1074);
  char buf[1 + 309 + 1 + 1074]; // sign, integer digits of DBL_MAX, point, fraction
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
  Q_ASSERT(r.ec == std::errc());
  const char *p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  const char *point = std::find(p, static_cast<const char *>(r.ptr), '.');

  // Whole part and two decimals as one digit string; the third decimal decides, so an exact
  // tie (x.xx5 and nothing after) rounds away from zero.
  std::string digits(p, point);
  digits.append(point + 1, 2);
  if (point[3] >= '5') {
    int i = int(digits.size()) - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) ++digits[i];
    else digits.insert(digits.begin(), '1');
  }
  digits.insert(digits.size() - 2, 1, '.');
  if (negative) digits.insert(digits.begin(), '-'); // as "%.2f": -0.001 gives -0.00
  return QString::fromLatin1(digits.data(), int(digits.size()));
}
