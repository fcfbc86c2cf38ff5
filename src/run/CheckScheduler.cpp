#include "run/CheckScheduler.h"

#include "common/Error.h"
#include "common/TextUtil.h"
#include "store/ColumnCatalogue.h"
#include "store/Dataset.h"
#include "store/RecExtra.h"
#include "store/StoreQueries.h"
#include "store/StoreWait.h"

#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace kestrova {

namespace {

enum class Write { Done, LockHeld };

// Runs `work` in a write transaction begun without waiting: LockHeld, with nothing done, while another process
// holds the store's write lock. A store refusal raises (the transaction rolled back).
template <class Work> Write TryWrite(Connection& connection, Work&& work) {
    WriteTransaction write(WriteTransaction::NoWait{connection});
    if (!write.began())
        return Write::LockHeld;
    work();
    write.commit();
    return Write::Done;
}

}  // namespace

CheckScheduler::CheckScheduler(QObject* owner, Connection& connection, Command& command, Dataset& view,
                               std::function<int()> slotCount, std::function<int()> timeoutSeconds)
    : QObject(owner), m_owner(owner), m_connection(connection), m_command(command), m_view(view),
      m_slots(std::move(slotCount)), m_timeoutSeconds(std::move(timeoutSeconds)) {
    m_lockRetry.setInterval(kLockRetryMs);
    connect(&m_lockRetry, &QTimer::timeout, this, &CheckScheduler::retryWrites);
}

CheckScheduler::~CheckScheduler() = default;

void CheckScheduler::setLauncher(std::unique_ptr<ProbeLauncher> launcher) {
    m_launcher = std::move(launcher);
}

int CheckScheduler::busySlots() const {
    int busy = 0;
    for (const QPointer<QObject>& player : m_probeSlots)
        busy += player ? 1 : 0;
    return busy;
}

void CheckScheduler::start() {
    m_failureReported = false;
    m_pendingChains = 0;
    m_progress = {};
    m_progress.total = m_view.recordCount();
    m_removedRows.clear();
    // Measurements a stopped run still owes go back in the reset's own write.
    m_restoreWaiting = false;
    m_lockRetry.stop();
    // A store refusal raises here, before the run is on; another process's lock is waited for with the run on.
    KeptCheckFigures kept;
    const Write reset = TryWrite(m_connection, [&] { resetForRun(kept); });
    m_running = true;
    ++m_run;
    if (reset == Write::LockHeld) {
        m_resetWaiting = true;
        emit progressChanged();
        waitForLock();
        return;
    }
    tookOverKept(std::move(kept));
    startSlots();
}

void CheckScheduler::resetForRun(KeptCheckFigures& kept) {
    if (!m_kept.isEmpty() && m_connection.path() == m_keptStore)
        RestoreCheckFigures(m_connection, m_kept);
    kept = CheckFiguresInView(m_connection, m_view);
    ResetCheckColumns(m_command, m_view);
}

void CheckScheduler::tookOverKept(KeptCheckFigures kept) {
    m_kept = std::move(kept);
    m_keptStore = m_connection.path();
    m_progress.unrestored = 0;
}

bool CheckScheduler::putBackFigures() {
    if (m_kept.isEmpty() || !m_connection.isOpen() || m_connection.path() != m_keptStore) {
        // Nothing kept, or the store they belong to is closed: nothing can go back any more.
        m_progress.unrestored = int(m_kept.size());
        m_kept.clear();
        m_restoreWaiting = false;
        return true;
    }
    int restored = 0;
    Write written = Write::LockHeld;
    try {
        written = TryWrite(m_connection, [&] { restored = RestoreCheckFigures(m_connection, m_kept); });
    } catch (...) {
        m_progress.unrestored = int(m_kept.size());
        m_kept.clear();
        m_restoreWaiting = false;
        throw;
    }
    if (written == Write::LockHeld) {
        m_restoreWaiting = true;
        return false;
    }
    m_kept.clear();
    m_restoreWaiting = false;
    m_progress.unrestored = 0;
    if (restored > 0)
        requeryView();
    return true;
}

