#pragma once

#include "check/Engine.h"
#include "check/EngineShutdown.h"  // how engines end; the heap they leave
#include "check/OpeningGuard.h"    // the memory bound while sources open

#include <QByteArray>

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

}  // namespace kestrova
