/*
 * Holds an in-memory copy of a view's rows, which a caller filters by group and thins out as it
 * writes them. Loading joins each row with its extras by fID. The filter group set on the object
 * decides what passes and what is counted, while removal goes by the flags alone.
 */
#include "export/ExportSource.h"

#include "common/Error.h"
#include "common/TextUtil.h"
#include "store/Dataset.h"

namespace kestrova {

void ExportSource::load(const Dataset& view) {
    if (!view.active())
        throw Error(QStringLiteral("Cannot perform this operation on a closed dataset"));
    const int group = view.fieldByName(QStringLiteral("fGroup"));
    const int channel = view.fieldByName(QStringLiteral("fChannel"));
    const int url = view.fieldByName(QStringLiteral("fUrl"));
    // Filled apart from m_rows, so an error while reading the columns or extras leaves the
    // previous rows in place.
    std::vector<ExportRow> rows;
    rows.reserve(size_t(view.recordCount()));
    for (int row = 0; row < view.recordCount(); ++row)
        rows.push_back({view.displayText(row, group), view.displayText(row, channel), view.displayText(row, url), {}});
    // Unlike the three columns above, fID may be missing; the rows then keep empty extras.
    const int fid = view.fieldIndex(QStringLiteral("fID"));
    const QHash<qint64, EntryExtras> extras = fid >= 0 ? AllExtras(view.connection()) : QHash<qint64, EntryExtras>();
    if (!extras.isEmpty()) {
        for (int row = 0; row < view.recordCount(); ++row) {
            const auto found = extras.constFind(view.valueAt(row, fid).toLongLong());
            if (found != extras.constEnd())
                rows[size_t(row)].extras = found.value();
        }
    }
    m_rows = std::move(rows);
    m_listHeader = StoredListHeader(view.connection());
}

bool ExportSource::passes(const ExportRow& row) const {
    return row.group.size() == m_filterGroup.size() && FoldCase(row.group) == FoldCase(m_filterGroup);
}

int ExportSource::passingCount() const {
    int count = 0;
    for (const ExportRow& row : m_rows)
        count += passes(row) ? 1 : 0;
    return count;
}

void ExportSource::removeTaken(const std::vector<bool>& taken) {
    size_t kept = 0;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // Rows beyond the end of a shorter flag list are kept.
        if (i < taken.size() && taken[i])
            continue;
        // Flags {0,1,0} on A, B, C leave A alone and move C to index 1; the resize then drops the
        // tail.
        if (kept != i)
            m_rows[kept] = std::move(m_rows[i]);
        ++kept;
    }
    m_rows.resize(kept);
}

}  // namespace kestrova
