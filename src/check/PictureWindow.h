#pragma once

#include <QtGlobal>

namespace kestrova {

// Where a viewer's engine draws its picture: a native window that the viewer's window made for it. The engine
// keeps it until its handle has been destroyed, which may be after the viewer has gone; release() takes it out of
// the viewer's window first.
//
// Made and released on the GUI thread; the last owner may let go on any thread.
class PictureWindow {
public:
    virtual ~PictureWindow() = default;
    // The X window id to draw into.
    virtual quint32 windowId() const = 0;
    // Out of the viewer's window, and done by the window system when this returns: nothing further is drawn where
    // the user sees it, and the viewer's window may go. Idempotent.
    virtual void release() = 0;
};

}  // namespace kestrova
