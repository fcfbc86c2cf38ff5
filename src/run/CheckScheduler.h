#pragma once

#include "check/EngineLoader.h"
#include "run/ProbeRows.h"
#include "store/StoreQueries.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace kestrova {

class Command;
class Connection;
class Dataset;

// One source to play: in a hidden probe of a check run, or in the visible viewer.
struct ProbeRequest {
    int slotIndex = 0;  // the viewer's is kViewerSlot
    qint64 channelId = 0;
    QString url;        // with the request headers the row's extras name
    QString storedUrl;  // the row's fUrl exactly as stored
    int timeoutMs = 0;  // a probe's time-out; for a viewer, after how long it says it timed out (it stays open)
    bool viewMode = false;
};

inline constexpr int kViewerSlot = 2147483647;

// Makes and starts the players of a check: hidden probes, and viewers (a probe in a window). GUI thread only.
class ProbeLauncher {
public:
    using Finished = std::function<void(const ProbeRequest&, const ProbeOutcome&)>;
    using VerdictAhead = std::function<void(const ProbeRequest&, QObject* player)>;
    virtual ~ProbeLauncher() = default;
    // Creates the player for `request` with `owner` as its owner and starts playing. `finished` runs exactly
    // once, from the player's destroy path, possibly before launch() returns (a player whose engine cannot
    // be attached destroys itself at once). The pointer turns null when the player is gone.
    // `verdictAhead` runs at most once, before `finished` and never inside launch(), when a probe has its
    // verdict but goes on measuring for a while (the speed figure): the player stays until `finished`.
    virtual QPointer<QObject> launch(QObject* owner, const ProbeRequest& request, VerdictAhead verdictAhead,
                                     Finished finished) = 0;
    // Closes the player and destroys it before returning; its `finished` has run by then.
    virtual void closeNow(QObject* player) = 0;
    // Whether the engine the players play with cannot be had at all (its library missing), which a run says
    // before it starts rather than walk every row without a verdict. Nothing is missing by default.
    virtual MissingEngine missingEngine() const { return {}; }
};

// Running totals of a check run, for the progress display.
// `decided` never exceeds `total`, and reaches it when the run ends by itself.
struct CheckProgress {
    int total = 0;    // rows in view when the run started; grows when a changed view offers more rows to claim
    int decided = 0;  // probes finished (any verdict), and rows passed over (an empty URL, removed)
    int skipped = 0;  // rows passed over for an empty URL
    int removed = 0;  // rows another process deleted during the run: passed over, or their verdict not stored
    int claimed = 0;  // rows claimed (or passed over as removed) so far
    int ok = 0;
    int ng = 0;
    int to = 0;
    int unstored = 0;  // verdicts a stop left unstored while another process held the write lock
    // Rows whose earlier measurements are not back after a stop: another process held the write lock (they go back
    // once it is let go, or at the next run's start, while the scheduler lasts), or the store refused them.
    int unrestored = 0;
};

// The check run over the rows in view: up to ten probe slots side by side, each claiming the next unclaimed
// row, results written back row by row. A finished probe hands its slot on through the event queue, so the
// chain from row to row never nests deeper (a view of 100,000 rows with no engine is walked in one run), and
// pending events (the user's stop among them) run before the slot takes its next row. A probe that has its
// verdict ahead of its speed figure hands its slot on at the verdict and is "finishing" until its row is
// stored: the run ends when the last of them is stored, and a stop closes them (they store what they have).
//
// Every row the run starts with is decided: a row that another process deletes meanwhile is passed over and
// counted (`removed`), and one it changes otherwise keeps the change and gets its verdict. While another process
// holds the store's write lock, the run waits without blocking the thread: a claim or a verdict that cannot be
// written is kept and tried again every kLockRetryMs from the event loop (the window paints and takes input, the
// user's stop included), in the order they came; only the user's stop ends a run that waits. Other store
// refusals (read-only, I/O, full disk) stop the run with one report.
//
// No row is left with the verdict of one check beside the measurements of none: the reset that starts a run keeps
// the measurements it clears, and when the run ends or is stopped they go back on the rows that no check decided
// meanwhile (not reached, passed over for an empty URL, or their verdict kept out by another process's lock); a row
// whose probe a stop cut off is unknown in all. Putting them back waits for another process's lock as the verdicts
// do; after a stop it goes on being tried from the event loop (and the next run's start does it first). GUI thread
// only.
class CheckScheduler : public QObject {
    Q_OBJECT
public:
    // `slotCount` and `timeoutSeconds` are read when needed: the current number of slots and time-out.
    CheckScheduler(QObject* owner, Connection& connection, Command& command, Dataset& view, std::function<int()> slots,
                   std::function<int()> timeoutSeconds);
    ~CheckScheduler() override;

    void setLauncher(std::unique_ptr<ProbeLauncher> launcher);
    ProbeLauncher* launcher() const { return m_launcher.get(); }

    // Starts a run: keeps the verdicts and measurements in view, resets the claims and measurements, sizes the slots
    // and starts each. A store error in the reset raises before any slot starts.
    void start();
    // Stops the run: closes every probe (their verdicts are stored), puts the kept measurements back on the rows not
    // decided and returns when the probes are gone. What another process's lock keeps out is counted (`unstored`,
    // `unrestored`); the measurements are put back once the lock is let go.
    void stop();
    bool running() const { return m_running; }
    int busySlots() const;
    // Probes that have handed their slot on and are not stored yet.
    int finishingProbes() const { return int(m_finishing.size()); }
    // The run waits for another process's write lock.
    bool waitingForLock() const { return m_waitingForLock; }
    // A stopped run's kept measurements wait for another process's write lock.
    bool restoreWaiting() const { return m_restoreWaiting && !m_running; }
    const CheckProgress& progress() const { return m_progress; }

