#include "store/StoreBootstrap.h"

#include "common/TextUtil.h"
#include "store/ColumnCatalogue.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/RecExtra.h"

#include <QFileInfo>

namespace kestrova {

QString InitialViewStatement() {
    return QStringLiteral("Select * from RecData order by fid;");
}

QString StorePathFor(const QString& executablePath) {
    const QFileInfo info(executablePath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString dir = executablePath.left(executablePath.size() - name.size());
    return dir + base + QStringLiteral(".MDB");
}

bool TableExists(const Connection& connection, const QString& name) {
    const QStringList tables = connection.tableNames();
    for (const QString& table : tables) {
        if (table.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

static QString ColumnText(const TcdsField& column) {
    const QString name = QString::fromLatin1(column.FieldName);
    switch (column.DataType) {
    case ColumnKind::Text:
    case ColumnKind::WideText:
        return QStringLiteral(" %1 varchar(%2) ").arg(name).arg(column.Size);
    case ColumnKind::Integer:
        return QStringLiteral(" %1 integer ").arg(name);
    case ColumnKind::Float:
        return QStringLiteral(" %1 double ").arg(name);
    case ColumnKind::DateTime:
        return QStringLiteral(" %1 datetime ").arg(name);
    case ColumnKind::AutoIncrement:
        return QStringLiteral(" %1 autoincrement ").arg(name);
    }
    return QString();
}

void BuildRecDataCreate(Command& command) {
    command.setText(QStringLiteral("Create Table RecData ("));
    for (int i = 0; i < kChannelColumnCount; ++i) {
        QString text = ColumnText(ChannelColumns[size_t(i)]);
        // An unknown kind yields no column at all, comma included; the comma depends on the index alone.
        if (!text.isEmpty() && i < kChannelColumnCount - 1)
            text += QLatin1Char(',');
        command.append(text);
    }
    command.append(QStringLiteral(")"));
}

void OpenStore(Connection& connection, Command& command, Dataset& view, const QString& executablePath) {
    OpenStoreFile(connection, command, view, StorePathFor(executablePath));
}

void OpenStoreFile(Connection& connection, Command& command, Dataset& view, const QString& storePath) {
    view.close();
    connection.close();
    if (!QFileInfo::exists(storePath))
        Connection::CreateDatabase(storePath);
    connection.open(storePath);

    if (!TableExists(connection, QStringLiteral("RecData"))) {
        BuildRecDataCreate(command);
        command.execute();
        command.setText(QStringLiteral("Create Index RecData_ID on RecData (fID) with Primary"));
        command.execute();
        command.setText(QStringLiteral("Create UNIQUE Index RecData_URL on RecData (fUrl)"));
        command.execute();
    }
    if (!TableExists(connection, QStringLiteral("SaveCfg"))) {
        const QString statements[] = {
            QStringLiteral("Create Table SaveCfg (fName varchar(32) not null, fFormat Integer not null default 0, "
                           "fEncode Integer not null default 0, fGrpTag bit default 0, fOneline bit default 0, "
                           "fSplit bit default 0, fDir varchar(128) )"),
            QStringLiteral("Create Index SaveCfg_Cfg on SaveCfg (fName) with Primary"),
            QStringLiteral("Insert into SaveCfg Values ('百川/DIYP影音网络接口',0,1,True,False,False,NULL)"),
            QStringLiteral("Insert into SaveCfg Values ('黑鸟播放器PC端',0,1,False,True,False,'playlist\\TV')"),
            QStringLiteral("Insert into SaveCfg Values ('大部分播放器自定义',0,1,False,False,True,'FTV')"),
        };
        for (const QString& statement : statements) {
            command.setText(statement);
            command.execute();
        }
    }
    EnsureRecExtra(connection);
    view.setSql(InitialViewStatement());
    view.open();
}

}  // namespace kestrova
