// The definitions below take the C library's names, so its headers must declare them plainly: no fortified
// inline wrappers, no redirection of open to open64.
#undef _FORTIFY_SOURCE
#if defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64
#error "FileGuard.cpp defines open and open64 separately: build it without _FILE_OFFSET_BITS=64"
#endif

#include "fileguard/FileGuard.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::fileguard {

namespace {

const char* const kCompanions[] = {"-wal", "-shm", "-journal"};

// One registered store. Written once before it is published and never changed after, but for its count, and
// never freed: a guarded call on any thread reads it without a lock, even while its slot is given to another.
struct Entry {
    dev_t dev = 0;
    ino_t ino = 0;
    dev_t folderDev = 0;
    ino_t folderIno = 0;
    const char* folder = nullptr;
    const char* name = nullptr;
    mutable std::atomic<int> refs{0};
};

// Stores open at one time in a process are few (the program's own, a test's handful). A slot whose store was
// released takes the next new one; its old entry stays readable.
constexpr int kMaxStores = 256;
std::atomic<Entry*> g_slots[kMaxStores];
std::atomic<int> g_used{0};  // slots ever used, from the first
std::atomic<int> g_active{0};
std::mutex g_registering;

thread_local char t_refused[PATH_MAX] __attribute__((tls_model("initial-exec")));

template <class Function> Function Real(const char* name) {
    // Looked up again until found: nothing is cached from a call made before the C library was ready.
    void* symbol = ::dlsym(RTLD_NEXT, name);
    return reinterpret_cast<Function>(symbol);
}

#define KESTROVA_REAL(type, name)                                                                                      \
    static std::atomic<type> real_##name{nullptr};                                                                     \
    type name##_next = real_##name.load(std::memory_order_acquire);                                                    \
    if (!name##_next) {                                                                                                \
        name##_next = Real<type>(#name);                                                                               \
        real_##name.store(name##_next, std::memory_order_release);                                                     \
    }

bool SameInode(const struct stat& a, dev_t dev, ino_t ino) {
    return a.st_dev == dev && a.st_ino == ino;
}

// Joins a folder and a name into `out` (PATH_MAX); false when it does not fit.
bool Join(char* out, const char* folder, size_t folderLength, const char* name, const char* suffix = "") {
    const size_t nameLength = std::strlen(name);
    const size_t suffixLength = std::strlen(suffix);
    if (folderLength + 1 + nameLength + suffixLength + 1 > PATH_MAX)
        return false;
    std::memcpy(out, folder, folderLength);
    out[folderLength] = '/';
    std::memcpy(out + folderLength + 1, name, nameLength);
    std::memcpy(out + folderLength + 1 + nameLength, suffix, suffixLength + 1);
    return true;
}

// Whether an existing file, as stat() shows it, is a registered store or one of its companions as they are now.
bool IsStoreInode(const struct stat& st) {
    const int used = g_used.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i) {
        const Entry* slot = g_slots[i].load(std::memory_order_acquire);
        if (slot == nullptr || slot->refs.load(std::memory_order_acquire) <= 0)
            continue;
        const Entry& entry = *slot;
        if (SameInode(st, entry.dev, entry.ino))
            return true;
        if (st.st_dev != entry.dev)
            continue;
        char companion[PATH_MAX];
        for (const char* suffix : kCompanions) {
            struct stat now {};
            if (Join(companion, entry.folder, std::strlen(entry.folder), entry.name, suffix) &&
                ::stat(companion, &now) == 0 && SameInode(st, now.st_dev, now.st_ino))
                return true;
        }
    }
    return false;
}

// Whether a file not there yet, `name` in the folder that stat() shows, would be a store's file.
bool IsStoreName(const struct stat& folder, const char* name) {
    const int used = g_used.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i) {
        const Entry* slot = g_slots[i].load(std::memory_order_acquire);
        if (slot == nullptr || slot->refs.load(std::memory_order_acquire) <= 0)
            continue;
        const Entry& entry = *slot;
        if (!SameInode(folder, entry.folderDev, entry.folderIno))
            continue;
        const size_t base = std::strlen(entry.name);
        if (std::strncmp(name, entry.name, base) != 0)
            continue;
        if (name[base] == '\0')
            return true;
        for (const char* suffix : kCompanions) {
            if (std::strcmp(name + base, suffix) == 0)
                return true;
        }
    }
    return false;
}

