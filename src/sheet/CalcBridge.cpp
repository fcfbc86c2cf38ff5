#include "sheet/CalcBridge.h"

#include "common/DataPlace.h"
#include "common/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <map>
#include <mutex>

namespace kestrova {

QString CalcPluginPathFor(const QString& executableFolder) {
    const QString name = QString::fromLatin1(kCalcPluginFileName);
    const QString beside = QDir(executableFolder).filePath(name);
    const QString installed = QDir(InstalledLibraryFolder(executableFolder)).filePath(name);
    return !QFileInfo::exists(beside) && QFileInfo::exists(installed) ? installed : beside;
}

QString DefaultCalcPluginPath() {
    return CalcPluginPathFor(QCoreApplication::applicationDirPath());
}

CalcBridge& LoadCalcBridge(const QString& path, const QString& officeProgram) {
    // A plugin once opened is never closed: objects and exception types of it may outlive any one caller.
    // Any thread: each connection is made on a thread of its own.
    static std::mutex mutex;
    static std::map<QString, CalcBridge*> loaded;
    const std::lock_guard<std::mutex> lock(mutex);
    if (const auto found = loaded.find(path); found != loaded.end())
        return *found->second;
    // Opened by their full path, the libraries stand for the plugin's needs of the same names (the dynamic
    // loader matches loaded libraries by name), and their own search path finds what they need beside them.
    // They stay loaded with the plugin.
    for (const char* name : {"libuno_sal.so.3", "libuno_cppu.so.3", "libuno_cppuhelpergcc3.so.3"}) {
        const QString library = QDir(officeProgram).filePath(QString::fromLatin1(name));
        if (!::dlopen(QFile::encodeName(library).constData(), RTLD_NOW | RTLD_LOCAL))
            throw Error(QStringLiteral("LibreOffice plugin not loaded: %1").arg(QString::fromLocal8Bit(::dlerror())));
    }
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw Error(QStringLiteral("LibreOffice plugin not loaded: %1").arg(QString::fromLocal8Bit(::dlerror())));
    void* symbol = ::dlsym(handle, kCalcBridgeEntry);
    if (!symbol) {
        const QString reason = QString::fromLocal8Bit(::dlerror());
        ::dlclose(handle);
        throw Error(QStringLiteral("LibreOffice plugin %1 has no entry %2: %3")
                        .arg(path, QString::fromLatin1(kCalcBridgeEntry), reason));
    }
    // dlsym answers a data pointer; POSIX guarantees it converts to the function it names.
    CalcBridge* bridge = reinterpret_cast<CalcBridgeEntry>(symbol)(kCalcBridgeVersion);
    if (!bridge) {
        ::dlclose(handle);
        throw Error(QStringLiteral("LibreOffice plugin %1 is of another program version").arg(path));
    }
    loaded.emplace(path, bridge);
    return *bridge;
}

}  // namespace kestrova
