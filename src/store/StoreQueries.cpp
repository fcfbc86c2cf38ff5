/*
 * Builds the SQL that filters the current view of RecData and runs bulk statements over the rows
 * that view covers. FilterCondition turns a ChannelFilter into a condition, and ViewStatementWhere
 * wraps it into the view's select. The scope travels back as text: ViewScope cuts the where part
 * out of the view's own statement, and the delete, the reset and the reading of check figures
 * append it to theirs. Around a check run the figures are read first, then cleared, and
 * RestoreCheckFigures puts back those still untouched.
 */
#include "store/StoreQueries.h"

#include "common/TextUtil.h"
#include "store/ColumnCatalogue.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/StatementLog.h"

#include <QSet>

namespace kestrova {

namespace {

QString LikePattern(const QString& text) {
    return QuoteSql(QLatin1Char('%') + text + QLatin1Char('%'));
}

}  // namespace

void FillDistinctList(Connection& connection, const QString& tableName, const QString& columnName,
                      const QString& whereText, const QString& orderExpr, QStringList& targetList) {
    // The statement groups by the column, so orderExpr may be an aggregate such as min(fID), which
    // lists the values by first appearance.
    const QString orderPart = orderExpr.isEmpty() ? QString() : QStringLiteral(" order by ") + orderExpr;
    Dataset query(connection);
    query.setSql(QStringLiteral("select ") + columnName + QStringLiteral(" from ") + tableName + QLatin1Char(' ') +
                 whereText + QStringLiteral(" group by ") + columnName + orderPart);
    query.open();
    targetList.clear();
    // The statement groups exact spellings; values that differ in letter case only are one entry, as LIKE
    // sees them, shown in the spelling that came first.
    QSet<QString> seen;
    for (query.first(); !query.eof(); query.next()) {
        const QString stored = query.asString(0);
        const QString value = Trim(stored);
        if (value.isEmpty())
            continue;
        const QString key = FoldCase(stored);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        targetList.append(value);
    }
}

QString ExtractWhereClause(const QString& selectText) {
    // The keywords are searched in a lowered copy but cut from the original, so both must have the
    // same length. "Select * from RecData  where fResult is NULL order by fid;" gives " where
    // fResult is NULL".
    const qsizetype where = LowerAscii(selectText).indexOf(QLatin1String(" where "));
    // An unfiltered view has no where part; the empty scope then makes a bulk statement cover the
    // whole table.
    if (where < 0)
        return QString();
    QString result = selectText.mid(where);
    const qsizetype group = LowerAscii(result).indexOf(QLatin1String(" group "));
    if (group >= 0)
        result.truncate(group);
    const qsizetype order = LowerAscii(result).indexOf(QLatin1String(" order "));
    if (order >= 0)
        result.truncate(order);
    return result;
}

// The statement's text as a list of lines, each followed by a line break; the order part takes the break
// away with it.
QString ViewScope(const Dataset& view) {
    return ExtractWhereClause(view.sql() + QLatin1Char('\n'));
}

void DeleteRowsInView(Command& command, Dataset& view) {
    command.setText(QStringLiteral("Delete from RecData "));
    command.append(ViewScope(view));
    command.execute();
    view.requery();
}

void ResetCheckColumns(Command& command, Dataset& view) {
    // fResult is left alone, since RestoreCheckFigures compares it with the kept verdict.
    command.setText(
        QStringLiteral("Update RecData set fThread=NULL, fVWidth=NULL, fVHeight=NULL, fConnect=NULL, fSpeed=NULL "));
    command.append(ViewScope(view));
    command.execute();
    view.requery();
}

KeptCheckFigures CheckFiguresInView(Connection& connection, const Dataset& view) {
    const QString sql =
        QStringLiteral("select fID, fResult, fVWidth, fVHeight, fConnect, fSpeed from RecData ") + ViewScope(view);
    LogStatement(sql);
    Statement query(connection.handle(), sql);
    KeptCheckFigures kept;
    while (query.step()) {
        CheckFigures figures;
        figures.result = query.column(1).toString();
        bool measured = false;
        for (int i = 0; i < 4; ++i) {
            // Columns 2 to 5 of the select land in measurements 0 to 3, the order in which
            // RestoreCheckFigures binds them to parameters 1 to 4.
            figures.measurements[i] = query.column(i + 2);
            measured = measured || !figures.measurements[i].isNull();
        }
        if (!figures.result.isEmpty() && measured)
            kept.insert(query.column(0).toLongLong(), figures);
    }
    return kept;
}

int RestoreCheckFigures(Connection& connection, const KeptCheckFigures& kept) {
    if (kept.isEmpty())
        return 0;
    const QString sql = QStringLiteral(
        "Update RecData set fVWidth=?, fVHeight=?, fConnect=?, fSpeed=? where fID=? and fResult=? and fVWidth is NULL "
        "and fVHeight is NULL and fConnect is NULL and fSpeed is NULL");
    Statement update(connection.handle(), sql);
    int restored = 0;
    for (auto row = kept.cbegin(); row != kept.cend(); ++row) {
        LogStatement(sql);
        // SQLite refuses to bind to a statement that was stepped and not reset, so this comes
        // before the binds.
        update.reset();
        for (int i = 0; i < 4; ++i)
            update.bind(i + 1, row->measurements[i]);
        update.bind(5, row.key());
        update.bind(6, row->result);
        while (update.step()) {
        }
        // Adds 0 when the where part no longer matches: the row is gone, its verdict differs or a
        // measurement has been written.
        restored += connection.changes();
    }
    return restored;
}

bool ChannelFilter::isSet() const {
    // Choice 4 (everything) counts as set although FilterCondition adds no term for it, so a set
    // filter can still give an empty condition.
    return !group.isEmpty() || !channel.isEmpty() || !url.isEmpty() || resultChoice != -1;
}

// Group "news" with choice 0 gives "fGroup like '%news%' and fResult is NULL".
QString FilterCondition(const ChannelFilter& filter) {
    QString condition;
    auto add = [&condition](const QString& term) {
        if (!condition.isEmpty())
            condition += QStringLiteral(" and ");
        condition += term;
    };
    if (!filter.group.isEmpty())
        add(QStringLiteral("fGroup like ") + LikePattern(filter.group));
    if (!filter.channel.isEmpty())
        add(QStringLiteral("fChannel like ") + LikePattern(filter.channel));
    if (!filter.url.isEmpty())
        add(QStringLiteral("fUrl like ") + LikePattern(filter.url));
    if (filter.resultChoice == resultNull)
        add(QStringLiteral("fResult is NULL"));
    else if (filter.resultChoice >= resultOK && filter.resultChoice <= resultTO)
        add(QStringLiteral("fResult = ") + QuoteSql(QString::fromLatin1(ResultCode[size_t(filter.resultChoice)])));
    return condition;
}

QString ViewStatementFor(const ChannelFilter& filter) {
    return ViewStatementWhere(FilterCondition(filter));
}

QString ViewStatementWhere(QString condition) {
    if (!condition.isEmpty())
        condition = QStringLiteral(" where ") + condition;
    // ExtractWhereClause finds the parts by " where " and " order ", so the blanks around these
    // words must stay.
    return QStringLiteral("Select * from RecData ") + condition + QStringLiteral(" order by fid;");
}

QString ChannelListWhere(const QString& group) {
    if (group.isEmpty())
        return QString();
    // No blank in front: FillDistinctList puts one before its where text.
    return QStringLiteral("where fGroup like ") + LikePattern(group);
}

}  // namespace kestrova
