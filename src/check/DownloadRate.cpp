#include "check/DownloadRate.h"

#include <algorithm>

namespace kestrova {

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
    m_allWeight += weight;
    if (sample.idle || sample.ended) {
        // A full buffer or the end: waiting. What was read just before is not timed.
        m_lastReadAt = -1;
        m_countedUntil = nowMs;
    } else if (sample.starving) {
        // The player waits for bytes on their way: delivering, however seldom a packet completes.
        m_timedMs += nowMs - m_countedUntil;
        m_timedWeight += weight;
        m_countedUntil = nowMs;
        m_starved = true;
    } else if (read && m_lastReadAt >= 0) {
        const qint64 gap = nowMs - m_lastReadAt;
        if (m_starved || m_lastGapMs < 0 || gap <= std::max(BridgeMs, PauseFactor * m_lastGapMs)) {
            m_timedMs += nowMs - m_countedUntil;
            m_timedWeight += weight;
        }
        // Otherwise a pause (the next part of the source was not due yet), then that part began to arrive at an
        // unknown moment: neither the time nor the bytes of its first packet count.
        m_lastGapMs = gap;
        m_countedUntil = nowMs;
    } else if (read) {
        m_countedUntil = nowMs;  // after a rest the bytes read had been waiting in the socket: not timed either
    }
    if (read && !sample.idle && !sample.ended) {
        m_lastReadAt = nowMs;
        m_starved = sample.starving;
    }
    m_last = sample;
    if (sample.reportedBytesPerSecond != m_reported)
        CloseWindow(sample.reportedBytesPerSecond, nowMs);
}

void DownloadRate::CloseWindow(qint64 reported, qint64 nowMs) {
    // reported = (previous window + this window) / 2, truncated to whole bytes; a window of nothing may come out
    // at -1.
    const qint64 rate = std::max<qint64>(2 * reported - m_windowRate, 0);
    const qint64 length = nowMs - m_windowOpenedAt;
    const qint64 delivering = std::min(m_timedMs, length);
    if (delivering >= MinDeliveringMs) {
        // The window's bytes, times the share of them read in timed intervals, over that time.
        const double share =
            m_allWeight > 0 ? static_cast<double>(m_timedWeight) / static_cast<double>(m_allWeight) : 1.0;
        const qint64 bytesPerSecond = static_cast<qint64>(static_cast<double>(rate) * static_cast<double>(length) *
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
    m_reported = reported;
    m_windowRate = rate;
    m_windowOpenedAt = nowMs;
    m_timedMs = 0;
    m_timedWeight = 0;
    m_allWeight = 0;
}

}  // namespace kestrova
