#include "sheet/LibreOffice.h"

#include "common/Error.h"
#include "common/TextUtil.h"
#include "sheet/CalcBridge.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef KESTROVA_LIBREOFFICE_PROGRAM
#define KESTROVA_LIBREOFFICE_PROGRAM "/usr/lib/libreoffice/program"
#endif

namespace kestrova {

namespace {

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

// Each call's deadline in milliseconds, as the provider sets it at the time of the call.
using AnswerDeadline = std::shared_ptr<const std::atomic<int>>;

// What a line and the program's thread share. Guarded by `mutex`, except `added`.
struct LineState {
    std::mutex mutex;
    std::condition_variable wake;      // the line's thread: work was queued, or the line ends
    std::condition_variable answered;  // the waiting caller: a call came back
    std::deque<std::function<void()>> queue;
    bool ending = false;
    bool abandoned = false;
    QString reason;         // why the line was abandoned: what every later call raises
    int missedSeconds = 0;  // the deadline the abandoned call missed
    AnswerDeadline answerMs;
    int grantedMs = 0;  // added to the running call's deadline by the call itself (an office being started)
    // The documents this connection added, closed when the line is abandoned. The line's thread only.
    std::vector<std::shared_ptr<CalcDocument>> added;
};

// What a call on the line may do to its own deadline and to the line, from the line's thread.
class LineControl {
public:
    explicit LineControl(std::shared_ptr<LineState> state) : m_state(std::move(state)) {}
    // The running call gets `ms` more (starting an office takes longer than answering).
    void grant(int ms) const {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->grantedMs += ms;
    }
    // A document the call added: closed if the line is abandoned, the user's otherwise.
    void added(std::shared_ptr<CalcDocument> document) const { m_state->added.push_back(std::move(document)); }
    bool abandoned() const {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->abandoned;
    }

private:
    std::shared_ptr<LineState> m_state;
};

// The thread that owns every call into one connected office. The program's thread hands it one call at a
// time and waits for the answer within a deadline; waiting on the GUI thread, it runs pending events other
// than user input meanwhile, so the windows keep painting and the hourglass shows, and nothing the user does
// reaches the program before the call has ended. Past the deadline the line is abandoned: every later call
// raises at once, and the program goes on without waiting for the stuck call. The office may still carry it
// out (one that was stopped, or showed a modal dialog, answers once it goes on): when the stuck call returns,
// the documents the connection added are closed, so that the work the program gave up on leaves no half-made
// workbook behind. The line's thread ends by itself once that and the work queued after it (releases) ran.
// Work handed to the line owns what it uses: the caller may be gone when it runs.
class OfficeLine {
public:
    explicit OfficeLine(AnswerDeadline answerMs) : m_state(std::make_shared<LineState>()) {
        m_state->answerMs = std::move(answerMs);
        std::thread(Serve, m_state).detach();
    }
    ~OfficeLine() {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        // The documents of a line that ends as usual are the user's: only the references go.
        m_state->queue.push_back([state = m_state] { state->added.clear(); });
        m_state->ending = true;
        m_state->wake.notify_one();
    }
    OfficeLine(const OfficeLine&) = delete;
    OfficeLine& operator=(const OfficeLine&) = delete;

    LineControl control() const { return LineControl(m_state); }

    // Runs `work` on the line and answers its result, or raises its error; NotAnsweringError past the deadline.
    template <class Result> Result call(const QString& what, std::function<Result()> work) {
        auto answer = std::make_shared<std::optional<Result>>();
        run(what, [answer, work = std::move(work)] { answer->emplace(work()); });
        return std::move(**answer);
    }
    void run(const QString& what, std::function<void()> work);

    // Hands `drop` to the line to be destroyed there, after the work queued before it: references into the
    // office are let go on the thread that owns the calls.
    void post(std::function<void()> drop) {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->queue.push_back(std::move(drop));
        m_state->wake.notify_one();
    }

private:
    struct Call {
        bool done = false;
        std::exception_ptr error;
    };

    static void Serve(const std::shared_ptr<LineState>& state) {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(state->mutex);
                state->wake.wait(lock, [&] { return !state->queue.empty() || state->ending; });
                if (state->queue.empty())
                    return;
                task = std::move(state->queue.front());
                state->queue.pop_front();
            }
            task();
            task = nullptr;  // what the work held goes here, on this thread
        }
    }

