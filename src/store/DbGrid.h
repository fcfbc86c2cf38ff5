#pragma once

#include <QPointer>
#include <QTableView>

namespace kestrova {

class Dataset;
class DatasetModel;

// A data-aware grid: shows a Dataset, follows and moves its current row, sizes columns from the fields'
// display widths (in characters of the grid's font), and edits in place. Insert, or Down on the last row,
// appends a row; Ctrl+Del deletes the current row after "Delete record?"; Esc cancels an edit or an append.
class DbGrid : public QTableView {
    Q_OBJECT
public:
    explicit DbGrid(QWidget* parent = nullptr);

    void setDataset(Dataset* dataset);
    Dataset* dataset() const { return m_dataset; }
    DatasetModel* datasetModel() const { return m_model; }

    // Pixels of a column `chars` characters wide in the grid's font.
    int columnPixels(int chars) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void applyColumnWidths();
    void followDataset(int row);
    void deleteCurrentRow();

    // The dataset usually dies before the grid (it is a member of the window that holds the grid).
    QPointer<Dataset> m_dataset;
    DatasetModel* m_model = nullptr;
    bool m_following = false;
    bool m_followPending = false;  // following the dataset's current row is queued
};

}  // namespace kestrova
