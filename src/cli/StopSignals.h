#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace kestrova::cli {

// SIGINT, SIGTERM and SIGHUP (a closed terminal or ssh session) ask a check to stop. The handlers are installed
// first thing in main, so that a stop that comes before the run starts (while the program loads, opens the store
// or reads a playlist) is kept rather than killing the process: the handler only records the signal's number and
// writes it into a pipe. A playlist being read from standard input then reads as ended, so that the stop is not
// kept waiting for input. Each handler is installed for one delivery: a second Ctrl+C while the stop is under way
// ends the process the usual way.

// Installs the handlers for the life of the process. Call once, at the start of main, before any thread starts.
void InstallStopSignals();
// Gives the signals their default action back (commands other than check, which have no stop of their own);
// a stop that came meanwhile then ends the process as the signal would have.
void DefaultStopSignals();
// The signal that asked to stop so far; 0 when none came.
int StopSignalReceived();

// Turns the stop signals into a call on the GUI thread while it lives: one that came before it is called on the
// first turn of the event loop. Needs InstallStopSignals(). One at a time.
class StopSignals : public QObject {
public:
    explicit StopSignals(std::function<void(int signal)> stop);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void readPipe();

    std::function<void(int)> m_stop;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace kestrova::cli
