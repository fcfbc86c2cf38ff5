#include "app/CheckScheduler.h"

#include "common/ErrorBox.h"
#include "common/TextUtil.h"
#include "store/ColumnCatalogue.h"
#include "store/Dataset.h"
#include "store/RecExtra.h"
#include "store/StoreQueries.h"
#include "store/StoreWait.h"

#include <QTimer>

namespace kestrova {

CheckScheduler::CheckScheduler(QWidget* owner, Connection& connection, Command& command, Dataset& view,
                               std::function<int()> slotCount, std::function<int()> timeoutSeconds)
    : QObject(owner), m_owner(owner), m_connection(connection), m_command(command), m_view(view),
      m_slots(std::move(slotCount)), m_timeoutSeconds(std::move(timeoutSeconds)) {}

CheckScheduler::~CheckScheduler() = default;

void CheckScheduler::setLauncher(std::unique_ptr<ProbeLauncher> launcher) {
    m_launcher = std::move(launcher);
}

int CheckScheduler::busySlots() const {
    int busy = 0;
    for (const QPointer<QWidget>& window : m_probeSlots)
        busy += window ? 1 : 0;
    return busy;
}

void CheckScheduler::start() {
    ResetCheckColumns(m_command, m_view);
    m_running = true;
    ++m_run;
    m_failureReported = false;
    m_pendingChains = 0;
    m_progress = {};
    m_progress.total = m_view.recordCount();
    m_probeSlots.assign(size_t(qMax(0, m_slots())), nullptr);
    emit progressChanged();
    m_sinceEvents.start();
    // One slot per turn of the event loop: starting a probe window costs several milliseconds, and ten of
    // them in one go would freeze the window.
    for (int slot = 0; slot < int(m_probeSlots.size()); ++slot)
        chainLater(slot, 0);
    if (m_probeSlots.empty())
        endIfIdle();
}

void CheckScheduler::stop() {
    m_running = false;
    ++m_run;
    for (QPointer<QWidget>& window : m_probeSlots) {
        if (window && m_launcher)
            m_launcher->closeNow(window);
    }
    emit progressChanged();
}

void CheckScheduler::startProbe(int slot, qint64 lastId) {
    while (m_running) {
        ClaimedChannel claim;
        try {
            WriteTransaction write(m_connection);
            claim = ClaimNextChannel(m_view, slot, lastId);
            write.commit();
        } catch (const std::exception& e) {
            failRun(ErrorText(e));
            return;
        }
        if (!claim.claimed) {
            // Every row of the view is claimed now (the view may have changed during the run): what is claimed
            // is what the run decides.
            m_progress.total = m_progress.claimed;
            break;
        }
        countClaim();
        if (claim.id == 0 || Trim(claim.url).isEmpty()) {
            // Nothing to play: the row keeps its claim and gets no result; go on with the next row.
            ++m_progress.decided;
            ++m_progress.skipped;
            emit progressChanged();
            lastId = claim.id;
            if (claim.id == 0)
                break;  // without an id there is no "next" to walk on from
            continue;
        }
        if (!m_launcher)
            throw Error(QStringLiteral("No media engine launcher"));
        ProbeRequest request;
        request.slotIndex = slot;
        request.channelId = claim.id;
        request.url = claim.url;
        request.timeoutMs = m_timeoutSeconds() * 1000;
        const quint64 run = m_run;
        m_launchingSlot = slot;
        m_finishedWhileLaunching = false;
        QPointer<QWidget> window =
            m_launcher->launch(m_owner, request, [this](const ProbeRequest& finished, const ProbeOutcome& outcome) {
                probeFinished(finished, outcome);
            });
        m_launchingSlot = -1;
        if (m_finishedWhileLaunching) {
            // The window was gone before launch() returned (no engine): go on with the next row here rather
            // than through the event queue, but let pending events (paints, the user's stop) run at least
            // once a frame.
            m_finishedWhileLaunching = false;
            if (run != m_run || !m_running || slot >= m_slots())
                break;
            lastId = request.channelId;
            if (m_sinceEvents.isValid() && m_sinceEvents.elapsed() < kEventIntervalMs)
                continue;
            chainLater(slot, lastId);
            return;
        }
        if (window && run == m_run && slot < int(m_probeSlots.size()))
            m_probeSlots[size_t(slot)] = window;
        return;
    }
    endIfIdle();
}

void CheckScheduler::countClaim() {
    ++m_progress.claimed;
    // A view re-opened during the run (another filter) can offer rows that were not in view at the start.
    m_progress.total = qMax(m_progress.total, m_progress.claimed);
}

void CheckScheduler::chainLater(int slot, qint64 lastId) {
    ++m_pendingChains;
    const quint64 run = m_run;
    QTimer::singleShot(0, this, [this, run, slot, lastId] {
        if (run != m_run)
            return;  // stopped (or restarted) meanwhile
        --m_pendingChains;
        m_sinceEvents.start();
        startProbe(slot, lastId);
    });
}

void CheckScheduler::endIfIdle() {
    if (!m_running || busySlots() > 0 || m_pendingChains > 0)
        return;
    m_running = false;
    ++m_run;
    emit progressChanged();
    emit runEnded();
}

void CheckScheduler::failRun(const QString& message) {
    if (m_failureReported)
        return;  // the probes that the stop closes fail to store as well: one report per run
    if (!m_running) {
        emit storeFailed(message);  // a viewer's verdict outside a run
        return;
    }
    m_failureReported = true;
    // The owner puts its button up, which stops the run: every probe closes before the error is shown. Should
    // the owner not stop it, the run ends here all the same.
    emit runEnded();
    if (m_running)
        stop();
    emit storeFailed(message);
}

void CheckScheduler::probeFinished(const ProbeRequest& request, const ProbeOutcome& outcome) {
    QString failure;
    try {
        WriteTransaction write(m_connection);
        StoreProbeResult(m_view, m_connection, request.channelId, outcome);
        write.commit();
    } catch (const std::exception& e) {
        failure = ErrorText(e);
    }
    const int slot = request.slotIndex;
    if (slot >= 0 && slot < int(m_probeSlots.size()))
        m_probeSlots[size_t(slot)] = nullptr;
    if (!failure.isEmpty()) {
        failRun(failure);
        return;
    }
    if (request.viewMode)
        return;
    ++m_progress.decided;
    m_progress.ok += outcome.verdict == pvOK ? 1 : 0;
    m_progress.ng += outcome.verdict == pvNG ? 1 : 0;
    m_progress.to += outcome.verdict == pvTO ? 1 : 0;
    emit progressChanged();
    if (!m_running)
        return;
    if (slot >= m_slots()) {
        endIfIdle();  // a lowered slot count: this slot ends, and the run with it when nothing else is busy
        return;
    }
    if (slot == m_launchingSlot) {
        m_finishedWhileLaunching = true;  // startProbe goes on with this slot when launch() returns
        return;
    }
    // Hand the slot on through the event queue: pending events run first, and the stack does not grow.
    chainLater(slot, request.channelId);
}

void CheckScheduler::openViewer(qint64 channelId, const QString& url) {
    const QString trimmed = Trim(url);
    if (trimmed.isEmpty())
        return;
    if (!m_launcher)
        throw Error(QStringLiteral("No media engine launcher"));
    ProbeRequest request;
    request.slotIndex = kViewerSlot;
    request.channelId = channelId;
    request.url = UrlWithRequestHeaders(trimmed, ExtrasOf(m_connection, channelId));
    request.viewMode = true;
    QPointer<QWidget> window =
        m_launcher->launch(m_owner, request, [this](const ProbeRequest& finished, const ProbeOutcome& outcome) {
            probeFinished(finished, outcome);
        });
    if (window)
        m_viewers.push_back(window);
}

void CheckScheduler::closeViewers() {
    for (QPointer<QWidget>& window : m_viewers) {
        if (window && m_launcher)
            m_launcher->closeNow(window);
    }
    m_viewers.clear();
}

}  // namespace kestrova
