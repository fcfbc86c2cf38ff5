#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdio>

#include "store/RecCheck.h"

#include <QHash>

namespace kestrova {
class Connection;
class Dataset;
}  // namespace kestrova

namespace kestrova::cli {

enum class ReportFormat { Json, Csv, Tsv };

// "json", "csv" or "tsv"; anything else is JSON (the command line checks the word).
ReportFormat ReportFormatFor(const QString& word);

// One row of a report: the columns a maintainer sorts by. A value the store does not hold (a row not checked
// yet, a measurement only an OK has) is a null QVariant.
struct ReportRow {
    QString group;
    QString channel;
    QString url;
    QVariant result;     // "OK", "NG", "TO"
    QVariant width;      // pixels
    QVariant height;     // pixels
    QVariant connect;    // ms
    QVariant speed;      // KB/s, KB = 1024 bytes
    QVariant reason;     // why a check failed
    QVariant checkedAt;  // UTC
    int checks = 0;      // kept checks of the source's record
    int okChecks = 0;    // of them OK
    QVariant lastOk;     // UTC of the newest OK check kept
};

// The names of the record's members, in order; also the header line of CSV and TSV.
QStringList ReportColumnNames();

// The text before the first record, between two records and after the last one: JSON is one array with an
// object a line; CSV (RFC 4180) and TSV (a tab, line feed, carriage return or backslash in a value written as
// \t, \n, \r or \\) have a header line and a line per row. Every line ends in a line feed; UTF-8.
QByteArray ReportHead(ReportFormat format);
QByteArray ReportRecord(ReportFormat format, const ReportRow& row, bool first);
QByteArray ReportTail(ReportFormat format, bool empty);

// The check records (reason, time) of every row that has one, by fID, in one query.
QHash<qint64, CheckRecord> AllCheckRecords(Connection& connection);

// The report of every row of `view`, in its order, written to `stream`, with each row's check record. Returns
// the number of rows.
int WriteViewReport(const Dataset& view, ReportFormat format, std::FILE* stream);

}  // namespace kestrova::cli
