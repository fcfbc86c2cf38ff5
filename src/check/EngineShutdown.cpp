#include "check/EngineShutdown.h"

#include "check/EngineLog.h"
#include "check/MpvLibrary.h"
#include "check/PictureWindow.h"
#include "check/XErrorLogger.h"

#include <QCoreApplication>

#include <condition_variable>
#include <malloc.h>
#include <mutex>
#include <system_error>
#include <thread>

namespace kestrova {

namespace {

// Handles being destroyed on worker threads. Never freed: a worker may still finish during process exit.
struct Reaper {
    std::mutex lock;
    std::condition_variable idle;
    std::condition_variable released;
    int pending = 0;
    bool hold = false;
    bool trimWhenIdle = false;  // a release was asked for while handles were still being destroyed
};

Reaper& TheReaper() {
    static Reaper* reaper = new Reaper;
    return *reaper;
}

void WaitAtExit() {
    WaitForEngineShutdown(std::chrono::milliseconds(3000));
}

}  // namespace

bool RunDetached(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void DisposeHandle(const MpvApi* api, mpv_handle* handle, std::shared_ptr<PictureWindow> picture, int logId) {
    static std::once_flag registered;
    std::call_once(registered, [] { qAddPostRoutine(&WaitAtExit); });
    Reaper& reaper = TheReaper();
    {
        std::lock_guard<std::mutex> guard(reaper.lock);
        ++reaper.pending;
    }
    auto destroy = [api, handle, picture = std::move(picture), logId]() mutable {
        if (logId > 0)
            LogOnThreadFor(logId);
        Reaper& r = TheReaper();
        {
            std::unique_lock<std::mutex> guard(r.lock);
            r.released.wait(guard, [&] { return !r.hold; });
        }
        api->terminate_destroy(handle);
        if (picture) {
            picture.reset();
            InstallXErrorLogger();  // the video output put Xlib's default handler back when it closed
        }
        bool trim = false;
        {
            std::lock_guard<std::mutex> guard(r.lock);
            --r.pending;
            trim = r.pending == 0 && r.trimWhenIdle;
            if (trim)
                r.trimWhenIdle = false;
            r.idle.notify_all();
        }
        if (trim)
            malloc_trim(0);
    };
    if (!RunDetached(destroy))
        destroy();  // no thread to be had: destroying here is slower, never wrong
}

void TuneHeapForEngines() {
    mallopt(M_ARENA_MAX, 4);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

void ReleaseEngineHeap() {
    Reaper& reaper = TheReaper();
    {
        std::lock_guard<std::mutex> guard(reaper.lock);
        if (reaper.pending > 0) {
            reaper.trimWhenIdle = true;  // the last destruction trims, on its worker thread
            return;
        }
    }
    // Trimming walks every arena and hands pages back one range at a time: not on the caller's (GUI) thread.
    // Without a thread the memory stays for the next run.
    RunDetached([] { malloc_trim(0); });
}

bool WaitForEngineShutdown(std::chrono::milliseconds limit) {
    Reaper& reaper = TheReaper();
    std::unique_lock<std::mutex> guard(reaper.lock);
    return reaper.idle.wait_for(guard, limit, [&] { return reaper.pending == 0; });
}

void HoldEngineShutdown(bool hold) {
    Reaper& reaper = TheReaper();
    std::lock_guard<std::mutex> guard(reaper.lock);
    reaper.hold = hold;
    reaper.released.notify_all();
}

int EnginesShuttingDown() {
    Reaper& reaper = TheReaper();
    std::lock_guard<std::mutex> guard(reaper.lock);
    return reaper.pending;
}

}  // namespace kestrova
