/*
 * Turns the rows of a dataset view into a JSON, CSV or TSV report and writes it to a stdio stream
 * piece by piece. WriteViewReport first loads the check records and history summaries into hashes
 * keyed by fID, so that each row is completed by lookups. It then fills a ReportRow per view row
 * and lets ReportHead, ReportRecord and ReportTail make the bytes. Those three keep no state
 * between calls, so the caller keeps their order and tells them which record is the first and
 * whether there was none.
 */
#include "cli/ViewReport.h"

#include "store/Dataset.h"
#include "store/RecCheck.h"
#include "store/RecHistory.h"
#include "store/Sqlite.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace kestrova::cli {

namespace {

// A negative field index and an empty string both give a null QVariant, so JSON shows null for
// them instead of "". A stored number 0 is a value and stays 0.
QVariant ValueOrNull(const Dataset& view, int row, int field) {
    if (field < 0)
        return QVariant();
    const QVariant value = view.valueAt(row, field);
    if (value.isNull() || (value.typeId() == QMetaType::QString && value.toString().isEmpty()))
        return QVariant();
    return value;
}

// The order must match ReportColumnNames(), because ReportRecord pairs the two lists by index:
// connect is at 6 here and "connect_ms" is at 6 there. A new column goes into both lists at the
// same place.
QList<QVariant> Values(const ReportRow& row) {
    return {row.group, row.channel, row.url,       row.result, row.width,    row.height, row.connect,
            row.speed, row.reason,  row.checkedAt, row.checks, row.okChecks, row.lastOk};
}

// Quotes only a field that needs it: a plain name passes unchanged, while a "b",c becomes "a
// ""b"",c".
QString CsvField(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is put on; the other way round, the outer
    // pair would be doubled too.
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The backslash is escaped along with the separators so that the text can be read back: a real tab
// becomes \t, while a backslash followed by the letter t becomes \\t.
QString TsvField(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Null becomes empty text, so in CSV and TSV a missing value is an empty field. Times are
// converted to UTC first, which makes their text end in Z.
QString PlainText(const QVariant& value) {
    if (value.isNull())
        return QString();
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    return value.toString();
}

// A value as JSON: null, a number, or a string with JSON's escapes.
QByteArray JsonScalar(const QVariant& value) {
    if (value.isNull())
        return "null";
    // Types other than text and time go out as whole numbers through toLongLong(). The text OK is
    // written as ["OK"] and cut to "OK"; 720 is written as [720] and cut to 720.
    QJsonValue json;
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QDateTime)
        json = PlainText(value);
    else
        json = value.toLongLong();
    // A one-element array is the smallest document QJsonDocument writes; its brackets are taken off.
    return QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

}  // namespace

// The comparison is case-sensitive: "CSV" in capitals falls through to Json.
ReportFormat ReportFormatFor(const QString& word) {
    if (word == QLatin1String("csv"))
        return ReportFormat::Csv;
    if (word == QLatin1String("tsv"))
        return ReportFormat::Tsv;
    return ReportFormat::Json;
}

QStringList ReportColumnNames() {
    return {"group",      "channel", "url",        "result", "width",     "height", "connect_ms",
            "speed_kBps", "reason",  "checked_at", "checks", "ok_checks", "last_ok"};
}

// The column names are joined without CsvField or TsvField, which holds as long as no name
// contains a separator, a quote or a line end.
QByteArray ReportHead(ReportFormat format) {
    switch (format) {
    case ReportFormat::Json:
        // No line feed here: ReportRecord puts one before each object, so an empty report can
        // close on the same line as [].
        return "[";
    case ReportFormat::Csv:
        return ReportColumnNames().join(QLatin1Char(',')).toUtf8() + '\n';
    case ReportFormat::Tsv:
        return ReportColumnNames().join(QLatin1Char('\t')).toUtf8() + '\n';
    }
    return QByteArray();
}

// The JSON separator stands in front of a record, not behind it, so a caller can write each row
// without knowing whether another follows. CSV and TSV end their own lines and ignore `first`.
QByteArray ReportRecord(ReportFormat format, const ReportRow& row, bool first) {
    const QStringList names = ReportColumnNames();
    const QList<QVariant> values = Values(row);
    if (format == ReportFormat::Json) {
        // Members in the column order (a QJsonObject would sort them by name).
        QByteArray line = first ? "\n{" : ",\n{";
        for (int i = 0; i < names.size(); ++i) {
            if (i > 0)
                line += ',';
            line += JsonScalar(names[i]) + ':' + JsonScalar(values[i]);
        }
        return line + '}';
    }
    QStringList fields;
    // Each field is escaped before the join, so the separators added afterwards are the only bare
    // ones in the line.
    for (const QVariant& value : values)
        fields.append(format == ReportFormat::Csv ? CsvField(PlainText(value)) : TsvField(PlainText(value)));
    return fields.join(QLatin1Char(format == ReportFormat::Csv ? ',' : '\t')).toUtf8() + '\n';
}

// The leading line feed ends the last object's line, which ReportRecord leaves open.
QByteArray ReportTail(ReportFormat format, bool empty) {
    if (format == ReportFormat::Json)
        return empty ? "]\n" : "\n]\n";
    return QByteArray();
}

QHash<qint64, CheckRecord> AllCheckRecords(Connection& connection) {
    QHash<qint64, CheckRecord> records;
    EnsureRecCheck(connection);
    // The column numbers below follow this select list: 0 is fID, 1 fReason, 2 fCheckedAt. If an
    // fID came twice, the later row would replace the earlier one.
    Statement read(connection.handle(), QStringLiteral("select fID, fReason, fCheckedAt from ") + RecCheckTable());
    while (read.step())
        records.insert(read.column(0).toLongLong(),
                       {read.column(1).toString(), CheckTimeFrom(read.column(2).toString())});
    return records;
}

int WriteViewReport(const Dataset& view, ReportFormat format, std::FILE* stream) {
    const QHash<qint64, CheckRecord> records = AllCheckRecords(view.connection());
    const QHash<qint64, CheckHistorySummary> histories = CheckHistorySummaries(view.connection());
    // Field positions are looked up once here, not again for each row.
    const int fid = view.fieldByName(QStringLiteral("fID"));
    const int group = view.fieldByName(QStringLiteral("fGroup"));
    const int channel = view.fieldByName(QStringLiteral("fChannel"));
    const int url = view.fieldByName(QStringLiteral("fUrl"));
    const int result = view.fieldByName(QStringLiteral("fResult"));
    const int width = view.fieldByName(QStringLiteral("fVWidth"));
    const int height = view.fieldByName(QStringLiteral("fVHeight"));
    const int connect = view.fieldByName(QStringLiteral("fConnect"));
    const int speed = view.fieldByName(QStringLiteral("fSpeed"));
    const auto put = [stream](const QByteArray& bytes) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    };
    put(ReportHead(format));
    for (int row = 0; row < view.recordCount(); ++row) {
        ReportRow record;
        record.group = view.displayText(row, group);
        record.channel = view.displayText(row, channel);
        record.url = view.displayText(row, url);
        record.result = ValueOrNull(view, row, result);
        record.width = ValueOrNull(view, row, width);
        record.height = ValueOrNull(view, row, height);
        record.connect = ValueOrNull(view, row, connect);
        record.speed = ValueOrNull(view, row, speed);
        // value() gives a default-made record for an fID that has none. The two tests below leave
        // the reason and the time null when they are empty or invalid.
        const CheckRecord check = records.value(view.valueAt(row, fid).toLongLong());
        if (!check.reason.isEmpty())
            record.reason = check.reason;
        if (check.checkedAt.isValid())
            record.checkedAt = CheckTimeText(check.checkedAt);
        // The counts are plain ints, so they appear as numbers in every record; only lastOk can
        // stay null.
        const CheckHistorySummary history = histories.value(view.valueAt(row, fid).toLongLong());
        record.checks = history.checks;
        record.okChecks = history.okChecks;
        if (history.lastOk.isValid())
            record.lastOk = CheckTimeText(history.lastOk);
        put(ReportRecord(format, record, row == 0));
    }
    put(ReportTail(format, view.recordCount() == 0));
    // Pushes out what stdio still buffers before the count is returned. The stream stays open;
    // closing it is up to the caller.
    std::fflush(stream);
    return view.recordCount();
}

}  // namespace kestrova::cli
