/*
 * Adapts a Dataset to Qt's table model interface and can show its rows sorted by one column
 * without touching the dataset's own order. Dataset signals come in through the handlers connected
 * in the constructor, which keep the announced row and column counts, the indicator row and the
 * two row maps in step. Reads and edits from a view are translated to a dataset row first and then
 * passed to the dataset. A whole sort goes through sortedOrder() and a changed row through
 * placeRows(); both rest on the same Before() comparison and hand their result to changeOrder().
 * Whoever alters m_order must call rebuildPositions() before viewRow() is used again.
 */
#include "store/DatasetModel.h"

#include "common/Error.h"
#include "common/TextUtil.h"
#include "store/Dataset.h"

#include <QLocale>

#include <algorithm>

namespace kestrova {

namespace {

// Where a value goes in a sorted column: numbers, then texts (a numeric column can hold text that another
// program wrote), then unknown values.
enum class Rank : quint8 { Number, Text, Unknown };

// A cell reduced to what sorting compares. `rank` says which members count: for Number it is
// `integer` or `number`, chosen by `real`; for Text it is `text`. A number parsed from text leaves
// `text` filled, but the comparison doesn't look at it.
struct SortValue {
    Rank rank = Rank::Unknown;
    bool real = false;  // `number` holds it, else `integer`
    qint64 integer = 0;
    double number = 0;
    QString text;
};

// True for an empty text as well. The limit of 32 takes in the space, tabs, line breaks and the
// other control characters; wider blanks such as U+3000 count as content.
bool Blank(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 32; });
}

// A non-numeric column is ranked by the text the user sees, a numeric one by the stored value, so
// a display format has no influence on the order of numbers. NULL and blank text leave the default
// rank, Unknown.
SortValue SortValueOf(const Dataset& dataset, int row, int column, bool numeric) {
    SortValue value;
    if (!numeric) {
        value.text = dataset.displayText(row, column);
        if (!Blank(value.text))
            value.rank = Rank::Text;
        return value;
    }
    const QVariant cell = dataset.valueAt(row, column);
    if (cell.isNull())
        return value;
    switch (cell.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    // A Boolean sorts as 0 or 1, so false comes before true when ascending.
    case QMetaType::Bool:
        value.rank = Rank::Number;
        value.integer = cell.toLongLong();
        return value;
    case QMetaType::Double:
        value.rank = Rank::Number;
        value.real = true;
        value.number = cell.toDouble();
        return value;
    default:
        break;
    }
    value.text = cell.toString();
    if (Blank(value.text))
        return value;
    // Text in a numeric column still counts as a number when it reads as one: " 12 " gives integer
    // 12, "2.5" fails as an integer and gives real 2.5, and "abc" fails both and gets rank Text.
    // The integer reading is tried first because it keeps every digit of a large value.
    const QString trimmed = Trim(value.text);
    bool ok = false;
    value.integer = trimmed.toLongLong(&ok);
    if (!ok) {
        value.number = trimmed.toDouble(&ok);
        value.real = ok;
    }
    value.rank = ok ? Rank::Number : Rank::Text;
    return value;
}

