#pragma once

#include "check/PictureWindow.h"

#include <QtGlobal>

#include <memory>

class QWidget;

namespace kestrova {

// The X window a viewer's engine draws its picture into, under Qt's xcb platform.
//
// Why not the viewer's own native window: the engine's video output draws from threads of its own and goes on
// drawing (and tears its own window down) for a while after the viewer has closed, and Qt destroys a widget's
// native window, with every X window inside it, as soon as the widget goes. Drawing into a destroyed window is
// an X error. So the picture lives in an X window of this class: a child of the viewer's window, made on an X
// connection of our own. release() takes it out of the viewer's window (unmapped, under the root window) and
// waits until the X server has done so, after which Qt may destroy its window whenever it likes; the X window
// itself is destroyed only when its last owner lets go, which the engine does once its handle has been
// destroyed (on a worker thread: nothing waits for the engine on the GUI thread).
//
// Create and release on the GUI thread; the last owner may let go on any thread.
class X11PictureHost : public PictureWindow {
public:
    // A host filling `window` (whose native window is created if needed) and following its size, in the
    // window's background colour until something is drawn in it; nullptr when the platform is not xcb or the X
    // server cannot be reached.
    static std::shared_ptr<X11PictureHost> Create(QWidget* window);
    ~X11PictureHost() override;
    X11PictureHost(const X11PictureHost&) = delete;
    X11PictureHost& operator=(const X11PictureHost&) = delete;

    // The X window id to draw into.
    quint32 windowId() const override { return m_window; }
    // Out of the viewer's window, and done by the X server when this returns: nothing further is drawn where
    // the user sees it, and the viewer's window may go. Idempotent.
    void release() override;

private:
    X11PictureHost() = default;
    void resize(int width, int height);
    friend class X11HostFollower;

    quint32 m_window = 0;
    bool m_released = false;
};

}  // namespace kestrova
