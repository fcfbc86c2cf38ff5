#pragma once

#include "run/CheckScheduler.h"

namespace kestrova {

// Starts real probe and viewer windows (TfPlayer) for the check scheduler.
class TfPlayerLauncher : public ProbeLauncher {
public:
    QPointer<QWidget> launch(QWidget* owner, const ProbeRequest& request, VerdictAhead verdictAhead,
                             Finished finished) override;
    void closeNow(QWidget* window) override;
    // The current engine factory's library (MissingEngineLibrary()).
    MissingEngine missingEngine() const override;
};

}  // namespace kestrova
