/*
 * Carries a stop signal from its handler to the event loop through a non-blocking pipe, which the
 * constructor opens and watches before it installs the handlers.
 */
#include "cli/StopSignals.h"

#include "common/ErrorBox.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kestrova::cli {

namespace {

volatile std::sig_atomic_t g_writeFd = -1;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);
struct sigaction g_previous[kSignalCount];

extern "C" void OnStopSignal(int signal) {
    // write() can change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (g_writeFd >= 0)
        (void)!::write(g_writeFd, &number, 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> stop) : m_stop(std::move(stop)) {
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error(QStringLiteral("cannot make a pipe for the stop signals: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Set before the handlers are installed, so that a signal arriving at once finds the pipe.
    g_writeFd = m_pipe[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StopSignals::readPipe);
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

StopSignals::~StopSignals() {
    // The handlers go back first; one running later could write to a closed descriptor.
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_writeFd = -1;
    m_notifier.reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void StopSignals::readPipe() {
    unsigned char number = 0;
    // Reads until the pipe is empty, so signals that arrive close together each get their call.
    while (::read(m_pipe[0], &number, 1) == 1) {
        if (m_stop)
            m_stop(number);
    }
}

}  // namespace kestrova::cli
