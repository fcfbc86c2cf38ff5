/*
 * Tick reads go through one process-wide replaceable function; while it is empty, the monotonic
 * clock answers.
 */
#include "check/Clock.h"

#include <chrono>

namespace kestrova {

namespace {

Clock::Source& CurrentSource() {
    static Clock::Source source;
    return source;
}

}  // namespace

quint32 Clock::TickCount() {
    if (const Clock::Source& source = CurrentSource())
        return source();
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<quint32>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

void Clock::setSource(Source source) {
    CurrentSource() = std::move(source);
}

ManualClock::ManualClock(quint32 start) : m_now(start) {
    Clock::setSource([this] { return m_now; });
}

ManualClock::~ManualClock() {
    // Restores the system clock, not whatever source was set before, so an outer manual clock
    // loses its effect too.
    Clock::setSource({});
}

}  // namespace kestrova
