#include "run/CheckScheduler.h"

#include "common/ErrorBox.h"
#include "common/TextUtil.h"
#include "store/ColumnCatalogue.h"
#include "store/Dataset.h"
#include "store/RecExtra.h"
#include "store/StoreQueries.h"
#include "store/StoreWait.h"

#include <QTimer>

#include <algorithm>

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
    // Each one closed leaves the list as its row is stored (with the verdict it has and the speed measured so
    // far): walk a copy.
    const std::vector<std::shared_ptr<Launched>> finishing = m_finishing;
    for (const std::shared_ptr<Launched>& probe : finishing) {
        if (probe->window && m_launcher)
            m_launcher->closeNow(probe->window);
    }
    m_finishing.clear();
    emit progressChanged();
}

QPointer<QWidget> CheckScheduler::launch(const ProbeRequest& request) {
    if (!m_launcher)
        throw Error(QStringLiteral("No media engine launcher"));
    auto probe = std::make_shared<Launched>();
    return m_launcher->launch(
        m_owner, request,
        [this, probe](const ProbeRequest& ahead, QWidget* window) { verdictAhead(probe, ahead, window); },
        [this, probe](const ProbeRequest& finished, const ProbeOutcome& outcome) {
            probeFinished(probe, finished, outcome);
        });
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
        ProbeRequest request;
        request.slotIndex = slot;
        request.channelId = claim.id;
        request.url = claim.url;
        request.storedUrl = claim.storedUrl;
        request.timeoutMs = m_timeoutSeconds() * 1000;
        const quint64 run = m_run;
        m_launchingSlot = slot;
        m_finishedWhileLaunching = false;
        QPointer<QWidget> window = launch(request);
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
    if (!m_running || busySlots() > 0 || m_pendingChains > 0 || !m_finishing.empty())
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

void CheckScheduler::verdictAhead(const std::shared_ptr<Launched>& probe, const ProbeRequest& request,
                                  QWidget* window) {
    if (request.viewMode)
        return;  // a viewer holds no slot
    probe->window = window;
    probe->finishing = true;
    m_finishing.push_back(probe);
    const int slot = request.slotIndex;
    if (slot >= 0 && slot < int(m_probeSlots.size()) && m_probeSlots[size_t(slot)] == window)
        m_probeSlots[size_t(slot)] = nullptr;
    handSlotOn(slot, request.channelId);
}

void CheckScheduler::probeFinished(const std::shared_ptr<Launched>& probe, const ProbeRequest& request,
                                   const ProbeOutcome& outcome) {
    QString failure;
    try {
        WriteTransaction write(m_connection);
        StoreProbeResult(m_view, m_connection, request.channelId, outcome);
        write.commit();
    } catch (const std::exception& e) {
        failure = ErrorText(e);
    }
    const int slot = request.slotIndex;
    const bool slotHandedOn = probe->finishing;
    if (slotHandedOn) {
        probe->finishing = false;
        m_finishing.erase(std::remove(m_finishing.begin(), m_finishing.end(), probe), m_finishing.end());
    } else if (slot >= 0 && slot < int(m_probeSlots.size())) {
        m_probeSlots[size_t(slot)] = nullptr;
    }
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
    if (slotHandedOn)
        endIfIdle();  // the run may have waited only for this row
    else
        handSlotOn(slot, request.channelId);
}

void CheckScheduler::handSlotOn(int slot, qint64 lastId) {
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
    chainLater(slot, lastId);
}

void CheckScheduler::openViewer(qint64 channelId, const QString& url) {
    const QString trimmed = Trim(url);
    if (trimmed.isEmpty())
        return;
    ProbeRequest request;
    request.slotIndex = kViewerSlot;
    request.channelId = channelId;
    request.storedUrl = url;
    request.url = UrlWithRequestHeaders(trimmed, ExtrasOf(m_connection, channelId));
    request.viewMode = true;
    QPointer<QWidget> window = launch(request);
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
