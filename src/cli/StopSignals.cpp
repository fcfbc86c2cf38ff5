#include "cli/StopSignals.h"

#include "common/Error.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kestrova::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

int g_pipe[2] = {-1, -1};
int g_pipeError = 0;                            // errno of a pipe that could not be made
volatile std::sig_atomic_t g_received = 0;      // the first stop signal's number
volatile std::sig_atomic_t g_readingInput = 1;  // standard input may still be read (a playlist, "-")

extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    if (g_received == 0)
        g_received = signal;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (g_pipe[1] >= 0)
        (void)!::write(g_pipe[1], &number, 1);
    if (g_readingInput) {
        // A read of standard input under way (a playlist piped in, or a terminal) would keep the stop waiting for
        // input that may never come: from now on it reads as ended.
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::close(null);
        }
    }
    errno = saved;
}

}  // namespace

void InstallStopSignals() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipeError = errno;  // said when a run needs the pipe; the stop is still recorded
        g_pipe[0] = g_pipe[1] = -1;
    }
    for (const int signal : kSignals) {
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

void DefaultStopSignals() {
    for (const int signal : kSignals)
        std::signal(signal, SIG_DFL);
    if (const int received = g_received)
        std::raise(received);
}

int StopSignalReceived() {
    return g_received;
}

StopSignals::StopSignals(std::function<void(int)> stop) : m_stop(std::move(stop)) {
    if (g_pipe[0] < 0)
        throw Error(QStringLiteral("cannot make a pipe for the stop signals: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(g_pipeError))));
    // The run has read what it reads of standard input.
    g_readingInput = 0;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StopSignals::readPipe);
}

StopSignals::~StopSignals() {
    m_notifier.reset();
}

void StopSignals::readPipe() {
    unsigned char number = 0;
    while (::read(g_pipe[0], &number, 1) == 1) {
        if (m_stop)
            m_stop(number);
    }
}

}  // namespace kestrova::cli