int CompareNumbers(bool realA, qint64 integerA, double numberA, bool realB, qint64 integerB, double numberB) {
    // Two integers are compared without going through double, which can't tell neighbours apart
    // above 2^53: 9007199254740993 would become 9007199254740992 and seem equal to it.
    if (!realA && !realB)
        return integerA < integerB ? -1 : (integerA > integerB ? 1 : 0);
    const double a = realA ? numberA : double(integerA);
    const double b = realB ? numberB : double(integerB);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Whether value `a` of dataset row `rowA` comes before value `b` of dataset row `rowB`: unknown values last in
// either direction, equal values in dataset order. `texts` compares two texts (<0, 0, >0).
template <class Value, class Texts>
bool Before(const Value& a, int rowA, const Value& b, int rowB, bool descending, const Texts& texts) {
    const bool unknownA = a.rank == Rank::Unknown;
    const bool unknownB = b.rank == Rank::Unknown;
    // Decided before the direction is looked at, which keeps unknown values at the end: 5, NULL, 7
    // becomes 5, 7, NULL ascending and 7, 5, NULL descending.
    if (unknownA != unknownB)
        return unknownB;
    if (!unknownA) {
        int order = 0;
        // Values of different rank are ordered by rank alone, numbers before texts. Descending
        // turns this round, so texts then come first.
        if (a.rank != b.rank)
            order = a.rank < b.rank ? -1 : 1;
        else if (a.rank == Rank::Number)
            order = CompareNumbers(a.real, a.integer, a.number, b.real, b.integer, b.number);
        else
            order = texts(a, b);
        if (order != 0)
            return descending ? order > 0 : order < 0;
    }
    // The row number breaks ties in both directions, so two different rows never compare as equal.
    return rowA < rowB;
}

// One row in a whole sort: its value with the text replaced by its collation key (in a table beside).
struct SortEntry {
    int row = 0;
    Rank rank = Rank::Unknown;
    bool real = false;
    qint64 integer = 0;
    double number = 0;
    // Index into the key table of sortedOrder(), or -1 for a number or an unknown value. Before()
    // calls the text comparison just for two entries of rank Text, so -1 is not used as an index.
    int text = -1;
};

}  // namespace

DatasetModel::DatasetModel(Dataset* dataset, QObject* parent)
    : QAbstractTableModel(parent), m_dataset(dataset), m_collator(QLocale(QLocale::Chinese, QLocale::China)) {
    // Channel names are numbered ("CCTV-9" before "CCTV-10") and mix Latin letters of either case with Han
    // characters, which the Chinese collation orders by their reading.
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    connect(dataset, &Dataset::dataReset, this, &DatasetModel::reset);
    connect(dataset, &Dataset::rowChanged, this, &DatasetModel::rowChangedInDataset);
    connect(dataset, &Dataset::rowInserted, this, [this](int row) {
        // Sorted, an appended row is shown last, where the user is typing it, until it is written.
        const int shown = m_ordered ? m_rows : row;
        // The view is told the model row, not the dataset row, and before the count and the maps
        // change, as Qt requires of beginInsertRows().
        beginInsertRows(QModelIndex(), shown, shown);
        ++m_rows;
        if (m_ordered) {
            // Dataset rows at or after the new one move up by one before it joins the map. With
            // m_order {2,0,1} and a new row 3 nothing shifts and the result is {2,0,1,3}; a new
            // row 1 would give {3,0,2,1}.
            for (int& r : m_order)
                r += r >= row ? 1 : 0;
            for (int& r : m_pending)
                r += r >= row ? 1 : 0;
            m_order.push_back(row);
            rebuildPositions();
        }
        endInsertRows();
    });
    connect(dataset, &Dataset::rowAboutToBeRemoved, this, [this](int row) {
        // The model row is looked up and kept now, while the maps still contain the dataset row;
        // the rowRemoved handler needs it to erase the right entry.
        m_removing = viewRow(row);
        beginRemoveRows(QModelIndex(), m_removing, m_removing);
    });
    connect(dataset, &Dataset::rowRemoved, this, [this](int row) {
        --m_rows;
        if (m_ordered) {
            // Erase first, then close the gap in the remaining row numbers. Removing dataset row 0
            // from {2,0,1} erases position 1, leaving {2,1}, which becomes {1,0}.
            m_order.erase(m_order.begin() + m_removing);
            for (int& r : m_order)
                r -= r > row ? 1 : 0;
            m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), row), m_pending.end());
            for (int& r : m_pending)
                r -= r > row ? 1 : 0;
            rebuildPositions();
        }
        m_removing = -1;
        endRemoveRows();
    });
    connect(dataset, &Dataset::currentMoved, this, [this](int row) {
        // The old marker's place must be read before m_indicatorRow is overwritten; both headers
        // are then repainted. The range checks skip a marker of -1 or one beyond the announced
        // rows.
        const int before = viewRow(m_indicatorRow);
        m_indicatorRow = row;
        const int now = viewRow(row);
        if (before >= 0 && before < m_rows)
            emit headerDataChanged(Qt::Vertical, before, before);
        if (now >= 0 && now < m_rows)
            emit headerDataChanged(Qt::Vertical, now, now);
    });
    connect(dataset, &Dataset::fieldLayoutChanged, this, [this] {
        // Without columns the range would run from 0 to -1, which is no valid section range.
        if (m_columns > 0)
            emit headerDataChanged(Qt::Horizontal, 0, m_columns - 1);
    });
    // Takes over the state of a dataset that may already be open when the model is built.
    reset();
}