    // Runs on the line's thread after the call that missed its deadline returned: the office answered at last,
    // or the connection broke.
    static void WindUp(const std::shared_ptr<LineState>& state) {
        std::vector<std::shared_ptr<CalcDocument>> added = std::move(state->added);
        state->added.clear();
        for (const std::shared_ptr<CalcDocument>& document : added) {
            try {
                document->close();
            } catch (const std::exception& e) {
                qWarning("kestrova: a workbook of the work abandoned when LibreOffice did not answer stays open: %s",
                         qPrintable(ErrorText(e)));
            }
        }
    }

    std::shared_ptr<LineState> m_state;
};

void OfficeLine::run(const QString& what, std::function<void()> work) {
    LineState& state = *m_state;
    auto call = std::make_shared<Call>();
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        if (state.abandoned)
            throw NotAnsweringError(state.reason, state.missedSeconds);
        state.grantedMs = 0;
        state.queue.push_back([line = m_state, call, work = std::move(work)] {
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(line->mutex);
            call->error = error;
            call->done = true;
            line->answered.notify_all();
        });
        state.wake.notify_one();
    }
    QCoreApplication* application = QCoreApplication::instance();
    const bool pump = application && QThread::currentThread() == application->thread();
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(state.mutex);
            // Short steps: a repaint waits at most this long.
            state.answered.wait_for(lock, std::chrono::milliseconds(20), [&] { return call->done; });
            if (call->done) {
                lock.unlock();
                if (call->error)
                    std::rethrow_exception(call->error);
                return;
            }
            const int deadlineMs = state.answerMs->load() + state.grantedMs;
            if (waited.elapsed() >= deadlineMs) {
                state.abandoned = true;
                state.missedSeconds = (deadlineMs + 999) / 1000;
                state.reason =
                    QStringLiteral("LibreOffice did not answer within %1 s (%2)").arg(state.missedSeconds).arg(what);
                // Queued behind the stuck call: it runs once that returns.
                state.queue.push_back([line = m_state] { WindUp(line); });
                state.wake.notify_one();
                throw NotAnsweringError(state.reason, state.missedSeconds);
            }
        }
        if (pump)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

// What the objects of one connection share: the line that owns its calls and the office behind it.
struct Session {
    explicit Session(AnswerDeadline answerMs) : line(std::move(answerMs)) {}
    ~Session() {
        // A connection that ended as usual is ended, after the releases queued before; one that was abandoned is
        // only let go: a newer connection may be working through it (CalcOffice::disconnect).
        line.post([office = std::move(office), line = line.control()] {
            if (office && !line.abandoned())
                office->disconnect();
        });
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    OfficeLine line;
    std::shared_ptr<CalcOffice> office;
    bool visible = false;
    bool headless = false;
    bool batchCells = true;
};

class SheetObject : public Dispatch {
public:
    SheetObject(std::shared_ptr<Session> session, std::shared_ptr<CalcSheet> sheet)
        : m_session(std::move(session)), m_sheet(std::move(sheet)), m_lastRow(m_sheet->lastRow()),
          m_lastColumn(m_sheet->lastColumn()) {}

    ~SheetObject() override {
        // A failure here has no one to report to: the error that unwound past this sheet is the one shown.
        try {
            flush();
        } catch (const std::exception&) {
        }
        m_session->line.post([sheet = std::move(m_sheet)] {});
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
        std::vector<CellBlock> blocks = m_pending.blocks();
        m_pending.clear();
        for (CellBlock& block : blocks)
            write(std::move(block));
    }

private:
    // Puts larger than this many cells go to the sheet before more are collected.
    static constexpr int kFlushCells = 64 * 1024;
    static constexpr int kReadAheadFirst = 32;
    static constexpr int kReadAheadMost = 4096;
    static constexpr int kReadAheadColumns = 16;

    void write(CellBlock block) {
        m_session->line.run(QStringLiteral("Cells"),
                            [sheet = m_sheet, block = std::move(block)] { sheet->write(block); });
    }

    std::vector<QVariant> read(int row, int column, int rows, int columns) {
        return m_session->line.call<std::vector<QVariant>>(
            QStringLiteral("Cells"),
            [sheet = m_sheet, row, column, rows, columns] { return sheet->read(row, column, rows, columns); });
    }

    void put(int row, int column, const QVariant& value) {
        m_cacheRows = 0;
        if (!m_session->batchCells) {
            CellWriteBuffer one;
            one.put(row, column, value);
            write(one.blocks().front());
            return;
        }
        m_pending.put(row, column, value);
        if (m_pending.count() >= kFlushCells)
            flush();
    }

