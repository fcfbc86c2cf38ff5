#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace kestrova::cli {

// Turns SIGINT, SIGTERM and SIGHUP (a closed terminal or ssh session) into a call on the GUI thread while it lives: the handler only writes the signal's
// number into a pipe, which the event loop reads. Each handler is installed for one delivery: a second
// Ctrl+C while the stop is under way ends the process the usual way. The previous handlers come back when the
// object goes. One at a time.
class StopSignals : public QObject {
public:
    explicit StopSignals(std::function<void(int signal)> stop);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void readPipe();

    std::function<void(int)> m_stop;
    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace kestrova::cli
