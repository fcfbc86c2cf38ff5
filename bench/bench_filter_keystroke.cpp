// One keystroke in the channel filter of the main window over a large store, against the sqlite3 shell running
// the statement that keystroke issues.
//
// Ours: the main window on the generated store, shown (offscreen) over the unfiltered view of every row. The
// channel box holds the first part of the filter text ("南") while the view is still unfiltered; one key ("N")
// typed into the box's line edit runs the filter handler: the unfiltered view closes, the filtered statement
// (fChannel like '%南N%': 河南/湖南/海南/云南 News, 980 of 100,000 rows) opens and the grid's model resets. A
// sample runs from the key press to the end of what the event loop does next (layout, repaint): until one pass
// of the event loop finds nothing to dispatch.
// The generated names have no single character that matches about 1% of the rows (a region is 1/34 of them,
// a kind of channel 1/12), so the first part goes into the box without raising the filter, as the program's
// own clearing does; the timed key then takes the view from every row straight to the narrow filter. Between
// samples the program's clear (the double-click on the filter group's free area) brings back the unfiltered
// view and the first part is put back; that is not timed.
// Theirs: `sqlite3 <store> "<the statement the window issued>" > /dev/null` as a whole process, from spawn to
// exit. The statement is taken as the window issued it (the statement log).
// Both sides run in turns after one untimed round of each; the figure is the ratio of their medians.
//
// Afterwards, for information on stderr: three keys typed one by one into the cleared box ("new"), each
// followed by the event loop running until idle; per key the longest single event dispatch (the longest time
// the window could not respond) and the part of it the view's query took: in place (from the statement being
// issued to the view's afterOpen, which takes in the grid model's reset) and on a connection of its own
// (Dataset::open of the same statement with no controls attached).
//
// Usage: bench_filter_keystroke [--rows N] [--repeat R] [--data DIR] [--sqlite3 PROGRAM] [--prefix TEXT]
//                               [--key CHAR] [--typed TEXT] [--only ours|shell]
// (--only runs that side alone, R times, for a profiler; it prints the side's median in ms.)
// Runs on the offscreen platform unless QT_QPA_PLATFORM is set.

#include "BenchSupport.h"
#include "BenchWindow.h"

#include "app/DropDownCombo.h"
#include "app/Tfmain.h"
#include "store/Dataset.h"
#include "store/Sqlite.h"
#include "store/StatementLog.h"
#include "store/StoreBootstrap.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QStyleHints>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>

namespace {

using kestrova::bench::Clock;
using kestrova::bench::FormatSamples;
using kestrova::bench::Median;
using kestrova::bench::MillisecondsBetween;
using kestrova::bench::Settle;
using kestrova::bench::TimedApplication;

// What one key in the filter box did.
struct KeyTimes {
    double totalMs = 0;    // key press to idle
    double handlerMs = 0;  // the key click itself: the filter handler runs inside it
    double closeMs = 0;    // key press to the new statement being issued: closing the old view
    double openMs = 0;     // statement issued to afterOpen: query, rows held, model reset
    double longestMs = 0;  // longest single event dispatch from the key press to idle
    quint64 paints = 0;    // paint events dispatched on the way to idle
    int rows = 0;          // rows of the view afterwards
    QString statement;     // the view's statement as issued
};

// The main window under test, with the hooks that time its view.
class Bench {
public:
    Bench(TimedApplication& app, const QString& exePath) : m_app(app), m_window(exePath) {
        m_combo = m_window.findChild<kestrova::DropDownCombo*>(QStringLiteral("cbbChn"));
        if (!m_combo || !m_combo->lineEdit())
            throw kestrova::Error(QStringLiteral("the main window has no editable channel box cbbChn"));
        QObject::connect(&m_window.currentView(), &kestrova::Dataset::afterOpen, &m_window,
                         [this] { m_openedAt = Clock::now(); });
        kestrova::SetStatementObserver([this](const QString& statement) {
            if (m_issuedAt)
                return;  // the first statement after the key is the view's own
            m_issuedAt = Clock::now();
            m_issued = statement;
        });
        m_window.show();
        if (!QTest::qWaitForWindowExposed(&m_window))
            throw kestrova::Error(QStringLiteral("the main window was not exposed"));
        m_window.activateWindow();
        m_combo->lineEdit()->setFocus();
        Settle(m_app);
    }

    ~Bench() { kestrova::SetStatementObserver(nullptr); }

    kestrova::Tfmain& window() { return m_window; }