    QVariant get(int row, int column) {
        if (!m_session->batchCells)
            return read(row, column, 1, 1).front();
        flush();
        const bool cached =
            m_cacheRows > 0 && row >= m_cacheRow && row < m_cacheRow + m_cacheRows && column <= m_cacheColumns;
        if (!cached) {
            // Reading goes on downwards row by row: each miss reads a larger block ahead.
            const bool following = m_cacheRows > 0 && row == m_cacheRow + m_cacheRows;
            m_readAhead = following ? std::min(m_readAhead * 2, kReadAheadMost) : kReadAheadFirst;
            const int rows = std::min(m_readAhead, m_lastRow - row + 1);
            const int columns = std::min(std::max({column, m_cacheColumns, kReadAheadColumns}), m_lastColumn);
            m_cache = read(row, 1, rows, columns);
            m_cacheRow = row;
            m_cacheRows = rows;
            m_cacheColumns = columns;
        }
        return m_cache.at(size_t((row - m_cacheRow) * m_cacheColumns + column - 1));
    }

    std::shared_ptr<Session> m_session;
    std::shared_ptr<CalcSheet> m_sheet;
    int m_lastRow = 0;
    int m_lastColumn = 0;
    CellWriteBuffer m_pending;
    std::vector<QVariant> m_cache;
    int m_cacheRow = 0;
    int m_cacheRows = 0;
    int m_cacheColumns = 0;
    int m_readAhead = kReadAheadFirst;
};

QVariant MakeSheet(const std::shared_ptr<Session>& session, std::shared_ptr<CalcSheet> sheet) {
    return AutoObject(std::make_shared<SheetObject>(session, std::move(sheet))).toVariant();
}

class WorkbookObject : public Dispatch {
public:
    WorkbookObject(std::shared_ptr<Session> session, std::shared_ptr<CalcDocument> document)
        : m_session(std::move(session)), m_document(std::move(document)) {}
    ~WorkbookObject() override {
        m_session->line.post([document = std::move(m_document)] {});
    }

