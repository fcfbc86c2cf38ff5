// Memory the main window holds for a large current view: in one process, the main window on an empty store
// is created, shown and measured, then destroyed; the main window on the generated store is created, shown
// (its grid over every row) and measured. The figure is the difference of the two resident sets (VmRSS,
// after malloc_trim) in MiB. The raw readings go to stderr, the figure alone to stdout.
//
// Usage: bench_view_rss [--rows N] [--data DIR]   (runs on the offscreen platform unless QT_QPA_PLATFORM is set)

#include "BenchSupport.h"

#include "app/Tfmain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// Lets the window be exposed, laid out and painted, and deferred deletions run.
void Settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Resident KiB with the main window of `exePath` shown; the window is destroyed again before returning.
long ShownWindowKiB(const QString& exePath, int* rowsShown) {
    auto window = std::make_unique<kestrova::Tfmain>(exePath);
    window->show();
    Settle();
    const long kib = kestrova::bench::ResidentKiB();
    *rowsShown = window->currentView().recordCount();
    window.reset();
    Settle();
    return kib;
}

int Run(int argc, char** argv) {
    using namespace kestrova::bench;
    const int rows = Option(argc, argv, "--rows", QStringLiteral("100000")).toInt();
    const QString ownDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString dataDir = Option(argc, argv, "--data", ownDir + QStringLiteral("/bench-data"));
    const QString fullExe = EnsureChannelStore(dataDir + QStringLiteral("/rows-%1").arg(rows), rows);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir emptyDir;
    if (!emptyDir.isValid())
        throw kestrova::Error(QStringLiteral("cannot create a temporary folder"));

    const long startKiB = ResidentKiB();
    int emptyRows = 0;
    int fullRows = 0;
    const long emptyKiB = ShownWindowKiB(ExecutablePathIn(emptyDir.path()), &emptyRows);
    const long fullKiB = ShownWindowKiB(fullExe, &fullRows);
    if (emptyRows != 0 || fullRows != rows)
        throw kestrova::Error(
            QStringLiteral("the windows showed %1 and %2 rows, not 0 and %3").arg(emptyRows).arg(fullRows).arg(rows));

    QTextStream err(stderr);
    err << "# view_open_rss: VmRSS after malloc_trim with the main window shown: application alone " << startKiB
        << " KiB, empty view " << emptyKiB << " KiB, " << rows << "-row view " << fullKiB << " KiB\n";
    QTextStream(stdout) << QString::number(double(fullKiB - emptyKiB) / 1024.0, 'f', 1) << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrova::bench::Main(argc, argv, "bench_view_rss", Run);
}
