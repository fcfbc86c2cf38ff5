#pragma once

#include <QString>

namespace kestrova {

// Asks the desktop's file manager to show `file` selected (org.freedesktop.FileManager1.ShowItems on the
// session bus), or to show `folder` when `file` is empty; when the bus or the service is missing, opens the
// folder with xdg-open. Returns at once: the answer arrives later on the GUI thread and its outcome is ignored
// except for choosing the fallback.
void ShowInFileManager(const QString& file, const QString& folder);

// Started where no session bus runs (DBUS_SESSION_BUS_ADDRESS unset, none at $XDG_RUNTIME_DIR/bus), a program
// on an X display gets one started for it the first time it asks for the bus (D-Bus's autolaunch: dbus-launch
// and a dbus-daemon, which Qt's accessibility bridge asks for as the application starts), and that bus outlives
// the program. Called before the application object exists, this leaves the program without a session bus
// instead: the file manager is then opened with xdg-open, which gets the environment as it was.
void LeaveSessionBusUnstarted();

}  // namespace kestrova
