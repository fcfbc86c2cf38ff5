#pragma once

#include <chrono>
#include <functional>
#include <memory>

struct mpv_handle;

namespace kestrova {

struct MpvApi;
class PictureWindow;

// How engines end, and the heap they leave behind.
//
// Destroying an mpv handle waits for its threads, among them a name lookup that the network may hold for
// seconds, so no handle is destroyed on the thread that lets go of it: a worker thread of its own does it, and
// the reaper counts those still running. At exit (the application object's post routine) the program waits
// for them, bounded by 3 s.

// Runs `work` on a thread of its own, detached; false when no thread could be had (the caller decides what
// then). Any thread.
bool RunDetached(std::function<void()> work);

// Destroys the handle on a worker thread, then lets go of the X window its picture was drawn in (if any): only
// after the handle is gone is the engine's video output surely gone too. Takes the handle; any thread; waits
// for nothing unless no thread can be had (then it destroys here). The libraries' lines logged meanwhile are
// engine `logId`'s (EngineLog.h).
void DisposeHandle(const MpvApi* api, mpv_handle* handle, std::shared_ptr<PictureWindow> picture = nullptr,
                   int logId = 0);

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
