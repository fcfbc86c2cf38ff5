// A whole check run with no media engine over a large view, against the sqlite3 shell running the row writes
// such a run makes.
//
// Ours: the main window on a fresh copy of the generated store, shown (offscreen) over the unfiltered view of
// every row, one probe slot, and a launcher that behaves as a missing engine does: every probe finishes inside
// launch() with no verdict and leaves no window. The run is timed from the press of the check button (the
// reset of the claims and measurements in view, then slot by slot: claim the next row, probe, store the
// verdict back, hand the slot on through the event queue) until the scheduler reports that it ended by
// itself. Afterwards every row must carry the claim of slot 1 (fThread = 1); the count goes to stderr.
// Theirs: `sqlite3 <store>` on another fresh copy, reading (".read") a generated script: for every row in view
// order, the claim (Update RecData set fThread=1 where fID=<id>) and the store-back of an undecided verdict
// (fResult and the four measurements NULL), each statement in autocommit; the whole process, from spawn to
// exit, with its output going to /dev/null.
// One run of each side (each starts from the same generated state); the figure is ours over theirs. The raw
// times go to stderr, the ratio alone to stdout; while our run goes on, a line every ten seconds on stderr says
// how many rows it has decided and how large the main window is.
//
// Usage: bench_check_run [--rows N] [--data DIR] [--sqlite3 PROGRAM] [--only ours|shell]
// (--only runs that side alone, for a profiler; it prints the side's time in ms.)
// Runs on the offscreen platform unless QT_QPA_PLATFORM is set.

#include "BenchSupport.h"
#include "BenchWindow.h"

#include "app/Tfmain.h"
#include "run/CheckScheduler.h"
#include "store/Sqlite.h"
#include "store/StoreBootstrap.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A launcher as the program has it when the media engine cannot be loaded: the probe ends at once with no
// verdict and no window is left behind.
class MissingEngineLauncher : public kestrova::ProbeLauncher {
public:
    QPointer<QObject> launch(QObject* owner, const kestrova::ProbeRequest& request, VerdictAhead verdictAhead,
                             Finished finished) override {
        Q_UNUSED(owner);
        Q_UNUSED(verdictAhead);
        ++m_launched;
        finished(request, kestrova::ProbeOutcome{});
        return nullptr;
    }
    void closeNow(QObject* window) override { Q_UNUSED(window); }

    qint64 launched() const { return m_launched; }

private:
    qint64 m_launched = 0;
};

void RemoveStore(const QString& storePath) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(storePath + QLatin1String(suffix));
}

// A fresh copy of the store behind `sourceExe` in `dir`; returns the executable path that opens the copy.
QString FreshCopy(const QString& sourceExe, const QString& dir) {
    QDir().mkpath(dir);
    const QString exePath = kestrova::bench::ExecutablePathIn(dir);
    const QString from = kestrova::StorePathFor(sourceExe);
    const QString to = kestrova::StorePathFor(exePath);
    RemoveStore(to);
    for (const char* suffix : {"", "-wal"}) {
        const QString source = from + QLatin1String(suffix);
        if (QFile::exists(source) && !QFile::copy(source, to + QLatin1String(suffix)))
            throw kestrova::Error(QStringLiteral("cannot copy %1 into %2").arg(source, dir));
    }
    return exePath;
}

std::vector<qint64> RowIds(const QString& storePath) {
    kestrova::Connection connection;
    connection.open(storePath);
    kestrova::Statement select(connection.handle(), QStringLiteral("select fID from RecData order by fID"));
    std::vector<qint64> ids;
    while (select.step())
        ids.push_back(select.column(0).toLongLong());
    return ids;
}

qint64 CountWhere(kestrova::Connection& connection, const QString& condition) {
    kestrova::Statement count(connection.handle(), QStringLiteral("select count(*) from RecData where ") + condition);
    return count.step() ? count.column(0).toLongLong() : -1;
}

// The shell's script: per row the claim and the store-back, one autocommit statement each.
void WriteShellScript(const QString& path, const std::vector<qint64>& ids) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw kestrova::Error(QStringLiteral("cannot write %1").arg(path));
    QByteArray text;
    text.reserve(qsizetype(ids.size()) * 160);
    for (qint64 id : ids) {
        const QByteArray number = QByteArray::number(id);
        text += "Update RecData set fThread=1 where fID=" + number + ";\n";
        text += "Update RecData set fResult=NULL, fVWidth=NULL, fVHeight=NULL, fConnect=NULL, fSpeed=NULL "
                "where fID=" +
                number + ";\n";
    }
    if (file.write(text) != text.size())
        throw kestrova::Error(QStringLiteral("cannot write %1").arg(path));
}

QString Ms(double ms) {
    return QString::number(ms, 'f', 1);
}

