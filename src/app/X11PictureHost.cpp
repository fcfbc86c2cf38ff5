#include "app/X11PictureHost.h"

#include "check/LibraryEntry.h"
#include "check/XErrorLogger.h"

#include <QColor>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace kestrova {

namespace {

// The entries of libxcb used here, looked up once, and our own connection to the display Qt uses. The library
// is the one Qt's xcb platform has loaded already; it stays loaded.
struct XcbApi {
    decltype(&::xcb_connect) connect = nullptr;
    decltype(&::xcb_connection_has_error) has_error = nullptr;
    decltype(&::xcb_get_setup) get_setup = nullptr;
    decltype(&::xcb_setup_roots_iterator) roots_iterator = nullptr;
    decltype(&::xcb_screen_next) screen_next = nullptr;
    decltype(&::xcb_generate_id) generate_id = nullptr;
    decltype(&::xcb_create_window) create_window = nullptr;
    decltype(&::xcb_reparent_window) reparent_window = nullptr;
    decltype(&::xcb_map_window) map_window = nullptr;
    decltype(&::xcb_unmap_window) unmap_window = nullptr;
    decltype(&::xcb_destroy_window) destroy_window = nullptr;
    decltype(&::xcb_configure_window) configure_window = nullptr;
    decltype(&::xcb_get_input_focus) get_input_focus = nullptr;
    decltype(&::xcb_get_input_focus_reply) get_input_focus_reply = nullptr;
    decltype(&::xcb_flush) flush = nullptr;
    decltype(&::xcb_poll_for_event) poll_for_event = nullptr;

    xcb_connection_t* connection = nullptr;  // never closed: hosts may be destroyed during the process's exit
    xcb_window_t root = 0;

    // Waits until the server has carried out every request sent so far on our connection, and reports the
    // errors it answered (nothing else arrives: no events are selected on this connection).
    void sync() const {
        std::free(get_input_focus_reply(connection, get_input_focus(connection), nullptr));
        while (xcb_generic_event_t* event = poll_for_event(connection)) {
            if (event->response_type == 0) {
                const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
                qWarning("X picture host: X error %d on request %d.%d, resource 0x%x", int(error->error_code),
                         int(error->major_code), int(error->minor_code), unsigned(error->resource_id));
            }
            std::free(event);
        }
    }
};

// Answers the connected API, or nullptr when there is no X server to reach.
const XcbApi* Xcb() {
    static std::once_flag once;
    static const XcbApi* api = nullptr;
    std::call_once(once, [] {
        void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        auto* x = new XcbApi;  // kept for the life of the process, like the connection
        const bool complete = ResolveEntry(library, "xcb_connect", x->connect) &&
                              ResolveEntry(library, "xcb_connection_has_error", x->has_error) &&
                              ResolveEntry(library, "xcb_get_setup", x->get_setup) &&
                              ResolveEntry(library, "xcb_setup_roots_iterator", x->roots_iterator) &&
                              ResolveEntry(library, "xcb_screen_next", x->screen_next) &&
                              ResolveEntry(library, "xcb_generate_id", x->generate_id) &&
                              ResolveEntry(library, "xcb_create_window", x->create_window) &&
                              ResolveEntry(library, "xcb_reparent_window", x->reparent_window) &&
                              ResolveEntry(library, "xcb_map_window", x->map_window) &&
                              ResolveEntry(library, "xcb_unmap_window", x->unmap_window) &&
                              ResolveEntry(library, "xcb_destroy_window", x->destroy_window) &&
                              ResolveEntry(library, "xcb_configure_window", x->configure_window) &&
                              ResolveEntry(library, "xcb_get_input_focus", x->get_input_focus) &&
                              ResolveEntry(library, "xcb_get_input_focus_reply", x->get_input_focus_reply) &&
                              ResolveEntry(library, "xcb_flush", x->flush) &&
                              ResolveEntry(library, "xcb_poll_for_event", x->poll_for_event);
        if (!complete) {
            qWarning("X picture host: libxcb lacks an entry");
            delete x;
            return;
        }
        int screen = 0;
        x->connection = x->connect(nullptr, &screen);  // the display Qt uses ($DISPLAY)
        if (x->has_error(x->connection)) {
            qWarning("X picture host: cannot connect to the X server");
            delete x;  // the failed connection object holds no server resources; it is left alone
            return;
        }
        xcb_screen_iterator_t roots = x->roots_iterator(x->get_setup(x->connection));
        for (int i = 0; i < screen && roots.rem > 0; ++i)
            x->screen_next(&roots);
        x->root = roots.data ? roots.data->root : 0;
        api = x;
    });
    return api;
}

int PixelWidth(const QWidget* window) {
    return qBound(1, qRound(window->width() * window->devicePixelRatioF()), 32767);
}
int PixelHeight(const QWidget* window) {
    return qBound(1, qRound(window->height() * window->devicePixelRatioF()), 32767);
}

}  // namespace

// Keeps the host's size equal to the viewer window's.
class X11HostFollower : public QObject {
public:
    X11HostFollower(QWidget* window, std::weak_ptr<X11PictureHost> host)
        : QObject(window), m_window(window), m_host(std::move(host)) {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Resize) {
            if (const std::shared_ptr<X11PictureHost> host = m_host.lock())
                host->resize(PixelWidth(m_window), PixelHeight(m_window));
        }
        return false;
    }

private:
    QWidget* m_window;
    std::weak_ptr<X11PictureHost> m_host;
};

std::shared_ptr<X11PictureHost> X11PictureHost::Create(QWidget* window) {
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    const XcbApi* x = Xcb();
    if (!x)
        return nullptr;
    InstallXErrorLogger();
    const auto parent = static_cast<xcb_window_t>(window->winId());
    std::shared_ptr<X11PictureHost> host(new X11PictureHost);
    host->m_window = x->generate_id(x->connection);
    // The viewer's background as the window's own, painted by the X server whenever any of it is shown: the
    // host covers the viewer's window, whose own painting never reaches under it, and the engine draws nothing
    // until its video output is up. Without a background the window showed whatever the screen held beneath it,
    // and carried that along when moved. The pixel value is the colour's on the true colour visuals of 24 and
    // 32 bits that Qt's windows use.
    const QColor background = window->palette().color(window->backgroundRole());
    const uint32_t values[] = {uint32_t(background.rgb())};  // 0xAARRGGBB, opaque
    x->create_window(x->connection, XCB_COPY_FROM_PARENT, host->m_window, parent, 0, 0, uint16_t(PixelWidth(window)),
                     uint16_t(PixelHeight(window)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                     XCB_CW_BACK_PIXEL, values);
    x->map_window(x->connection, host->m_window);
    x->flush(x->connection);
    new X11HostFollower(window, host);
    return host;
}

X11PictureHost::~X11PictureHost() {
    const XcbApi* x = Xcb();
    x->destroy_window(x->connection, m_window);
    x->flush(x->connection);
}

void X11PictureHost::release() {
    if (m_released)
        return;
    m_released = true;
    const XcbApi* x = Xcb();
    x->unmap_window(x->connection, m_window);
    x->reparent_window(x->connection, m_window, x->root, 0, 0);
    // Qt destroys the viewer's window on a connection of its own: the server must have moved ours out first.
    x->sync();
}

void X11PictureHost::resize(int width, int height) {
    if (m_released)
        return;
    const XcbApi* x = Xcb();
    const uint32_t values[] = {uint32_t(width), uint32_t(height)};
    x->configure_window(x->connection, m_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    x->flush(x->connection);
}

}  // namespace kestrova
