#pragma once

#include <QString>
#include <QStringList>

namespace kestrova {

class Dataset;

struct MergeCounts {
    int processed = 0;  // URLs for which a row was appended
    int appended = 0;   // rows the store took
    int ignored() const { return processed - appended; }
};

// "本次共处理了…" with the three counts.
QString MergeCountsMessage(const MergeCounts& counts);

// Parses playlist lines (see PlaylistParser) and appends one row per URL to `target`, an open dataset over
// RecData, with fGroup, fChannel and fUrl set as text. A row the store refuses (above all a URL it already holds)
// is cancelled and counted as ignored; the run goes on. An error while a row is appended or filled cancels that
// row and ends the run, raising; rows posted before it stay stored.
//
// The posts are grouped into store transactions of up to `batchSize` rows, so that a large list does not pay
// one commit per row; each row is still its own statement, so a refused row costs only itself. Should the store
// roll a whole transaction back (an I/O error, a trigger that aborts the transaction), the rows of that group
// that it had taken are written again, so every row counted as appended is stored; if that fails too, `target`
// is re-read and the store's error raises. A crash leaves the store as of the last finished group. A run on a
// connection that is already inside a transaction leaves committing to its owner.
//
// GUI thread only; the caller suspends the attached controls.
MergeCounts MergePlaylist(const QStringList& lines, Dataset& target, int batchSize = 2000);

}  // namespace kestrova
