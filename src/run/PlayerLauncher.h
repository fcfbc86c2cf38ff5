#pragma once

#include "run/CheckScheduler.h"

#include <functional>

namespace kestrova {

class Probe;

// Starts real players on the current engine factory for the check scheduler: a probe of its own for each probe
// of a run, and for a viewer the probe of the window that the viewer maker makes (the desktop's). Without a maker a
// viewer plays in a probe without a window.
class PlayerLauncher : public ProbeLauncher {
public:
    // Makes a viewer's window owned by `owner` and answers the probe that plays in it, not started; the window goes
    // when the probe ends.
    using ViewerMaker = std::function<Probe*(QObject* owner)>;

    explicit PlayerLauncher(ViewerMaker makeViewer = {});

    QPointer<QObject> launch(QObject* owner, const ProbeRequest& request, VerdictAhead verdictAhead,
                             Finished finished) override;
    void closeNow(QObject* player) override;
    // The current engine factory's library (MissingEngineLibrary()).
    MissingEngine missingEngine() const override;

private:
    ViewerMaker m_makeViewer;
};

}  // namespace kestrova
