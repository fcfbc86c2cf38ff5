// One click on a column heading of the main window's grid over a large store, against the sqlite3 shell running
// the same ORDER BY on the same file.
//
// Ours: the main window on the generated store, shown (offscreen) over the unfiltered view of every row, the
// grid scrolled sideways so that the heading is in sight. A sample is a left click on the heading (by default
// 速度, fSpeed) while the grid shows the view in fID order: the grid's rows are sorted by that column (ascending,
// unknown values last, equal values in fID order), the current record kept and brought into sight. It runs from
// the press until one pass of the event loop finds nothing to dispatch (layout, repaint). Between samples the
// grid goes back to the fID order (the sort indicator cleared), which is not timed.
// Theirs: `sqlite3 <store> "Select * from RecData order by <column> nulls last, fID;" > /dev/null` as a whole
// process, from spawn to exit: the same order of the same rows.
// Both sides run in turns after one untimed round of each; the figure is the ratio of their medians. Before the
// figure, the grid's order is checked against the same statement run in process.
//
// Afterwards, for information on stderr: the second click on the heading (the order reversed, from the sorted
// grid) and a click on a text column (by default 频道名, fChannel, collated; the shell compares its bytes).
//
// Usage: bench_view_sort [--rows N] [--repeat R] [--data DIR] [--sqlite3 PROGRAM] [--column NAME]
//                        [--text-column NAME] [--only ours|shell]
// (--only runs that side alone, R times, for a profiler; it prints the side's median in ms.)
// Runs on the offscreen platform unless QT_QPA_PLATFORM is set.

#include "BenchSupport.h"
#include "BenchWindow.h"

#include "app/DbGrid.h"
#include "app/Tfmain.h"
#include "store/Dataset.h"
#include "store/DatasetModel.h"
#include "store/Sqlite.h"
#include "store/StoreBootstrap.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <exception>

namespace {

using kestrova::bench::Clock;
using kestrova::bench::FormatSamples;
using kestrova::bench::Median;
using kestrova::bench::MillisecondsBetween;
using kestrova::bench::Settle;
using kestrova::bench::TimedApplication;

// What one click on a heading did.
struct ClickTimes {
    double totalMs = 0;    // press to idle
    double handlerMs = 0;  // the click itself: the sort runs inside it
    quint64 paints = 0;    // paint events dispatched on the way to idle
};

// The main window under test.
class Bench {
public:
    Bench(TimedApplication& app, const QString& exePath) : m_app(app), m_window(exePath) {
        m_grid = m_window.findChild<kestrova::DbGrid*>(QStringLiteral("dbgrd1"));
        if (!m_grid || !m_grid->isSortingEnabled())
            throw kestrova::Error(QStringLiteral("the main window has no sortable grid dbgrd1"));
        m_window.show();
        if (!QTest::qWaitForWindowExposed(&m_window))
            throw kestrova::Error(QStringLiteral("the main window was not exposed"));
        m_window.activateWindow();
        Settle(m_app);
    }

    kestrova::Tfmain& window() { return m_window; }
    kestrova::DbGrid& grid() { return *m_grid; }

    int column(const QString& name) { return m_window.currentView().fieldByName(name); }

    // The grid in the fID order again, the heading of `column` in sight.
    void unsort(int column) {
        m_grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        const int row = m_grid->currentIndex().isValid() ? m_grid->currentIndex().row() : 0;
        m_grid->scrollTo(m_grid->model()->index(row, column));
        Settle(m_app);
        if (m_grid->datasetModel()->sortColumn() != -1)
            throw kestrova::Error(QStringLiteral("the grid did not go back to the dataset's order"));
    }

    ClickTimes click(int column) {
        QHeaderView* header = m_grid->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        if (at.x() < 0 || at.x() >= header->viewport()->width())
            throw kestrova::Error(QStringLiteral("the heading of column %1 is not in sight").arg(column));
        const quint64 paintsBefore = m_app.paints();
        const Clock::time_point start = Clock::now();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        const Clock::time_point handled = Clock::now();
        Settle(m_app);
        const Clock::time_point idle = Clock::now();
        if (m_grid->datasetModel()->sortColumn() != column)
            throw kestrova::Error(QStringLiteral("the click did not sort by column %1").arg(column));
        ClickTimes times;
        times.totalMs = MillisecondsBetween(start, idle);
        times.handlerMs = MillisecondsBetween(start, handled);
        times.paints = m_app.paints() - paintsBefore;
        return times;
    }