    QVariant invoke(const QString& member, InvokeKind kind, const QVariantList& args) override {
        if (!SameTextAscii(member, QStringLiteral("WorkSheets")) || kind == InvokeKind::PropertyPut)
            UnknownMember(QStringLiteral("WorkBook"), member);
        ExpectArgs(member, args, 1);
        const QVariant& which = args.front();
        if (which.typeId() == QMetaType::QString) {
            const QString name = which.toString();
            std::shared_ptr<CalcSheet> sheet =
                m_session->line.call<std::shared_ptr<CalcSheet>>(member, [document = m_document, name] {
                    return std::shared_ptr<CalcSheet>(document->sheetNamed(name));
                });
            if (!sheet)
                throw Error(QStringLiteral("%1: no sheet named '%2'").arg(member, name));
            return MakeSheet(m_session, std::move(sheet));
        }
        const int index = IntegerArg(member, which);
        // The sheet or the count, in one round trip.
        const auto found =
            m_session->line.call<std::pair<std::shared_ptr<CalcSheet>, int>>(member, [document = m_document, index] {
                const int count = document->sheetCount();
                std::shared_ptr<CalcSheet> sheet;
                if (index >= 1 && index <= count)
                    sheet = document->sheetAt(index);
                return std::make_pair(std::move(sheet), count);
            });
        if (!found.first)
            throw Error(
                QStringLiteral("%1: no sheet %2 (the workbook has %3)").arg(member).arg(index).arg(found.second));
        return MakeSheet(m_session, found.first);
    }

private:
    std::shared_ptr<Session> m_session;
    std::shared_ptr<CalcDocument> m_document;
};

class WorkbooksObject : public Dispatch {
public:
    explicit WorkbooksObject(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

    QVariant invoke(const QString& member, InvokeKind kind, const QVariantList& args) override {
        if (SameTextAscii(member, QStringLiteral("Count")) && kind == InvokeKind::PropertyGet) {
            ExpectArgs(member, args, 0);
            return m_session->line.call<int>(member,
                                             [office = m_session->office] { return office->spreadsheetCount(); });
        }
        if (!SameTextAscii(member, QStringLiteral("Add")) || kind == InvokeKind::PropertyPut)
            UnknownMember(QStringLiteral("WorkBooks"), member);
        ExpectArgs(member, args, 0);
        // A headless instance shows nothing, and aborts when asked to show a window.
        const bool hidden = m_session->headless || !m_session->visible;
        std::shared_ptr<CalcDocument> document = m_session->line.call<std::shared_ptr<CalcDocument>>(
            member, [office = m_session->office, hidden, line = m_session->line.control()] {
                std::shared_ptr<CalcDocument> added(office->addDocument(hidden));
                if (added)
                    line.added(added);
                return added;
            });
        if (!document)
            return QVariant();
        return AutoObject(std::make_shared<WorkbookObject>(m_session, std::move(document))).toVariant();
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
            m_session->visible = args.front().toBool();
            // The window the user works in; documents other programs keep hidden stay so. New workbooks
            // follow the setting when they are added.
            if (!m_session->headless)
                m_session->line.run(member, [office = m_session->office, visible = m_session->visible] {
                    office->setCurrentWindowVisible(visible);
                });
            return QVariant();
        }
        if (kind == InvokeKind::PropertyPut)
            UnknownMember(QStringLiteral("Application"), member);
        if (SameTextAscii(member, QStringLiteral("WorkBooks"))) {
            ExpectArgs(member, args, 0);
            return AutoObject(std::make_shared<WorkbooksObject>(m_session)).toVariant();
        }
        if (SameTextAscii(member, QStringLiteral("ActiveSheet"))) {
            ExpectArgs(member, args, 0);
            return MakeSheet(m_session,
                             m_session->line.call<std::shared_ptr<CalcSheet>>(member, [office = m_session->office] {
                                 return std::shared_ptr<CalcSheet>(office->activeSheet());
                             }));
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
        return -1;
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

// The environment LibreOffice's processes get: this one's, without the UNO bootstrap variable that the
// plugin sets for this process (it points LibreOffice's own start-up astray).
QProcessEnvironment OfficeEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("URE_BOOTSTRAP"));
    return environment;
}

// Chooses the windowing plugin of an office the program starts with its window, unless the user's
// environment names one: LibreOffice's own X11 plugin ("gen") where a display and the plugin are there. With
// the GTK plugin, a document loaded over UNO can deadlock the office (its UNO thread in
// gtk_clipboard_wait_for_targets while its main thread waits for the GLib main context that thread holds).
void ChooseWindowPlugin(const QString& programDir, QProcessEnvironment& environment) {
    if (environment.contains(QStringLiteral("SAL_USE_VCLPLUGIN")) ||
        environment.value(QStringLiteral("DISPLAY")).isEmpty() ||
        QDir(programDir).entryList({QStringLiteral("libvclplug_gen*")}, QDir::Files).isEmpty())
        return;
    environment.insert(QStringLiteral("SAL_USE_VCLPLUGIN"), QStringLiteral("gen"));
}

// Runs a short LibreOffice command (one that hands its arguments to a running instance and ends), its
// output discarded, and answers its exit code, or -1 when it did not end within the time (it is killed).
// Plain POSIX, no Qt process machinery: it also runs while the program is shutting down.
int RunOfficeCommand(const QString& program, const QStringList& arguments, int timeoutMs) {
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The short-lived instance makes a temporary folder and leaves it behind when it hands its arguments on
    // and ends: it gets a private TMPDIR that goes when the command has ended.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/kestrova-soffice-XXXXXX"));
    if (!scratch.isValid())
        throw Error(QStringLiteral("No temporary folder for %1: %2").arg(program, scratch.errorString()));
    QProcessEnvironment environment = OfficeEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), scratch.path());
    std::vector<QByteArray> environmentBytes;
    for (const QString& variable : environment.toStringList())
        environmentBytes.push_back(variable.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& variable : environmentBytes)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw Error(
            QStringLiteral("%1 could not be run: %2").arg(program, QString::fromLocal8Bit(std::strerror(spawned))));
    int status = 0;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0 && errno != EINTR)
            return -1;
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        QThread::msleep(20);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

LibreOfficeOptions DefaultLibreOfficeOptions() {
    LibreOfficeOptions options;
    options.programDir = QStringLiteral(KESTROVA_LIBREOFFICE_PROGRAM);
    options.pluginPath = DefaultCalcPluginPath();
    return options;
}

