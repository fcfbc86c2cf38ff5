#include "check/MpvLibrary.h"

#include "check/LibraryEntry.h"

#include <QByteArray>
#include <QHash>

#include <dlfcn.h>
#include <mutex>

namespace kestrova {

namespace {

struct Loaded {
    const MpvApi* api = nullptr;
    QString failure;
};

// Never destroyed: a preload on a thread of its own (PreloadEngineLibrary) may still be under way while the
// process exits, after a check that found the library missing has ended it.
std::mutex& g_lock = *new std::mutex;
QHash<QByteArray, Loaded>& g_loaded = *new QHash<QByteArray, Loaded>;  // by soname, under g_lock

// Loads the library once per soname; call with g_lock held.
const Loaded& LoadLocked(const QByteArray& key) {
    const auto found = g_loaded.constFind(key);
    if (found != g_loaded.constEnd())
        return found.value();
    Loaded& entry = g_loaded[key];
    // A bare soname: only the system's search path is used, never the working directory.
    if (key.contains('/')) {
        entry.failure = QString::fromLocal8Bit(key) + QStringLiteral(": a path, not a library name");
        return entry;
    }
    void* library = dlopen(key.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        entry.failure =
            why ? QString::fromLocal8Bit(why) : QString::fromLocal8Bit(key) + QStringLiteral(": not loaded");
        return entry;
    }
    {
        auto* api = new MpvApi;  // kept for the life of the process, like the library
        const bool complete = ResolveEntry(library, "mpv_create", api->create) &&
                              ResolveEntry(library, "mpv_initialize", api->initialize) &&
                              ResolveEntry(library, "mpv_terminate_destroy", api->terminate_destroy) &&
                              ResolveEntry(library, "mpv_set_option_string", api->set_option_string) &&
                              ResolveEntry(library, "mpv_set_property_async", api->set_property_async) &&
                              ResolveEntry(library, "mpv_get_property_async", api->get_property_async) &&
                              ResolveEntry(library, "mpv_command_async", api->command_async) &&
                              ResolveEntry(library, "mpv_observe_property", api->observe_property) &&
                              ResolveEntry(library, "mpv_request_log_messages", api->request_log_messages) &&
                              ResolveEntry(library, "mpv_wait_event", api->wait_event) &&
                              ResolveEntry(library, "mpv_set_wakeup_callback", api->set_wakeup_callback) &&
                              ResolveEntry(library, "mpv_error_string", api->error_string) &&
                              ResolveEntry(library, "mpv_hook_add", api->hook_add) &&
                              ResolveEntry(library, "mpv_hook_continue", api->hook_continue);
        if (complete) {
            api->library = library;
            entry.api = api;
        } else {
            delete api;
            dlclose(library);
            entry.failure =
                QString::fromLocal8Bit(key) + QStringLiteral(": an entry of libmpv's client API is missing");
        }
    }
    return entry;
}

}  // namespace

const MpvApi* MpvApi::Load(const char* soname) {
    std::lock_guard<std::mutex> guard(g_lock);
    return LoadLocked(QByteArray(soname)).api;
}

QString MpvApi::LoadFailure(const char* soname) {
    std::lock_guard<std::mutex> guard(g_lock);
    return LoadLocked(QByteArray(soname)).failure;
}

}  // namespace kestrova