    // The fIDs in the grid's order.
    std::vector<qint64> shownIds() {
        const kestrova::DatasetModel& model = *m_grid->datasetModel();
        const kestrova::Dataset& view = m_window.currentView();
        const int id = view.fieldByName(QStringLiteral("fID"));
        std::vector<qint64> ids(size_t(model.rowCount()));
        for (int row = 0; row < model.rowCount(); ++row)
            ids[size_t(row)] = view.valueAt(model.datasetRow(row), id).toLongLong();
        return ids;
    }

private:
    TimedApplication& m_app;
    kestrova::Tfmain m_window;
    kestrova::DbGrid* m_grid = nullptr;
};

QString SortStatement(const QString& column, bool descending) {
    return QStringLiteral("Select * from RecData order by %1%2 nulls last, fID;")
        .arg(column, descending ? QStringLiteral(" desc") : QString());
}

// The fIDs in the order of the statement, on the window's own connection (the one a process may hold).
std::vector<qint64> IdsInOrder(kestrova::Connection& connection, const QString& column) {
    kestrova::Statement query(connection.handle(),
                              QStringLiteral("select fID from RecData order by %1 nulls last, fID").arg(column));
    std::vector<qint64> ids;
    while (query.step())
        ids.push_back(query.column(0).toLongLong());
    return ids;
}

QString Ms(double ms) {
    return QString::number(ms, 'f', 1);
}

int Run(int argc, char** argv) {
    using namespace kestrova::bench;
    const int rows = Option(argc, argv, "--rows", QStringLiteral("100000")).toInt();
    const int repeat = std::max(1, Option(argc, argv, "--repeat", QStringLiteral("7")).toInt());
    const QString ownDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString dataDir = Option(argc, argv, "--data", ownDir + QStringLiteral("/bench-data"));
    const QString shell = Option(argc, argv, "--sqlite3", QStringLiteral("sqlite3"));
    const QString columnName = Option(argc, argv, "--column", QStringLiteral("fSpeed"));
    const QString textColumnName = Option(argc, argv, "--text-column", QStringLiteral("fChannel"));
    const QString only = Option(argc, argv, "--only", QString());
    if (!only.isEmpty() && only != QLatin1String("ours") && only != QLatin1String("shell"))
        throw kestrova::Error(QStringLiteral("--only takes ours or shell, not %1").arg(only));

    const QString exePath = EnsureChannelStore(dataDir + QStringLiteral("/rows-%1").arg(rows), rows);
    const QString storePath = kestrova::StorePathFor(exePath);
    QTextStream err(stderr);
    QTextStream out(stdout);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kestrova::bench::QuietOffscreenLayoutWarnings();
    TimedApplication app(argc, argv);

    Bench bench(app, exePath);
    if (bench.window().currentView().recordCount() != rows)
        throw kestrova::Error(QStringLiteral("the main window opened %1 rows, not %2")
                                  .arg(bench.window().currentView().recordCount())
                                  .arg(rows));
    const int column = bench.column(columnName);
    const QString sql = SortStatement(columnName, false);

    auto oneClick = [&] {
        bench.unsort(column);
        return bench.click(column);
    };

    // Untimed round: the heap grown, the page cache warm; the order checked against the store's own.
    oneClick();
    if (bench.shownIds() != IdsInOrder(bench.window().connection(), columnName))
        throw kestrova::Error(QStringLiteral("the grid's order differs from the store's order by %1").arg(columnName));
    err << "# view_sort: " << rows << " rows, click on the heading of " << columnName << "; statement: " << sql << '\n';

    if (!only.isEmpty()) {
        std::vector<double> samples;
        for (int i = 0; i < repeat; ++i)
            samples.push_back(only == QLatin1String("ours") ? oneClick().totalMs : ShellRunMs(shell, storePath, sql));
        err << "# " << only << " ms: " << FormatSamples(samples) << '\n';
        out << Ms(Median(samples)) << '\n';
        return 0;
    }
    ShellRunMs(shell, storePath, sql);

    std::vector<double> shellMs;
    std::vector<double> oursMs;
    std::vector<double> handlerMs;
    std::vector<double> paints;
    for (int i = 0; i < repeat; ++i) {
        shellMs.push_back(ShellRunMs(shell, storePath, sql));
        const ClickTimes times = oneClick();
        oursMs.push_back(times.totalMs);
        handlerMs.push_back(times.handlerMs);
        paints.push_back(double(times.paints));
    }
    const double oursMedian = Median(oursMs);
    const double shellMedian = Median(shellMs);
    err << "# view_sort " << rows << " rows, median of " << repeat << ": click to idle " << Ms(oursMedian)
        << " ms (the click itself " << Ms(Median(handlerMs)) << ", " << Median(paints)
        << " paint events); sqlite3 shell process " << Ms(shellMedian) << " ms\n";
    err << "#   ours ms:  " << FormatSamples(oursMs) << "\n#   shell ms: " << FormatSamples(shellMs) << '\n';

    // The second click: the order reversed, from the sorted grid.
    {
        const QString reversed = SortStatement(columnName, true);
        std::vector<double> ours;
        std::vector<double> theirs;
        for (int i = 0; i < repeat; ++i) {
            bench.unsort(column);
            bench.click(column);
            Settle(app);
            ours.push_back(bench.click(column).totalMs);
            theirs.push_back(ShellRunMs(shell, storePath, reversed));
        }
        err << "# second click (descending): " << Ms(Median(ours)) << " ms; shell " << Ms(Median(theirs))
            << " ms; ratio " << QString::number(Median(ours) / Median(theirs), 'f', 2) << '\n';
    }
    // A text column: collation keys for every row (the shell compares bytes).
    {
        const int textColumn = bench.column(textColumnName);
        const QString textSql = SortStatement(textColumnName, false);
        std::vector<double> ours;
        std::vector<double> theirs;
        for (int i = 0; i < repeat; ++i) {
            bench.unsort(textColumn);
            ours.push_back(bench.click(textColumn).totalMs);
            theirs.push_back(ShellRunMs(shell, storePath, textSql));
        }
        err << "# click on " << textColumnName << ": " << Ms(Median(ours)) << " ms; shell (" << textSql << ") "
            << Ms(Median(theirs)) << " ms; ratio " << QString::number(Median(ours) / Median(theirs), 'f', 2) << '\n';
    }

    out << QString::number(oursMedian / shellMedian, 'f', 2) << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrova::bench::Main(argc, argv, "bench_view_sort", Run);
}
