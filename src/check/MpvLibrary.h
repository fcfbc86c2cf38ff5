#pragma once

#include <mpv/client.h>

#include <QString>

namespace kestrova {

// The run-time library table of the engine. libmpv is never linked: it is opened with dlopen by its soname
// (the system's library search path; a name with a '/' is refused, so never a file in the working directory),
// and a missing library or entry answers "no engine" instead of stopping the program from starting.
//
// The entries of libmpv the engine uses, looked up by name once per soname and process; the table and the
// library stay loaded for the life of the process. Load() is safe on any thread; it answers nullptr when the
// library or one of its entries is missing (and keeps that answer).
struct MpvApi {
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminate_destroy = nullptr;
    decltype(&::mpv_set_option_string) set_option_string = nullptr;
    decltype(&::mpv_set_property_async) set_property_async = nullptr;
    decltype(&::mpv_get_property_async) get_property_async = nullptr;
    decltype(&::mpv_command_async) command_async = nullptr;
    decltype(&::mpv_observe_property) observe_property = nullptr;
    decltype(&::mpv_request_log_messages) request_log_messages = nullptr;
    decltype(&::mpv_wait_event) wait_event = nullptr;
    decltype(&::mpv_set_wakeup_callback) set_wakeup_callback = nullptr;
    decltype(&::mpv_error_string) error_string = nullptr;
    decltype(&::mpv_hook_add) hook_add = nullptr;
    decltype(&::mpv_hook_continue) hook_continue = nullptr;
    void* library = nullptr;

    static const MpvApi* Load(const char* soname);
    // Why Load() answers nullptr for `soname` (loading it first if that has not been tried yet): the loader's
    // own words ("libmpv.so.2: cannot open shared object file: No such file or directory") or the entry that
    // is missing; empty when the library is there.
    static QString LoadFailure(const char* soname);
};

}  // namespace kestrova
