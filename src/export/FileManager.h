#pragma once

#include <QString>

namespace kestrova {

// Asks the desktop's file manager to show `file` selected (org.freedesktop.FileManager1.ShowItems on the
// session bus), or to show `folder` when `file` is empty; when the bus or the service is missing, opens the
// folder with xdg-open. Returns at once: the answer arrives later on the GUI thread and its outcome is ignored
// except for choosing the fallback.
void ShowInFileManager(const QString& file, const QString& folder);

}  // namespace kestrova
