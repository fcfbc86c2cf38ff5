#pragma once

#include <QAbstractTableModel>
#include <QPointer>

namespace kestrova {

class Dataset;

// Shows a Dataset in a grid. Row and column counts are the ones last announced to the views, so a dataset
// whose controls are disabled can change freely until its dataReset. Edits go through the dataset and are
// posted per row, as a data grid does: a cell edit puts the row in edit state (or adds to the appended row)
// and the row is written when the grid leaves it or the user confirms it (see DbGrid). Text a column cannot
// take is shown in the standard error box and leaves the cell as it was; the row stays in edit.
class DatasetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The most characters of a cell's text that the display role gives; a longer text ends in "…" there. The
    // edit role gives the whole text.
    static constexpr int kMaxShownCellLength = 1024;

    explicit DatasetModel(Dataset* dataset, QObject* parent = nullptr);

    Dataset* dataset() const { return m_dataset; }
    int rowFromIndex(const QModelIndex& index) const { return index.isValid() ? index.row() : -1; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

private:
    void reset();
    QPointer<Dataset> m_dataset;
    int m_rows = 0;
    int m_columns = 0;
    int m_indicatorRow = -1;
};

}  // namespace kestrova