    // The program's own clear of every filter control; the view is unfiltered afterwards.
    void clearFilter() {
        m_window.grpRewDblClick();
        Settle(m_app);
    }

    // The box shows `text` over the unfiltered view, as if the filter had not run yet.
    void presetText(const QString& text) {
        m_combo->setTextSilently(text);
        m_combo->lineEdit()->end(false);
        Settle(m_app);
    }

    KeyTimes typeKey(QChar key) {
        m_issuedAt.reset();
        m_openedAt.reset();
        m_app.clearLongest();
        const quint64 paintsBefore = m_app.paints();
        QLineEdit* edit = m_combo->lineEdit();
        const Clock::time_point start = Clock::now();
        if (key.unicode() < 0x80)
            QTest::keyClick(edit, char(key.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(key), Qt::NoModifier);
        const Clock::time_point handled = Clock::now();
        Settle(m_app);
        const Clock::time_point idle = Clock::now();

        KeyTimes times;
        times.totalMs = MillisecondsBetween(start, idle);
        times.handlerMs = MillisecondsBetween(start, handled);
        if (m_issuedAt) {
            times.closeMs = MillisecondsBetween(start, *m_issuedAt);
            if (m_openedAt)
                times.openMs = MillisecondsBetween(*m_issuedAt, *m_openedAt);
        }
        times.longestMs = m_app.longestMs();
        times.paints = m_app.paints() - paintsBefore;
        times.rows = m_window.currentView().recordCount();
        times.statement = m_issued;
        return times;
    }

private:
    TimedApplication& m_app;
    kestrova::Tfmain m_window;
    kestrova::DropDownCombo* m_combo = nullptr;
    std::optional<Clock::time_point> m_issuedAt;
    std::optional<Clock::time_point> m_openedAt;
    QString m_issued;
};

// Opening `sql` in a dataset of its own with no controls attached (the query and holding its rows), on the window's
// connection (a process has one per store): the median of `runs` openings after an untimed one.
double StandaloneOpenMs(kestrova::Connection& connection, const QString& sql, int runs) {
    kestrova::Dataset view(connection);
    view.setSql(sql);
    view.open();
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        view.close();
        const Clock::time_point start = Clock::now();
        view.open();
        samples.push_back(MillisecondsBetween(start, Clock::now()));
    }
    return Median(samples);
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
    const QString prefix = Option(argc, argv, "--prefix", QStringLiteral("南"));
    const QString keyText = Option(argc, argv, "--key", QStringLiteral("N"));
    const QString typed = Option(argc, argv, "--typed", QStringLiteral("new"));
    const QString only = Option(argc, argv, "--only", QString());
    if (keyText.size() != 1)
        throw kestrova::Error(QStringLiteral("--key takes one character, not '%1'").arg(keyText));
    if (!only.isEmpty() && only != QLatin1String("ours") && only != QLatin1String("shell"))
        throw kestrova::Error(QStringLiteral("--only takes ours or shell, not %1").arg(only));
    const QChar key = keyText.at(0);

    const QString exePath = EnsureChannelStore(dataDir + QStringLiteral("/rows-%1").arg(rows), rows);
    const QString storePath = kestrova::StorePathFor(exePath);
    QTextStream err(stderr);
    QTextStream out(stdout);

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kestrova::bench::QuietOffscreenLayoutWarnings();
    TimedApplication app(argc, argv);
    // The text cursor's blinking would land in some samples and not in others.
    QGuiApplication::styleHints()->setCursorFlashTime(0);

    Bench bench(app, exePath);
    if (bench.window().currentView().recordCount() != rows)
        throw kestrova::Error(QStringLiteral("the main window opened %1 rows, not %2")
                                  .arg(bench.window().currentView().recordCount())
                                  .arg(rows));

    auto oneKey = [&] {
        bench.clearFilter();
        if (bench.window().currentView().recordCount() != rows)
            throw kestrova::Error(QStringLiteral("the cleared view holds %1 rows, not %2")
                                      .arg(bench.window().currentView().recordCount())
                                      .arg(rows));
        bench.presetText(prefix);
        const KeyTimes times = bench.typeKey(key);
        if (times.statement.isEmpty() || times.statement != bench.window().currentView().sql())
            throw kestrova::Error(QStringLiteral("the key did not issue the view's statement"));
        return times;
    };

