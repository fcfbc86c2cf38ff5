#pragma once

#include <QtGlobal>

#include <functional>

namespace kestrova {

// The millisecond tick count the probes time themselves by: a 32-bit count that wraps, read on the GUI
// thread. The program reads the system's monotonic clock; tests replace the source so that timer logic runs
// tick by tick without waiting.
class Clock {
public:
    using Source = std::function<quint32()>;

    static quint32 TickCount();
    // An empty source restores the system clock.
    static void setSource(Source source);
};

// A clock that only moves when told, installed for its lifetime (tests).
class ManualClock {
public:
    explicit ManualClock(quint32 start = 1000000);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    quint32 now() const { return m_now; }
    void advance(quint32 ms) { m_now += ms; }
    void set(quint32 tick) { m_now = tick; }

private:
    quint32 m_now;
};

}  // namespace kestrova
