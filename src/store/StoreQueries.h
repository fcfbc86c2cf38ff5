#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kestrova {

class Command;
class Connection;
class Dataset;

// Fills `targetList` with the distinct non-blank values of one column, trimmed, in the order of `orderExpr`;
// values that differ only in letter case (FoldCase) count as one, in the spelling of the first.
// The list is replaced only after the query opened; when the store rejects the statement the error raises
// and the list is left as it was.
void FillDistinctList(Connection& connection, const QString& tableName, const QString& columnName,
                      const QString& whereText, const QString& orderExpr, QStringList& targetList);

// The WHERE part of a select statement (from its " where ", leading blank included, up to " group " or
// " order "), or an empty text.
QString ExtractWhereClause(const QString& selectText);

// The WHERE part of the current view's statement: the scope of every bulk statement on the rows in view.
QString ViewScope(const Dataset& view);

// Deletes exactly the rows in view, then re-queries the view.
void DeleteRowsInView(Command& command, Dataset& view);

// Clears the claim slot and the measurements of exactly the rows in view (verdicts and remarks stay), then
// re-queries the view.
void ResetCheckColumns(Command& command, Dataset& view);

// A row's verdict and measurements as they stood before a check run cleared the measurements.
struct CheckFigures {
    QString result;            // fResult, never empty
    QVariant measurements[4];  // fVWidth, fVHeight, fConnect, fSpeed; a null QVariant for NULL
};
using KeptCheckFigures = QHash<qint64, CheckFigures>;  // by fID

// The rows in view that have a verdict and at least one measurement, with them: what ResetCheckColumns is about to
// clear. Read from the table, so call it in the reset's write transaction: both then see the same rows.
KeptCheckFigures CheckFiguresInView(Connection& connection, const Dataset& view);

// Puts kept measurements back on the table's rows that still hold the kept verdict and no measurement at all: the
// rows that no check decided since they were kept. A row deleted meanwhile stays deleted, and a row that a check
// (of this process or another) decided, or whose verdict another process changed, keeps what it has. Returns how
// many rows were put back. Call inside a write transaction; the view is not re-queried.
int RestoreCheckFigures(Connection& connection, const KeptCheckFigures& kept);

// What the user has set in the filter controls. Texts are taken trimmed; resultChoice is the selected item
// of the result choice (-1 none, 0 unknown, 1 OK, 2 NG, 3 TO, 4 everything).
struct ChannelFilter {
    QString group;
    QString channel;
    QString url;
    int resultChoice = -1;

    bool isSet() const;
};

// The condition of a filter ("" when nothing is set), each typed text entering only as an SQL string
// literal wrapped in "%".
QString FilterCondition(const ChannelFilter& filter);

// "Select * from RecData " + " where " + condition (when there is one) + " order by fid;".
QString ViewStatementFor(const ChannelFilter& filter);
// The same statement around any condition ("" for none).
QString ViewStatementWhere(QString condition);

// The where text that limits the channel list to the groups containing `group` ("" for a blank group).
QString ChannelListWhere(const QString& group);

}  // namespace kestrova
