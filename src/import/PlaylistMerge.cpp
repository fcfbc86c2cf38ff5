/*
 * Appends the sources a PlaylistParser finds to a dataset in grouped write transactions, and words
 * the results for the window and the command line. MergePlaylist pulls lines one by one and feeds
 * the parser, which calls back once per URL; that callback runs ready(), the dataset's append and
 * post, then posted() on a PostBatch, in that order. The batch remembers the rows of its open
 * transaction so that settle() can write them again if the store rolled them back. A store refusal
 * other than a duplicate settles the batch first and then leaves as MergeStopped, so its counts
 * already have lost rows taken off.
 */
#include "import/PlaylistMerge.h"

#include "import/PlaylistParser.h"
#include "store/Dataset.h"
#include "store/RecExtra.h"
#include "store/StatementLog.h"
#include "store/StoreWait.h"

#include <QElapsedTimer>

#include <sqlite3.h>

#include <vector>

namespace kestrova {

namespace {

// fID is written out so that a replayed row returns under the id it had, the one its extras are
// filed under.
const QString kReplayInsert = QStringLiteral("insert into RecData (fID, fGroup, fChannel, fUrl) values (?, ?, ?, ?)");
constexpr qint64 kProgressIntervalMs = 100;

// The rows posted since the last commit, and the write transaction that holds them.
class PostBatch {
public:
    PostBatch(Dataset& target, int batchSize)
        : m_target(target), m_connection(target.connection()), m_db(m_connection.handle()),
          m_size(batchSize > 0 ? batchSize : 1), m_extras(m_connection) {
        // Autocommit being on means no transaction is open, so this batch may begin and commit its
        // own. Inside a caller's transaction m_owned stays false: extras are still written, but
        // nothing is begun, remembered, committed or replayed.
        m_owned = sqlite3_get_autocommit(m_db) != 0;
    }

    // Reached with the transaction still open only when an error is on its way out of the run: what the
    // transaction holds stays stored.
    ~PostBatch() {
        // An exception leaving a destructor during unwinding would end the program. After a
        // successful settle() no rows are held and no transaction is open, so this second call
        // does nothing.
        try {
            settle();
        } catch (const std::exception&) {
            // The error already on its way is the one reported.
        }
    }

    // Before a row is appended: the store's write lock is ours.
    void ready() {
        // True for the first row and for the first one after each commit; rows in between join the
        // transaction already open.
        if (m_owned && sqlite3_get_autocommit(m_db) != 0)
            BeginWrite(m_connection);
    }

    void posted(const QVariant& fid, const PlaylistSource& source) {
        if (!source.extras.isEmpty() && fid.isValid())
            m_extras.write(fid.toLongLong(), source.extras);
        if (!m_owned)
            return;
        // Only rows the store took count towards the size, not duplicates. With a size of 2000,
        // 4500 rows commit after the 2000th and the 4000th, and the last 500 wait for settle().
        m_rows.push_back({fid, source.group, source.channel, source.url, source.extras});
        if (int(m_rows.size()) >= m_size)
            commit();
    }

    // Commits what the transaction holds, writing the group again when the store rolled it back. Returns how
    // many rows counted as posted are not stored after all (and re-reads the dataset then).
    int settle() {
        if (!m_owned)
            return 0;
        try {
            // Rows still held while autocommit is on were rolled back, either by the store itself
            // or by commit() after a failed COMMIT. They are written again in a new transaction;
            // otherwise the open one only needs committing.
            if (sqlite3_get_autocommit(m_db) != 0 && !m_rows.empty()) {
                BeginWrite(m_connection);
                replay();
            }
            commit();
            return 0;
        } catch (const std::exception& e) {
            m_cause = ErrorText(e);
            // A failed replay can leave its transaction half filled. Rolling it back makes the
            // loss the whole group, which is what the returned count says. Clearing the rows keeps
            // a later settle() from trying them again, and the requery stops the dataset from
            // showing rows the store no longer has.
            if (sqlite3_get_autocommit(m_db) == 0)
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            const int lost = int(m_rows.size());
            m_rows.clear();
            m_target.requery();
            return lost;
        }
    }

    // Why settle() lost rows.
    const QString& cause() const { return m_cause; }

private:
    struct Row {
        QVariant fid;
        QString group;
        QString channel;
        QString url;
        EntryExtras extras;
    };

    void commit() {
        if (sqlite3_get_autocommit(m_db) != 0)
            return;
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            // The message and code are copied before ROLLBACK, which would overwrite them on the
            // connection. m_rows is left filled on this path, so that settle() can replay the
            // group.
            const StoreError cause(QString::fromUtf8(sqlite3_errmsg(m_db)), sqlite3_extended_errcode(m_db));
            if (sqlite3_get_autocommit(m_db) == 0)
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw cause;
        }
        m_rows.clear();
    }