bool CanShowOfficeWindow(const QString& programDir) {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (environment.value(QStringLiteral("DISPLAY")).isEmpty() &&
        environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        return false;
    return !QDir(programDir).entryList({QStringLiteral("libvclplug_*")}, QDir::Files).isEmpty();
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

bool SocketAnswers(const QString& path) {
    const int fd = ConnectSocket(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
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

// What the provider's connects share with it, and with each other: a connect that the program gave up on may
// still run on its line after the provider is gone.
struct LibreOfficeProvider::Shared {
    Shared(LibreOfficeOptions options, QString pipeName) : options(std::move(options)), pipeName(std::move(pipeName)) {}

    const LibreOfficeOptions options;
    const QString pipeName;
    // One connect at a time: one left waiting on an office that does not answer holds the next one back.
    std::mutex connecting;
    std::atomic<bool> acceptorGiven{false};
    std::atomic<qint64> startedPid{0};
    const std::shared_ptr<std::atomic<int>> answerMs = std::make_shared<std::atomic<int>>(options.answerTimeoutMs);

    QString profileUrl() const {
        return options.userInstallation.isEmpty() ? DefaultUserInstallationUrl() : options.userInstallation;
    }
    // A named pipe, never a socket port: only this user can reach it (secureAcceptor checks that).
    QString acceptString() const { return QStringLiteral("pipe,name=%1;urp;").arg(pipeName); }

    void handOverAcceptor(bool running, const LineControl& line);
    void secureAcceptor() const;
    // Runs on the connect's line: the office's connection and whether it runs headless; no office when none
    // runs and `mayStart` is false.
    std::pair<std::shared_ptr<CalcOffice>, bool> connect(bool mayStart, const LineControl& line);
};

LibreOfficeProvider::LibreOfficeProvider(LibreOfficeOptions options) {
    const quint64 high = QRandomGenerator::system()->generate64();
    const quint64 low = QRandomGenerator::system()->generate64();
    m_shared = std::make_shared<Shared>(
        std::move(options),
        QStringLiteral("kestrova_%1%2").arg(high, 16, 16, QLatin1Char('0')).arg(low, 16, 16, QLatin1Char('0')));
}

LibreOfficeProvider::~LibreOfficeProvider() {
    const LibreOfficeOptions& options = m_shared->options;
    if (!m_shared->acceptorGiven || !IsOfficeRunning(m_shared->profileUrl()))
        return;
    // The acceptor lets this user's processes drive the office: it goes with the program that asked for it.
    // This runs on the program's way out, where a failure can only be told.
    try {
        QStringList arguments;
        if (!options.userInstallation.isEmpty())
            arguments << QStringLiteral("-env:UserInstallation=") + options.userInstallation;
        arguments << QStringLiteral("--unaccept=") + m_shared->acceptString();
        const int exitCode = RunOfficeCommand(QDir(options.programDir).filePath(QStringLiteral("soffice")), arguments,
                                              options.startTimeoutMs);
        const QString path = AcceptorPipePath(m_shared->pipeName);
        if (exitCode != 0)
            qWarning("kestrova: LibreOffice did not take back the connection pipe %s (exit code %d)", qPrintable(path),
                     exitCode);
        else if (!WaitFor(QDeadlineTimer(10000), [&] { return !QFileInfo::exists(path); }))
            qWarning("kestrova: LibreOffice kept the connection pipe %s", qPrintable(path));
    } catch (const std::exception& e) {
        qWarning("kestrova: taking back LibreOffice's connection pipe failed: %s", e.what());
    }
}

const LibreOfficeOptions& LibreOfficeProvider::options() const {
    return m_shared->options;
}

const QString& LibreOfficeProvider::pipeName() const {
    return m_shared->pipeName;
}

qint64 LibreOfficeProvider::startedProcessId() const {
    return m_shared->startedPid;
}

void LibreOfficeProvider::setAnswerTimeout(int ms) {
    *m_shared->answerMs = ms;
}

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

void LibreOfficeProvider::Shared::handOverAcceptor(bool running, const LineControl& line) {
    QStringList arguments;
    if (!options.userInstallation.isEmpty())
        arguments << QStringLiteral("-env:UserInstallation=") + options.userInstallation;
    arguments << QStringLiteral("--accept=") + acceptString();
    const QString soffice = QDir(options.programDir).filePath(QStringLiteral("soffice"));
    acceptorGiven = true;
    qint64 startedPid = 0;
    if (running) {
        // The new process passes the acceptor to the running instance through its single-instance pipe, and
        // ends.
        const int exitCode = RunOfficeCommand(soffice, arguments, options.startTimeoutMs);
        if (exitCode < 0)
            throw Error(QStringLiteral("LibreOffice did not take the connection request within %1 s")
                            .arg(options.startTimeoutMs / 1000));
        if (exitCode != 0)
            throw Error(QStringLiteral("LibreOffice refused the connection request (exit code %1)").arg(exitCode));
    } else {
        // Starting takes longer than answering a call.
        line.grant(options.startTimeoutMs);
        arguments << QStringLiteral("--norestore") << QStringLiteral("--nologo");
        const bool windowed =
            !options.startArguments.contains(QStringLiteral("--headless")) && CanShowOfficeWindow(options.programDir);
        if (!options.startArguments.contains(QStringLiteral("--headless")) && !windowed)
            arguments << QStringLiteral("--headless") << QStringLiteral("--invisible");
        arguments << options.startArguments;
        QProcessEnvironment environment = OfficeEnvironment();
        if (windowed)
            ChooseWindowPlugin(options.programDir, environment);
        QProcess process;
        process.setProgram(soffice);
        process.setArguments(arguments);
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // Files and pipes the new instance creates are the user's alone.
        const mode_t previous = ::umask(077);
        const bool started = process.startDetached(&startedPid);
        ::umask(previous);
        if (!started)
            throw Error(
                QStringLiteral("LibreOffice could not be started (%1): %2").arg(soffice, process.errorString()));
        this->startedPid = startedPid;
    }
    const QString path = AcceptorPipePath(pipeName);
    // An office that cannot start (no display after all, a broken installation) ends soon: no long wait then.
    const auto startedEnded = [&] { return !running && startedPid > 0 && ::kill(pid_t(startedPid), 0) != 0; };
    if (!WaitFor(QDeadlineTimer(options.startTimeoutMs), [&] { return QFileInfo::exists(path) || startedEnded(); }) ||
        !QFileInfo::exists(path))
        throw Error(startedEnded() ? QStringLiteral("LibreOffice (%1) ended while starting").arg(soffice)
                                   : QStringLiteral("LibreOffice opened no connection pipe within %1 s")
                                         .arg(options.startTimeoutMs / 1000));
}

void LibreOfficeProvider::Shared::secureAcceptor() const {
    // The acceptor lets whoever connects run commands as this user: it must be this user's socket, and
    // nobody else may connect to it whatever the instance's umask was.
    const QString path = AcceptorPipePath(pipeName);
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0)
        throw Error(QStringLiteral("LibreOffice's connection pipe %1 is missing").arg(path));
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid())
        throw Error(QStringLiteral("Refusing to connect: %1 is not a socket of this user").arg(path));
    if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), info.st_mode & 0700) != 0)
        throw Error(QStringLiteral("Refusing to connect: %1 cannot be restricted to this user").arg(path));
}

