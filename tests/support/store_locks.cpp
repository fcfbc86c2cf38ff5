// Reports, from a process of its own, which process holds the locks that keep a store shared: the read lock on
// the store file that every connection in WAL mode keeps for its whole life (without it, another process's close
// checkpoints and deletes the -wal), and the read lock on the "-shm" file that tells a newcomer the shared memory
// is in use (without it, the newcomer truncates it).
//
// The program takes its locks on open file descriptions (F_OFD_SETLK), which F_GETLK reports with the process
// id -1: the holder is then found through /proc/<pid>/fdinfo/<fd>, whose "lock:" lines list the locks held on
// that descriptor's open file description.
//
// Usage: store_locks <store file>     prints "db=<pid> shm=<pid>", 0 where no process holds the lock, -1 where
// a description lock is held whose process cannot be found.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// SQLite's lock bytes (os_unix.c): the shared range of the database file, the dead-man switch of the -shm file.
constexpr off_t kSharedFirst = 0x40000000 + 2;
constexpr off_t kSharedSize = 510;
constexpr off_t kShmDeadManSwitch = 128;

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

// The process one of whose descriptors holds a description lock on the file `file` overlapping [start, end].
long DescriptionLockHolder(const struct stat& file, off_t start, off_t end) {
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    for (const std::string& pid : Entries("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        for (const std::string& fd : Entries("/proc/" + pid + "/fdinfo")) {
            std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
            std::string line;
            while (std::getline(info, line)) {
                if (line.rfind("lock:", 0) != 0 || line.find("OFDLCK") == std::string::npos)
                    continue;
                // lock:	1: OFDLCK ADVISORY  READ -1 fe:00:10953497 100 109
                std::istringstream words(line);
                std::string word, inode, first, last;
                while (words >> word && word != device) {
                }
                if (word != device || !(words >> first >> last))
                    continue;
                const long long from = std::atoll(first.c_str());
                const long long to = last == "EOF" ? -1 : std::atoll(last.c_str());
                if (from <= end && (to < 0 || to >= start))
                    return std::atol(pid.c_str());
            }
        }
    }
    return -1;
}

long Holder(const std::string& path, off_t start, off_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    struct stat file {};
    const int rc = ::fcntl(fd, F_GETLK, &lock);
    const int statted = ::fstat(fd, &file);
    ::close(fd);
    if (rc != 0 || statted != 0)
        return -1;
    if (lock.l_type == F_UNLCK)
        return 0;
    if (lock.l_pid > 0)
        return long(lock.l_pid);
    return DescriptionLockHolder(file, start, start + length - 1);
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
