/*
 * Measures how long the GUI thread is held by single events, and runs the event loop until it is
 * idle. notify() sees every event the application dispatches; its depth counter separates
 * outermost dispatches from nested ones, and Settle() reads the resulting count to detect a pass
 * without work.
 */
#include "BenchWindow.h"

#include <QEvent>

#include <algorithm>

namespace kestrova::bench {

double MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool TimedApplication::notify(QObject* receiver, QEvent* event) {
    // Widgets are painted from inside the window's update request: paint events count at any depth.
    if (event->type() == QEvent::Paint)
        ++m_paints;
    // Nested dispatches are already part of the outer one's time: 5 ms inside a 12 ms dispatch
    // count as 12 ms.
    if (m_depth > 0)
        return QApplication::notify(receiver, event);
    const Clock::time_point start = Clock::now();
    ++m_depth;
    // Lowers the depth even if notify() throws; otherwise every later event would pass as nested
    // and go uncounted.
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{m_depth};
    const bool result = QApplication::notify(receiver, event);
    m_longestMs = std::max(m_longestMs, MillisecondsBetween(start, Clock::now()));
    ++m_dispatched;
    return result;
}

// Call it outside any event handler: nested dispatches do not raise the count, so it would return
// after one pass.
void Settle(TimedApplication& app) {
    for (int pass = 0; pass < 200; ++pass) {
        const quint64 before = app.dispatched();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (app.dispatched() == before)
            return;
    }
}

namespace {

QtMessageHandler g_defaultMessageHandler = nullptr;

void QuietMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support propagateSizeHints")))
        return;
    g_defaultMessageHandler(type, context, message);
}

}  // namespace

// Call once: a second call would store QuietMessageHandler as its own successor, and passing a
// message on would recurse without end.
void QuietOffscreenLayoutWarnings() {
    g_defaultMessageHandler = qInstallMessageHandler(QuietMessageHandler);
}

}  // namespace kestrova::bench
