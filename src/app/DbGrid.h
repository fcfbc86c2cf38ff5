#pragma once

#include <QPointer>
#include <QTableView>

namespace kestrova {

class Dataset;
class DatasetModel;

// A data-aware grid: shows a Dataset, follows and moves its current row, sizes columns from the fields'
// display widths (in characters of the grid's font), and edits in place. Edits are posted per row: the row
// stays in edit (or insert) state while the user moves between its cells, and is posted when the user leaves
// the row or presses Enter (on a cell editor or on the grid). A refused post shows the store's message in the
// standard error box and keeps the row current and in edit. Esc, in a cell editor or on the grid, abandons the
// row's changes (an appended row disappears). Insert, or Down on the last row, appends a row; Ctrl+Del
// deletes the current row after "Delete record?".
//
// With sorting enabled (setSortingEnabled), a click on a heading sorts the grid's rows by that column, the next
// click on it reverses the order, and the heading shows the sort indicator; no column is sorted by at first. The
// dataset keeps its own order (see DatasetModel). The current record stays current and in sight through a sort,
// and a re-opened dataset is shown sorted the same way, with the grid's first row current.
class DbGrid : public QTableView {
    Q_OBJECT
public:
    explicit DbGrid(QWidget* parent = nullptr);

    void setDataset(Dataset* dataset);
    Dataset* dataset() const { return m_dataset; }
    DatasetModel* datasetModel() const { return m_model; }

    // Pixels of a column `chars` characters wide in the grid's font.
    int columnPixels(int chars) const;

    // The 1-based grid row of the dataset's current row (the dataset's recNo in the grid's order); -1 when none.
    int recNo() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void applyColumnWidths();
    void followDataset(int row);
    void deleteCurrentRow();
    void showSortIndicator();
    void dsetAfterOpen();
    // Posts the row in edit, if any; false (the error shown) when the store refused it.
    bool postRow();

    // The dataset usually dies before the grid (it is a member of the window that holds the grid).
    QPointer<Dataset> m_dataset;
    DatasetModel* m_model = nullptr;
    bool m_following = false;
    bool m_followPending = false;  // following the dataset's current row is queued
    bool m_leavingRow = false;     // the current cell moves to another row: the dataset posts on its move
    int m_rowBeforeLayout = -1;    // the current cell's row before the model's rows were reordered
};

}  // namespace kestrova
