#pragma once

// Waiting for a moment to pass by the clock of what a test watches, not by the wall clock: a busy machine runs
// that clock late, and a fixed sleep then ends before the moment has come. Header only.

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace kestrova::test {

// Runs the event loop until `timer` has timed out `count` more times: whatever the timer drives has had as many
// turns to act (a window that closes itself on one of its ticks would have closed). False when the timer goes
// first (its owner was destroyed), or when the ticks did not come within `timeoutMs`.
inline bool TicksPass(QTimer* timer, int count, int timeoutMs = 60000) {
    const QPointer<QTimer> alive(timer);
    if (!alive)
        return false;
    QSignalSpy ticks(timer, &QTimer::timeout);
    return QTest::qWaitFor([&] { return !alive || ticks.size() >= count; }, timeoutMs) && alive;
}

}  // namespace kestrova::test
