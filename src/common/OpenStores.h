#pragma once

#include <QString>

#include <sys/types.h>

namespace kestrova {

// The store files this process has open, by device and inode: the file door (OutputFile.h) refuses to write
// them or their companions, and a second connection to one of them is refused where it would open.
//
// SQLite's locks are taken on open file descriptions (see Connection), so two connections of one process to one
// file would lock each other out; SQLite's own sharing of locks within a process assumes the process owns them.
// Hence one connection per store file per process. Thread-safe.
class OpenStoreFiles {
public:
    // Registers the regular file at `path` (links followed) until release() is given what this returned. Raises
    // Error "<path> is already open in this program" when it is registered, or naming the system's reason when
    // it cannot be looked at.
    static int add(const QString& path);
    static void release(int registration);

    // Whether the file `device`/`inode` is a registered store, or one of its companions ("-wal", "-shm",
    // "-journal") as they are on disk now.
    static bool holds(dev_t device, ino_t inode);
    // Whether `folder`/`name` (the folder by device and inode) names a registered store or one of its companions,
    // whether or not the file is there.
    static bool names(dev_t folderDevice, ino_t folderInode, const QString& name);
};

// The suffixes of the files SQLite keeps beside a database.
inline constexpr const char* kStoreCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

}  // namespace kestrova
