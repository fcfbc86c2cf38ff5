#pragma once

namespace kestrova {

// Makes X errors of every Xlib connection in the process (the engine's video outputs among them) logged
// instead of ending the program: Xlib's default handler exits. Installed again each time an engine's video
// output may have gone, because a video output puts the default handler back when it closes. Does nothing
// until some library of the process has loaded Xlib (it is never loaded here).
void InstallXErrorLogger();

}  // namespace kestrova