    // Needs a write transaction already begun by settle(). The extras are written again too, since
    // they were rolled back together with their rows.
    void replay() {
        LogStatement(kReplayInsert);
        Statement insert(m_db, kReplayInsert);
        for (const Row& row : m_rows) {
            insert.reset();
            insert.bind(1, row.fid);
            insert.bind(2, row.group);
            insert.bind(3, row.channel);
            insert.bind(4, row.url);
            insert.step();
            if (!row.extras.isEmpty() && row.fid.isValid())
                m_extras.write(row.fid.toLongLong(), row.extras);
        }
    }

    Dataset& m_target;
    // Declared before m_db and m_extras because both are initialised from it, and members are
    // initialised in order of declaration.
    Connection& m_connection;
    sqlite3* m_db;
    const int m_size;
    bool m_owned = false;
    std::vector<Row> m_rows;
    QString m_cause;
    ExtrasWriter m_extras;
};

}  // namespace

// The text quotes counts.appended, so rows lost by settle() must be subtracted before this is
// constructed.
MergeStopped::MergeStopped(const StoreError& cause, const MergeCounts& counts)
    : StoreError(cause.message() +
                     QStringLiteral("\n导入已停止：已存入 %1 个频道源，之后的没有存入。").arg(counts.appended),
                 cause.code()),
      m_counts(counts), m_cause(cause.message()) {}

QString MergeCountsMessage(const MergeCounts& counts) {
    return QStringLiteral("本次共处理了%1 个频道源，追加了 %2 个，忽略了 %3 个。")
        .arg(counts.processed)
        .arg(counts.appended)
        .arg(counts.ignored());
}

QString SkippedLinesMessage(const MergeCounts& counts) {
    if (counts.skipped == 0)
        return QString();
    QString message = QStringLiteral("跳过了 %1 行：").arg(counts.skipped);
    for (qsizetype i = 0; i < counts.skippedLines.size(); ++i) {
        const SkippedLine& line = counts.skippedLines.at(i);
        const char16_t* reason = u"含控制字符";
        if (line.reason == SkippedLine::Reason::FullWidthComma)
            reason = u"全角逗号";
        else if (line.reason == SkippedLine::Reason::BareUrl)
            reason = u"地址前没有频道名";
        // Control characters are shown as U+FFFD, and a long line cut, so the box stays readable.
        QString text = line.text;
        for (QChar& c : text) {
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
                c = QChar(0xFFFD);
        }
        // The replacement above is one for one, so the length is still that of the file's text: 80
        // characters are shown whole, 81 are cut to 80 and an ellipsis.
        if (text.size() > kSkippedShownLength)
            text = text.left(kSkippedShownLength) + QStringLiteral("…");
        // The reason and the text go in through one arg() call, so a "%3" inside a playlist line
        // is not taken for a placeholder.
        message += QStringLiteral("\n第 %1 行（%2）：%3").arg(line.number).arg(QString::fromUtf16(reason), text);
    }
    if (counts.skipped > counts.skippedLines.size())
        message += QStringLiteral("\n……");
    return message;
}

namespace {

QString LinesCount(int count) {
    return count == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(count);
}

// A line of a file for the command line: escaped, and cut after kSkippedShownLength characters.
QString ShownFileText(const QString& text) {
    // Cut before escaping, so that an escape such as \x07 is never split; the escaped result may
    // therefore be longer than the limit.
    if (text.size() > kSkippedShownLength)
        return EscapedText(QStringView(text).left(kSkippedShownLength)) + QStringLiteral("…");
    return EscapedText(text);
}

}  // namespace

QString SkippedLinesReport(const MergeCounts& counts) {
    if (counts.skipped == 0)
        return QString();
    QString report = LinesCount(counts.skipped) + QStringLiteral(" skipped:");
    for (const SkippedLine& line : counts.skippedLines)
        report += QStringLiteral("\n  line %1 (%2): %3")
                      .arg(line.number)
                      .arg(SkipReasonText(line.reason), ShownFileText(line.text));
    // The count covers all skipped lines, the list only the kept ones: 12 skipped with 5 kept
    // gives "and 7 more".
    if (counts.skipped > counts.skippedLines.size())
        report += QStringLiteral("\n  and %1 more").arg(counts.skipped - counts.skippedLines.size());
    return report;
}

// The UTF-8 cases break out to the final return, which also answers for a value outside the
// enumeration.
QString DamageReasonText(PlaylistEncoding encoding) {
    switch (encoding) {
    case PlaylistEncoding::Gbk:
        return QStringLiteral("bytes that are no characters of code page 936");
    case PlaylistEncoding::Utf16LE:
    case PlaylistEncoding::Utf16BE:
        return QStringLiteral("units that are not UTF-16, replaced");
    case PlaylistEncoding::Utf8:
    case PlaylistEncoding::Utf8Damaged:
        break;
    }
    return QStringLiteral("bytes that are not UTF-8, replaced");
}

