/*
 * Reads decoded playlists into sources, named groups and doubts about the reading, then brings the
 * rows of RecData into line with them, matched by exact URL. The doubt counts set while reading
 * feed SyncList's prunable() and renamable(), and these decide per list whether its groups may
 * lose rows and whether its names may overwrite stored ones. Every list has to be read before the
 * store is touched, since one list can hold back what another would allow.
 */
#include "import/PlaylistSync.h"

#include "common/TextUtil.h"
#include "import/PlaylistMerge.h"
#include "store/RecExtra.h"
#include "store/Sqlite.h"
#include "store/StoreWait.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace kestrova {

SyncList ReadForSync(const LoadedPlaylist& list) {
    SyncList read;
    // Ungrouped sources name nothing here, so an empty group is neither pruned nor protected.
    const auto named = [&](const QString& group) {
        if (!group.isEmpty())
            read.groups.insert(FoldCase(group));
    };
    PlaylistParser parser([&](const PlaylistSource& source) {
        read.sources.push_back(source);
        named(source.group);
    });
    // Catches groups that have a group line but no URL under them; the sink alone would miss
    // these.
    parser.setGroupSeen(named);
    parser.parseLines(list.lines);

    std::vector<ReadDoubt> doubts;
    for (const SkippedLine& line : parser.skipped())
        doubts.push_back({line.number, QStringLiteral("skipped (%1)").arg(SkipReasonText(line.reason))});
    bool formChanged = false;
    for (const MisreadLine& line : parser.misread()) {
        doubts.push_back({line.number, MisreadReasonText(line.reason)});
        formChanged = formChanged || line.reason == MisreadLine::Reason::TxtTurnedM3u;
    }
    // The first reading took the lines after the "#EXT" line as M3U, so group lines of the TXT
    // form there went unnoticed. This second reading adds only group names, never sources.
    if (formChanged) {
        PlaylistParser txt([&](const PlaylistSource& source) { named(source.group); }, PlaylistParser::Form::TxtOnly);
        txt.setGroupSeen(named);
        txt.parseLines(list.lines);
    }
    std::vector<ReadDoubt> decoding;
    if (list.notes.uncertain)
        decoding.push_back({0, UncertainDecodingText(list.notes)});
    for (const DamagedLine& line : list.notes.damaged)
        decoding.push_back({line.number, DamageReasonText(list.notes.encoding)});
    doubts.insert(doubts.end(), decoding.begin(), decoding.end());
    std::stable_sort(doubts.begin(), doubts.end(),
                     [](const ReadDoubt& a, const ReadDoubt& b) { return a.line < b.line; });

    // Taken from the full counters because the kept lists are capped: 12 skipped lines, 1 misread
    // line and an uncertain decoding give 14, while pruneDoubts holds 5.
    read.pruneDoubtCount =
        parser.skippedCount() + parser.misreadCount() + list.notes.damagedCount + (list.notes.uncertain ? 1 : 0);
    read.updateDoubtCount = list.notes.damagedCount + (list.notes.uncertain ? 1 : 0);
    for (size_t i = 0; i < doubts.size() && i < size_t(SyncList::kDoubtsKept); ++i)
        read.pruneDoubts.append(doubts[i]);
    for (size_t i = 0; i < decoding.size() && i < size_t(SyncList::kDoubtsKept); ++i)
        read.updateDoubts.append(decoding[i]);
    return read;
}

SyncCounts SyncWithPlaylists(Connection& connection, const std::vector<SyncList>& lists, bool update, bool prune) {
    SyncCounts counts;
    if (!update && !prune)
        return counts;
    struct Held {
        const PlaylistSource* source;
        bool renamable;
    };
    // The pointers lead into `lists`, which must stay unchanged during the call. The first list
    // holding a URL also settles whether it may rename: if that list is not renamable, a later
    // renamable one with the same URL does not step in.
    QHash<QString, Held> byUrl;
    QSet<QString> groups;   // folded: the groups a prune may act on
    QSet<QString> protect;  // folded: the groups a list in doubt names
    for (const SyncList& list : lists) {
        for (const PlaylistSource& source : list.sources) {
            if (!byUrl.contains(source.url))
                byUrl.insert(source.url, {&source, list.renamable()});
            if (list.prunable() && !source.group.isEmpty())  // rows without a group belong to no list's group
                groups.insert(FoldCase(source.group));
        }
        if (!list.prunable())
            protect.unite(list.groups);
    }
    // Waits until all lists are seen, because a later list in doubt may name a group that an
    // earlier one offered: "News" from a prunable list goes if a doubtful list names "news".
    groups.subtract(protect);
    EnsureRecExtra(connection);
    WriteTransaction transaction(connection);
    const QHash<qint64, EntryExtras> extras = AllExtras(connection);

    struct StoredRow {
        qint64 fid;
        QString group;
        QString channel;
        QString url;
    };
    // Rows are copied out and the select is closed before any write, so no cursor runs over
    // RecData while it changes.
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
        const auto held = byUrl.constFind(row.url);
        const PlaylistSource* source = held == byUrl.constEnd() ? nullptr : held->source;
        // A row whose URL any list holds never reaches the delete branch, even when it may not be
        // renamed.
        if (source && update && held->renamable) {
            const EntryExtras stored = extras.value(row.fid);
            const bool namesChanged = source->group != row.group || source->channel != row.channel;
            const bool extrasChanged = source->extras != stored;
            if (!namesChanged && !extrasChanged)
                continue;
            if (namesChanged) {
                // SQLite refuses new bindings on a statement that has been stepped and not reset.
                setNames.reset();
                setNames.bind(1, source->group);
                setNames.bind(2, source->channel);
                setNames.bind(3, row.fid);
                setNames.step();
            }
            if (extrasChanged) {
                // Extras are replaced by delete and insert, so a source without extras leaves none
                // behind.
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
    // Reached only once every row is handled; an error thrown in the loop skips the commit.
    transaction.commit();
    return counts;
}

}  // namespace kestrova
