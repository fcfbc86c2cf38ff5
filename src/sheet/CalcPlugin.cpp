// The LibreOffice plugin: the program's Calc bridge over UNO. This file alone is built against LibreOffice's
// UNO libraries, into a shared library the program opens at run time (CalcBridge.h).
#include "common/Error.h"
#include "sheet/CalcBridge.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdlib>
#include <mutex>

#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/exc_hlp.hxx>

namespace kestrova {

namespace {

namespace uno = css::uno;
using rtl::OUString;
using uno::Reference;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

OUString ToOU(const QString& text) {
    return OUString(reinterpret_cast<const sal_Unicode*>(text.utf16()), text.size());
}

QString ToQ(const OUString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getStr()), text.getLength());
}

// Runs one operation, turning LibreOffice's exceptions into the program's raised errors.
template <class Body> auto Guarded(const QString& what, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const css::lang::DisposedException&) {
        throw Error(
            QStringLiteral("%1: the connection to LibreOffice was lost (the application was closed)").arg(what));
    } catch (const uno::Exception& e) {
        const QString message = ToQ(e.Message).trimmed();
        throw Error(QStringLiteral("%1: %2").arg(
            what, message.isEmpty() ? ToQ(cppu::getCaughtException().getValueTypeName()) : message));
    }
}

uno::Any ToAny(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return uno::Any(OUString());
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return uno::Any(value.toDouble());
    case QMetaType::Bool:
        return uno::Any(value.toBool() ? 1.0 : 0.0);
    default:
        return uno::Any(ToOU(value.toString()));
    }
}

QVariant FromAny(const uno::Any& any) {
    switch (any.getValueTypeClass()) {
    case uno::TypeClass_STRING: {
        const OUString text = any.get<OUString>();
        return text.isEmpty() ? QVariant() : QVariant(ToQ(text));
    }
    case uno::TypeClass_DOUBLE:
    case uno::TypeClass_FLOAT:
    case uno::TypeClass_LONG:
    case uno::TypeClass_SHORT:
    case uno::TypeClass_HYPER:
        return QVariant(any.get<double>());
    case uno::TypeClass_BOOLEAN:
        return QVariant(any.get<bool>());
    default:
        return QVariant();
    }
}

// The local UNO context of this process. Bootstrapping without URE_BOOTSTRAP pointing at LibreOffice's
// fundamentalrc crashes in the client, so it is set first. Any thread: connections are made on the threads
// that own them, and one left waiting on an office that does not answer may overlap with the next.
Reference<uno::XComponentContext> LocalContext(const QString& programDir) {
    static std::mutex mutex;
    static Reference<uno::XComponentContext> context;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!context.is()) {
        const QByteArray bootstrap =
            "vnd.sun.star.pathname:" + QFile::encodeName(QDir(programDir).filePath(QStringLiteral("fundamentalrc")));
        ::setenv("URE_BOOTSTRAP", bootstrap.constData(), 1);
        // The bridge writes to the office over a pipe from threads of its own; when the office goes away
        // (the user quits it) a write must fail with an error, not end this program with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        try {
            context = cppu::defaultBootstrap_InitialComponentContext();
        } catch (const uno::Exception& e) {
            throw Error(QStringLiteral("UNO bootstrap failed: %1").arg(ToQ(e.Message)));
        }
    }
    return context;
}

class UnoSheet : public CalcSheet {
public:
    explicit UnoSheet(Reference<css::sheet::XSpreadsheet> sheet) : m_sheet(std::move(sheet)) {
        Guarded(QStringLiteral("WorkSheet"), [&] {
            Reference<css::sheet::XCellRangeAddressable> bounds(m_sheet, UNO_QUERY_THROW);
            const css::table::CellRangeAddress address = bounds->getRangeAddress();
            m_lastRow = address.EndRow + 1;
            m_lastColumn = address.EndColumn + 1;
        });
    }

    int lastRow() const override { return m_lastRow; }
    int lastColumn() const override { return m_lastColumn; }