// The decision of every guarded call: the target `path` (relative to `dirfd`), which the call may create.
__attribute__((noinline)) bool Refuses(int dirfd, const char* path, bool creating) {
    if (g_active.load(std::memory_order_acquire) == 0 || path == nullptr || path[0] == '\0')
        return false;
    const int savedErrno = errno;
    struct stat st {};
    bool refused = false;
    if (::fstatat(dirfd, path, &st, 0) == 0) {
        refused = IsStoreInode(st);
    } else if (errno == ENOENT && creating) {
        // The file would be made: decided by its folder and name, after the links that lead to it (a link to a
        // "-wal" that is not there yet makes the "-wal").
        char current[PATH_MAX];
        if (std::strlen(path) < PATH_MAX) {
            std::strcpy(current, path);
            for (int hops = 0; hops < 16; ++hops) {
                struct stat link {};
                if (::fstatat(dirfd, current, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode))
                    break;
                char target[PATH_MAX];
                const ssize_t length = ::readlinkat(dirfd, current, target, sizeof target - 1);
                if (length <= 0)
                    break;
                target[length] = '\0';
                if (target[0] == '/') {
                    std::strcpy(current, target);
                } else {
                    const char* slash = std::strrchr(current, '/');
                    char joined[PATH_MAX];
                    if (slash == nullptr) {
                        std::strcpy(current, target);
                    } else if (Join(joined, current, size_t(slash - current), target)) {
                        std::strcpy(current, joined);
                    } else {
                        break;
                    }
                }
            }
            const char* slash = std::strrchr(current, '/');
            const char* name = slash ? slash + 1 : current;
            char folder[PATH_MAX];
            if (slash == nullptr) {
                std::strcpy(folder, ".");
            } else if (slash == current) {
                std::strcpy(folder, "/");
            } else {
                std::memcpy(folder, current, size_t(slash - current));
                folder[slash - current] = '\0';
            }
            struct stat folderStat {};
            if (::fstatat(dirfd, folder, &folderStat, 0) == 0)
                refused = IsStoreName(folderStat, name);
        }
    }
    if (refused) {
        std::strncpy(t_refused, path, PATH_MAX - 1);
        t_refused[PATH_MAX - 1] = '\0';
        // Written past stdio: a refusal may come from inside a library that holds a stream's lock.
        char line[PATH_MAX + 64];
        const int length = std::snprintf(line, sizeof line, "%s is the open store: not opened\n", path);
        if (length > 0)
            (void)!::write(STDERR_FILENO, line, size_t(length < int(sizeof line) ? length : int(sizeof line) - 1));
        errno = EACCES;
    } else {
        errno = savedErrno;
    }
    return refused;
}

// Every guarded call begins here: the refusal of an earlier call is forgotten.
bool Refused(int dirfd, const char* path, bool creating) {
    t_refused[0] = '\0';
    return Refuses(dirfd, path, creating);
}

bool Creates(int flags) {
    return (flags & O_CREAT) != 0;
}

bool FopenCreates(const char* mode) {
    return mode != nullptr && (mode[0] == 'w' || mode[0] == 'a');
}

mode_t ModeArgument(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

}  // namespace

namespace {

// The identity of the store file at `path`: the file, its folder and its name there. False when it cannot be
// looked at or is not a regular file.
bool Identify(const char* path, Entry& identity, char (&folder)[PATH_MAX], const char*& name) {
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || ::realpath(path, folder) == nullptr)
        return false;
    char* slash = std::strrchr(folder, '/');
    if (slash == nullptr || std::strlen(slash + 1) > NAME_MAX)
        return false;
    static thread_local char base[NAME_MAX + 1];
    std::strcpy(base, slash + 1);
    name = base;
    if (slash == folder)
        slash[1] = '\0';
    else
        *slash = '\0';
    struct stat folderStat {};
    if (::stat(folder, &folderStat) != 0)
        return false;
    identity.dev = st.st_dev;
    identity.ino = st.st_ino;
    identity.folderDev = folderStat.st_dev;
    identity.folderIno = folderStat.st_ino;
    return true;
}

bool SameStore(const Entry& entry, const Entry& identity, const char* name) {
    return entry.dev == identity.dev && entry.ino == identity.ino && entry.folderDev == identity.folderDev &&
           entry.folderIno == identity.folderIno && std::strcmp(entry.name, name) == 0;
}

}  // namespace

