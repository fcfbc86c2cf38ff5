/*
 * Turns check results into lines of JSON and back, and applies results to a store. ResultsWriter
 * formats each result with ResultLine and hands it to its output stream; commit() must follow the
 * last write. ReadResultsFile passes each line that is not blank to ParseResult and adds the file
 * and line number to its errors. ApplyResults reduces a list of results to one per URL before it
 * touches the store. Reader and writer share the verdict codes and the table of measurement names,
 * so a change there alters both directions.
 */
#include "cli/CheckResults.h"

#include "common/Error.h"
#include "run/ProbeRows.h"
#include "store/ColumnCatalogue.h"
#include "store/RecCheck.h"
#include "store/Sqlite.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cstring>

#include <cmath>

namespace kestrova::cli {

namespace {

// The order must match the fields in MeasurementOf. Index 3, the speed, is handled apart in
// ParseResult and ResultLine, because it alone has a known flag.
const char* const kMeasurements[4] = {"width", "height", "connect_ms", "speed_kBps"};

// Gives a pointer into `outcome`, so the same loop index serves for reading and writing a field.
// The index must be 0 to 3; it is not checked.
int* MeasurementOf(ProbeOutcome& outcome, int index) {
    int* fields[4] = {&outcome.videoWidth, &outcome.videoHeight, &outcome.connectMs, &outcome.speedKBps};
    return fields[index];
}

// The result of one line; raises with the reason alone (the caller names the file and line).
CheckResult ParseResult(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError)
        throw Error(QStringLiteral("not JSON (%1)").arg(error.errorString()));
    if (!document.isObject())
        throw Error(QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    CheckResult result;
    const QJsonValue url = object.value(QLatin1String("url"));
    if (!url.isString() || url.toString().isEmpty())
        throw Error(QStringLiteral("no url"));
    result.url = url.toString();
    const QJsonValue id = object.value(QLatin1String("fID"));
    // A missing or non-numeric fID leaves the id at 0 and is no error, since ApplyResults finds
    // rows by URL.
    if (id.isDouble())
        result.channelId = qint64(id.toDouble());
    const QJsonValue code = object.value(QLatin1String("result"));
    result.outcome.verdict = VerdictNone;
    // Compares with the same codes ResultLine writes, case included: "ok" matches none, leaves
    // VerdictNone and is refused below.
    for (int verdict = VerdictOK; verdict <= VerdictTO; ++verdict) {
        if (code.isString() && code.toString() == QLatin1String(ResultCode[size_t(StoredResultOf(verdict))]))
            result.outcome.verdict = verdict;
    }
    if (result.outcome.verdict == VerdictNone)
        throw Error(QStringLiteral("result must be \"OK\", \"NG\" or \"TO\""));
    for (int i = 0; i < 4; ++i) {
        const QJsonValue value = object.value(QLatin1String(kMeasurements[i]));
        if (value.isNull() || value.isUndefined()) {
            if (i == 3)
                result.outcome.speedKnown = false;  // played, not timed
            continue;
        }
        // The range test comes before the cast to int, which could not hold a larger value: 1080
        // passes, 1080.5 fails the floor test and 3000000000 the range test.
        const double number = value.toDouble(std::nan(""));
        if (!value.isDouble() || number != std::floor(number) || std::abs(number) > 2147483647.0)
            throw Error(QStringLiteral("%1 is not a whole number").arg(QLatin1String(kMeasurements[i])));
        *MeasurementOf(result.outcome, i) = int(number);
    }
    const QJsonValue reason = object.value(QLatin1String("reason"));
    if (!reason.isString() && !reason.isNull() && !reason.isUndefined())
        throw Error(QStringLiteral("reason is not a text"));
    // A null or absent reason becomes an empty text, which ResultLine writes as null again.
    result.outcome.reason = reason.toString();
    const QJsonValue at = object.value(QLatin1String("checked_at"));
    result.outcome.checkedAt = CheckTimeFrom(at.toString());
    if (!result.outcome.checkedAt.isValid())
        throw Error(QStringLiteral("checked_at is not a time in UTC (as 2026-12-14T03:04:05.678Z)"));
    return result;
}

}  // namespace

// A verdict outside OK to TO is written as a null result, and ParseResult refuses such a line when
// it is read back.
QByteArray ResultLine(const CheckResult& result) {
    const bool ok = result.outcome.verdict == VerdictOK;
    const bool decided = result.outcome.verdict >= VerdictOK && result.outcome.verdict <= VerdictTO;
    QJsonObject object;
    object.insert(QLatin1String("fID"), result.channelId);
    object.insert(QLatin1String("url"), result.url);
    object.insert(QLatin1String("result"),
                  decided ? QJsonValue(QLatin1String(ResultCode[size_t(StoredResultOf(result.outcome.verdict))]))
                          : QJsonValue(QJsonValue::Null));
    // A copy, because MeasurementOf needs an outcome it may change.
    ProbeOutcome outcome = result.outcome;
    for (int i = 0; i < 4; ++i) {
        // An NG row with a width of 1920 still gets null for it; an OK row without a known speed
        // gets null for the speed alone.
        const bool known = ok && (i != 3 || outcome.speedKnown);
        object.insert(QLatin1String(kMeasurements[i]),
                      known ? QJsonValue(*MeasurementOf(outcome, i)) : QJsonValue(QJsonValue::Null));
    }
    object.insert(QLatin1String("reason"),
                  result.outcome.reason.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(result.outcome.reason));
    object.insert(QLatin1String("checked_at"), CheckTimeText(result.outcome.checkedAt));
    // Compact form keeps the object on one line, which the line-by-line reader depends on.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::vector<CheckResult> ReadResultsFile(const QString& path) {
    QFile file(path);
    // Looked at by name first: opening a FIFO waits for a writer, and a device may never end.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw Error(QStringLiteral("%1: it is not a regular file").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1: cannot open: %2").arg(path, file.errorString()));
    // Asked again of the opened file, since the path may have come to name something else after
    // the look above.
    if (file.isSequential())
        throw Error(QStringLiteral("%1: it is not a regular file").arg(path));
    if (file.size() > kMaxResultsFileBytes)
        throw Error(QStringLiteral("%1: it holds %2 bytes, at most %3 are read")
                        .arg(path)
                        .arg(file.size())
                        .arg(kMaxResultsFileBytes));
    std::vector<CheckResult> results;
    int number = 0;
    while (!file.atEnd()) {
        // One byte more than a line may hold, its break included: a line that fills it is too long.
        QByteArray line = file.readLine(kMaxResultLineBytes + 2);
        // Counted before blank lines are skipped, so the number in an error is the line's place in
        // the file.
        ++number;
        // The break does not count towards the limit. Were the limit 10, ten bytes and a line feed
        // (11) would pass, while eleven bytes without one would be refused.
        if (line.size() > kMaxResultLineBytes && !(line.size() == kMaxResultLineBytes + 1 && line.endsWith('\n')))
            throw Error(QStringLiteral("%1: line %2 holds more than %3 bytes, at most %3 are read")
                            .arg(path)
                            .arg(number)
                            .arg(kMaxResultLineBytes));
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        try {
            results.push_back(ParseResult(line));
        } catch (const Error& e) {
            throw Error(QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(e.message()));
        }
    }
    // A failed read can end the loop too; without this test a partial list would pass for the
    // whole file.
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("%1: cannot read: %2").arg(path, file.errorString()));
    return results;
}