    void write(const CellBlock& block) override {
        Guarded(QStringLiteral("Cells"), [&] {
            uno::Sequence<uno::Sequence<uno::Any>> data(block.rows);
            auto* rows = data.getArray();
            for (int r = 0; r < block.rows; ++r) {
                rows[r].realloc(block.columns);
                auto* cells = rows[r].getArray();
                for (int c = 0; c < block.columns; ++c)
                    cells[c] = ToAny(block.values.at(size_t(r * block.columns + c)));
            }
            range(block.row, block.column, block.rows, block.columns)->setDataArray(data);
        });
    }

    std::vector<QVariant> read(int row, int column, int rows, int columns) override {
        std::vector<QVariant> values;
        Guarded(QStringLiteral("Cells"), [&] {
            const uno::Sequence<uno::Sequence<uno::Any>> data = range(row, column, rows, columns)->getDataArray();
            values.reserve(size_t(rows * columns));
            for (const auto& line : data)
                for (const uno::Any& cell : line)
                    values.push_back(FromAny(cell));
        });
        if (values.size() != size_t(rows * columns))
            throw Error(
                QStringLiteral("Cells: LibreOffice answered %1 cells for %2").arg(values.size()).arg(rows * columns));
        return values;
    }

private:
    Reference<css::sheet::XCellRangeData> range(int row, int column, int rows, int columns) const {
        return Reference<css::sheet::XCellRangeData>(
            m_sheet->getCellRangeByPosition(column - 1, row - 1, column + columns - 2, row + rows - 2),
            UNO_QUERY_THROW);
    }

    Reference<css::sheet::XSpreadsheet> m_sheet;
    int m_lastRow = 0;
    int m_lastColumn = 0;
};

std::unique_ptr<CalcSheet> MakeSheet(const uno::Any& sheet) {
    return std::make_unique<UnoSheet>(Reference<css::sheet::XSpreadsheet>(sheet, UNO_QUERY_THROW));
}

class UnoDocument : public CalcDocument {
public:
    explicit UnoDocument(Reference<css::sheet::XSpreadsheetDocument> document) : m_document(std::move(document)) {}

    int sheetCount() override {
        return Guarded(QStringLiteral("WorkSheets"), [&] { return indexed()->getCount(); });
    }

    std::unique_ptr<CalcSheet> sheetAt(int index) override {
        return Guarded(QStringLiteral("WorkSheets"), [&] { return MakeSheet(indexed()->getByIndex(index - 1)); });
    }

    std::unique_ptr<CalcSheet> sheetNamed(const QString& name) override {
        return Guarded(QStringLiteral("WorkSheets"), [&]() -> std::unique_ptr<CalcSheet> {
            Reference<css::sheet::XSpreadsheets> sheets = m_document->getSheets();
            if (!sheets->hasByName(ToOU(name)))
                return nullptr;
            return MakeSheet(sheets->getByName(ToOU(name)));
        });
    }

    void close() override {
        Guarded(QStringLiteral("Close"), [&] {
            Reference<css::util::XCloseable> closeable(m_document, UNO_QUERY_THROW);
            closeable->close(true);
        });
    }

private:
    Reference<css::container::XIndexAccess> indexed() const {
        return Reference<css::container::XIndexAccess>(m_document->getSheets(), UNO_QUERY_THROW);
    }

    Reference<css::sheet::XSpreadsheetDocument> m_document;
};

class UnoOffice : public CalcOffice {
public:
    explicit UnoOffice(Reference<css::bridge::XBridge> bridge) : m_bridge(std::move(bridge)) {}

    void setCurrentWindowVisible(bool visible) override {
        Guarded(QStringLiteral("Visible"), [&] {
            Reference<css::frame::XFrame> frame = desktop()->getCurrentFrame();
            if (frame.is() && frame->getContainerWindow().is())
                frame->getContainerWindow()->setVisible(visible);
        });
    }