// Unsorted, the number is passed through without an upper bound check, so callers check the range
// themselves. Sorted, a row outside the map gives -1.
int DatasetModel::datasetRow(int row) const {
    if (row < 0 || !m_ordered)
        return row;
    return size_t(row) < m_order.size() ? m_order[size_t(row)] : -1;
}

int DatasetModel::viewRow(int row) const {
    if (row < 0 || !m_ordered)
        return row;
    return size_t(row) < m_position.size() ? m_position[size_t(row)] : -1;
}

void DatasetModel::reset() {
    beginResetModel();
    m_rows = m_dataset ? m_dataset->recordCount() : 0;
    m_columns = m_dataset ? m_dataset->fieldCount() : 0;
    m_indicatorRow = m_dataset ? m_dataset->currentIndex() : -1;
    // These numbers refer to the rows before the reset. A placePendingRows() call that is already
    // queued still arrives and then finds an empty list, or the rows noted since.
    m_pending.clear();
    // A closed dataset keeps the choice for its re-opening; columns of another statement drop it.
    if (m_sortColumn >= 0 && m_columns > 0 &&
        (m_sortColumn >= m_columns || m_dataset->fieldDef(m_sortColumn).fieldName() != m_sortField)) {
        m_sortColumn = -1;
        m_sortField.clear();
    }
    // With no columns the model goes unsorted while m_sortColumn and m_sortField stay set, so a
    // later reset that finds the same field at that index sorts again.
    m_ordered = m_sortColumn >= 0 && m_columns > 0;
    m_order = m_ordered ? sortedOrder() : std::vector<int>();
    rebuildPositions();
    endResetModel();
}

void DatasetModel::sort(int column, Qt::SortOrder order) {
    if (!m_dataset || column >= m_columns)
        return;
    if (column < 0) {
        m_sortColumn = -1;
        m_sortField.clear();
        if (m_ordered)
            changeOrder({}, false);
        return;
    }
    // m_ordered is part of the test because a sort choice can outlive its order, as it does while
    // the dataset has no columns.
    if (column == m_sortColumn && order == m_sortOrder && m_ordered)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    m_sortField = m_dataset->fieldDef(column).fieldName();
    // The full sort below reads the current values, so rows waiting to be placed get their places
    // there.
    m_pending.clear();
    changeOrder(sortedOrder(), true);
}

