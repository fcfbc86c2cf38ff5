#pragma once

#include "common/Error.h"

class QWidget;

namespace kestrova {

// The text a box of the desktop shows for a text of the shared core, which speaks English where kestrova-cli
// does: the file door's refusals (at the end of a line, or in full-width brackets ending it), the store's
// refusals, the grid's delete question and the store engine's common refusals come out in Chinese (the engine's
// own words kept in brackets); anything else stands as it is. Line by line.
QString DesktopText(const QString& text);

// Shows the error in the standard error box (its own text, the application title as caption).
void ShowErrorBox(QWidget* parent, const std::exception& e);

// Makes the errors the core reports (ReportError) show in the standard error box, over the active window.
void InstallDesktopErrorReport();

// Runs an event handler of a window the way the toolkit's message loop would: an error that the handler does not
// catch itself ends the handler (its clean-up ran during unwinding) and is shown in the standard error box, and
// the window stays usable. Returns false when the handler ended with an error.
template <class Handler> bool RunHandler(QWidget* parent, Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
        return true;
    } catch (const std::exception& e) {
        ShowErrorBox(parent, e);
        return false;
    }
}

}  // namespace kestrova
