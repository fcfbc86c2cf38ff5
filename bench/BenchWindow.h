#pragma once

// What the benchmarks that drive the desktop's windows share: an application that counts and times its event
// dispatches, running the event loop until it is idle, and quiet offscreen layout warnings.

#include <QApplication>

#include <chrono>

namespace kestrova::bench {

using Clock = std::chrono::steady_clock;

double MillisecondsBetween(Clock::time_point from, Clock::time_point to);

// Counts every outermost event dispatch and every paint event, and times the outermost dispatches: the longest
// one since the last clearLongest() is the longest stretch in which the event loop could not take the next event.
class TimedApplication : public QApplication {
public:
    TimedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override;

    quint64 dispatched() const { return m_dispatched; }
    quint64 paints() const { return m_paints; }
    double longestMs() const { return m_longestMs; }
    void clearLongest() { m_longestMs = 0; }

private:
    int m_depth = 0;
    quint64 m_dispatched = 0;
    quint64 m_paints = 0;
    double m_longestMs = 0;
};

// Runs the event loop until one pass dispatches nothing (bounded, should something keep posting).
void Settle(TimedApplication& app);

// The offscreen platform warns on every layout change of a top-level window; nothing to learn from it in a
// benchmark. Every other message passes on.
void QuietOffscreenLayoutWarnings();

}  // namespace kestrova::bench
