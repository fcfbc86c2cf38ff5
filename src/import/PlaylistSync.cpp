/*
 * Turns playlist texts into a list of sources with distinct URLs, then brings the stored rows into
 * line with that list. Rows and sources are matched by exact URL. A matched row can only be
 * updated and an unmatched one only deleted, each under its own flag. All stored rows are read
 * into memory first, then compared and changed one by one inside a single write transaction, which
 * also collects the changes to return.
 */
#include "import/PlaylistSync.h"

#include "common/TextUtil.h"
#include "store/RecExtra.h"
#include "store/Sqlite.h"
#include "store/StoreWait.h"

#include <QHash>
#include <QSet>

namespace kestrova {

std::vector<PlaylistSource> PlaylistSources(const std::vector<QStringList>& texts) {
    std::vector<PlaylistSource> sources;
    // Shared by the parsers of all texts, so a URL repeated in a later text is dropped too.
    QSet<QString> seen;
    for (const QStringList& lines : texts) {
        PlaylistParser parser([&](const PlaylistSource& source) {
            if (!seen.contains(source.url)) {
                seen.insert(source.url);
                sources.push_back(source);
            }
        });
        parser.parseLines(lines);
    }
    return sources;
}

SyncCounts SyncWithPlaylist(Connection& connection, const std::vector<PlaylistSource>& sources, bool update,
                            bool prune) {
    SyncCounts counts;
    // Leaves before the transaction starts, so a call with nothing to do takes no write lock.
    if (!update && !prune)
        return counts;
    // Points into `sources`, which must stay unchanged during the loop. A repeated URL would leave
    // the last source here, unlike PlaylistSources, which keeps the first.
    QHash<QString, const PlaylistSource*> byUrl;
    QSet<QString> groups;  // folded
    for (const PlaylistSource& source : sources) {
        byUrl.insert(source.url, &source);
        if (!source.group.isEmpty())  // rows without a group belong to no list's group
            groups.insert(FoldCase(source.group));
    }
    EnsureRecExtra(connection);
    WriteTransaction transaction(connection);
    const QHash<qint64, EntryExtras> extras = AllExtras(connection);

    struct StoredRow {
        qint64 fid;
        QString group;
        QString channel;
        QString url;
    };
    // Read to the end before any change, so the select is never stepping through RecData while
    // rows are updated or deleted.
    std::vector<StoredRow> rows;
    {
        Statement read(connection.handle(),
                       QStringLiteral("select fID, ifnull(fGroup, ''), ifnull(fChannel, ''), fUrl from RecData "
                                      "where fUrl is not null order by fID"));
        while (read.step())
            rows.push_back({read.column(0).toLongLong(), read.column(1).toString(), read.column(2).toString(),
                            read.column(3).toString()});
    }

    Statement setNames(connection.handle(),
                       QStringLiteral("update RecData set fGroup = ?, fChannel = ? where fID = ?"));
    Statement dropExtras(connection.handle(),
                         QStringLiteral("delete from ") + RecExtraTable() + QStringLiteral(" where fID = ?"));
    Statement dropRow(connection.handle(), QStringLiteral("delete from RecData where fID = ?"));
    ExtrasWriter writeExtras(connection);
    for (const StoredRow& row : rows) {
        // Null when no source holds the URL. With a single source in group "News", an unmatched
        // row in "news" is pruned, while one in "Sport" stays.
        const PlaylistSource* source = byUrl.value(row.url);
        if (source && update) {
            const EntryExtras stored = extras.value(row.fid);
            const bool namesChanged = source->group != row.group || source->channel != row.channel;
            const bool extrasChanged = source->extras != stored;
            // Names compare with letter case, so "news" against "News" counts as a change.
            if (!namesChanged && !extrasChanged)
                continue;
            if (namesChanged) {
                setNames.reset();
                setNames.bind(1, source->group);
                setNames.bind(2, source->channel);
                setNames.bind(3, row.fid);
                setNames.step();
            }
            // Old extras go first, so a source without extras leaves the row with none.
            if (extrasChanged) {
                dropExtras.reset();
                dropExtras.bind(1, row.fid);
                dropExtras.step();
                if (!source->extras.isEmpty())
                    writeExtras.write(row.fid, source->extras);
            }
            counts.updated.append({row.url, row.group, row.channel, source->group, source->channel, extrasChanged});
        } else if (!source && prune && groups.contains(FoldCase(row.group))) {
            dropRow.reset();
            dropRow.bind(1, row.fid);
            dropRow.step();
            counts.removed.append({row.url, row.group, row.channel, row.group, row.channel, false});
        }
    }
    transaction.commit();
    return counts;
}

}  // namespace kestrova
