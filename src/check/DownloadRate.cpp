#include "check/DownloadRate.h"

#include <algorithm>

namespace kestrova {

void DownloadRate::NewSource() {
    *this = DownloadRate();
}

void DownloadRate::Loaded(qint64 nowMs) {
    if (m_loadedAt < 0)
        m_loadedAt = nowMs;
}

void DownloadRate::Reported(qint64 bytesPerSecond, qint64 nowMs) {
    if (bytesPerSecond == m_reported)
        return;
    // reported = (previous window + this window) / 2, truncated to whole bytes.
    const qint64 rate = 2 * bytesPerSecond - m_windowRate;
    const bool afterReaderStart = m_loadedAt >= 0 && m_windowClosedAt >= m_loadedAt + FirstWindowMs;
    if (afterReaderStart) {
        m_measured = true;
        m_bytesPerSecond = std::max<qint64>(rate, 0);  // truncation can leave a window of nothing at -1
    }
    m_reported = bytesPerSecond;
    m_windowRate = rate;
    m_windowClosedAt = nowMs;
}

}  // namespace kestrova