const void* ProtectStore(const char* path) {
    Entry identity;
    char folder[PATH_MAX];
    const char* name = nullptr;
    if (!Identify(path, identity, folder, name))
        return nullptr;
    const std::lock_guard<std::mutex> lock(g_registering);
    const int used = g_used.load(std::memory_order_acquire);
    int free = -1;
    for (int i = 0; i < used; ++i) {
        Entry* entry = g_slots[i].load(std::memory_order_acquire);
        if (SameStore(*entry, identity, name)) {
            if (entry->refs.fetch_add(1, std::memory_order_acq_rel) == 0)
                g_active.fetch_add(1, std::memory_order_acq_rel);
            return entry;
        }
        if (free < 0 && entry->refs.load(std::memory_order_acquire) == 0)
            free = i;
    }
    if (free < 0 && used == kMaxStores) {
        errno = EMFILE;
        return nullptr;
    }
    auto* entry = new Entry;  // never freed: see Entry
    entry->dev = identity.dev;
    entry->ino = identity.ino;
    entry->folderDev = identity.folderDev;
    entry->folderIno = identity.folderIno;
    entry->folder = ::strdup(folder);
    entry->name = ::strdup(name);
    entry->refs.store(1, std::memory_order_release);
    if (free >= 0) {
        g_slots[free].store(entry, std::memory_order_release);
    } else {
        g_slots[used].store(entry, std::memory_order_release);
        g_used.store(used + 1, std::memory_order_release);
    }
    g_active.fetch_add(1, std::memory_order_acq_rel);
    return entry;
}

void ReleaseStore(const void* registration) {
    if (registration == nullptr)
        return;
    const std::lock_guard<std::mutex> lock(g_registering);
    const auto* entry = static_cast<const Entry*>(registration);
    if (entry->refs.load(std::memory_order_acquire) > 0 && entry->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        g_active.fetch_sub(1, std::memory_order_acq_rel);
}

bool IsProtected(const char* path, bool creating) {
    const int savedErrno = errno;
    char refused[PATH_MAX];
    std::strcpy(refused, t_refused);
    // Asking is not a call: no message, and the thread's last refusal stays as it was.
    const bool protectedFile = [&] {
        if (g_active.load(std::memory_order_acquire) == 0 || path == nullptr || path[0] == '\0')
            return false;
        struct stat st {};
        if (::stat(path, &st) == 0)
            return IsStoreInode(st);
        if (!creating)
            return false;
        const char* slash = std::strrchr(path, '/');
        std::string folder = slash == nullptr ? std::string(".") : std::string(path, size_t(slash - path));
        if (folder.empty())
            folder = "/";
        struct stat folderStat {};
        return ::stat(folder.c_str(), &folderStat) == 0 && IsStoreName(folderStat, slash ? slash + 1 : path);
    }();
    std::strcpy(t_refused, refused);
    errno = savedErrno;
    return protectedFile;
}

std::string RefusedFile() {
    return std::string(t_refused);
}

std::string RefusalText(const std::string& file) {
    return file + " is the open store";
}

int UnguardedOpen(const char* path, int flags, mode_t mode) {
    using OpenFunction = int (*)(const char*, int, ...);
    KESTROVA_REAL(OpenFunction, open)
    return open_next(path, flags, mode);
}

}  // namespace kestrova::fileguard

using kestrova::fileguard::Creates;
using kestrova::fileguard::FopenCreates;
using kestrova::fileguard::ModeArgument;
using kestrova::fileguard::Real;
using kestrova::fileguard::Refused;

