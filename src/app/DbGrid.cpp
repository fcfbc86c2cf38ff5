#include "app/DbGrid.h"

#include "app/ErrorBox.h"
#include "app/Prompts.h"
#include "store/Dataset.h"
#include "store/DatasetModel.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>

namespace kestrova {

namespace {

// The row header only marks the current row: fixed width, fixed row height. QHeaderView would measure the text
// of some two hundred sections (fonts, layout) after every header change, and the current row changes with
// every row a check run claims; so its size is answered without measuring.
class RowIndicatorHeader : public QHeaderView {
public:
    explicit RowIndicatorHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {}

    QSize sizeHint() const override { return {minimumWidth(), defaultSectionSize()}; }

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override {
        Q_UNUSED(logicalIndex);
        return {minimumWidth(), defaultSectionSize()};
    }
};

}  // namespace

DbGrid::DbGrid(QWidget* parent) : QTableView(parent) {
    setVerticalHeader(new RowIndicatorHeader(this));
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setWordWrap(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setFixedWidth(14);
    horizontalHeader()->setHighlightSections(false);
    // The last column takes whatever width the columns leave over, never less than its own width.
    horizontalHeader()->setStretchLastSection(true);
    // Nothing is sorted by until the user picks a column (the header's own default is the first, descending).
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
}

void DbGrid::setDataset(Dataset* dataset) {
    m_dataset = dataset;
    // While the dataset removes a row, the view moves its current cell by itself; the dataset decides where
    // its current row goes, so the view must not move it. Connected before the model so it runs first.
    connect(dataset, &Dataset::rowAboutToBeRemoved, this, [this] { m_following = true; });
    connect(dataset, &Dataset::rowRemoved, this, [this] { m_following = false; });
    auto* old = m_model;
    m_model = new DatasetModel(dataset, this);
    setModel(m_model);
    delete old;
    connect(dataset, &Dataset::dataReset, this, &DbGrid::applyColumnWidths);
    connect(dataset, &Dataset::fieldLayoutChanged, this, &DbGrid::applyColumnWidths);
    connect(dataset, &Dataset::currentMoved, this, &DbGrid::followDataset);
    connect(dataset, &Dataset::afterOpen, this, &DbGrid::dsetAfterOpen);
    connect(m_model, &QAbstractItemModel::modelReset, this, &DbGrid::showSortIndicator);
    connect(m_model, &QAbstractItemModel::layoutAboutToBeChanged, this,
            [this] { m_rowBeforeLayout = currentIndex().row(); });
    connect(m_model, &QAbstractItemModel::layoutChanged, this, [this] {
        // The current record moved with the new order (a sort, its own edit written): keep it in sight, with the
        // heading just clicked where it was. Rows a check run stores are placed without scrolling.
        if (!currentIndex().isValid() || currentIndex().row() == m_rowBeforeLayout || !m_dataset ||
            m_dataset->catchingUp())
            return;
        const int across = horizontalScrollBar()->value();
        scrollTo(currentIndex());
        horizontalScrollBar()->setValue(across);
    });
    applyColumnWidths();
    followDataset(dataset->currentIndex());
}

int DbGrid::columnPixels(int chars) const {
    // The cell's text margins come on top of the characters themselves.
    return chars * fontMetrics().horizontalAdvance(QLatin1Char('0')) + 14;
}

int DbGrid::recNo() const {
    if (!m_dataset || !m_model || m_dataset->currentIndex() < 0)
        return -1;
    const int row = m_model->viewRow(m_dataset->currentIndex());
    return row < 0 ? -1 : row + 1;
}

void DbGrid::showSortIndicator() {
    // The header forgets the indicator when the columns go with a closed dataset; the model keeps the choice.
    // The header's own signal would only sort again by what is in effect.
    if (!m_model || !isSortingEnabled())
        return;
    const QSignalBlocker quiet(horizontalHeader());
    horizontalHeader()->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
}

void DbGrid::dsetAfterOpen() {
    // A dataset opens on its first row; sorted, the first row is the grid's.
    if (!m_dataset || !m_model || m_model->sortColumn() < 0 || m_dataset->controlsDisabled() ||
        m_model->rowCount() == 0)
        return;
    RunHandler(this, [&] { m_dataset->moveTo(m_model->datasetRow(0)); });
}

void DbGrid::applyColumnWidths() {
    if (!m_dataset)
        return;
    for (int i = 0; i < m_dataset->fieldCount(); ++i)
        setColumnWidth(i, columnPixels(m_dataset->fieldDef(i).displayWidth()));
}

void DbGrid::followDataset(int row) {
    // A catch-up comes after every row of a check run, hundreds of times a second; moving the current cell costs
    // a layout of the view and a scroll of the whole picture, so then it follows once per turn of the event
    // loop, to wherever the dataset is by that time.
    if (m_dataset && m_dataset->catchingUp()) {
        if (!m_followPending) {
            m_followPending = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_followPending && m_dataset) {
                        m_followPending = false;
                        followDataset(m_dataset->currentIndex());
                    }
                },
                Qt::QueuedConnection);
        }
        return;
    }
    m_followPending = false;
    const int shown = m_model ? m_model->viewRow(row) : -1;
    if (shown < 0 || shown >= m_model->rowCount())
        return;
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    m_following = true;
    setCurrentIndex(m_model->index(shown, column));
    m_following = false;
}

void DbGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    {
        // The view commits an open editor and closes it; the row itself is posted by the move below, once.
        const bool leaving = current.row() != previous.row();
        const QScopedValueRollback<bool> guard(m_leavingRow, leaving);
        QTableView::currentChanged(current, previous);
    }
    const int row = m_model ? m_model->rowFromIndex(current) : -1;
    if (m_following || !m_dataset || row < 0 || row == m_dataset->currentIndex())
        return;
    const bool moved = RunHandler(this, [&] { m_dataset->moveTo(row); });
    if (!moved)
        followDataset(m_dataset->currentIndex());
}

void DbGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Enter in an editor submits, Esc reverts: both mean the whole row here, not the model's cache.
    const bool submit = hint == QAbstractItemDelegate::SubmitModelCache && !m_leavingRow;
    const bool revert = hint == QAbstractItemDelegate::RevertModelCache;
    const bool rowHint = hint == QAbstractItemDelegate::SubmitModelCache || revert;
    QTableView::closeEditor(editor, rowHint ? QAbstractItemDelegate::NoHint : hint);
    if (!m_dataset)
        return;
    if (submit)
        postRow();
    else if (revert)
        m_dataset->cancel();
}

bool DbGrid::postRow() {
    if (!m_dataset || !m_dataset->active())
        return true;
    const Dataset::State state = m_dataset->state();
    if (state != Dataset::State::Edit && !(state == Dataset::State::Insert && m_dataset->modified()))
        return true;
    return RunHandler(this, [&] { m_dataset->post(); });
}

void DbGrid::deleteCurrentRow() {
    if (!m_dataset || !m_dataset->active() || m_dataset->isEmpty())
        return;
    if (Prompts::ask(this, QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                     QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    const int shown = currentIndex().row();
    if (!RunHandler(this, [&] { m_dataset->remove(); }))
        return;
    // The dataset's next row takes the place; sorted, the grid's next row does, as the user sees it.
    if (m_model->sortColumn() >= 0 && shown >= 0 && m_model->rowCount() > 0)
        RunHandler(this, [&] { m_dataset->moveTo(m_model->datasetRow(std::min(shown, m_model->rowCount() - 1))); });
}

void DbGrid::keyPressEvent(QKeyEvent* event) {
    if (!m_dataset || !m_dataset->active() || state() == QAbstractItemView::EditingState) {
        QTableView::keyPressEvent(event);
        return;
    }
    const bool onLastRow = m_model->viewRow(m_dataset->currentIndex()) == m_model->rowCount() - 1;
    if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
        RunHandler(this, [&] { m_dataset->append(); });
        return;
    }
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier && onLastRow &&
        m_dataset->state() == Dataset::State::Browse) {
        RunHandler(this, [&] { m_dataset->append(); });
        return;
    }
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier) {
        deleteCurrentRow();
        return;
    }
    if (event->key() == Qt::Key_Escape && m_dataset->state() != Dataset::State::Browse) {
        m_dataset->cancel();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        m_dataset->state() != Dataset::State::Browse) {
        postRow();
        return;
    }
    QTableView::keyPressEvent(event);
}

}  // namespace kestrova
