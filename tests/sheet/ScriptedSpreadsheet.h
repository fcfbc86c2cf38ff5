#pragma once

#include "common/Error.h"
#include "common/TextUtil.h"
#include "sheet/Automation.h"

#include <QMap>
#include <QPair>
#include <QSet>
#include <QStringList>

#include <memory>

namespace kestrova::test {

// A spreadsheet application under exact control: which automation names answer, every call it receives in
// order (object.member(args)), a sheet of cells, and a call that fails on request. Member names match
// ignoring A-Z case, as the real servers do.
class ScriptedSpreadsheet : public AutomationProvider {
public:
    using Cells = QMap<QPair<int, int>, QVariant>;

    QSet<QString> creatable;  // names that create a new object
    QSet<QString> running;    // names a running application is registered under
    QSet<QString> raising;    // names whose creating or attaching raises (an installation that cannot start)
    QStringList calls;
    Cells sheet;  // the sheet the export writes into and the import reads from
    bool addGivesObject = true;
    QString failOn;  // a call text ("Cells(4,2)=...") prefix that raises the application's error
    bool visible = false;

    std::shared_ptr<Dispatch> createObject(const QString& name) override {
        calls << QStringLiteral("create %1").arg(name);
        raiseFor(name);
        return creatable.contains(name) ? std::make_shared<Object>(*this, QStringLiteral("Application")) : nullptr;
    }
    std::shared_ptr<Dispatch> getActiveObject(const QString& name) override {
        calls << QStringLiteral("attach %1").arg(name);
        raiseFor(name);
        return running.contains(name) ? std::make_shared<Object>(*this, QStringLiteral("Application")) : nullptr;
    }

    // Cells holding a value, as "row,column=text".
    QStringList filledCells() const {
        QStringList cells;
        for (auto it = sheet.begin(); it != sheet.end(); ++it)
            cells << QStringLiteral("%1,%2=%3").arg(it.key().first).arg(it.key().second).arg(it.value().toString());
        return cells;
    }

private:
    void raiseFor(const QString& name) const {
        if (raising.contains(name))
            throw Error(QStringLiteral("%1 cannot be started here").arg(name));
    }

    class Object : public Dispatch {
    public:
        Object(ScriptedSpreadsheet& app, QString kind) : m_app(app), m_kind(std::move(kind)) {}

        QVariant invoke(const QString& member, InvokeKind kind, const QVariantList& args) override {
            QStringList shown;
            for (const QVariant& arg : args)
                shown << arg.toString();
            QString call = QStringLiteral("%1.%2").arg(m_kind, member);
            if (kind == InvokeKind::PropertyPut) {
                const QString value = shown.takeLast();
                call += QStringLiteral("(%1)=%2").arg(shown.join(QLatin1Char(',')), value);
            } else {
                call += QStringLiteral("(%1)").arg(shown.join(QLatin1Char(',')));
            }
            m_app.calls << call;
            if (!m_app.failOn.isEmpty() && call.startsWith(m_app.failOn))
                throw Error(QStringLiteral("The application refused: %1").arg(call));
            return answer(member, kind, args);
        }

    private:
        QVariant object(const QString& kind) { return AutoObject(std::make_shared<Object>(m_app, kind)).toVariant(); }

        QVariant answer(const QString& member, InvokeKind kind, const QVariantList& args) {
            auto is = [&](const char* name) { return SameTextAscii(member, QString::fromLatin1(name)); };
            if (m_kind == QLatin1String("Application") && is("Visible") && kind == InvokeKind::PropertyPut) {
                m_app.visible = args.front().toBool();
                return {};
            }
            if (m_kind == QLatin1String("Application") && is("WorkBooks"))
                return object(QStringLiteral("WorkBooks"));
            if (m_kind == QLatin1String("Application") && is("ActiveSheet"))
                return object(QStringLiteral("Sheet"));
            if (m_kind == QLatin1String("WorkBooks") && is("Add"))
                return m_app.addGivesObject ? object(QStringLiteral("WorkBook")) : QVariant(0);
            if (m_kind == QLatin1String("WorkBook") && is("WorkSheets"))
                return object(QStringLiteral("Sheet"));
            if (m_kind == QLatin1String("Sheet") && is("Cells")) {
                const QPair<int, int> cell(args.at(0).toInt(), args.at(1).toInt());
                if (kind == InvokeKind::PropertyPut) {
                    m_app.sheet[cell] = args.at(2);
                    return {};
                }
                // A cell answers as an object whose default member is its value.
                return AutoObject(std::make_shared<CellObject>(m_app.sheet.value(cell))).toVariant();
            }
            throw Error(QStringLiteral("Unknown name: %1.%2").arg(m_kind, member));
        }

        ScriptedSpreadsheet& m_app;
        QString m_kind;
    };

    class CellObject : public Dispatch {
    public:
        explicit CellObject(QVariant value) : m_value(std::move(value)) {}
        QVariant invoke(const QString& member, InvokeKind, const QVariantList&) override {
            if (!SameTextAscii(member, QStringLiteral("Value")))
                throw Error(QStringLiteral("Unknown name: Cell.%1").arg(member));
            return m_value;
        }

    private:
        QVariant m_value;
    };
};

}  // namespace kestrova::test