std::vector<int> DatasetModel::sortedOrder() const {
    if (!m_dataset || m_sortColumn < 0 || m_sortColumn >= m_dataset->fieldCount())
        return {};
    const Dataset& dataset = *m_dataset;
    const bool numeric =
        dataset.fieldDef(m_sortColumn).isNumeric() || dataset.fieldDef(m_sortColumn).dataType() == FieldType::Boolean;
    // Each text is turned into its collation key once; comparing keys is then a comparison of bytes.
    std::vector<SortEntry> entries(static_cast<size_t>(m_rows));
    std::vector<QCollatorSortKey> keys;
    for (int row = 0; row < m_rows; ++row) {
        const SortValue value = SortValueOf(dataset, row, m_sortColumn, numeric);
        SortEntry& entry = entries[size_t(row)];
        entry.row = row;
        entry.rank = value.rank;
        entry.real = value.real;
        entry.integer = value.integer;
        entry.number = value.number;
        if (value.rank == Rank::Text) {
            entry.text = int(keys.size());
            keys.push_back(m_collator.sortKey(value.text));
        }
    }
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    const auto texts = [&keys](const SortEntry& a, const SortEntry& b) {
        return keys[size_t(a.text)].compare(keys[size_t(b.text)]);
    };
    // std::sort may reorder equal elements, but the row number tie-break in Before() leaves none
    // equal, so the result is fixed.
    std::sort(entries.begin(), entries.end(),
              [&](const SortEntry& a, const SortEntry& b) { return Before(a, a.row, b, b.row, descending, texts); });
    std::vector<int> order(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        order[i] = entries[i].row;
    return order;
}

// Reads both cells afresh and compares texts directly, which suits placing a few rows. It must
// agree with sortedOrder(), since placed rows go into an order made there; hence the same value
// reading, collator and Before().
bool DatasetModel::before(int a, int b) const {
    const Dataset& dataset = *m_dataset;
    const bool numeric =
        dataset.fieldDef(m_sortColumn).isNumeric() || dataset.fieldDef(m_sortColumn).dataType() == FieldType::Boolean;
    const auto texts = [this](const SortValue& x, const SortValue& y) { return m_collator.compare(x.text, y.text); };
    return Before(SortValueOf(dataset, a, m_sortColumn, numeric), a, SortValueOf(dataset, b, m_sortColumn, numeric), b,
                  m_sortOrder == Qt::DescendingOrder, texts);
}

// Makes m_position the inverse of m_order: {2,0,1} gives {1,2,0}, because dataset row 0 is shown
// in model row 1. Unsorted, both maps are emptied.
void DatasetModel::rebuildPositions() {
    if (!m_ordered) {
        m_order.clear();
        m_position.clear();
        return;
    }
    m_position.assign(m_order.size(), -1);
    for (size_t i = 0; i < m_order.size(); ++i)
        m_position[size_t(m_order[i])] = int(i);
}

void DatasetModel::changeOrder(std::vector<int> order, bool ordered) {
    if (ordered == m_ordered && order == m_order)
        return;
    // Emitted before the persistent indexes are read, because a view may create some of its own in
    // answer to this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The current cell and the selection stay on their records.
    const QModelIndexList from = persistentIndexList();
    std::vector<int> records;
    records.reserve(size_t(from.size()));
    for (const QModelIndex& index : from)
        records.push_back(datasetRow(index.row()));
    // The switch has to stand between the two loops: datasetRow() above translates with the old
    // order, viewRow() below with the new one. Going from {2,0,1} to {0,1,2}, an index on model
    // row 0 belongs to dataset row 2 and ends on model row 2.
    m_ordered = ordered;
    m_order = std::move(order);
    rebuildPositions();
    QModelIndexList to;
    to.reserve(from.size());
    for (qsizetype i = 0; i < from.size(); ++i)
        to.append(index(viewRow(records[size_t(i)]), from[i].column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void DatasetModel::rowChangedInDataset(int row) {
    const int shown = viewRow(row);
    if (shown >= 0 && shown < m_rows && m_columns > 0) {
        // The new content is announced at the row's present place; a move, if one is needed,
        // follows as a separate layout change.
        emit dataChanged(index(shown, 0), index(shown, m_columns - 1));
        emit headerDataChanged(Qt::Vertical, shown, shown);
    }
    if (!m_ordered || row < 0 || row >= m_rows)
        return;
    if (m_dataset->catchingUp()) {
        // The rows of one catch-up are placed together, once it is over.
        if (std::find(m_pending.begin(), m_pending.end(), row) == m_pending.end())
            m_pending.push_back(row);
        // One queued call serves the whole catch-up, however many rows it reports.
        if (!m_placePosted) {
            m_placePosted = true;
            QMetaObject::invokeMethod(this, &DatasetModel::placePendingRows, Qt::QueuedConnection);
        }
        return;
    }
    placeRows({row});
}

void DatasetModel::placePendingRows() {
    // Cleared first, so that a later catch-up can queue a new call.
    m_placePosted = false;
    placeRows(std::move(m_pending));
    m_pending.clear();
}

// Takes dataset rows, not model rows. Rows out of range are dropped, since the list may have
// waited in the queue, and so is the current row while it is being edited or inserted.
void DatasetModel::placeRows(std::vector<int> rows) {
    if (!m_ordered || !m_dataset)
        return;
    const Dataset& dataset = *m_dataset;
    const auto stays = [&](int row) {
        return row < 0 || row >= m_rows || (row == dataset.currentIndex() && dataset.state() != Dataset::State::Browse);
    };
    rows.erase(std::remove_if(rows.begin(), rows.end(), stays), rows.end());
    if (rows.empty())
        return;
    // A single row that still fits between its neighbours needs no move, which spares the rebuild
    // for an edit that doesn't affect the order.
    if (rows.size() == 1) {
        const int row = rows.front();
        const int at = m_position[size_t(row)];
        if ((at == 0 || before(m_order[size_t(at - 1)], row)) &&
            (at + 1 == m_rows || before(row, m_order[size_t(at + 1)])))
            return;
    }
    // The other rows are in order among themselves: each changed row goes in where it belongs among them.
    std::vector<bool> moving(size_t(m_rows), false);
    for (int row : rows)
        moving[size_t(row)] = true;
    std::vector<int> order;
    order.reserve(size_t(m_rows));
    for (int row : m_order) {
        if (!moving[size_t(row)])
            order.push_back(row);
    }
    // The binary search relies on the rows in `order` being sorted, which is why the moving rows
    // were taken out first. With values 5, 9, 3 the order is {2,0,1}; if row 2 changes to 7, {0,1}
    // remains and row 2 goes between them, giving {0,2,1}. Rows inserted earlier in this loop take
    // part in the later searches.
    for (int row : rows) {
        const auto at = std::partition_point(order.begin(), order.end(), [&](int other) { return before(other, row); });
        order.insert(at, row);
    }
    changeOrder(std::move(order), true);
}

int DatasetModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent has none to report.
    return parent.isValid() ? 0 : m_rows;
}

int DatasetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_columns;
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const {
    // The column is checked against the dataset as well as the announced count, because the two
    // can differ while controls are disabled.
    if (!m_dataset || !index.isValid() || index.row() >= m_rows || index.column() >= m_columns ||
        index.column() >= m_dataset->fieldCount())
        return QVariant();
    const int row = datasetRow(index.row());
    switch (role) {
    case Qt::DisplayRole: {
        // The grid lays out and elides a cell's whole text on every paint, in time that grows with its length;
        // a value of megabytes (written by another program) froze the window. No cell is wide enough to show
        // more than a short start of it.
        QString text = m_dataset->displayText(row, index.column());
        // The cut must not split a surrogate pair: if the 1024th code unit is the first half of
        // one, 1023 units are kept, otherwise 1024. The ellipsis is added on top of that.
        if (text.size() > kMaxShownCellLength) {
            text.truncate(text.at(kMaxShownCellLength - 1).isHighSurrogate() ? kMaxShownCellLength - 1
                                                                             : kMaxShownCellLength);
            text += QChar(0x2026);
        }
        return text;
    }
    case Qt::EditRole:
        // Must be the whole text. setData() compares the editor's text with it, so a shortened one
        // would look like a change and be written over the full value.
        return m_dataset->displayText(row, index.column());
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
    if (section < 0 || datasetRow(section) != m_indicatorRow)
        return QString();
    // The letter and the star mark a row in edit and an appended row; the triangle marks the
    // current row otherwise.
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
    // Auto-increment columns and expressions without a base column are read-only and get no
    // editor.
    if (!m_dataset->fieldDef(index.column()).readOnly())
        result |= Qt::ItemIsEditable;
    return result;
}

bool DatasetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Translated to a dataset row once, at the start. The moveTo() below may post another row and
    // so re-sort the model, after which index.row() could stand for a different record.
    const int row = rowFromIndex(index);
    if (role != Qt::EditRole || !m_dataset || row < 0 || row >= m_dataset->recordCount())
        return false;
    Dataset& dataset = *m_dataset;
    if (dataset.displayText(row, index.column()) == value.toString())
        return true;  // nothing changed: the cell is not assigned, the row not put in edit
    return RunReported([&] {
        dataset.moveTo(row);  // leaving another row in edit posts it; a refusal stops here
        // If the dataset did not end on the wanted row, the edit would go into another record.
        if (dataset.currentIndex() != row)
            return;
        dataset.edit();
        dataset.setAsString(index.column(), value.toString());
    });
}

}  // namespace kestrova
