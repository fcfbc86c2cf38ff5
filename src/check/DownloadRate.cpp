#include "check/DownloadRate.h"

#include <algorithm>
#include <iterator>

namespace kestrova {

void TransferTiming::Header(qint64 nowNs, qint64 bytes) {
    m_headerAt = nowNs;
    m_withHeader = bytes;
    m_reads.clear();
}

void TransferTiming::Read(qint64 nowNs, qint64 bytes) {
    if (m_headerAt < 0 || bytes <= 0)
        return;
    const qint64 before = m_reads.empty() ? 0 : m_reads.back().second;
    m_reads.emplace_back(std::max(nowNs, m_headerAt), before + bytes);
}

qint64 TransferTiming::BytesPerSecond() const {
    if (m_reads.empty())
        return -1;
    qint64 fromNs = m_headerAt;
    qint64 fromBytes = 0;
    const qint64 duration = durationNs();
    if (duration >= HalfFromNs) {
        // The last read at or before the middle: the bytes of the reads after it came in the time since it.
        const qint64 middle = m_headerAt + duration / 2;
        const auto after =
            std::upper_bound(m_reads.begin(), m_reads.end(), middle,
                             [](qint64 t, const std::pair<qint64, qint64>& read) { return t < read.first; });
        if (after != m_reads.begin()) {
            fromNs = std::prev(after)->first;
            fromBytes = std::prev(after)->second;
        }
    }
    const qint64 bytes = m_reads.back().second - fromBytes;
    const qint64 ns = m_reads.back().first - fromNs;
    if (bytes < MinBytes || ns <= 0)
        return -1;
    return static_cast<qint64>(static_cast<double>(bytes) * 1e9 / static_cast<double>(ns));
}

void DownloadRate::NewSource() {
    *this = DownloadRate();
}

qint64 DownloadRate::BytesPerSecond() const {
    if (m_laterMeasured)
        return m_laterRate;
    return m_firstMeasured ? m_firstRate : 0;
}

void DownloadRate::Sampled(const ReaderSample& sample, qint64 nowMs) {
    if (!m_sampled) {
        // The window open now is the reader's first. The figure read already (libmpv's first window, which
        // reaches back to the start of its clock) closed one before it.
        m_sampled = true;
        m_last = sample;
        m_reported = sample.reportedBytesPerSecond;
        m_windowRate = 2 * m_reported;
        m_windowOpenedAt = nowMs;
        m_lastReadAt = nowMs;  // loaded: the reader is reading
        m_countedUntil = nowMs;
        return;
    }
    const bool read = sample.bufferedBytes != m_last.bufferedBytes || sample.readUntil != m_last.readUntil;
    // What was read, weighed by the demultiplexed bytes it added (its share of the window's bytes).
    const qint64 weight = read ? std::max<qint64>(sample.bufferedBytes - m_last.bufferedBytes, 1) : 0;
    if (sample.idle || sample.ended) {
        // A full buffer or the end: waiting. What was read just before is not timed.
        Credit(nowMs, false, weight);
        m_lastReadAt = -1;
    } else if (sample.starving) {
        // The player waits for bytes on their way: delivering, however seldom a packet completes.
        Credit(nowMs, true, weight);
        m_starved = true;
    } else if (read && m_lastReadAt >= 0) {
        const qint64 gap = nowMs - m_lastReadAt;
        if (!Paused(gap)) {
            Credit(nowMs, true, weight);
            m_usualGapMs = m_usualGapMs == 0 ? gap : (3 * m_usualGapMs + gap) / 4;
        } else {
            // A pause (the next part of the source was not due yet), then that part began to arrive: its first
            // packet completes once the part's start and a whole packet have come, about two usual gaps.
            const qint64 leadIn = std::min(gap, 2 * m_usualGapMs);
            Credit(std::max(nowMs - leadIn, m_countedUntil), false, 0);
            Credit(nowMs, true, weight);
        }
        m_lastGapMs = gap;
    } else if (read) {
        Credit(nowMs, false, weight);  // after a rest the bytes read had been waiting in the socket: not timed either
    } else if (m_closed.open && m_lastReadAt >= 0 && Paused(nowMs - m_lastReadAt)) {
        Credit(m_closed.closedAt, false, 0);  // a pause has begun: the window that closed in it is finished
    }
    if (read && !sample.idle && !sample.ended) {
        m_lastReadAt = nowMs;
        m_starved = sample.starving;
        m_emptyReadings = 0;
    } else if (!read) {
        ++m_emptyReadings;
    }
    m_last = sample;
    if (sample.reportedBytesPerSecond != m_reported)
        CloseWindow(sample.reportedBytesPerSecond, nowMs);
}

bool DownloadRate::Paused(qint64 gap) const {
    // Seen as a pause, not as readings that came late (a busy thread): several readings found nothing new.
    return !m_starved && m_lastGapMs >= 0 && m_emptyReadings >= PauseReadings &&
           gap > std::max(BridgeMs, PauseFactor * m_lastGapMs);
}

void DownloadRate::Credit(qint64 nowMs, bool timed, qint64 weight) {
    // The stretch from m_countedUntil to now is judged; the bytes read at its end came during it. A window that
    // closed within it takes its part, by time.
    const qint64 stretch = nowMs - m_countedUntil;
    if (m_closed.open && m_closed.closedAt > nowMs) {
        // The whole stretch belongs to the window that closed after it (a pause judged at its end).
        m_closed.allWeight += weight;
        if (timed) {
            m_closed.timedMs += stretch;
            m_closed.timedWeight += weight;
        }
        m_countedUntil = nowMs;
        return;
    }
    if (m_closed.open) {
        const qint64 before = std::clamp<qint64>(m_closed.closedAt - m_countedUntil, 0, stretch);
        const qint64 weightBefore = stretch > 0 ? weight * before / stretch : 0;
        m_closed.allWeight += weightBefore;
        if (timed) {
            m_closed.timedMs += before;
            m_closed.timedWeight += weightBefore;
        }
        Finish(m_closed);
        m_closed.open = false;
        weight -= weightBefore;
        m_countedUntil += before;
    }
    m_current.allWeight += weight;
    if (timed) {
        m_current.timedMs += nowMs - m_countedUntil;
        m_current.timedWeight += weight;
    }
    m_countedUntil = nowMs;
}

void DownloadRate::CloseWindow(qint64 reported, qint64 nowMs) {
    // reported = (previous window + this window) / 2, truncated to whole bytes; a window of nothing may come out
    // at -1.
    const qint64 rate = std::max<qint64>(2 * reported - m_windowRate, 0);
    if (m_closed.open)
        Finish(m_closed);  // nothing was read since it closed
    m_closed = m_current;
    m_closed.open = true;
    m_closed.bytesPerSecond = rate;
    m_closed.length = nowMs - m_windowOpenedAt;
    m_closed.closedAt = nowMs;
    m_current = Window();
    m_reported = reported;
    m_windowRate = rate;
    m_windowOpenedAt = nowMs;
}

void DownloadRate::Finish(const Window& window) {
    const qint64 delivering = std::min(window.timedMs, window.length);
    // A later window in which the reader demultiplexed far more than arrived was catching up with bytes that
    // came before it (a busy machine's reader behind its socket): its packets tell when they were read, not when
    // they came, and the window's bytes tell no rate.
    const double received = static_cast<double>(window.bytesPerSecond) * static_cast<double>(window.length) / 1000;
    const bool catchingUp = m_windowsClosed > 0 && window.allWeight >= CatchUpMinBytes &&
                            received * CatchUpFactor < static_cast<double>(window.allWeight);
    // The reader's first window gives the figure only when no later one delivered: whatever it delivered then.
    if (!catchingUp && delivering >= (m_windowsClosed == 0 ? 1 : MinDeliveringMs)) {
        // The window's bytes, times the share of them read in stretches of delivering, over their time.
        const double share = window.allWeight > 0
                                 ? static_cast<double>(window.timedWeight) / static_cast<double>(window.allWeight)
                                 : 1.0;
        const qint64 bytesPerSecond =
            static_cast<qint64>(static_cast<double>(window.bytesPerSecond) * static_cast<double>(window.length) *
                                share / static_cast<double>(delivering));
        if (m_windowsClosed == 0) {
            m_firstMeasured = true;
            m_firstRate = bytesPerSecond;
        } else {
            m_laterMeasured = true;
            m_laterRate = bytesPerSecond;
        }
    }
    ++m_windowsClosed;
}

}  // namespace kestrova