// The check run in the main window on the store behind `exePath`; the time from the button press to the run's
// end, in milliseconds.
double OurRunMs(const QString& exePath, int rows) {
    QTextStream err(stderr);
    kestrova::Tfmain window(exePath);
    window.show();
    QCoreApplication::processEvents();
    if (window.currentView().recordCount() != rows)
        throw kestrova::Error(
            QStringLiteral("the main window opened %1 rows, not %2").arg(window.currentView().recordCount()).arg(rows));

    kestrova::CheckScheduler* scheduler = window.scheduler();
    auto* threads = window.findChild<QSpinBox*>(QStringLiteral("neThread"));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("btnCheck"));
    if (!scheduler || !threads || !button)
        throw kestrova::Error(QStringLiteral("the main window has no scheduler, neThread or btnCheck"));
    auto launcher = std::make_unique<MissingEngineLauncher>();
    const MissingEngineLauncher* probes = launcher.get();
    scheduler->setLauncher(std::move(launcher));
    threads->setValue(1);

    int storeFailures = 0;
    QObject::connect(scheduler, &kestrova::CheckScheduler::storeFailed, &window,
                     [&storeFailures](const QString&) { ++storeFailures; });
    QEventLoop loop;
    bool ended = false;
    Clock::time_point endedAt;
    QObject::connect(scheduler, &kestrova::CheckScheduler::runEnded, &loop, [&] {
        endedAt = Clock::now();
        ended = true;
        loop.quit();
    });

    // A long run says every ten seconds how far it got and how large the window is.
    QTimer progress;
    const Clock::time_point runStart = Clock::now();
    QObject::connect(&progress, &QTimer::timeout, &window, [&] {
        err << "#   " << Ms(MillisecondsSince(runStart) / 1000) << " s: " << scheduler->progress().decided << " of "
            << rows << " rows decided, main window " << window.width() << 'x' << window.height() << '\n'
            << Qt::flush;
    });
    progress.start(10000);
    const QSize sizeBefore = window.size();
    const Clock::time_point start = Clock::now();
    QTest::mouseClick(button, Qt::LeftButton);
    if (!ended && scheduler->running())
        loop.exec();
    progress.stop();
    if (!ended)
        throw kestrova::Error(QStringLiteral("the check run stopped without ending by itself"));
    const double elapsed = std::chrono::duration<double, std::milli>(endedAt - start).count();

    const qint64 claimed = CountWhere(window.connection(), QStringLiteral("fThread = 1"));
    const qint64 all = CountWhere(window.connection(), QStringLiteral("1"));
    err << "# ours: main window " << sizeBefore.width() << 'x' << sizeBefore.height() << " before the run, "
        << window.width() << 'x' << window.height() << " after it\n";
    err << "# ours: " << probes->launched() << " probes launched, " << storeFailures << " store errors; rows with "
        << "fThread = 1: " << claimed << " of " << all << (claimed == all ? " (all)" : " (NOT ALL)") << "\n"
        << Qt::flush;
    return elapsed;
}

int Run(int argc, char** argv) {
    using namespace kestrova::bench;
    const int rows = Option(argc, argv, "--rows", QStringLiteral("100000")).toInt();
    const QString ownDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString dataDir = Option(argc, argv, "--data", ownDir + QStringLiteral("/bench-data"));
    const QString shell = Option(argc, argv, "--sqlite3", QStringLiteral("sqlite3"));
    const QString only = Option(argc, argv, "--only", QString());
    if (!only.isEmpty() && only != QLatin1String("ours") && only != QLatin1String("shell"))
        throw kestrova::Error(QStringLiteral("--only takes ours or shell, not %1").arg(only));

    const QString sourceExe = EnsureChannelStore(dataDir + QStringLiteral("/rows-%1").arg(rows), rows);
    const QString workDir = dataDir + QStringLiteral("/check-run-%1").arg(rows);
    QTextStream err(stderr);
    QTextStream out(stdout);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kestrova::bench::QuietOffscreenLayoutWarnings();
    QApplication app(argc, argv);

    double shellMs = 0;
    if (only != QLatin1String("ours")) {
        const QString shellExe = FreshCopy(sourceExe, workDir + QStringLiteral("/shell"));
        const QString storePath = kestrova::StorePathFor(shellExe);
        const std::vector<qint64> ids = RowIds(storePath);
        const QString script = workDir + QStringLiteral("/check-run.sql");
        WriteShellScript(script, ids);
        shellMs = ShellScriptMs(shell, storePath, script);
        err << "# shell: " << 2 * ids.size() << " single-row updates in autocommit: " << Ms(shellMs) << " ms\n"
            << Qt::flush;
        if (only == QLatin1String("shell")) {
            out << Ms(shellMs) << '\n';
            return 0;
        }
    }

    const QString ourExe = FreshCopy(sourceExe, workDir + QStringLiteral("/ours"));
    const double oursMs = OurRunMs(ourExe, rows);
    err << "# ours: check run over " << rows << " rows, one slot, no engine: " << Ms(oursMs) << " ms\n" << Qt::flush;
    if (only == QLatin1String("ours")) {
        out << Ms(oursMs) << '\n';
        return 0;
    }
    err << "# check_run " << rows << " rows: ours " << Ms(oursMs) << " ms, sqlite3 shell " << Ms(shellMs) << " ms\n"
        << Qt::flush;
    out << QString::number(oursMs / shellMs, 'f', 2) << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrova::bench::Main(argc, argv, "bench_check_run", Run);
}
