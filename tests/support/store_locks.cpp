// Reports, from a process of its own, which process holds the locks that keep a store shared: the read lock on
// the store file that every connection in WAL mode keeps for its whole life (without it, another process's close
// checkpoints and deletes the -wal), and the read lock on the "-shm" file that tells a newcomer the shared memory
// is in use (without it, the newcomer truncates it).
//
// Usage: store_locks <store file>     prints "db=<pid> shm=<pid>", 0 where no process holds the lock.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// SQLite's lock bytes (os_unix.c): the shared range of the database file, the dead-man switch of the -shm file.
constexpr off_t kSharedFirst = 0x40000000 + 2;
constexpr off_t kSharedSize = 510;
constexpr off_t kShmDeadManSwitch = 128;

long Holder(const std::string& path, off_t start, off_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    const int rc = ::fcntl(fd, F_GETLK, &lock);
    ::close(fd);
    if (rc != 0)
        return -1;
    return lock.l_type == F_UNLCK ? 0 : long(lock.l_pid);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: store_locks <store file>\n");
        return 2;
    }
    const std::string store = argv[1];
    std::printf("db=%ld shm=%ld\n", Holder(store, kSharedFirst, kSharedSize),
                Holder(store + "-shm", kShmDeadManSwitch, 1));
    return 0;
}