    std::unique_ptr<CalcDocument> addDocument(bool hidden) override {
        return Guarded(QStringLiteral("Add"), [&]() -> std::unique_ptr<CalcDocument> {
            Reference<css::frame::XComponentLoader> loader(desktop(), UNO_QUERY_THROW);
            uno::Sequence<css::beans::PropertyValue> properties(1);
            properties.getArray()[0].Name = "Hidden";
            properties.getArray()[0].Value <<= hidden;
            Reference<uno::XInterface> component =
                loader->loadComponentFromURL("private:factory/scalc", "_blank", 0, properties);
            Reference<css::sheet::XSpreadsheetDocument> document(component, UNO_QUERY);
            if (!document.is())
                return nullptr;
            // The new workbook becomes the active one, as it does for the user; a headless instance has a
            // current component only once the frame was activated.
            Reference<css::frame::XModel> model(document, UNO_QUERY_THROW);
            Reference<css::frame::XController> controller = model->getCurrentController();
            if (controller.is() && controller->getFrame().is())
                controller->getFrame()->activate();
            return std::make_unique<UnoDocument>(document);
        });
    }

    std::unique_ptr<CalcSheet> activeSheet() override {
        return Guarded(QStringLiteral("ActiveSheet"), [&] {
            Reference<css::frame::XModel> model(desktop()->getCurrentComponent(), UNO_QUERY);
            if (!model.is())
                throw Error(QStringLiteral("ActiveSheet: LibreOffice has no active document"));
            Reference<css::sheet::XSpreadsheetView> view(model->getCurrentController(), UNO_QUERY);
            if (!view.is())
                throw Error(QStringLiteral("ActiveSheet: the active document is not a spreadsheet"));
            return MakeSheet(uno::Any(view->getActiveSheet()));
        });
    }

    int spreadsheetCount() override {
        return Guarded(QStringLiteral("Count"), [&] {
            Reference<css::container::XEnumeration> components = desktop()->getComponents()->createEnumeration();
            int count = 0;
            while (components->hasMoreElements()) {
                Reference<css::sheet::XSpreadsheetDocument> document(components->nextElement(), UNO_QUERY);
                count += document.is() ? 1 : 0;
            }
            return count;
        });
    }

    void disconnect() override {
        // Disposing wakes every call waiting on the bridge with a DisposedException and closes the pipe; it
        // never waits for the office. The bridge is immutable after construction, so any thread may do it.
        try {
            Reference<css::lang::XComponent>(m_bridge, UNO_QUERY_THROW)->dispose();
        } catch (const uno::Exception&) {
        }
    }

private:
    // The office's desktop, asked for on first use: that is the first round trip, and it is made on the thread
    // that owns the calls, with the bridge already there for disconnect() to end.
    const Reference<css::frame::XDesktop2>& desktop() {
        if (!m_desktop.is()) {
            Reference<uno::XComponentContext> remote(m_bridge->getInstance("StarOffice.ComponentContext"),
                                                     UNO_QUERY_THROW);
            m_desktop = css::frame::Desktop::create(remote);
        }
        return m_desktop;
    }

    Reference<css::bridge::XBridge> m_bridge;
    Reference<css::frame::XDesktop2> m_desktop;
};

class UnoBridge : public CalcBridge {
public:
    std::unique_ptr<CalcOffice> connect(const QString& programDir, const QString& pipeName) override {
        Reference<uno::XComponentContext> local = LocalContext(programDir);
        try {
            // The bridge is made by hand, not through a URL resolver: the program must hold it before the first
            // round trip, to end it when the office stops answering.
            Reference<css::connection::XConnection> connection =
                css::connection::Connector::create(local)->connect(ToOU(QStringLiteral("pipe,name=%1").arg(pipeName)));
            Reference<css::bridge::XBridge> bridge =
                css::bridge::BridgeFactory::create(local)->createBridge("", "urp", connection, nullptr);
            return std::make_unique<UnoOffice>(bridge);
        } catch (const css::connection::NoConnectException&) {
            return nullptr;
        } catch (const uno::Exception& e) {
            throw Error(QStringLiteral("Connecting to LibreOffice failed: %1").arg(ToQ(e.Message)));
        }
    }
};

}  // namespace

}  // namespace kestrova

extern "C" __attribute__((visibility("default"))) kestrova::CalcBridge* kestrova_calc_bridge(int version) {
    static kestrova::UnoBridge bridge;
    return version == kestrova::kCalcBridgeVersion ? &bridge : nullptr;
}