QString UncertainDecodingText(const DecodingNotes& notes) {
    return QStringLiteral("read as code page 936, but it may be a damaged UTF-8 file: %1 of its characters are "
                          "valid UTF-8, at %2 places it is not")
        .arg(notes.utf8Characters)
        .arg(notes.utf8BadPlaces);
}

QString DecodingReport(const DecodingNotes& notes) {
    QString report;
    if (notes.uncertain)
        report = UncertainDecodingText(notes);
    if (notes.damagedCount == 0)
        return report;
    // The two notes are independent; the line break is added only when the first one is present.
    if (!report.isEmpty())
        report += QLatin1Char('\n');
    report += QStringLiteral("%1 with %2:").arg(LinesCount(notes.damagedCount), DamageReasonText(notes.encoding));
    for (const DamagedLine& line : notes.damaged)
        report += QStringLiteral("\n  line %1: %2").arg(line.number).arg(line.shown);
    if (notes.damagedCount > notes.damaged.size())
        report += QStringLiteral("\n  and %1 more").arg(notes.damagedCount - notes.damaged.size());
    return report;
}

MergeCounts MergePlaylist(const QStringList& lines, Dataset& target, int batchSize, const MergeProgress& progress) {
    qsizetype at = 0;
    return MergePlaylist(
        int(lines.size()),
        [&](QString& line) {
            if (at >= lines.size())
                return false;
            line = lines.at(at++);
            return true;
        },
        target, batchSize, progress);
}

MergeCounts MergePlaylist(int lineCount, const PlaylistLineSource& next, Dataset& target, int batchSize,
                          const MergeProgress& progress) {
    const int groupField = target.fieldByName(QStringLiteral("fGroup"));
    const int channelField = target.fieldByName(QStringLiteral("fChannel"));
    const int urlField = target.fieldByName(QStringLiteral("fUrl"));
    const int fidField = target.fieldIndex(QStringLiteral("fID"));

    MergeCounts counts;
    // Declared before the batch and so destroyed after it: a commit made by the batch's destructor
    // still runs while this object exists.
    const BulkAppendCache cache(target.connection());
    PostBatch batch(target, batchSize);
    // A refusal other than a duplicate: what is held is made sure of, and the run stops.
    const auto stop = [&](const StoreError& cause) {
        // settle() has to come first, because MergeStopped copies the counts.
        counts.appended -= batch.settle();
        throw MergeStopped(cause, counts);
    };
    PlaylistParser parser([&](const PlaylistSource& source) {
        try {
            // Taken before append(), so a refused lock leaves no half-made row to cancel.
            batch.ready();
        } catch (const StoreError& e) {
            stop(e);
        }
        target.append();
        try {
            target.setAsString(groupField, source.group);
            target.setAsString(channelField, source.channel);
            target.setAsString(urlField, source.url);
        } catch (...) {
            target.cancel();
            throw;
        }
        try {
            target.post();
        } catch (const std::exception& e) {
            target.cancel();
            if (IsDuplicateRefusal(e)) {
                // Raising processed alone is what makes ignored() grow by one.
                ++counts.processed;
                return;
            }
            if (const auto* refusal = dynamic_cast<const StoreError*>(&e))
                stop(*refusal);
            throw;
        }
        // Counted before posted(), which may commit this very row. If the third row of a group of
        // three fails to commit and the replay fails too, settle() reports 3 lost and appended
        // goes from 3 back to 0; counting afterwards would subtract a row never added.
        ++counts.processed;
        ++counts.appended;
        try {
            batch.posted(fidField >= 0 ? target.value(fidField) : QVariant(), source);
        } catch (const StoreError& e) {
            stop(e);
        }
    });

    QElapsedTimer sinceProgress;
    sinceProgress.start();
    QString line;
    // The loop ends when next() returns false; lineCount is only passed on to progress, which runs
    // after a line's rows are all posted.
    for (int done = 1; next(line); ++done) {
        parser.parseLine(line);
        if (progress && sinceProgress.elapsed() >= kProgressIntervalMs) {
            progress(done, lineCount);
            sinceProgress.restart();
        }
    }
    // Commits the last, partly filled group.
    const int lost = batch.settle();
    if (lost > 0) {
        counts.appended -= lost;
        throw MergeStopped(StoreError(batch.cause()), counts);
    }
    // The rows are settled by now, so a refused header stops the run without changing
    // counts.appended.
    if (!parser.listHeader().isEmpty()) {
        try {
            StoreListHeader(target.connection(), parser.listHeader());
        } catch (const StoreError& e) {
            throw MergeStopped(e, counts);
        }
    }
    // Filled in only when the run completes; the counts in a MergeStopped leave these at zero and
    // the lists empty.
    counts.skipped = parser.skippedCount();
    counts.skippedLines = parser.skipped();
    counts.misread = parser.misreadCount();
    counts.misreadLines = parser.misread();
    return counts;
}

}  // namespace kestrova