void CheckScheduler::putBackAfterStop() {
    try {
        if (!putBackFigures()) {
            m_progress.unrestored = int(m_kept.size());
            m_lockRetry.start();  // tried again from the event loop until the lock is let go
        }
    } catch (const std::exception& e) {
        failRun(ErrorText(e));
    }
}

void CheckScheduler::requeryView() {
    if (!m_view.active())
        return;
    // The grid shows what the table holds now, on the row it was on (the run's last claim).
    const int fidField = m_view.fieldIndex(QStringLiteral("fID"));
    const qint64 current = fidField >= 0 && m_view.recNo() > 0 ? m_view.asInteger(fidField) : 0;
    m_view.disableControls();
    const auto resume = qScopeGuard([this] { m_view.enableControls(); });
    try {
        m_view.requery();
        if (current != 0)
            m_view.locate(current);
    } catch (const std::exception& e) {
        // The measurements are back in the table; the grid shows them once it is read again.
        emit storeFailed(ErrorText(e));
    }
}

void CheckScheduler::startSlots() {
    m_progress.total = m_view.recordCount();
    m_probeSlots.assign(size_t(qMax(0, m_slots())), nullptr);
    emit progressChanged();
    m_sinceEvents.start();
    // One slot per turn of the event loop: starting a probe costs several milliseconds, and ten of
    // them in one go would freeze the window.
    for (int slot = 0; slot < int(m_probeSlots.size()); ++slot)
        chainLater(slot, 0);
    if (m_probeSlots.empty())
        endIfIdle();
}

void CheckScheduler::stop() {
    m_running = false;
    ++m_run;
    for (QPointer<QObject>& player : m_probeSlots) {
        if (player && m_launcher)
            m_launcher->closeNow(player);
    }
    // Each one closed leaves the list as its row is stored (with the verdict it has and the speed measured so
    // far): walk a copy.
    const std::vector<std::shared_ptr<Launched>> finishing = m_finishing;
    for (const std::shared_ptr<Launched>& probe : finishing) {
        if (probe->player && m_launcher)
            m_launcher->closeNow(probe->player);
    }
    m_finishing.clear();
    // The run is over: no claim is made any more. Verdicts still waiting get one more try; what another
    // process's lock still keeps out is counted and let go, since only a stop ends a waiting run.
    m_waitingClaims.clear();
    m_resetWaiting = false;
    if (!m_waitingOutcomes.empty() && !storeWaitingOutcomes()) {
        m_progress.unstored += int(m_waitingOutcomes.size());
        m_waitingOutcomes.clear();
    }
    endLockWait();
    // The rows no check decided (those whose verdict the lock kept out among them) get their measurements back; what
    // the lock keeps out waits for it, with the run over.
    putBackAfterStop();
    emit progressChanged();
}

QPointer<QObject> CheckScheduler::launch(const ProbeRequest& request) {
    if (!m_launcher)
        throw Error(QStringLiteral("No media engine launcher"));
    auto probe = std::make_shared<Launched>();
    return m_launcher->launch(
        m_owner, request,
        [this, probe](const ProbeRequest& ahead, QObject* player) { verdictAhead(probe, ahead, player); },
        [this, probe](const ProbeRequest& finished, const ProbeOutcome& outcome) {
            probeFinished(probe, finished, outcome);
        });
}

