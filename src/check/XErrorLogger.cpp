/*
 * Replaces Xlib's process-wide error handler with one that logs the error and returns, taking the
 * Xlib functions at run time from a library already loaded.
 */
#include "check/XErrorLogger.h"

#include <QtGlobal>

#include <X11/Xlib.h>

#include <atomic>
#include <dlfcn.h>

namespace kestrova {

namespace {

using GetErrorText = int (*)(Display*, int, char*, int);
std::atomic<GetErrorText> g_errorText{nullptr};

int LogXError(Display* display, XErrorEvent* error) {
    // Stays empty when XGetErrorText was not found; the log line then still carries the numeric
    // code.
    char text[128] = "";
    if (const GetErrorText errorText = g_errorText)
        errorText(display, error->error_code, text, int(sizeof text));
    qWarning("X error (logged, not fatal): %s (code %d), request %d.%d, resource 0x%lx", text, int(error->error_code),
             int(error->request_code), int(error->minor_code), error->resourceid);
    return 0;
}

}  // namespace

void InstallXErrorLogger() {
    using Handler = int (*)(Display*, XErrorEvent*);
    using SetHandler = Handler (*)(Handler);
    static std::atomic<SetHandler> set{nullptr};
    // The lookup is repeated on each call until it succeeds, then cached.
    if (!set) {
        // Only an Xlib already loaded (by Qt's xcb platform or an engine's video output) can report errors.
        if (void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
            // Stored before the handler goes in, so the first logged error can have its text.
            g_errorText = reinterpret_cast<GetErrorText>(dlsym(library, "XGetErrorText"));
            set = reinterpret_cast<SetHandler>(dlsym(library, "XSetErrorHandler"));
        }
    }
    if (const SetHandler handler = set)
        handler(&LogXError);
}

}  // namespace kestrova
