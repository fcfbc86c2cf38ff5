/*
 * Feeds Qt views from a Dataset, using row and column counts and a marked row of its own that move
 * only as the dataset's signals arrive. Rows are added or taken away between Qt's begin and end
 * calls, and a reset reads all three numbers afresh. Cell texts, field properties and the edit
 * state are not copied but asked of the dataset at each call, so the two can differ for a while
 * and accesses are checked against the range. An edit goes to the dataset.
 */
#include "store/DatasetModel.h"

#include "common/ErrorBox.h"
#include "store/Dataset.h"

namespace kestrova {

DatasetModel::DatasetModel(Dataset* dataset, QObject* parent) : QAbstractTableModel(parent), m_dataset(dataset) {
    connect(dataset, &Dataset::dataReset, this, &DatasetModel::reset);
    connect(dataset, &Dataset::rowChanged, this, [this](int row) {
        // A row the views have not been told of yet is skipped; with no columns there would be no
        // last cell to name.
        if (row >= 0 && row < m_rows && m_columns > 0) {
            emit dataChanged(index(row, 0), index(row, m_columns - 1));
            // The row's marker depends on the dataset's state, so it is redrawn along with the
            // cells.
            emit headerDataChanged(Qt::Vertical, row, row);
        }
    });
    connect(dataset, &Dataset::rowInserted, this, [this](int row) {
        beginInsertRows(QModelIndex(), row, row);
        // The count has to change between the begin and end calls, because views ask for it as
        // soon as the end call signals them.
        ++m_rows;
        endInsertRows();
    });
    // Qt must hear of a removal while the row still exists; the count drops in the next handler,
    // once it is gone.
    connect(dataset, &Dataset::rowAboutToBeRemoved, this,
            [this](int row) { beginRemoveRows(QModelIndex(), row, row); });
    connect(dataset, &Dataset::rowRemoved, this, [this] {
        --m_rows;
        endRemoveRows();
    });
    connect(dataset, &Dataset::currentMoved, this, [this](int row) {
        const int before = m_indicatorRow;
        m_indicatorRow = row;
        // The row marked before may no longer exist: with 5 rows and the mark on 4, removing one
        // leaves 4 rows, and 4 is out of range.
        if (before >= 0 && before < m_rows)
            emit headerDataChanged(Qt::Vertical, before, before);
        if (row >= 0 && row < m_rows)
            emit headerDataChanged(Qt::Vertical, row, row);
    });
    connect(dataset, &Dataset::fieldLayoutChanged, this, [this] {
        if (m_columns > 0)
            emit headerDataChanged(Qt::Horizontal, 0, m_columns - 1);
    });
    reset();
}

void DatasetModel::reset() {
    beginResetModel();
    // The pointer clears itself when the dataset is destroyed, and the model is then an empty
    // table.
    m_rows = m_dataset ? m_dataset->recordCount() : 0;
    m_columns = m_dataset ? m_dataset->fieldCount() : 0;
    m_indicatorRow = m_dataset ? m_dataset->currentIndex() : -1;
    endResetModel();
}

int DatasetModel::rowCount(const QModelIndex& parent) const {
    // Cells of a table have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : m_rows;
}

int DatasetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_columns;
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const {
    // The column is checked against the live field count too, which can already be lower than the
    // announced one.
    if (!m_dataset || !index.isValid() || index.row() >= m_rows || index.column() >= m_columns ||
        index.column() >= m_dataset->fieldCount())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: {
        // The grid lays out and elides a cell's whole text on every paint, in time that grows with its length;
        // a value of megabytes (written by another program) froze the window. No cell is wide enough to show
        // more than a short start of it.
        QString text = m_dataset->displayText(index.row(), index.column());
        if (text.size() > kMaxShownCellLength) {
            // Cutting between the halves of a surrogate pair would leave a broken character: if
            // unit 1023 is a high surrogate, 1023 units are kept instead of 1024.
            text.truncate(text.at(kMaxShownCellLength - 1).isHighSurrogate() ? kMaxShownCellLength - 1
                                                                             : kMaxShownCellLength);
            text += QChar(0x2026);
        }
        return text;
    }
    // Editors need the uncut text, or committing one would write back the shortened value.
    case Qt::EditRole:
        return m_dataset->displayText(index.row(), index.column());
    case Qt::TextAlignmentRole:
        if (m_dataset->fieldDef(index.column()).isNumeric())
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || !m_dataset)
        return QVariant();
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= m_dataset->fieldCount())
            return QVariant();
        return m_dataset->fieldDef(section).displayLabel();
    }
    // The indicator column: the current row, and whether it is being edited or inserted.
    if (section != m_indicatorRow)
        return QString();
    switch (m_dataset->state()) {
    case Dataset::State::Edit:
        return QStringLiteral("I");
    case Dataset::State::Insert:
        return QStringLiteral("*");
    default:
        return QStringLiteral("\u25B6");
    }
}

Qt::ItemFlags DatasetModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || !m_dataset || index.column() >= m_dataset->fieldCount())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (!m_dataset->fieldDef(index.column()).readOnly())
        result |= Qt::ItemIsEditable;
    return result;
}

bool DatasetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // The row is checked against the live count, since the move below acts on the dataset itself.
    if (role != Qt::EditRole || !m_dataset || !index.isValid() || index.row() >= m_dataset->recordCount())
        return false;
    Dataset& dataset = *m_dataset;
    if (dataset.displayText(index.row(), index.column()) == value.toString())
        return true;  // nothing changed: the cell is not assigned, the row not put in edit
    return RunHandler(nullptr, [&] {
        dataset.moveTo(index.row());  // leaving another row in edit posts it; a refusal stops here
        if (dataset.currentIndex() != index.row())
            return;
        // The row enters edit only after the move has succeeded, so the assignment lands on the
        // row the user typed in.
        dataset.edit();
        dataset.setAsString(index.column(), value.toString());
    });
}

}  // namespace kestrova
