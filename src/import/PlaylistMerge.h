#pragma once

#include "import/PlaylistParser.h"

#include <QString>
#include <QStringList>

namespace kestrova {

class Dataset;

struct MergeCounts {
    int processed = 0;  // URLs for which a row was appended
    int appended = 0;   // rows the store took
    int ignored() const { return processed - appended; }
    int skipped = 0;                  // lines passed over that looked meant to give a source, or were refused
    QList<SkippedLine> skippedLines;  // the first few of them
};

// "本次共处理了…" with the three counts.
QString MergeCountsMessage(const MergeCounts& counts);

// The longest part of a skipped line that SkippedLinesMessage shows, in characters.
constexpr qsizetype kSkippedShownLength = 80;

// The second line of the closing message when lines were skipped: how many, then the first few of them with
// their number and the reason, one a line. Empty when none was skipped.
QString SkippedLinesMessage(const MergeCounts& counts);

// Parses playlist lines (see PlaylistParser) and appends one row per URL to `target`, an open dataset over
// RecData, with fGroup, fChannel and fUrl set as text; what an M3U entry carried besides goes into RecExtra
// under the new row's fID, in the same transaction as the row. A row the store refuses (above all a URL it already
// holds) is cancelled and counted as ignored; the run goes on. An error while a row is appended or filled cancels that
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
