#pragma once

#include <QString>

namespace kestrova {

// The files of the stores this process has open. SQLite's locks on a file are POSIX record locks: they belong
// to the process, and a close() of any other descriptor on the same file, anywhere in the process, drops them
// all. Another process then takes the store for unused: it truncates the shared memory under our connection
// (SIGBUS) or checkpoints and deletes the write-ahead log that holds rows we reported as stored. So nothing of
// ours may open a file of an open store: the store itself, its "-wal", "-shm" and "-journal".

// Kept by Connection::open() and close(). Thread-safe.
void AddOpenStoreFile(const QString& storePath);
void RemoveOpenStoreFile(const QString& storePath);

// Whether `pathOrUrl` (a path, relative ones against the working folder, or a file: URL) names a file of an
// open store, by name or as the same file under another name (a link). Decided from names and stat() alone:
// no file is opened.
bool IsOpenStoreFile(const QString& pathOrUrl);

}  // namespace kestrova
