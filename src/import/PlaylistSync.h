#pragma once

#include "import/PlaylistParser.h"
#include "import/PlaylistText.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace kestrova {

class Connection;

// Why the reading of a list is in doubt: a line (0: the file as a whole) and the reason, in English.
struct ReadDoubt {
    int line = 0;
    QString reason;
};

// One playlist as a sync reads it (the merge's parser, one per text).
struct SyncList {
    std::vector<PlaylistSource> sources;  // in text order
    // Every group the list names, folded (as the export compares groups): the groups of its sources and of its
    // group lines, and for a list whose form changed midway also those that the TXT form of the whole text names.
    QSet<QString> groups;
    // What keeps a prune off the list's groups: a skipped line, a line read in another form than it was perhaps
    // written in (MisreadLine), a damaged or uncertain decoding; in line order, the first kDoubtsKept.
    static constexpr int kDoubtsKept = 5;
    int pruneDoubtCount = 0;
    QList<ReadDoubt> pruneDoubts;
    // What keeps --update from renaming after the list: a damaged or uncertain decoding.
    int updateDoubtCount = 0;
    QList<ReadDoubt> updateDoubts;
    bool prunable() const { return pruneDoubtCount == 0; }
    bool renamable() const { return updateDoubtCount == 0; }
};
SyncList ReadForSync(const LoadedPlaylist& list);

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

// Keeps the store in step with upstream lists, in one write transaction (waiting for another process's write
// lock as a merge does); raises StoreError having changed nothing. Of several sources with one URL the first
// stands, as the merge keeps the first.
// - `update`: every row whose URL a source holds takes that source's group, channel name and extras (a source
//   without extras removes the row's), unless the source's list is not renamable; rows already equal are left
//   alone and not counted.
// - `prune`: rows whose URL no list holds are deleted, with their extras, when their group (letter case aside) is
//   a non-empty group of a source of a prunable list and no list that is not prunable names it.
// Verdicts and measurements of updated rows stay: the URL, and so the source checked, is the same.
SyncCounts SyncWithPlaylists(Connection& connection, const std::vector<SyncList>& lists, bool update, bool prune);

}  // namespace kestrova
