#pragma once

#include <QAbstractTableModel>
#include <QCollator>
#include <QPointer>

#include <vector>

namespace kestrova {

class Dataset;

// Shows a Dataset in a grid. Row and column counts are the ones last announced to the views, so a dataset
// whose controls are disabled can change freely until its dataReset. Edits go through the dataset and are
// posted per row, as a data grid does: a cell edit puts the row in edit state (or adds to the appended row)
// and the row is written when the grid leaves it or the user confirms it (see DbGrid). Text a column cannot
// take is shown in the standard error box and leaves the cell as it was; the row stays in edit.
//
// The model's rows may be sorted by one column (sort()): then the model's row order is a permutation of the
// dataset's, held here, and the dataset itself keeps its own order, which everything else that walks it (exports,
// the check run, the spreadsheet) relies on. Model rows and dataset rows are told apart by name throughout:
// datasetRow() and viewRow() translate. Sorted, numbers compare as numbers, text by the Chinese collation with
// digit runs compared as numbers and letters without regard to case, and unknown values (NULL, or text of
// nothing but blanks) come last in both directions; equal values keep the dataset's order. The order is kept
// while rows change: a changed row moves to its place once it is written (a row in edit or insert state stays
// where it is until then), an appended row is shown last until it is written, and a new statement, a re-query
// or a re-opening of the dataset is sorted again by the same column.
class DatasetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The most characters of a cell's text that the display role gives; a longer text ends in "…" there. The
    // edit role gives the whole text.
    static constexpr int kMaxShownCellLength = 1024;

    explicit DatasetModel(Dataset* dataset, QObject* parent = nullptr);

    Dataset* dataset() const { return m_dataset; }
    // The dataset row that a model index shows; -1 for an invalid index.
    int rowFromIndex(const QModelIndex& index) const { return index.isValid() ? datasetRow(index.row()) : -1; }
    // The dataset row shown in model row `row`, and the model row showing dataset row `row`; -1 for -1.
    int datasetRow(int row) const;
    int viewRow(int row) const;

    // Sorts the model's rows by `column` (-1: the dataset's own order). Sorting again by the column and order
    // in effect changes nothing, since the order is kept up to date.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    void reset();
    // The sorted order of every dataset row (empty when not sorted or nothing to sort).
    std::vector<int> sortedOrder() const;
    // Whether dataset row `a` comes before dataset row `b` in the sorted order.
    bool before(int a, int b) const;
    // Installs `order` (model row -> dataset row) when `ordered`, else the dataset's order, as a layout change
    // that keeps every persistent index (the current cell, the selection, an open editor) on its dataset row.
    void changeOrder(std::vector<int> order, bool ordered);
    void rebuildPositions();
    // Moves changed rows to their places (none in edit or insert state).
    void placeRows(std::vector<int> rows);
    void rowChangedInDataset(int row);
    void placePendingRows();

    QPointer<Dataset> m_dataset;
    int m_rows = 0;
    int m_columns = 0;
    int m_indicatorRow = -1;  // a dataset row

    int m_sortColumn = -1;
    QString m_sortField;  // the field sorted by, so that another statement's columns are not sorted by mistake
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QCollator m_collator;
    bool m_ordered = false;       // the model's rows are in m_order, not in the dataset's order
    std::vector<int> m_order;     // model row -> dataset row, while sorted
    std::vector<int> m_position;  // dataset row -> model row, while sorted
    int m_removing = -1;          // the model row of the dataset row being removed
    // Rows changed in one catch-up of the dataset: placed together once it is over (each alone would be placed
    // among others not yet in their places).
    std::vector<int> m_pending;
    bool m_placePosted = false;
};

}  // namespace kestrova
