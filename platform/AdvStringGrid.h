#pragma once
// A grid of text cells: row 0 is the header, data rows from 1. Serves both as the hidden work
// tables of the loaders and as the data behind the visible day grid.
#include <QColor>
#include <QString>
#include <QStringList>
#include <QVector>

#include "Exception.h"

// A text that does not convert to the number asked for.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

class TAdvStringGrid {
public:
  explicit TAdvStringGrid(int colCount = 5, int rowCount = 5);
  virtual ~TAdvStringGrid() = default;

  int RowCount() const { return m_rowCount; }
  void SetRowCount(int rows);
  int ColCount() const { return m_colCount; }
  void SetColCount(int cols);

  int FixedRows = 1;
  int FixedCols = 0;
  bool Visible = true;

  QString Cells(int col, int row) const;
  // The row's ColCount() cells in column order, without a copy; nullptr outside the grid. Valid
  // until the grid changes.
  const QString *RowCells(int row) const;
  void SetCells(int col, int row, const QString &text);

  // Whole number as decimal text.
  void SetInts(int col, int row, qint64 value);
  // The cell by Text::RoundToInt: trimmed; "" and "-" read as 0; a whole number as itself; one
  // with a fraction rounded to the nearest, halves to even. Anything else raises EConvertError.
  int Ints(int col, int row) const;
  // Real number with exactly two decimals, "." as separator.
  void SetFloats(int col, int row, double value);

  QColor RowColor(int row) const;
  void SetRowColor(int row, const QColor &color);
  QColor ColumnColor(int col, int row) const { Q_UNUSED(col); return RowColor(row); }

  int ColWidths(int col) const;
  void SetColWidths(int col, int width);

  void AddRow();
  void ClearRow(int row);
  // Row for the next record: data row 1 while its first cell is blank, else a new last row.
  int AppendRow();

  // Header texts into row 0, from column 0.
  void SetHeaders(const QStringList &headers);

  // Every row below the fixed rows replaced at once, one change however many rows. The new data
  // rows, in order: for each entry of `from`, the old data row it names (0 the first; the entries
  // that name one increase) or, for -1, the next ColCount() cells of `fresh`, which starts with
  // room for the fixed rows (the grid keeps its own). `colors` gives each new row its colour. Old
  // rows not named are dropped; the rows kept are moved, never copied, so that a grid of many rows
  // is not held twice.
  void ReplaceRows(const QVector<int> &from, QVector<QString> &&fresh, QVector<QColor> &&colors);

  // Bracket for bulk changes; observers may repaint only once at the end.
  void BeginUpdate() { ++m_updateDepth; }
  void EndUpdate();
  bool Updating() const { return m_updateDepth > 0; }

protected:
  // Called after any change outside an update bracket, and once when the outermost bracket closes.
  virtual void Changed() {}

private:
  void touch();

  int m_colCount;
  int m_rowCount = 0;
  QVector<QString> m_cells; // row after row, m_colCount each: no allocation per row
  QVector<QColor> m_rowColors;
  QVector<int> m_colWidths;
  int m_updateDepth = 0;
  bool m_dirty = false;
};

// "%.2f" of the double's exact value, except that an exact tie rounds away from zero; "." as
// separator, no grouping, the sign kept (-0.001 gives "-0.00"). Infinities and NaN as
// QString::number gives them.
QString FormatFloat2(double value);