void CheckScheduler::startProbe(int slot, qint64 lastId) {
    while (m_running) {
        ClaimedChannel claim;
        // Behind writes that wait for the lock, a claim waits too: verdicts go in before new rows are taken.
        Write claimed = Write::LockHeld;
        if (!writesWaiting()) {
            try {
                claimed =
                    TryWrite(m_connection, [&] { claim = ClaimNextChannel(m_view, slot, lastId, m_removedRows); });
            } catch (const std::exception& e) {
                failRun(ErrorText(e));
                return;
            }
        }
        if (claimed == Write::LockHeld) {
            m_waitingClaims.push_back({slot, lastId});
            waitForLock();
            return;
        }
        for (const qint64 removed : claim.removed) {
            // Deleted by another process before its turn: passed over, and decided as such.
            m_removedRows.insert(removed);
            m_kept.remove(removed);
            countClaim();
            ++m_progress.decided;
            ++m_progress.removed;
        }
        if (!claim.removed.isEmpty())
            emit progressChanged();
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
        QPointer<QObject> player = launch(request);
        m_launchingSlot = -1;
        if (m_finishedWhileLaunching) {
            // The probe was gone before launch() returned (no engine): go on with the next row here rather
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
        if (player && run == m_run && slot < int(m_probeSlots.size()))
            m_probeSlots[size_t(slot)] = player;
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
    if (!m_running || busySlots() > 0 || m_pendingChains > 0 || !m_finishing.empty() || writesWaiting())
        return;
    // Every row is decided or passed over: the measurements of those passed over go back before the run ends.
    bool putBack = false;
    try {
        putBack = putBackFigures();
    } catch (const std::exception& e) {
        failRun(ErrorText(e));
        return;
    }
    if (!putBack) {
        waitForLock();
        return;
    }
    m_running = false;
    ++m_run;
    emit progressChanged();
    emit runEnded();
}

void CheckScheduler::failRun(const QString& message) {
    if (m_failureReported)
        return;  // the probes that the stop closes fail to store as well: one report per run
    if (!m_running) {
        emit storeFailed(message);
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
                                  QObject* player) {
    if (request.viewMode)
        return;  // a viewer holds no slot
    probe->player = player;
    probe->finishing = true;
    m_finishing.push_back(probe);
    const int slot = request.slotIndex;
    if (slot >= 0 && slot < int(m_probeSlots.size()) && m_probeSlots[size_t(slot)] == player)
        m_probeSlots[size_t(slot)] = nullptr;
    handSlotOn(slot, request.channelId);
}

void CheckScheduler::probeFinished(const std::shared_ptr<Launched>& probe, const ProbeRequest& request,
                                   const ProbeOutcome& outcome) {
    if (request.viewMode) {
        storeViewerOutcome(request, outcome);
        return;
    }
    const int slot = request.slotIndex;
    const bool slotHandedOn = probe->finishing;
    if (slotHandedOn) {
        probe->finishing = false;
        m_finishing.erase(std::remove(m_finishing.begin(), m_finishing.end(), probe), m_finishing.end());
    } else if (slot >= 0 && slot < int(m_probeSlots.size())) {
        m_probeSlots[size_t(slot)] = nullptr;
    }
    storeOutcome({request, outcome, slotHandedOn});
}

void CheckScheduler::storeViewerOutcome(const ProbeRequest& request, const ProbeOutcome& outcome) {
    // A viewer is outside the run: its verdict waits for the lock as an import does, and a refusal is reported
    // without stopping the run.
    try {
        WriteTransaction write(m_connection);
        StoreProbeResult(m_view, m_connection, request.channelId, outcome);
        write.commit();
        m_kept.remove(request.channelId);  // decided by this check
    } catch (const std::exception& e) {
        emit storeFailed(ErrorText(e));
    }
}

void CheckScheduler::storeOutcome(Outcome outcome) {
    if (!writesWaiting()) {
        bool stored = false;
        Write written = Write::LockHeld;
        try {
            written = TryWrite(m_connection, [&] {
                stored = StoreProbeResult(m_view, m_connection, outcome.request.channelId, outcome.outcome);
            });
        } catch (const std::exception& e) {
            failRun(ErrorText(e));
            return;
        }
        if (written == Write::Done) {
            outcomeStored(outcome, stored);
            return;
        }
    }
    m_waitingOutcomes.push_back(std::move(outcome));
    waitForLock();
}

void CheckScheduler::outcomeStored(const Outcome& outcome, bool stored) {
    m_kept.remove(outcome.request.channelId);  // decided: what it has now is its own
    ++m_progress.decided;
    if (stored) {
        const int verdict = outcome.outcome.verdict;
        m_progress.ok += verdict == VerdictOK ? 1 : 0;
        m_progress.ng += verdict == VerdictNG ? 1 : 0;
        m_progress.to += verdict == VerdictTO ? 1 : 0;
        if (verdict >= VerdictOK && verdict <= VerdictTO)
            emit rowStored(outcome.request, outcome.outcome);
    } else {
        ++m_progress.removed;  // deleted by another process while it was being checked
    }
    emit progressChanged();
    if (outcome.slotHandedOn)
        endIfIdle();  // the run may have waited only for this row
    else
        handSlotOn(outcome.request.slotIndex, outcome.request.channelId);
}

bool CheckScheduler::storeWaitingOutcomes() {
    const quint64 run = m_run;
    while (!m_waitingOutcomes.empty()) {
        const Outcome& next = m_waitingOutcomes.front();
        bool stored = false;
        Write written = Write::LockHeld;
        try {
            written = TryWrite(m_connection, [&] {
                stored = StoreProbeResult(m_view, m_connection, next.request.channelId, next.outcome);
            });
        } catch (const std::exception& e) {
            m_waitingOutcomes.pop_front();
            failRun(ErrorText(e));
            return false;
        }
        if (written == Write::LockHeld)
            return false;
        const Outcome done = std::move(m_waitingOutcomes.front());
        m_waitingOutcomes.pop_front();
        outcomeStored(done, stored);
        if (run != m_run)
            return m_waitingOutcomes.empty();  // the run ended or was stopped meanwhile
    }
    return true;
}

void CheckScheduler::waitForLock() {
    if (!m_lockRetry.isActive())
        m_lockRetry.start();
    if (m_waitingForLock)
        return;
    m_waitingForLock = true;
    emit lockWaitChanged(true);
}

void CheckScheduler::endLockWait() {
    m_lockRetry.stop();
    if (!m_waitingForLock)
        return;
    m_waitingForLock = false;
    emit lockWaitChanged(false);
}

void CheckScheduler::retryWrites() {
    if (m_restoreWaiting) {
        // Nothing else is left to write: the run's end, or a stopped run, waits only for the kept measurements.
        bool putBack = false;
        try {
            putBack = putBackFigures();
        } catch (const std::exception& e) {
            m_lockRetry.stop();
            failRun(ErrorText(e));
            return;
        }
        if (!putBack)
            return;
        if (m_running) {
            endLockWait();
            endIfIdle();
        } else {
            m_lockRetry.stop();
            emit progressChanged();
        }
        return;
    }
    if (!m_running) {
        m_lockRetry.stop();
        return;
    }
    const quint64 run = m_run;
    if (m_resetWaiting) {
        KeptCheckFigures kept;
        Write reset = Write::LockHeld;
        try {
            reset = TryWrite(m_connection, [&] { resetForRun(kept); });
        } catch (const std::exception& e) {
            m_resetWaiting = false;
            failRun(ErrorText(e));
            return;
        }
        if (reset == Write::LockHeld)
            return;
        m_resetWaiting = false;
        tookOverKept(std::move(kept));
        endLockWait();
        startSlots();
        return;
    }
    if (!storeWaitingOutcomes() || run != m_run)
        return;
    // The lock is ours again: the slots that waited claim their rows, one per turn of the event loop.
    std::vector<Claim> claims;
    claims.swap(m_waitingClaims);
    endLockWait();
    for (const Claim& claim : claims)
        chainLater(claim.slot, claim.lastId);
    endIfIdle();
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
    // A viewer is never ended by it: after the check's time-out it says that it timed out and why, and stays.
    request.timeoutMs = m_timeoutSeconds() * 1000;
    QPointer<QObject> player = launch(request);
    if (player)
        m_viewers.push_back(player);
}

void CheckScheduler::closeViewers() {
    for (QPointer<QObject>& player : m_viewers) {
        if (player && m_launcher)
            m_launcher->closeNow(player);
    }
    m_viewers.clear();
}

}  // namespace kestrova
