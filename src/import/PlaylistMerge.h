#pragma once

#include "import/PlaylistParser.h"
#include "import/PlaylistText.h"
#include "store/Sqlite.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kestrova {

class Dataset;

struct MergeCounts {
    int processed = 0;  // URLs for which a row was appended
    int appended = 0;   // rows the store took
    int ignored() const { return processed - appended; }
    int skipped = 0;                  // lines passed over that looked meant to give a source, or were refused
    QList<SkippedLine> skippedLines;  // the first few of them
    int misread = 0;                  // lines read in a form they were perhaps not written in
    QList<MisreadLine> misreadLines;  // the first few of them
};

// "本次共处理了…" with the three counts.
QString MergeCountsMessage(const MergeCounts& counts);

// The longest part of a skipped line that SkippedLinesMessage shows, in characters.
constexpr qsizetype kSkippedShownLength = 80;

// The second line of the closing message when lines were skipped: how many, then the first few of them with
// their number and the reason, one a line. Empty when none was skipped.
QString SkippedLinesMessage(const MergeCounts& counts);

// The same in English for the command line, the lines' text escaped (EscapedText): "2 lines skipped:", then
// "  line 12 (a control character): Bell\x07,http://h/bell" for each kept line. Empty when none was skipped.
QString SkippedLinesReport(const MergeCounts& counts);

// For the command line, in English: the lines whose bytes the decoding could not take ("1 line with bytes that
// are not UTF-8, replaced:", then each kept line as DamagedLine shows it), and a note when the choice of code
// page 936 was uncertain. Empty for a clean decoding.
QString DecodingReport(const DecodingNotes& notes);

// Why a line was damaged, in English: "bytes that are not UTF-8, replaced" and the like.
QString DamageReasonText(PlaylistEncoding encoding);
// Why a decoding was uncertain, in English.
QString UncertainDecodingText(const DecodingNotes& notes);

// A merge stopped by a refusal of the store that is not a duplicate (busy, read-only, I/O error, full disk). Its
// text is the store's message followed by how many rows were stored; `counts` holds the rows handled before the
// stop, `counts.appended` only those that are in the store.
class MergeStopped : public StoreError {
public:
    MergeStopped(const StoreError& cause, const MergeCounts& counts);
    const MergeCounts& counts() const { return m_counts; }
    // The store's own message, without the count of rows stored.
    const QString& cause() const { return m_cause; }

private:
    MergeCounts m_counts;
    QString m_cause;
};

// Called now and then during a merge (about ten times a second) with the lines read so far and the number of
// lines, between two rows: the store holds no statement in flight then, so the caller may let events run.
using MergeProgress = std::function<void(int linesDone, int lineCount)>;

// Parses playlist lines (see PlaylistParser) and appends one row per URL to `target`, an open dataset over
// RecData, with fGroup, fChannel and fUrl set as text; what an M3U entry carried besides goes into RecExtra
// under the new row's fID, in the same transaction as the row; the attributes of the list's "#EXTM3U" header, if it
// has any, are kept after the rows (StoreListHeader). A row the store refuses because it already holds its URL
// is cancelled and counted as ignored; the run goes on. Any other refusal (the store busy beyond its time-out,
// read-only, an I/O error, a full disk) cancels the row and stops the run with MergeStopped, after making sure
// that every row counted as appended is stored. An error while a row is appended or filled cancels that row and
// ends the run, raising; rows posted before it stay stored.
//
// The posts are grouped into write transactions of up to `batchSize` rows, so that a large list does not pay one
// commit per row; each row is still its own statement, so a duplicate costs only itself. A transaction starts
// by taking the store's write lock; while another process holds it the merge waits for up to the connection's
// busy time-out, letting the window paint (see BeginWrite). Should the store roll a whole transaction back (an
// I/O error), the rows of that group that it had taken are written again; if that fails too, they are not
// counted as appended and `target` is re-read. A crash leaves the store as of the last finished group. A run on
// a connection that is already inside a transaction leaves committing to its owner.
//
// GUI thread only; the caller suspends the attached controls.
MergeCounts MergePlaylist(const QStringList& lines, Dataset& target, int batchSize = 2000,
                          const MergeProgress& progress = {});

// Hands out the lines one at a time: fills `line` and returns true, or returns false past the last one.
using PlaylistLineSource = std::function<bool(QString& line)>;

// The same merge over `lineCount` lines taken from `next` as it goes, so that a long list is never held as one
// string per line at once (the window's memo gives its lines this way).
MergeCounts MergePlaylist(int lineCount, const PlaylistLineSource& next, Dataset& target, int batchSize = 2000,
                          const MergeProgress& progress = {});

}  // namespace kestrova