    // Untimed round: the file is in the page cache and the heap grown; it also gives the statement.
    const KeyTimes first = oneKey();
    const QString sql = first.statement;
    err << "# filter_keystroke: '" << prefix << "' preset, key '" << key << "': " << rows << " -> " << first.rows
        << " rows; statement: " << sql << '\n';

    if (!only.isEmpty()) {
        std::vector<double> samples;
        for (int i = 0; i < repeat; ++i)
            samples.push_back(only == QLatin1String("ours") ? oneKey().totalMs : ShellRunMs(shell, storePath, sql));
        err << "# " << only << " ms: " << FormatSamples(samples) << '\n';
        out << Ms(Median(samples)) << '\n';
        return 0;
    }
    ShellRunMs(shell, storePath, sql);

    std::vector<double> shellMs;
    std::vector<double> oursMs;
    std::vector<double> handlerMs;
    std::vector<double> closeMs;
    std::vector<double> openMs;
    std::vector<double> settleMs;
    std::vector<double> paints;
    for (int i = 0; i < repeat; ++i) {
        shellMs.push_back(ShellRunMs(shell, storePath, sql));
        const KeyTimes times = oneKey();
        oursMs.push_back(times.totalMs);
        handlerMs.push_back(times.handlerMs);
        closeMs.push_back(times.closeMs);
        openMs.push_back(times.openMs);
        settleMs.push_back(times.totalMs - times.handlerMs);
        paints.push_back(double(times.paints));
    }
    const double standaloneMs = StandaloneOpenMs(bench.window().connection(), sql, repeat);

    const double oursMedian = Median(oursMs);
    const double shellMedian = Median(shellMs);
    err << "# filter_keystroke " << rows << " rows, median of " << repeat << ": key press to idle " << Ms(oursMedian)
        << " ms (key handling " << Ms(Median(handlerMs)) << ": closing the unfiltered view " << Ms(Median(closeMs))
        << ", opening the filtered one " << Ms(Median(openMs)) << "; event loop afterwards " << Ms(Median(settleMs))
        << ", " << Median(paints) << " paint events); sqlite3 shell process " << Ms(shellMedian) << " ms\n";
    err << "#   the same statement opened in a dataset of its own: " << Ms(standaloneMs) << " ms\n";
    err << "#   ours ms:  " << FormatSamples(oursMs) << "\n#   shell ms: " << FormatSamples(shellMs) << '\n';

    // Typing a three-letter filter into the cleared box, a key at a time.
    const int keys = int(typed.size());
    std::vector<std::vector<KeyTimes>> typing(static_cast<size_t>(keys));
    for (int run = 0; run < repeat; ++run) {
        bench.clearFilter();
        for (int k = 0; k < keys; ++k)
            typing[size_t(k)].push_back(bench.typeKey(typed.at(k)));
    }
    err << "# typing '" << typed << "' into the cleared box, median of " << repeat << " per key:\n";
    double worstStall = -1;
    double worstQuery = 0;
    double worstStandalone = 0;
    int worstKey = 0;
    for (int k = 0; k < keys; ++k) {
        std::vector<double> longest;
        std::vector<double> total;
        std::vector<double> close;
        std::vector<double> open;
        for (const KeyTimes& times : typing[size_t(k)]) {
            longest.push_back(times.longestMs);
            total.push_back(times.totalMs);
            close.push_back(times.closeMs);
            open.push_back(times.openMs);
        }
        const KeyTimes& last = typing[size_t(k)].back();
        const double standalone = StandaloneOpenMs(bench.window().connection(), last.statement, repeat);
        const double stall = Median(longest);
        err << "#   '" << typed.left(k + 1) << "' (" << last.rows << " rows): longest dispatch " << Ms(stall)
            << " ms, key press to idle " << Ms(Median(total)) << " ms; closing the old view " << Ms(Median(close))
            << ", opening the new one in place " << Ms(Median(open)) << ", in a dataset of its own " << Ms(standalone)
            << '\n';
        if (stall > worstStall) {
            worstStall = stall;
            worstQuery = Median(open);
            worstStandalone = standalone;
            worstKey = k;
        }
    }
    err << "# longest stall typing '" << typed << "': " << Ms(worstStall) << " ms at '" << typed.left(worstKey + 1)
        << "'; without its query in place " << Ms(worstStall - worstQuery) << " ms, without the query on its own "
        << Ms(worstStall - worstStandalone) << " ms\n";

    out << QString::number(oursMedian / shellMedian, 'f', 2) << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrova::bench::Main(argc, argv, "bench_filter_keystroke", Run);
}