std::pair<std::shared_ptr<CalcOffice>, bool> LibreOfficeProvider::Shared::connect(bool mayStart,
                                                                                  const LineControl& line) {
    const std::lock_guard<std::mutex> one(connecting);
    const QString profile = profileUrl();
    const bool running = IsOfficeRunning(profile);
    if (!running && !mayStart)
        return {};

    // Without the plugin (or LibreOffice's libraries) nothing can be reached: fail before starting anything.
    CalcBridge& bridge = LoadCalcBridge(options.pluginPath, options.programDir);
    bool handedOver = false;
    if (!running || !QFileInfo::exists(AcceptorPipePath(pipeName))) {
        handOverAcceptor(running, line);
        handedOver = true;
    }
    std::shared_ptr<CalcOffice> office;
    const QDeadlineTimer deadline(options.startTimeoutMs);
    for (;;) {
        secureAcceptor();
        office = bridge.connect(options.programDir, pipeName);
        if (office)
            break;
        // A pipe left behind by an instance that ended: ask the running one for a fresh acceptor once.
        if (!handedOver && running) {
            handOverAcceptor(true, line);
            handedOver = true;
            continue;
        }
        if (deadline.hasExpired())
            throw Error(QStringLiteral("Connecting to LibreOffice failed: nobody accepts on %1")
                            .arg(AcceptorPipePath(pipeName)));
        QThread::msleep(100);
    }
    return {office, OfficeIsHeadless(profile)};
}

std::shared_ptr<Dispatch> LibreOfficeProvider::connect(bool mayStart) {
    auto session = std::make_shared<Session>(m_shared->answerMs);
    session->batchCells = m_shared->options.batchCells;
    const auto reached = session->line.call<std::pair<std::shared_ptr<CalcOffice>, bool>>(
        QStringLiteral("connect"),
        [shared = m_shared, mayStart, line = session->line.control()] { return shared->connect(mayStart, line); });
    if (!reached.first)
        return nullptr;
    session->office = reached.first;
    session->headless = reached.second;
    return std::make_shared<ApplicationObject>(session);
}

}  // namespace kestrova
