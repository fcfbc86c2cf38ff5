// Every process a test starts ends with the test: also when the test fails, crashes, or is killed by the test
// runner's time-out, and also processes that left the test's process tree (an office that daemonizes, a
// program started detached).
//
// Linked into every test executable. Before main(), the test process tags its environment with a token of its
// own (KESTROVA_TEST_GUARD), which every process it starts inherits, and starts a watchdog: a process outside
// the test's tree and session (so the runner's kill of the tree does not reach it) that waits for the end of a
// pipe only the test process holds open. When the test process is gone, however it ended, the watchdog stops
// and kills every process of this user whose environment carries the token, until none is left.
//
// A test run by another test inherits the token and starts no watchdog of its own: the outer one covers it.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kGuardVariable = "KESTROVA_TEST_GUARD";

bool EnvironmentCarries(pid_t pid, const std::string& entry) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string environment;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            environment.append(buffer, size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(fd);
    // Entries are separated by NUL: match a whole entry.
    const std::string whole = std::string(1, '\0') + entry + '\0';
    return (std::string(1, '\0') + environment).find(whole) != std::string::npos;
}

std::vector<pid_t> Tagged(const std::string& entry) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == ::getpid())
            continue;
        if (EnvironmentCarries(pid_t(pid), entry))
            found.push_back(pid_t(pid));
    }
    ::closedir(proc);
    return found;
}

// Stops first, so that none forks again while the others are killed; a killed process that is still there
// next round (exiting, or in uninterruptible sleep) is killed again. A zombie has no environment left.
void Sweep(const std::string& entry) {
    for (int round = 0; round < 200; ++round) {
        const std::vector<pid_t> found = Tagged(entry);
        if (found.empty())
            return;
        for (const pid_t pid : found)
            ::kill(pid, SIGSTOP);
        for (const pid_t pid : found)
            ::kill(pid, SIGKILL);
        ::usleep(50000);
    }
}

[[noreturn]] void Watch(int endOfTest, const std::string& entry) {
    ::prctl(PR_SET_NAME, "test-guard");
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        std::signal(sig, SIG_IGN);
    // Holds nothing of the test's: the runner waits for the end of the test's output, not for this process.
    const int null = ::open("/dev/null", O_RDWR);
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        ::dup2(null, fd);
    for (int fd = STDERR_FILENO + 1; fd < 65536; ++fd)
        if (fd != endOfTest)
            ::close(fd);
    if (::chdir("/") != 0) {
    }
    char byte = 0;
    while (::read(endOfTest, &byte, 1) != 0 && (errno == EINTR || errno == EAGAIN)) {
    }
    Sweep(entry);
    ::_exit(0);
}

__attribute__((constructor)) void StartGuard() {
    if (std::getenv(kGuardVariable))
        return;
    char token[64];
    std::snprintf(token, sizeof token, "%d-%lld", int(::getpid()),
                  static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("test guard: pipe");
        std::abort();
    }
    const std::string entry = std::string(kGuardVariable) + '=' + token;
    const pid_t first = ::fork();
    if (first < 0) {
        std::perror("test guard: fork");
        std::abort();
    }
    if (first == 0) {
        // Out of the test's session, and (the first child ending at once) out of its process tree.
        ::setsid();
        const pid_t second = ::fork();
        if (second != 0)
            ::_exit(second < 0 ? 1 : 0);
        ::close(ends[1]);
        Watch(ends[0], entry);
    }
    int status = 0;
    while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(ends[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fputs("test guard: the watchdog could not be started\n", stderr);
        std::abort();
    }
    // ends[1] stays open, close-on-exec, for the life of this process: its end is the watchdog's signal.
    ::setenv(kGuardVariable, token, 1);
}

}  // namespace