    // Opens a viewer on a row (with the request headers its extras name); its verdict is stored when it is
    // closed. Nothing for an empty URL.
    void openViewer(qint64 channelId, const QString& url);
    // Closes every open viewer, storing their verdicts (before the store closes).
    void closeViewers();

signals:
    // The run ended by itself (no row left and no slot busy); the owner puts its button up.
    void runEnded();
    void progressChanged();
    // A store error while claiming or storing (read-only, I/O, full disk; not another process's lock, which is
    // waited for). The run has been stopped before (runEnded, then stop() if the owner did not stop it): one
    // report per run. A viewer's verdict that cannot be stored is reported without touching the run.
    void storeFailed(const QString& message);
    // A row's verdict (OK, NG or TO) is stored and counted; not for viewers, nor for rows removed meanwhile.
    void rowStored(const kestrova::ProbeRequest& request, const kestrova::ProbeOutcome& outcome);
    // The run starts (true) or ends (false) waiting for another process's write lock.
    void lockWaitChanged(bool waiting);

private:
    // A launched probe, as its two callbacks share it.
    struct Launched {
        QPointer<QObject> player;
        bool finishing = false;  // handed its slot on at the verdict, its row not stored yet
    };
    // A probe's outcome on its way into the store.
    struct Outcome {
        ProbeRequest request;
        ProbeOutcome outcome;
        bool slotHandedOn = false;  // the slot went on at the verdict: nothing chains from this row
    };
    // A slot that is to claim its next row.
    struct Claim {
        int slot = 0;
        qint64 lastId = 0;
    };

    QPointer<QObject> launch(const ProbeRequest& request);
    void startSlots();
    void startProbe(int slot, qint64 lastId);
    void verdictAhead(const std::shared_ptr<Launched>& probe, const ProbeRequest& request, QObject* player);
    void probeFinished(const std::shared_ptr<Launched>& probe, const ProbeRequest& request,
                       const ProbeOutcome& outcome);
    void storeViewerOutcome(const ProbeRequest& request, const ProbeOutcome& outcome);
    void storeOutcome(Outcome outcome);
    void outcomeStored(const Outcome& outcome, bool stored);
    // Stores the outcomes waiting for the lock, in order; false while the lock is still held or after a failure.
    bool storeWaitingOutcomes();
    bool writesWaiting() const {
        return m_resetWaiting || m_restoreWaiting || !m_waitingOutcomes.empty() || !m_waitingClaims.empty();
    }
    // The write that starts a run: what a stopped run still owes goes back, then the measurements in view are kept
    // and reset. Inside the write transaction; `kept` is taken over once it is committed.
    void resetForRun(KeptCheckFigures& kept);
    void tookOverKept(KeptCheckFigures kept);
    // Puts the kept measurements back and re-queries the view when a row changed: false, all kept, while another
    // process holds the write lock. A store refusal raises, the measurements let go (counted as `unrestored`).
    bool putBackFigures();
    void putBackAfterStop();
    void requeryView();
    void waitForLock();
    void retryWrites();
    void endLockWait();
    void handSlotOn(int slot, qint64 lastId);
    void endIfIdle();
    void countClaim();
    void chainLater(int slot, qint64 lastId);
    void failRun(const QString& message);

    QObject* m_owner;
    Connection& m_connection;
    Command& m_command;
    Dataset& m_view;
    std::function<int()> m_slots;
    std::function<int()> m_timeoutSeconds;
    std::unique_ptr<ProbeLauncher> m_launcher;

    bool m_running = false;
    quint64 m_run = 0;               // tells the chains of an earlier run apart
    bool m_failureReported = false;  // this run's store failure has been reported
    int m_pendingChains = 0;
    // A probe that ends inside its own launch (no engine) hands its slot on in the same loop, yielding to the
    // event loop at least every kEventIntervalMs so the window stays responsive and repaints once a frame.
    static constexpr qint64 kEventIntervalMs = 16;
    int m_launchingSlot = -1;
    bool m_finishedWhileLaunching = false;
    QElapsedTimer m_sinceEvents;
    std::vector<QPointer<QObject>> m_probeSlots;
    std::vector<QPointer<QObject>> m_viewers;
    std::vector<std::shared_ptr<Launched>> m_finishing;
    CheckProgress m_progress;
    QSet<qint64> m_removedRows;  // unclaimed rows of the view found deleted: every later claim passes them over
    // The verdicts and measurements that the run's reset cleared, of the rows no check has decided since; with the
    // store file they belong to.
    KeptCheckFigures m_kept;
    QString m_keptStore;

    // Waiting for another process's write lock: the reset that starts the run, outcomes and claims, in order.
    static constexpr int kLockRetryMs = 25;
    bool m_resetWaiting = false;
    bool m_restoreWaiting = false;  // the kept measurements, once nothing else is to be written
    std::deque<Outcome> m_waitingOutcomes;
    std::vector<Claim> m_waitingClaims;
    bool m_waitingForLock = false;
    QTimer m_lockRetry;
};

}  // namespace kestrova
