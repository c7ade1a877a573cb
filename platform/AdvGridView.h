#pragma once
// The grid on screen: a table view over grid data of its own (the visible day grid), with the
// grid's cell alignment event.
#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QTableView>
#include <QVector>
#include <functional>

#include "AdvStringGrid.h"

// The data of a visible grid, shown by a table view. Row 0 is the header; the view sees data
// rows 1 onwards and is told of changes only when no update bracket is open.
class TGridModel : public QAbstractTableModel, public TAdvStringGrid {
  Q_OBJECT
public:
  TGridModel(int colCount, int rowCount, QObject *parent = nullptr);

  // Horizontal and vertical alignment of a cell (grid row and column); the default proposal is
  // left and top.
  using AlignmentHandler = std::function<void(int ARow, int ACol, Qt::Alignment &HAlign, Qt::Alignment &VAlign)>;
  AlignmentHandler OnGetAlignment;

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

protected:
  void Changed() override;

private:
  QVariant alignment(int row, int col) const;
  int m_shownRows = 0; // data rows the view has been told about
  int m_shownCols = 0;
};

// A grid on screen: a table view over its own grid data.
class TAdvGridView : public QTableView {
  Q_OBJECT
public:
  TAdvGridView(int colCount, int rowCount, QWidget *parent = nullptr);
  TGridModel *Grid() const { return m_grid; }
  // Conveniences over the grid data.
  QString Cells(int col, int row) const { return m_grid->Cells(col, row); }
  int RowCount() const { return m_grid->RowCount(); }
  QColor RowColor(int row) const { return m_grid->RowColor(row); }
  // Widens or narrows a column to its content: the width resizeColumnToContents gives when it
  // measures every row. A text measured by a recent call is not measured again.
  void AutoSizeColumn(int col);
  // The same for every column, in one sweep over the rows.
  void AutoSizeColumns();

protected:
  void changeEvent(QEvent *event) override;

private:
  // A text's advance (texts of printable Latin-1) or its cell's width (any other text), and the
  // call that last used it.
  struct Measured {
    qreal width;
    quint32 pass;
  };
  struct ColumnMeasures {
    QHash<QString, Measured> texts;
    quint32 pass = 0;
  };
  struct FontMeasures;
  static FontMeasures &fontMeasures(const QFont &font);
  void autoSize(int first, int last);

  TGridModel *m_grid;
  QFont m_measuredFont; // the font the measures below were taken in
  QVector<ColumnMeasures> m_measures;
  QVector<QVector<float>> m_bounds; // per column and row: scratch of autoSize, kept for its room
};
