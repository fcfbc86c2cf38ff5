#pragma once

// The one door to the files of an open store, for the whole process.
//
// SQLite's locks on a store are POSIX record locks: they belong to the process, and a close() of any other
// descriptor on the same file, by any code in the process (ours, Qt's, the media engine following a local
// playlist), drops them all. Another process then takes the store for unused: it deletes the write-ahead log that
// holds rows we reported as stored, or truncates the shared memory under our connection. So no open in the
// process may reach a file of an open store: the database, its "-wal", "-shm" and "-journal".
//
// This library (a shared object that both executables and the tests link, so its definitions come before the C
// library's in every lookup, libraries opened later with dlopen included) defines open, open64, openat,
// openat64, their fortified forms, creat, fopen, freopen, truncate and the rename family. Each looks at its
// target by name and stat() alone and refuses it when it is, or would be, a file of a registered store: it
// returns the call's failure with errno EACCES, writes "<file> is the open store" to stderr, and remembers the
// refusal for the calling thread (RefusedFile()). Everything else goes on to the C library unchanged.
//
// SQLite itself opens the store through UnguardedOpen (see Connection).

#include <string>
#include <sys/types.h>

namespace kestrova::fileguard {

// Registers the store file at `path` (an existing regular file) with its companions; from now on no guarded call
// reaches them, until ReleaseStore() is given what this returned. The same store registered twice is released
// twice. Thread-safe; returns null (and registers nothing, errno telling why) when the file cannot be looked at.
const void* ProtectStore(const char* path);
void ReleaseStore(const void* registration);

// Whether a guarded open of `path` (relative ones against the working folder) would be refused. `creating`: the
// call may create the file. Opens nothing. Thread-safe.
bool IsProtected(const char* path, bool creating = false);

// The file named by the last guarded call of this thread when that call was refused, else empty. Every guarded
// call starts by clearing it.
std::string RefusedFile();
// "<file> is the open store".
std::string RefusalText(const std::string& file);

// The C library's own open(), past the guard: for the store's own engine only.
int UnguardedOpen(const char* path, int flags, mode_t mode);

}  // namespace kestrova::fileguard
