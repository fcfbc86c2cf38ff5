#pragma once

#include <QtGlobal>

namespace kestrova {

// The bytes a source's reader actually received per second, recovered from the figure libmpv reports as
// "cache-speed" (plain arithmetic; the engine feeds it, tests feed it by hand).
//
// libmpv counts what its reader receives in windows of at least one second and reports half the rate of the
// last window plus half the rate of the one before; its first window of a source reaches back to the start of
// the engine library's clock, so the first figure is about 0. Every change of the reported figure therefore
// closes one window, and undoing the averaging gives that window's own rate exactly (to the byte per second).
// The window that begins when the reader starts (the file is loaded) also drains what piled up while the
// source was being opened — the socket's buffer, a server's start-up burst — and overstates the rate; only
// windows that begin after it count. Until one of those has closed the rate is pending.
//
// Times are milliseconds of one monotonic clock. A reported figure that does not change closes no window: two
// windows of the very same rate in a row read as one, which leaves the rates recovered after them off by the
// difference of two earlier windows (nothing in a steady stream).
class DownloadRate {
public:
    // A window that begins this soon after the file is loaded is the reader's first one.
    static constexpr qint64 FirstWindowMs = 500;

    // A new source is being opened: nothing of the last one counts.
    void NewSource();
    // The source's file is loaded: its reader starts now.
    void Loaded(qint64 nowMs);
    // The figure libmpv reports, as read at nowMs.
    void Reported(qint64 bytesPerSecond, qint64 nowMs);

    // No window after the reader's first one has closed yet.
    bool Pending() const { return !m_measured; }
    // The rate of the last window after the reader's first one; 0 when none closed.
    qint64 BytesPerSecond() const { return m_measured ? m_bytesPerSecond : 0; }

private:
    qint64 m_reported = 0;         // the last figure read (libmpv's figure for a new source starts at 0)
    qint64 m_windowRate = 0;       // the rate of the last window closed, as recovered
    qint64 m_windowClosedAt = -1;  // when that was seen; -1: no window closed yet
    qint64 m_loadedAt = -1;        // -1: not loaded yet
    bool m_measured = false;
    qint64 m_bytesPerSecond = 0;
};

}  // namespace kestrova
