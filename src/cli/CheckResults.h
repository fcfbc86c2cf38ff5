#pragma once

#include "common/OutputFile.h"
#include "common/TextUtil.h"

#include "run/ProbeRows.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace kestrova {
class Connection;
}

namespace kestrova::cli {

// One checked row, as a results file holds it: one JSON object per line with the members fID, url (the row's
// fUrl exactly as stored), result ("OK", "NG", "TO"), width, height, connect_ms, speed_kBps (numbers for OK,
// null otherwise, as the store keeps them), reason (why the check ended so, check/FailureReason.h) and
// checked_at (UTC, ISO 8601 with milliseconds).
struct CheckResult {
    qint64 channelId = 0;
    QString url;
    ProbeOutcome outcome;  // its checkedAt is the result's
};

// The line of one result, without its line break.
QByteArray ResultLine(const CheckResult& result);

// The largest results file read, in bytes: some 800,000 results.
constexpr qint64 kMaxResultsFileBytes = 256 * 1024 * 1024;
// The longest line of a results file read, in bytes: a URL and a reason of the longest text the program takes,
// every character written as a six-byte JSON escape, and room for the other members.
constexpr qint64 kMaxResultLineBytes = 6 * qint64(kMaxTextLength) + 64 * 1024;

// Reads a results file; empty lines are skipped. Raises naming the file (and the line) when it cannot be read,
// is not a regular file (a pipe or a device may never end), is larger than kMaxResultsFileBytes or holds a line
// longer than kMaxResultLineBytes (found while reading, before the line is held whole), or a line is not a
// result: not a JSON object, no url, a result other than OK/NG/TO, a measurement that is not a whole number, a
// reason that is not a text, a checked_at that is not a time in UTC.
std::vector<CheckResult> ReadResultsFile(const QString& path);

// Writes results as they come, one line each, through the file door: to a pipe or device at once, to a file
// that takes its name when commit() runs (at the end of the run, also after a stop), so that the file is never
// a run's partial output. Raises naming the file when it cannot be created or written.
class ResultsWriter {
public:
    explicit ResultsWriter(const OutputTarget& target);
    void write(const CheckResult& result);
    void commit();

private:
    OutputStream m_stream;
};

struct ApplyCounts {
    int results = 0;  // results read
    int stored = 0;   // rows written
    int unknown = 0;  // URLs the store does not hold
    int older = 0;    // rows whose own check is as recent as the result or more: left as they are
};

// Writes results into the store by URL, in one transaction; of several results for one URL the latest
// (checked_at; the later one read on a tie) is stored, and only when it is newer than the row's own check.
// Raises on a store error, having written nothing.
ApplyCounts ApplyResults(Connection& connection, const std::vector<CheckResult>& results);

}  // namespace kestrova::cli
