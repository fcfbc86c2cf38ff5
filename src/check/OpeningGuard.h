#pragma once

#include <QPointer>
#include <QTimer>

#include <cstddef>
#include <vector>

namespace kestrova {

// While any engine is still opening a source (nothing loaded yet), the resident memory of the process may grow
// by `bytes` over what it was when its first engine was created; beyond that (after freed memory has been handed
// back), the engine that has been opening the longest is stopped and its source fails (NG), one at a time, until
// the process is back within it. Opening is where a hostile source (an HLS playlist of millions of segments,
// read whole into memory) holds memory without limit; ten probes of normal 1080p sources hold some 250 MiB
// together. GUI thread only.
inline constexpr std::size_t kDefaultOpeningMemoryBudget = std::size_t(384) << 20;
void SetOpeningMemoryBudget(std::size_t bytes);

// An engine as the guard sees it: told to stop when it holds too much while opening. It must then end its
// source as failed and tell the guard opened() once it has ended.
class GuardedOpening {
public:
    virtual void StopHoldingTooMuch(std::size_t heldMiB) = 0;

protected:
    ~GuardedOpening() = default;
};

// Bounds what sources still being opened may make the process hold. Opening is where a hostile source holds
// memory without limit: the engine's HLS demuxer reads the whole playlist into memory before the source counts
// as loaded (some 500 bytes per segment; hostile lists name millions), and no option of the engine caps it; a
// loaded source is bounded by the demuxer cache. So while any engine is opening, the resident set is read every
// 100 ms. Above the budget (counted from the resident set when the first engine came, so that the program's own
// data does not count), freed memory that the allocator keeps is handed back first (on a worker thread: the
// trim waits for the engines' allocations), and if the resident set is still above it, the engine that has been
// opening the longest is stopped: its source fails. Nothing more is stopped until that engine has ended and its
// memory has been handed back in turn, so one hostile source costs no other source its verdict.
//
// GUI thread only. Engines register while they exist (added/removed) and tell when they start and stop opening.
class OpeningGuard {
public:
    static OpeningGuard& Instance();

    void setBudget(std::size_t bytes) { m_budget = bytes; }
    std::size_t budget() const { return m_budget; }
    void added();
    void removed(GuardedOpening* engine);
    void opening(GuardedOpening* engine);
    // No longer opening: loaded, ended, closed, stopped or destroyed.
    void opened(GuardedOpening* engine);

private:
    OpeningGuard() = default;
    bool over() const;
    void tick();
    void trim();
    void trimmed();

    std::size_t m_budget = kDefaultOpeningMemoryBudget;
    std::size_t m_baseline = 0;
    int m_engines = 0;
    std::vector<GuardedOpening*> m_opening;  // in the order they started opening: the first is the oldest
    QPointer<QTimer> m_timer;                // goes with the application object
    bool m_busy = false;                     // a trim is running, or a stopped engine has not ended yet
    GuardedOpening* m_stopping = nullptr;    // stopped by the guard, not ended yet
};

}  // namespace kestrova
