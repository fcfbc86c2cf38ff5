/*
 * Opens the media library by name and fills a table of its entry points, all or nothing,
 * remembering the outcome for each name in a map that all callers share under one mutex.
 */
#include "check/MpvLibrary.h"

#include "check/LibraryEntry.h"

#include <QByteArray>
#include <QHash>

#include <dlfcn.h>
#include <mutex>

namespace kestrova {

const MpvApi* MpvApi::Load(const char* soname) {
    static std::mutex lock;
    static QHash<QByteArray, const MpvApi*> loaded;
    // Held through dlopen and the lookups, so a second caller with the same name blocks until the
    // first is done and then finds its answer.
    std::lock_guard<std::mutex> guard(lock);
    const QByteArray key(soname);
    // A stored null is a real answer, "tried and failed"; value() alone could not tell it from a
    // name not tried yet.
    if (loaded.contains(key))
        return loaded.value(key);
    const MpvApi* result = nullptr;
    // A bare soname: only the system's search path is used, never the working directory.
    if (key.contains('/')) {
        loaded.insert(key, nullptr);
        return nullptr;
    }
    // RTLD_NOW makes a library with unresolved functions fail here rather than at some later call;
    // RTLD_LOCAL keeps its symbols from resolving those of libraries loaded afterwards.
    if (void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
        auto* api = new MpvApi;  // kept for the life of the process, like the library
        // The chain stops at the first missing entry, leaving the later ones null, so a partly
        // filled table must not leave this function.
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
            result = api;
        } else {
            delete api;
            dlclose(library);
        }
    }
    loaded.insert(key, result);
    return result;
}

}  // namespace kestrova
