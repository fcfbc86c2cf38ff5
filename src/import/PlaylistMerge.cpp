#include "import/PlaylistMerge.h"

#include "import/PlaylistParser.h"
#include "store/Dataset.h"
#include "store/RecExtra.h"
#include "store/StatementLog.h"

#include <sqlite3.h>

#include <vector>

namespace kestrova {

namespace {

const QString kReplayInsert = QStringLiteral("insert into RecData (fID, fGroup, fChannel, fUrl) values (?, ?, ?, ?)");

// The rows posted since the last commit, and the transaction that holds them.
class PostBatch {
public:
    PostBatch(Dataset& target, int batchSize)
        : m_target(target), m_db(target.connection().handle()), m_size(batchSize > 0 ? batchSize : 1),
          m_extras(target.connection()) {
        m_owned = sqlite3_get_autocommit(m_db) != 0;
        begin();
    }

    // Reached with the transaction still open only when an error is on its way out of the run: what the
    // transaction holds stays stored. Should that commit fail, the dataset is re-read to show what the store holds.
    ~PostBatch() {
        if (!m_owned || sqlite3_get_autocommit(m_db) != 0)
            return;
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
            return;
        if (sqlite3_get_autocommit(m_db) == 0)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        try {
            m_target.requery();
        } catch (const std::exception&) {
            // The error already on its way is the one reported.
        }
    }

    void posted(const QVariant& fid, const PlaylistSource& source) {
        if (!source.extras.isEmpty() && fid.isValid())
            m_extras.write(fid.toLongLong(), source.extras);
        if (!m_owned)
            return;
        m_rows.push_back({fid, source.group, source.channel, source.url, source.extras});
        if (int(m_rows.size()) >= m_size) {
            commit();
            begin();
        }
    }

    // After a refused post: a store that rolled back the whole transaction has dropped this group's rows.
    void refused() {
        if (!m_owned || sqlite3_get_autocommit(m_db) == 0)
            return;
        begin();
        replay();
    }

    void finish() {
        if (m_owned)
            commit();
    }

private:
    struct Row {
        QVariant fid;
        QString group;
        QString channel;
        QString url;
        EntryExtras extras;
    };

    void begin() {
        if (m_owned)
            check(sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr));
    }

    void commit() {
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            const QString cause = QString::fromUtf8(sqlite3_errmsg(m_db));
            if (sqlite3_get_autocommit(m_db) == 0)
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            lost(cause);
        }
        m_rows.clear();
    }

    void replay() {
        try {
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
        } catch (const std::exception& e) {
            if (sqlite3_get_autocommit(m_db) == 0)
                sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            lost(QString::fromUtf8(e.what()));
        }
    }

    // The store no longer holds rows the dataset counts as posted: show what it does hold, and say so.
    [[noreturn]] void lost(const QString& cause) {
        const int count = int(m_rows.size());
        m_rows.clear();
        m_target.requery();
        throw StoreError(cause + QStringLiteral(" (%1 imported rows were not stored)").arg(count));
    }

    void check(int rc) { CheckSqlite(m_db, rc); }

    Dataset& m_target;
    sqlite3* m_db;
    const int m_size;
    bool m_owned = false;
    std::vector<Row> m_rows;
    ExtrasWriter m_extras;
};

}  // namespace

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
        if (text.size() > kSkippedShownLength)
            text = text.left(kSkippedShownLength) + QStringLiteral("…");
        message += QStringLiteral("\n第 %1 行（%2）：%3").arg(line.number).arg(QString::fromUtf16(reason), text);
    }
    if (counts.skipped > counts.skippedLines.size())
        message += QStringLiteral("\n……");
    return message;
}

MergeCounts MergePlaylist(const QStringList& lines, Dataset& target, int batchSize) {
    const int groupField = target.fieldByName(QStringLiteral("fGroup"));
    const int channelField = target.fieldByName(QStringLiteral("fChannel"));
    const int urlField = target.fieldByName(QStringLiteral("fUrl"));
    const int fidField = target.fieldIndex(QStringLiteral("fID"));

    MergeCounts counts;
    PostBatch batch(target, batchSize);
    PlaylistParser parser([&](const PlaylistSource& source) {
        target.append();
        try {
            target.setAsString(groupField, source.group);
            target.setAsString(channelField, source.channel);
            target.setAsString(urlField, source.url);
        } catch (...) {
            target.cancel();
            throw;
        }
        ++counts.processed;
        try {
            target.post();
        } catch (const std::exception&) {
            target.cancel();
            batch.refused();
            return;
        }
        ++counts.appended;
        batch.posted(fidField >= 0 ? target.value(fidField) : QVariant(), source);
    });
    parser.parseLines(lines);
    batch.finish();
    counts.skipped = parser.skippedCount();
    counts.skippedLines = parser.skipped();
    return counts;
}

}  // namespace kestrova
