#include "sheet/LibreOffice.h"

#include "common/ErrorBox.h"
#include "common/TextUtil.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>
#include <QUrl>

#include <csignal>

#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/exc_hlp.hxx>

#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef KESTROVA_LIBREOFFICE_PROGRAM
#define KESTROVA_LIBREOFFICE_PROGRAM "/usr/lib/libreoffice/program"
#endif

namespace kestrova {

namespace uno = css::uno;
using rtl::OUString;
using uno::Reference;
using uno::UNO_QUERY;
using uno::UNO_QUERY_THROW;

namespace {

OUString ToOU(const QString& text) {
    return OUString(reinterpret_cast<const sal_Unicode*>(text.utf16()), text.size());
}

QString ToQ(const OUString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getStr()), text.getLength());
}

// Runs one member of an object, turning the application's exceptions into the program's raised errors.
template <class Body> QVariant Guarded(const QString& member, Body&& body) {
    try {
        return body();
    } catch (const css::lang::DisposedException&) {
        throw Error(
            QStringLiteral("%1: the connection to LibreOffice was lost (the application was closed)").arg(member));
    } catch (const uno::Exception& e) {
        const QString type = ToQ(cppu::getCaughtException().getValueTypeName());
        const QString message = Trim(ToQ(e.Message));
        throw Error(QStringLiteral("%1: %2").arg(member, message.isEmpty() ? type : message));
    }
}

[[noreturn]] void UnknownMember(const QString& object, const QString& member) {
    throw Error(QStringLiteral("Unknown name: %1 has no member '%2'").arg(object, member));
}

void ExpectArgs(const QString& member, const QVariantList& args, int count) {
    if (args.size() != count)
        throw Error(
            QStringLiteral("%1: wrong number of arguments (%2, expected %3)").arg(member).arg(args.size()).arg(count));
}