namespace {
// A refusal's message is passed on as it stands; otherwise the system's own words are preferred to
// the exception's message.
QString FailureText(const QString& path, const QString& doing, const FileError& e) {
    if (e.refusal())
        return e.message();
    const QString cause = e.systemError() != 0 ? QString::fromLocal8Bit(std::strerror(e.systemError())) : e.message();
    return QStringLiteral("%1: cannot %2: %3").arg(path, doing, cause);
}
}  // namespace

// The function try block catches a failure while m_stream is being built. The handler uses the
// parameter `target`, as the members can no longer be used there.
ResultsWriter::ResultsWriter(const OutputTarget& target) try : m_stream(target) {
} catch (const FileError& e) {
    throw Error(FailureText(target.named, QStringLiteral("create"), e));
}

void ResultsWriter::write(const CheckResult& result) {
    try {
        m_stream.write(ResultLine(result) + '\n');
    } catch (const FileError& e) {
        throw Error(FailureText(m_stream.target().named, QStringLiteral("write"), e));
    }
}

void ResultsWriter::commit() {
    try {
        m_stream.commit();
    } catch (const FileError& e) {
        throw Error(FailureText(m_stream.target().named, QStringLiteral("write"), e));
    }
}

ApplyCounts ApplyResults(Connection& connection, const std::vector<CheckResult>& results) {
    // The latest result of each URL, in the order the URLs were first read.
    QHash<QString, size_t> latest;
    // Holds the index of each URL's first result, while `latest` holds the index of the one to
    // store.
    std::vector<size_t> order;
    for (size_t i = 0; i < results.size(); ++i) {
        const auto found = latest.constFind(results[i].url);
        if (found == latest.constEnd()) {
            latest.insert(results[i].url, i);
            order.push_back(i);
        } else if (!(results[i].outcome.checkedAt < results[*found].outcome.checkedAt)) {
            // With one URL at 03:00, 02:00 and 03:00 again, the second is dropped as older and the
            // third replaces the first on the tie; `order` still holds only index 0.
            latest[results[i].url] = i;
        }
    }
    ApplyCounts counts;
    // Counted before the reduction to one per URL, so the other three counts can add up to less:
    // three results for one stored URL give 3 results and 1 stored.
    counts.results = int(results.size());
    Transaction transaction(connection.handle());
    for (size_t first : order) {
        // `first` only supplies the URL; the result stored may be a later one.
        const CheckResult& result = results[latest.value(results[first].url)];
        switch (StoreProbeResultByUrl(connection, result.url, result.outcome)) {
        case StoredByUrl::Stored:
            ++counts.stored;
            break;
        case StoredByUrl::NotInStore:
            ++counts.unknown;
            break;
        case StoredByUrl::NotNewer:
            ++counts.older;
            break;
        }
    }
    // An exception in the loop skips this commit, so the rows already handled are not kept on
    // their own.
    transaction.commit();
    return counts;
}

}  // namespace kestrova::cli
