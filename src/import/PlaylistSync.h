#pragma once

#include "import/PlaylistParser.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace kestrova {

class Connection;

// The sources of playlist texts, as the merge reads them (one parser per text), in text order; of several
// sources with one URL the first stands, as the merge keeps the first.
std::vector<PlaylistSource> PlaylistSources(const std::vector<QStringList>& texts);

// One row that a sync changed: its URL, and the group and channel it had and has (equal for a removed row).
struct SyncChange {
    QString url;
    QString oldGroup;
    QString oldChannel;
    QString group;
    QString channel;
    bool extrasChanged = false;
};

struct SyncCounts {
    QList<SyncChange> updated;
    QList<SyncChange> removed;
};

// Keeps the store in step with an upstream list, in one write transaction (waiting for another process's
// write lock as a merge does); raises StoreError having changed nothing.
// - `update`: every row whose URL one of `sources` holds takes that source's group, channel name and extras
//   (a source without extras removes the row's); rows already equal are left alone and not counted.
// - `prune`: rows whose group is one of the sources' non-empty groups (without regard to letter case, as the export
//   compares groups) and whose URL none of the sources holds are deleted, with their extras.
// Verdicts and measurements of updated rows stay: the URL, and so the source checked, is the same.
SyncCounts SyncWithPlaylist(Connection& connection, const std::vector<PlaylistSource>& sources, bool update,
                            bool prune);

}  // namespace kestrova