int IntegerArg(const QString& member, const QVariant& arg) {
    bool ok = false;
    const int number = arg.toInt(&ok);
    if (!ok)
        throw Error(
            QStringLiteral("%1: type mismatch (a whole number is needed, got '%2')").arg(member, arg.toString()));
    return number;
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
// fundamentalrc crashes in the client, so it is set first.
Reference<uno::XComponentContext> LocalContext(const QString& programDir) {
    static Reference<uno::XComponentContext> context;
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

// What the objects of one connection share.
struct Session {
    Reference<uno::XComponentContext> context;
    Reference<css::frame::XDesktop2> desktop;
    bool visible = false;
    bool headless = false;
    bool batchCells = true;
};

class SheetObject : public Dispatch {
public:
    SheetObject(std::shared_ptr<Session> session, Reference<css::sheet::XSpreadsheet> sheet)
        : m_session(std::move(session)), m_sheet(std::move(sheet)) {
        Guarded(QStringLiteral("WorkSheet"), [&] {
            Reference<css::sheet::XCellRangeAddressable> bounds(m_sheet, UNO_QUERY_THROW);
            const css::table::CellRangeAddress address = bounds->getRangeAddress();
            m_lastRow = address.EndRow + 1;
            m_lastColumn = address.EndColumn + 1;
            return QVariant();
        });
    }

    ~SheetObject() override {
        // A failure here has no one to report to: the error that unwound past this sheet is the one shown.
        try {
            flush();
        } catch (const std::exception&) {
        }
    }

    QVariant invoke(const QString& member, InvokeKind kind, const QVariantList& args) override {
        if (!SameTextAscii(member, QStringLiteral("Cells")))
            UnknownMember(QStringLiteral("WorkSheet"), member);
        ExpectArgs(member, args, kind == InvokeKind::PropertyPut ? 3 : 2);
        const int row = IntegerArg(member, args.at(0));
        const int column = IntegerArg(member, args.at(1));
        if (row < 1 || column < 1 || row > m_lastRow || column > m_lastColumn)
            throw Error(QStringLiteral("%1: cell (%2, %3) lies outside the sheet").arg(member).arg(row).arg(column));
        if (kind == InvokeKind::PropertyPut) {
            put(row, column, args.at(2));
            return QVariant();
        }
        return get(row, column);
    }

    void flush() override {
        if (m_pending.isEmpty())
            return;
        const std::vector<CellBlock> blocks = m_pending.blocks();
        m_pending.clear();
        Guarded(QStringLiteral("Cells"), [&] {
            for (const CellBlock& block : blocks)
                writeBlock(block);
            return QVariant();
        });
    }

private:
    // Puts larger than this many cells go to the sheet before more are collected.
    static constexpr int kFlushCells = 64 * 1024;
    static constexpr int kReadAheadFirst = 32;
    static constexpr int kReadAheadMost = 4096;
    static constexpr int kReadAheadColumns = 16;

    void put(int row, int column, const QVariant& value) {
        m_cacheRows = 0;
        if (!m_session->batchCells) {
            CellWriteBuffer one;
            one.put(row, column, value);
            Guarded(QStringLiteral("Cells"), [&] {
                writeBlock(one.blocks().front());
                return QVariant();
            });
            return;
        }
        m_pending.put(row, column, value);
        if (m_pending.count() >= kFlushCells)
            flush();
    }

    QVariant get(int row, int column) {
        if (!m_session->batchCells)
            return readBlock(row, column, 1, 1).front();
        flush();
        const bool cached =
            m_cacheRows > 0 && row >= m_cacheRow && row < m_cacheRow + m_cacheRows && column <= m_cacheColumns;
        if (!cached) {
            // Reading goes on downwards row by row: each miss reads a larger block ahead.
            const bool following = m_cacheRows > 0 && row == m_cacheRow + m_cacheRows;
            m_readAhead = following ? std::min(m_readAhead * 2, kReadAheadMost) : kReadAheadFirst;
            const int rows = std::min(m_readAhead, m_lastRow - row + 1);
            const int columns = std::min(std::max({column, m_cacheColumns, kReadAheadColumns}), m_lastColumn);
            m_cache = readBlock(row, 1, rows, columns);
            m_cacheRow = row;
            m_cacheRows = rows;
            m_cacheColumns = columns;
        }
        return m_cache.at(size_t((row - m_cacheRow) * m_cacheColumns + column - 1));
    }

    void writeBlock(const CellBlock& block) {
        uno::Sequence<uno::Sequence<uno::Any>> data(block.rows);
        auto* rows = data.getArray();
        for (int r = 0; r < block.rows; ++r) {
            rows[r].realloc(block.columns);
            auto* cells = rows[r].getArray();
            for (int c = 0; c < block.columns; ++c)
                cells[c] = ToAny(block.values.at(size_t(r * block.columns + c)));
        }
        Reference<css::sheet::XCellRangeData> range(m_sheet->getCellRangeByPosition(block.column - 1, block.row - 1,
                                                                                    block.column + block.columns - 2,
                                                                                    block.row + block.rows - 2),
                                                    UNO_QUERY_THROW);
        range->setDataArray(data);
    }

    std::vector<QVariant> readBlock(int row, int column, int rows, int columns) {
        std::vector<QVariant> values;
        Guarded(QStringLiteral("Cells"), [&] {
            Reference<css::sheet::XCellRangeData> range(
                m_sheet->getCellRangeByPosition(column - 1, row - 1, column + columns - 2, row + rows - 2),
                UNO_QUERY_THROW);
            const uno::Sequence<uno::Sequence<uno::Any>> data = range->getDataArray();
            values.reserve(size_t(rows * columns));
            for (const auto& line : data)
                for (const uno::Any& cell : line)
                    values.push_back(FromAny(cell));
            return QVariant();
        });
        if (values.size() != size_t(rows * columns))
            throw Error(
                QStringLiteral("Cells: LibreOffice answered %1 cells for %2").arg(values.size()).arg(rows * columns));
        return values;
    }

    std::shared_ptr<Session> m_session;
    Reference<css::sheet::XSpreadsheet> m_sheet;
    int m_lastRow = 0;
    int m_lastColumn = 0;
    CellWriteBuffer m_pending;
    std::vector<QVariant> m_cache;
    int m_cacheRow = 0;
    int m_cacheRows = 0;
    int m_cacheColumns = 0;
    int m_readAhead = kReadAheadFirst;
};

AutoObject MakeSheet(const std::shared_ptr<Session>& session, const uno::Any& sheet) {
    Reference<css::sheet::XSpreadsheet> spreadsheet(sheet, UNO_QUERY_THROW);
    return AutoObject(std::make_shared<SheetObject>(session, spreadsheet));
}

class WorkbookObject : public Dispatch {
public:
    WorkbookObject(std::shared_ptr<Session> session, Reference<css::sheet::XSpreadsheetDocument> document)
        : m_session(std::move(session)), m_document(std::move(document)) {}

    QVariant invoke(const QString& member, InvokeKind kind, const QVariantList& args) override {
        if (!SameTextAscii(member, QStringLiteral("WorkSheets")) || kind == InvokeKind::PropertyPut)
            UnknownMember(QStringLiteral("WorkBook"), member);
        ExpectArgs(member, args, 1);
        return Guarded(member, [&] {
            Reference<css::sheet::XSpreadsheets> sheets = m_document->getSheets();
            const QVariant& which = args.front();
            if (which.typeId() == QMetaType::QString) {
                if (!sheets->hasByName(ToOU(which.toString())))
                    throw Error(QStringLiteral("%1: no sheet named '%2'").arg(member, which.toString()));
                return MakeSheet(m_session, sheets->getByName(ToOU(which.toString()))).toVariant();
            }
            const int index = IntegerArg(member, which);
            Reference<css::container::XIndexAccess> byIndex(sheets, UNO_QUERY_THROW);
            if (index < 1 || index > byIndex->getCount())
                throw Error(QStringLiteral("%1: no sheet %2 (the workbook has %3)")
                                .arg(member)
                                .arg(index)
                                .arg(byIndex->getCount()));
            return MakeSheet(m_session, byIndex->getByIndex(index - 1)).toVariant();
        });
    }

private:
    std::shared_ptr<Session> m_session;
    Reference<css::sheet::XSpreadsheetDocument> m_document;
};

class WorkbooksObject : public Dispatch {
public:
    explicit WorkbooksObject(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

    QVariant invoke(const QString& member, InvokeKind kind, const QVariantList& args) override {
        if (!SameTextAscii(member, QStringLiteral("Add")) || kind == InvokeKind::PropertyPut)
            UnknownMember(QStringLiteral("WorkBooks"), member);
        ExpectArgs(member, args, 0);
        return Guarded(member, [&] {
            Reference<css::frame::XComponentLoader> loader(m_session->desktop, UNO_QUERY_THROW);
            // A headless instance shows nothing, and aborts when asked to show a window.
            uno::Sequence<css::beans::PropertyValue> properties(1);
            properties.getArray()[0].Name = "Hidden";
            properties.getArray()[0].Value <<= (m_session->headless || !m_session->visible);
            Reference<uno::XInterface> component =
                loader->loadComponentFromURL("private:factory/scalc", "_blank", 0, properties);
            Reference<css::sheet::XSpreadsheetDocument> document(component, UNO_QUERY);
            if (!document.is())
                return QVariant();
            // The new workbook becomes the active one, as it does for the user; a headless instance has a
            // current component only once the frame was activated.
            Reference<css::frame::XModel> model(document, UNO_QUERY_THROW);
            Reference<css::frame::XController> controller = model->getCurrentController();
            if (controller.is() && controller->getFrame().is())
                controller->getFrame()->activate();
            return AutoObject(std::make_shared<WorkbookObject>(m_session, document)).toVariant();
        });
    }

private:
    std::shared_ptr<Session> m_session;
};

class ApplicationObject : public Dispatch {
public:
    explicit ApplicationObject(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

    QVariant invoke(const QString& member, InvokeKind kind, const QVariantList& args) override {
        if (SameTextAscii(member, QStringLiteral("Visible"))) {
            if (kind != InvokeKind::PropertyPut) {
                ExpectArgs(member, args, 0);
                return m_session->visible;
            }
            ExpectArgs(member, args, 1);
            return Guarded(member, [&] {
                m_session->visible = args.front().toBool();
                if (m_session->headless)
                    return QVariant();
                // The window the user works in; documents other programs keep hidden stay so. New workbooks
                // follow the setting when they are added.
                Reference<css::frame::XFrame> frame = m_session->desktop->getCurrentFrame();
                if (frame.is() && frame->getContainerWindow().is())
                    frame->getContainerWindow()->setVisible(m_session->visible);
                return QVariant();
            });
        }
        if (kind == InvokeKind::PropertyPut)
            UnknownMember(QStringLiteral("Application"), member);
        if (SameTextAscii(member, QStringLiteral("WorkBooks"))) {
            ExpectArgs(member, args, 0);
            return AutoObject(std::make_shared<WorkbooksObject>(m_session)).toVariant();
        }
        if (SameTextAscii(member, QStringLiteral("ActiveSheet"))) {
            ExpectArgs(member, args, 0);
            return Guarded(member, [&] {
                Reference<css::frame::XModel> model(m_session->desktop->getCurrentComponent(), UNO_QUERY);
                if (!model.is())
                    throw Error(QStringLiteral("%1: LibreOffice has no active document").arg(member));
                Reference<css::sheet::XSpreadsheetView> view(model->getCurrentController(), UNO_QUERY);
                if (!view.is())
                    throw Error(QStringLiteral("%1: the active document is not a spreadsheet").arg(member));
                return MakeSheet(m_session, uno::Any(view->getActiveSheet())).toVariant();
            });
        }
        UnknownMember(QStringLiteral("Application"), member);
    }

private:
    std::shared_ptr<Session> m_session;
};

// Connects to a Unix socket; -1 when nobody answers there.
int ConnectSocket(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (size_t(name.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::copy(name.begin(), name.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SocketAnswers(const QString& path) {
    const int fd = ConnectSocket(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Whether the instance listening on its single-instance socket runs headless (read from its command line).
bool OfficeIsHeadless(const QString& userInstallationUrl) {
    const qint64 pid = OfficeProcessId(userInstallationUrl);
    if (pid <= 0)
        return false;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& argument : cmdline.readAll().split('\0'))
        if (argument == "--headless" || argument == "-headless")
            return true;
    return false;
}

// Where LibreOffice's runtime puts its named pipes.
QString PipeFolder() {
    return ::access("/tmp", W_OK) == 0 ? QStringLiteral("/tmp") : QStringLiteral("/var/tmp");
}

bool WaitFor(const QDeadlineTimer& deadline, const std::function<bool()>& condition) {
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

}  // namespace

LibreOfficeOptions DefaultLibreOfficeOptions() {
    LibreOfficeOptions options;
    options.programDir = QStringLiteral(KESTROVA_LIBREOFFICE_PROGRAM);
    return options;
}

QString DefaultUserInstallationUrl() {
    QString config = QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CONFIG_HOME"));
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return QUrl::fromLocalFile(config + QStringLiteral("/libreoffice/4")).toString(QUrl::FullyEncoded);
}

QString OfficeInstancePipePath(const QString& userInstallationUrl) {
    // LibreOffice names its single-instance pipe after the MD5 of the profile URL's UTF-16 code units, each
    // byte written in hexadecimal without leading zero.
    QByteArray units;
    for (const QChar ch : userInstallationUrl) {
        units.append(char(ch.unicode() & 0xFF));
        units.append(char(ch.unicode() >> 8));
    }
    QString hash;
    for (const char byte : QCryptographicHash::hash(units, QCryptographicHash::Md5))
        hash += QString::number(static_cast<unsigned char>(byte), 16);
    return QStringLiteral("%1/OSL_PIPE_%2_SingleOfficeIPC_%3").arg(PipeFolder()).arg(::geteuid()).arg(hash);
}

bool IsOfficeRunning(const QString& userInstallationUrl) {
    return SocketAnswers(OfficeInstancePipePath(userInstallationUrl));
}

qint64 OfficeProcessId(const QString& userInstallationUrl) {
    const int fd = ConnectSocket(OfficeInstancePipePath(userInstallationUrl));
    if (fd < 0)
        return 0;
    ucred peer{};
    socklen_t size = sizeof(peer);
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0;
    ::close(fd);
    return known ? peer.pid : 0;
}

QString AcceptorPipePath(const QString& pipeName) {
    return QStringLiteral("%1/OSL_PIPE_%2_%3").arg(PipeFolder()).arg(::geteuid()).arg(pipeName);
}

LibreOfficeProvider::LibreOfficeProvider(LibreOfficeOptions options) : m_options(std::move(options)) {
    const quint64 high = QRandomGenerator::system()->generate64();
    const quint64 low = QRandomGenerator::system()->generate64();
    m_pipeName = QStringLiteral("kestrova_%1%2").arg(high, 16, 16, QLatin1Char('0')).arg(low, 16, 16, QLatin1Char('0'));
}

LibreOfficeProvider::~LibreOfficeProvider() = default;

std::shared_ptr<Dispatch> LibreOfficeProvider::createObject(const QString& name) {
    if (!SameTextAscii(name, QStringLiteral("Excel.Application")))
        return nullptr;
    return connect(true);
}

std::shared_ptr<Dispatch> LibreOfficeProvider::getActiveObject(const QString& name) {
    if (!SameTextAscii(name, QStringLiteral("Excel.Application")))
        return nullptr;
    return connect(false);
}

void LibreOfficeProvider::handOverAcceptor(bool running) {
    QStringList arguments;
    if (!m_options.userInstallation.isEmpty())
        arguments << QStringLiteral("-env:UserInstallation=") + m_options.userInstallation;
    // A named pipe, never a socket port: only this user can reach it (secureAcceptor checks that).
    arguments << QStringLiteral("--accept=pipe,name=%1;urp;").arg(m_pipeName);
    QProcess process;
    process.setProgram(QDir(m_options.programDir).filePath(QStringLiteral("soffice")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("URE_BOOTSTRAP"));  // ours points LibreOffice's own start-up astray
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    if (running) {
        // The new process passes the acceptor to the running instance and ends.
        process.setArguments(arguments);
        process.start();
        if (!process.waitForFinished(m_options.startTimeoutMs))
            throw Error(
                QStringLiteral("LibreOffice did not take the connection request: %1").arg(process.errorString()));
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            throw Error(QStringLiteral("LibreOffice refused the connection request (exit code %1): %2")
                            .arg(process.exitCode())
                            .arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
    } else {
        arguments << QStringLiteral("--norestore") << m_options.startArguments;
        process.setArguments(arguments);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // Files and pipes the new instance creates are the user's alone.
        const mode_t previous = ::umask(077);
        const bool started = process.startDetached(&m_startedPid);
        ::umask(previous);
        if (!started)
            throw Error(QStringLiteral("LibreOffice could not be started (%1): %2")
                            .arg(process.program(), process.errorString()));
    }
    const QString path = AcceptorPipePath(m_pipeName);
    if (!WaitFor(QDeadlineTimer(m_options.startTimeoutMs), [&] { return QFileInfo::exists(path); }))
        throw Error(
            QStringLiteral("LibreOffice opened no connection pipe within %1 s").arg(m_options.startTimeoutMs / 1000));
}

void LibreOfficeProvider::secureAcceptor() const {
    // The acceptor lets whoever connects run commands as this user: it must be this user's socket, and
    // nobody else may connect to it whatever the instance's umask was.
    const QString path = AcceptorPipePath(m_pipeName);
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0)
        throw Error(QStringLiteral("LibreOffice's connection pipe %1 is missing").arg(path));
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
        throw Error(QStringLiteral("Refusing to connect: %1 is not a socket of this user").arg(path));
    if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), info.st_mode & 0700) != 0)
        throw Error(QStringLiteral("Refusing to connect: %1 cannot be restricted to this user").arg(path));
}

std::shared_ptr<Dispatch> LibreOfficeProvider::connect(bool mayStart) {
    const QString profile =
        m_options.userInstallation.isEmpty() ? DefaultUserInstallationUrl() : m_options.userInstallation;
    const bool running = IsOfficeRunning(profile);
    if (!running && !mayStart)
        return nullptr;

    Reference<uno::XComponentContext> local = LocalContext(m_options.programDir);
    const OUString url = ToOU(QStringLiteral("uno:pipe,name=%1;urp;StarOffice.ComponentContext").arg(m_pipeName));
    auto session = std::make_shared<Session>();
    session->batchCells = m_options.batchCells;

    bool handedOver = false;
    if (!running || !QFileInfo::exists(AcceptorPipePath(m_pipeName))) {
        handOverAcceptor(running);
        handedOver = true;
    }
    const QDeadlineTimer deadline(m_options.startTimeoutMs);
    for (;;) {
        secureAcceptor();
        try {
            Reference<css::bridge::XUnoUrlResolver> resolver = css::bridge::UnoUrlResolver::create(local);
            session->context.set(resolver->resolve(url), UNO_QUERY_THROW);
            session->desktop = css::frame::Desktop::create(session->context);
            break;
        } catch (const css::connection::NoConnectException& e) {
            // A pipe left behind by an instance that ended: ask the running one for a fresh acceptor once.
            if (!handedOver && running) {
                handOverAcceptor(true);
                handedOver = true;
                continue;
            }
            if (deadline.hasExpired())
                throw Error(QStringLiteral("Connecting to LibreOffice failed: %1").arg(ToQ(e.Message)));
            QThread::msleep(100);
        } catch (const uno::Exception& e) {
            throw Error(QStringLiteral("Connecting to LibreOffice failed: %1").arg(ToQ(e.Message)));
        }
    }
    session->headless = OfficeIsHeadless(profile);
    return std::make_shared<ApplicationObject>(session);
}

}  // namespace kestrova
