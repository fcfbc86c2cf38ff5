#pragma once

#include "run/CheckScheduler.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdio>

namespace kestrova::cli {

// The texts of a check run's progress. `elapsedMs` is the time since the run started. The rate of the progress
// lines is rows decided per second; the summary's is the rows it counts as checked (with a verdict) per second.
QString ProgressBarLine(const CheckProgress& progress, qint64 elapsedMs, int barWidth = 24);
QString ProgressPlainLine(const CheckProgress& progress, qint64 elapsedMs);
QString ProgressSummary(const CheckProgress& progress, qint64 elapsedMs, bool interrupted);

// Shows a check run's progress on a stream (stderr): on a terminal one line redrawn in place at most ten times
// a second and at least once a second (its clock), otherwise a plain line every `plainIntervalMs`; finish() ends with
// the summary. GUI thread only.
class CheckProgressReport : public QObject {
public:
    CheckProgressReport(const CheckScheduler& scheduler, std::FILE* stream, bool terminal, int plainIntervalMs = 5000);
    // Starts the clock and the display; call as the run starts.
    void start();
    // A line of its own that the run has to say (the bar, on a terminal, is drawn again below it).
    void note(const QString& text);
    void finish(bool interrupted);

private:
    void changed();
    void draw();
    void write(const QString& text);

    const CheckScheduler& m_scheduler;
    std::FILE* m_stream;
    bool m_terminal;
    QElapsedTimer m_elapsed;
    QElapsedTimer m_sinceDrawn;
    QTimer m_plain;
    QTimer m_tick;
    int m_drawnTotal = -1;
};

}  // namespace kestrova::cli
