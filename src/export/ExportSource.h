#pragma once

#include "store/RecExtra.h"

#include <QString>

#include <vector>

namespace kestrova {

class Dataset;

// The columns of one view row that the export reads (NULL reads as the empty string), and the row's extras
// from RecExtra.
struct ExportRow {
    QString group;
    QString channel;
    QString url;
    EntryExtras extras;
};

// The export window's private copy of the current view's rows, in the view's order. The generator consumes it:
// rows it has written are taken out, and every row is taken by a pass, so a run leaves it empty. Nothing in
// it is ever written back to the store. GUI thread only.
class ExportSource {
public:
    // Replaces the whole content with the rows of `view` in its order. The view is only read, by row index,
    // so its current row does not move and the controls bound to it have nothing to follow; the extras are
    // read from the view's store in one query, with the list header the store keeps. Raises when the view is
    // closed or lacks one of the columns.
    void load(const Dataset& view);
    void assign(std::vector<ExportRow> rows) { m_rows = std::move(rows); }

    // The attributes that an M3U8 page writes on its "#EXTM3U" line (StoredListHeader); empty for none.
    const QString& listHeader() const { return m_listHeader; }
    void setListHeader(const QString& attributes) { m_listHeader = attributes; }

    const std::vector<ExportRow>& rows() const { return m_rows; }
    int recordCount() const { return int(m_rows.size()); }

    // The group whose rows pass the filter; the empty string admits the rows without a group.
    void setFilterGroup(const QString& group) { m_filterGroup = group; }
    const QString& filterGroup() const { return m_filterGroup; }
    // The filter test: the row's group equals the filter group without regard to letter case (FoldCase).
    bool passes(const ExportRow& row) const;
    int passingCount() const;

    // Takes out every row whose flag is set (one flag per row, in order); the others keep their order.
    void removeTaken(const std::vector<bool>& taken);

private:
    std::vector<ExportRow> m_rows;
    QString m_filterGroup;
    QString m_listHeader;
};

}  // namespace kestrova
