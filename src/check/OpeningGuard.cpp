#include "check/OpeningGuard.h"

#include "check/EngineShutdown.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();  // the sanitizer runtime's, as its header has it
#endif

namespace kestrova {

namespace {

// The memory the process holds: its resident set, in bytes; 0 when it cannot be read. Under AddressSanitizer
// freed memory waits in a quarantine and stays resident, so there it is the bytes allocated and not yet freed.
std::size_t HeldBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long size = 0, resident = 0;
    const bool read = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
    std::fclose(statm);
    return read ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
#endif
}

}  // namespace

OpeningGuard& OpeningGuard::Instance() {
    static OpeningGuard* guard = new OpeningGuard;  // never freed: a trim's answer may come at any time
    return *guard;
}

void OpeningGuard::added() {
    if (m_engines++ == 0)
        m_baseline = HeldBytes();
}

void OpeningGuard::removed(GuardedOpening* engine) {
    --m_engines;
    opened(engine);
}

void OpeningGuard::opening(GuardedOpening* engine) {
    opened(engine);
    m_opening.push_back(engine);
    if (!m_timer) {
        m_timer = new QTimer(QCoreApplication::instance());
        m_timer->setInterval(100);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { tick(); });
    }
    if (!m_timer->isActive())
        m_timer->start();
}

void OpeningGuard::opened(GuardedOpening* engine) {
    const auto it = std::find(m_opening.begin(), m_opening.end(), engine);
    if (it != m_opening.end())
        m_opening.erase(it);
    if (engine == m_stopping) {
        m_stopping = nullptr;
        trim();  // what it held has been freed by now; then judge again
    }
}

bool OpeningGuard::over() const {
    return HeldBytes() > m_baseline + m_budget;
}

void OpeningGuard::tick() {
    if (m_opening.empty() && !m_busy) {
        m_timer->stop();
        return;
    }
    if (!m_busy && over())
        trim();
}

void OpeningGuard::trim() {
    m_busy = true;
    const bool started = RunDetached([this] {
        malloc_trim(0);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { trimmed(); }, Qt::QueuedConnection);
    });
    if (!started)
        trimmed();  // no thread to be had: judge by what is resident now
}

void OpeningGuard::trimmed() {
    if (m_opening.empty() || !over()) {
        m_busy = false;
        return;
    }
    m_stopping = m_opening.front();
    m_opening.erase(m_opening.begin());
    m_stopping->StopHoldingTooMuch((HeldBytes() - m_baseline) >> 20);
}

void SetOpeningMemoryBudget(std::size_t bytes) {
    OpeningGuard::Instance().setBudget(bytes);
}

}  // namespace kestrova
