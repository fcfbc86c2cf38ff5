/*
 * Decides where the store file and the exports go. ReadDataPlaceFacts collects permissions,
 * existing files and environment into one struct, and ChooseDataPlace applies the rules to that
 * struct, so the rules can be tried with made-up facts. PrepareStoreFolder acts on the chosen
 * place and has to run before a store is created there.
 */
#include "common/DataPlace.h"

#include "common/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace kestrova {

QString StorePathFor(const QString& executablePath) {
    const QFileInfo info(executablePath);
    const QString name = info.fileName();
    // Only the last dot counts, and not one at the start: "k.1.bin" gives "k.1.MDB", and ".k"
    // gives ".k.MDB" instead of a bare ".MDB".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    // Cut from the path as given, slash included, so a relative path stays relative.
    const QString dir = executablePath.left(executablePath.size() - name.size());
    return dir + base + QStringLiteral(".MDB");
}

DataPlace ChooseDataPlace(const DataPlaceFacts& facts) {
    DataPlace place;
    const QString userExports = QDir(facts.documentsFolder).filePath(QStringLiteral("Kestrova"));
    if (facts.executableFolderWritable && !facts.installedLayout) {
        place.storePath = StorePathFor(facts.executablePath);
        place.exportRoot = QFileInfo(facts.executablePath).absolutePath();
    } else if (facts.portableStoreExists && !facts.installedLayout) {
        place.storePath = StorePathFor(facts.executablePath);
        place.exportRoot = userExports;
    } else {
        place.storePath = QDir(facts.userDataFolder).filePath(QStringLiteral("kestrova/kestrova.MDB"));
        place.exportRoot = userExports;
        place.inUserFolders = true;
    }
    // Applied last, over whichever branch was taken. Clearing inUserFolders makes
    // PrepareStoreFolder skip the named store, so its folder is not made here.
    if (!facts.storeOverride.isEmpty()) {
        place.storePath = QFileInfo(facts.storeOverride).absoluteFilePath();
        place.inUserFolders = false;
    }
    return place;
}

DataPlaceFacts ReadDataPlaceFacts(const QString& executablePath) {
    DataPlaceFacts facts;
    facts.executablePath = executablePath;
    const QFileInfo folder(QFileInfo(executablePath).absolutePath());
    // access() asks with the process's real rights, as creating the store and its -wal and -shm files will.
    facts.executableFolderWritable = ::access(QFile::encodeName(folder.filePath()).constData(), W_OK | X_OK) == 0;
    // Both signs are needed: a portable copy that merely sits in a folder called bin does not
    // count as installed.
    facts.installedLayout =
        folder.fileName() == QLatin1String("bin") && QFileInfo(InstalledLibraryFolder(folder.filePath())).isDir();
    facts.portableStoreExists = QFileInfo::exists(StorePathFor(executablePath));
    facts.storeOverride = qEnvironmentVariable("KESTROVA_STORE");
    facts.userDataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    facts.documentsFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return facts;
}

DataPlace DataPlaceFor(const QString& executablePath) {
    return ChooseDataPlace(ReadDataPlaceFacts(executablePath));
}

void PrepareStoreFolder(const DataPlace& place) {
    if (!place.inUserFolders)
        return;
    const QString folder = QFileInfo(place.storePath).absolutePath();
    // mkpath() also succeeds when the folder already exists, so later starts pass through here
    // unchanged.
    if (!QDir().mkpath(folder))
        throw Error(folder + QStringLiteral(": the store's folder cannot be made"));
}

QString InstalledLibraryFolder(const QString& executableFolder) {
    // cleanPath() works on the text alone: "/usr/bin" gives "/usr/lib/kestrova", whether or not
    // that folder exists.
    return QDir::cleanPath(executableFolder + QStringLiteral("/../lib/kestrova"));
}

}  // namespace kestrova
