/*
 * Adapts single statements by pattern: a primary index form is tried first and rebuilt from its
 * captured parts, then `autoincrement` is expanded inside a `create table`, and other text is
 * returned untouched. The patterns ignore case and are compiled once, on first use.
 */
#include "store/Dialect.h"

#include <QRegularExpression>

namespace kestrova {

QString ToSqliteDialect(const QString& statement) {
    static const QRegularExpression autoIncrement(QStringLiteral(R"(\bautoincrement\b)"),
                                                  QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression primaryIndex(
        QStringLiteral(R"(^\s*create\s+index\s+(\w+)\s+on\s+(\w+)\s*\(([^)]*)\)\s+with\s+primary\s*;?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);

    const QRegularExpressionMatch index = primaryIndex.match(statement);
    if (index.hasMatch()) {
        // `Create Index PK on T (fID) with Primary;` gives `Create UNIQUE Index PK on T (fID)`,
        // without the semicolon.
        return QStringLiteral("Create UNIQUE Index %1 on %2 (%3)")
            .arg(index.captured(1), index.captured(2), index.captured(3));
    }
    static const QRegularExpression createTable(QStringLiteral(R"(^\s*create\s+table\b)"),
                                                QRegularExpression::CaseInsensitiveOption);
    // Only column types are rewritten: a value in an insert or update may hold the same word.
    if (statement.contains(createTable) && statement.contains(autoIncrement)) {
        QString rewritten = statement;
        // `fID autoincrement` becomes `fID integer primary key autoincrement`.
        rewritten.replace(autoIncrement, QStringLiteral("integer primary key autoincrement"));
        return rewritten;
    }
    return statement;
}

}  // namespace kestrova