// The guarded entry points. Each forwards to the next definition of its name (the C library's, or a sanitizer's
// in a sanitizer build) unless its target is a file of an open store.
extern "C" {

int __open_2(const char* path, int flags);
int __open64_2(const char* path, int flags);
int __openat_2(int dirfd, const char* path, int flags);
int __openat64_2(int dirfd, const char* path, int flags);

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    if (Refused(AT_FDCWD, path, Creates(flags)))
        return -1;
    using Function = int (*)(const char*, int, ...);
    KESTROVA_REAL(Function, open)
    return open_next(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    if (Refused(AT_FDCWD, path, Creates(flags)))
        return -1;
    using Function = int (*)(const char*, int, ...);
    KESTROVA_REAL(Function, open64)
    return open64_next(path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    if (Refused(dirfd, path, Creates(flags)))
        return -1;
    using Function = int (*)(int, const char*, int, ...);
    KESTROVA_REAL(Function, openat)
    return openat_next(dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeArgument(flags, arguments);
    va_end(arguments);
    if (Refused(dirfd, path, Creates(flags)))
        return -1;
    using Function = int (*)(int, const char*, int, ...);
    KESTROVA_REAL(Function, openat64)
    return openat64_next(dirfd, path, flags, mode);
}

// The fortified forms that libraries built with _FORTIFY_SOURCE call in place of open() without a mode.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    if (Refused(AT_FDCWD, path, Creates(flags)))
        return -1;
    using Function = int (*)(const char*, int);
    KESTROVA_REAL(Function, __open_2)
    return __open_2_next(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    if (Refused(AT_FDCWD, path, Creates(flags)))
        return -1;
    using Function = int (*)(const char*, int);
    KESTROVA_REAL(Function, __open64_2)
    return __open64_2_next(path, flags);
}

__attribute__((visibility("default"))) int __openat_2(int dirfd, const char* path, int flags) {
    if (Refused(dirfd, path, Creates(flags)))
        return -1;
    using Function = int (*)(int, const char*, int);
    KESTROVA_REAL(Function, __openat_2)
    return __openat_2_next(dirfd, path, flags);
}

__attribute__((visibility("default"))) int __openat64_2(int dirfd, const char* path, int flags) {
    if (Refused(dirfd, path, Creates(flags)))
        return -1;
    using Function = int (*)(int, const char*, int);
    KESTROVA_REAL(Function, __openat64_2)
    return __openat64_2_next(dirfd, path, flags);
}

__attribute__((visibility("default"))) int creat(const char* path, mode_t mode) {
    if (Refused(AT_FDCWD, path, true))
        return -1;
    using Function = int (*)(const char*, mode_t);
    KESTROVA_REAL(Function, creat)
    return creat_next(path, mode);
}

__attribute__((visibility("default"))) int creat64(const char* path, mode_t mode) {
    if (Refused(AT_FDCWD, path, true))
        return -1;
    using Function = int (*)(const char*, mode_t);
    KESTROVA_REAL(Function, creat64)
    return creat64_next(path, mode);
}

// The C library's stdio opens files past open(): its own streams and C++'s file streams.
__attribute__((visibility("default"))) FILE* fopen(const char* path, const char* mode) {
    if (Refused(AT_FDCWD, path, FopenCreates(mode)))
        return nullptr;
    using Function = FILE* (*)(const char*, const char*);
    KESTROVA_REAL(Function, fopen)
    return fopen_next(path, mode);
}

__attribute__((visibility("default"))) FILE* fopen64(const char* path, const char* mode) {
    if (Refused(AT_FDCWD, path, FopenCreates(mode)))
        return nullptr;
    using Function = FILE* (*)(const char*, const char*);
    KESTROVA_REAL(Function, fopen64)
    return fopen64_next(path, mode);
}

__attribute__((visibility("default"))) FILE* freopen(const char* path, const char* mode, FILE* stream) {
    if (Refused(AT_FDCWD, path, FopenCreates(mode)))
        return nullptr;
    using Function = FILE* (*)(const char*, const char*, FILE*);
    KESTROVA_REAL(Function, freopen)
    return freopen_next(path, mode, stream);
}

__attribute__((visibility("default"))) FILE* freopen64(const char* path, const char* mode, FILE* stream) {
    if (Refused(AT_FDCWD, path, FopenCreates(mode)))
        return nullptr;
    using Function = FILE* (*)(const char*, const char*, FILE*);
    KESTROVA_REAL(Function, freopen64)
    return freopen64_next(path, mode, stream);
}

// Cutting a store's file by name loses its rows as surely as opening it with O_TRUNC.
__attribute__((visibility("default"))) int truncate(const char* path, off_t length) {
    if (Refused(AT_FDCWD, path, false))
        return -1;
    using Function = int (*)(const char*, off_t);
    KESTROVA_REAL(Function, truncate)
    return truncate_next(path, length);
}

__attribute__((visibility("default"))) int truncate64(const char* path, off64_t length) {
    if (Refused(AT_FDCWD, path, false))
        return -1;
    using Function = int (*)(const char*, off64_t);
    KESTROVA_REAL(Function, truncate64)
    return truncate64_next(path, length);
}

// A file renamed over a store's file (a page written beside the store under its name) replaces the store for
// every other process; a store's file renamed away leaves its rows behind a name nobody opens.
__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
    if (Refused(AT_FDCWD, from, false) || Refused(AT_FDCWD, to, true))
        return -1;
    using Function = int (*)(const char*, const char*);
    KESTROVA_REAL(Function, rename)
    return rename_next(from, to);
}

__attribute__((visibility("default"))) int renameat(int fromDir, const char* from, int toDir, const char* to) {
    if (Refused(fromDir, from, false) || Refused(toDir, to, true))
        return -1;
    using Function = int (*)(int, const char*, int, const char*);
    KESTROVA_REAL(Function, renameat)
    return renameat_next(fromDir, from, toDir, to);
}

__attribute__((visibility("default"))) int renameat2(int fromDir, const char* from, int toDir, const char* to,
                                                     unsigned int flags) {
    if (Refused(fromDir, from, false) || Refused(toDir, to, true))
        return -1;
    using Function = int (*)(int, const char*, int, const char*, unsigned int);
    KESTROVA_REAL(Function, renameat2)
    return renameat2_next(fromDir, from, toDir, to, flags);
}

}  // extern "C"
