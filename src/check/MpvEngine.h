#pragma once

#include "check/Engine.h"

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

namespace kestrova {

// The program's engine: libmpv, loaded at run time with dlopen of its soname (the system's library search
// path; never a file in the working directory), so a missing library answers "no engine" and every attach
// fails. Each instance is one mpv handle, set up so that source URLs cannot make it run anything: no user or
// system configuration, no scripts, no youtube-dl hook, no auto-loaded neighbouring files.
//
// Threads: every call and every event is on the GUI thread. mpv's wakeup callback only posts a drain request
// to the GUI thread, which reads the queued events without waiting. No call on the GUI thread waits for the
// network: commands and property changes are sent asynchronously, values that the program reads (size,
// speed) are kept from observed properties, and destroying a handle (which waits for a pending name lookup)
// runs on a worker thread of its own.
//
// `extraOptions` are set on each handle after the program's own, before it starts (tests: an option that makes
// the start fail).
using MpvOptions = std::vector<std::pair<QByteArray, QByteArray>>;
EngineFactory MpvEngineFactory(const char* soname = "libmpv.so.2", MpvOptions extraOptions = {});

// Loads the library on a worker thread, so that the first attach does not wait for it on the GUI thread
// (loading libmpv and its dependencies was seen to take over a second on a busy machine). Call once at start-up,
// after the application object exists; an attach made meanwhile waits for the load to finish.
void PreloadEngineLibrary(const char* soname = "libmpv.so.2");

// When set, every engine also writes its log (errors, warnings and notices of the media libraries) to stderr,
// each line marked "[engine]"; engines opened after the call follow it. Off by default: the log only gives the
// cause of a failure. Any thread.
void SetEngineLogToStderr(bool on);

// While any engine is still opening a source (nothing loaded yet), the resident memory of the process may grow
// by `bytes` over what it was when its first engine was created; beyond that (after freed memory has been handed
// back), the engine that has been opening the longest is stopped and its source fails (NG), one at a time, until
// the process is back within it. Opening is where a hostile source (an HLS playlist of millions of segments,
// read whole into memory) holds memory without limit; ten probes of normal 1080p sources hold some 250 MiB
// together. GUI thread only.
inline constexpr std::size_t kDefaultOpeningMemoryBudget = std::size_t(384) << 20;
void SetOpeningMemoryBudget(std::size_t bytes);

// Each probe's engine zero-fills some 30 MiB of fresh memory while it opens a source (libmpv's 10 MiB format
// probe buffer, then the decoders' frame pools) and frees it again within seconds. With glibc's defaults such
// blocks are mapped and unmapped each time, so every probe pays the page faults anew, which was most of a
// probe's CPU time. Call once at the very start of main, before any thread starts: blocks up to 32 MiB then
// come from a few arenas that keep what a finished probe freed for the next one.
void TuneHeapForEngines();
// Hands memory that finished probes left in the arenas back to the system; call when a check run ends. The
// trim runs on a worker thread, after the last handle still being destroyed; nothing waits for it here.
void ReleaseEngineHeap();

// Waits at most `limit` for handles still being destroyed on worker threads; true when none is left. Runs
// by itself, bounded, when the application object is destroyed.
bool WaitForEngineShutdown(std::chrono::milliseconds limit);
// Handles whose destruction has not finished yet.
int EnginesShuttingDown();
// Tests: while held, the worker threads wait before destroying their handles, which shows that nothing on the
// GUI thread waits for them.
void HoldEngineShutdown(bool hold);

}  // namespace kestrova
