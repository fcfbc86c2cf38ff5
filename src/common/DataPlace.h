#pragma once

#include <QString>

namespace kestrova {

// The database file of an executable: its path with the extension replaced by ".MDB"
// ("/opt/kestrova/kestrova" -> "/opt/kestrova/kestrova.MDB", "/x/k.bin" -> "/x/k.MDB").
QString StorePathFor(const QString& executablePath);

// Where the program keeps its store and writes the pages of schemes whose folder is relative.
struct DataPlace {
    QString storePath;   // the store file
    QString exportRoot;  // the folder that relative export folders (and page captions) start from
    // The store is the user's own, in the XDG data folder: it is made there, folder included, on first start.
    bool inUserFolders = false;
};

// What the choice depends on, read from the environment and the file system by ReadDataPlaceFacts.
struct DataPlaceFacts {
    QString executablePath;  // the desktop program's path; its folder is the portable place
    bool executableFolderWritable = false;
    bool installedLayout = false;      // the executable sits in bin/ of an installed tree (see InstalledLibraryFolder)
    bool portableStoreExists = false;  // a store file is already beside the executable
    QString storeOverride;             // KESTROVA_STORE; empty when unset
    QString userDataFolder;            // $XDG_DATA_HOME, else ~/.local/share
    QString documentsFolder;           // the XDG documents folder (user-dirs), else ~/Documents
};

// The place of a program that lives where it may write (the build tree, a portable copy) is its own folder:
// the store is the executable's path with the extension ".MDB" and exports go beside it. An installed copy (or
// one whose folder it cannot write) keeps the store in <user data>/kestrova/kestrova.MDB and writes exports
// under <documents>/Kestrova, so that each user of the machine has their own. An installed copy never writes
// into its own folders, even when it could (run as root): they belong to the package manager.
// A portable copy whose folder cannot be written but that has its store there (a read-only medium or mount)
// keeps that store, which is then read as it stands, and writes exports under <documents>/Kestrova.
// KESTROVA_STORE names the store file in either case; the export root stays as chosen.
DataPlace ChooseDataPlace(const DataPlaceFacts& facts);

// The facts for the desktop program at `executablePath` (for kestrova-cli: the `kestrova` beside it), from the
// environment and the file system at the time of the call. Needs the application object (QStandardPaths).
DataPlaceFacts ReadDataPlaceFacts(const QString& executablePath);

// ChooseDataPlace(ReadDataPlaceFacts(executablePath)).
DataPlace DataPlaceFor(const QString& executablePath);

// Makes the folder of a store in the user's folders, so that the first start can create the store there.
// Raises naming the folder when it cannot be made; does nothing for any other place.
void PrepareStoreFolder(const DataPlace& place);

// The private library folder of an installed tree, relative to the folder of its executables (bin/): the
// spreadsheet plugin lives there. In the build tree the plugin is beside the executables instead.
QString InstalledLibraryFolder(const QString& executableFolder);

}  // namespace kestrova
