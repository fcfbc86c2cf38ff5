#include "cli/CheckProgressReport.h"

namespace kestrova::cli {

namespace {

QString Duration(qint64 ms) {
    const qint64 seconds = ms / 1000;
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString Rate(int rows, qint64 elapsedMs) {
    const double rate = elapsedMs > 0 ? rows * 1000.0 / double(elapsedMs) : 0.0;
    return QString::number(rate, 'f', 1) + QStringLiteral("/s");
}

QString Counts(const CheckProgress& progress, qint64 elapsedMs) {
    return QStringLiteral("%1/%2  OK %3  NG %4  TO %5  %6  %7")
        .arg(progress.decided)
        .arg(progress.total)
        .arg(progress.ok)
        .arg(progress.ng)
        .arg(progress.to)
        .arg(Duration(elapsedMs), Rate(progress.decided, elapsedMs));
}

}  // namespace

QString ProgressBarLine(const CheckProgress& progress, qint64 elapsedMs, int barWidth) {
    // Before the run knows its rows, and for an empty view, the bar is empty: nothing is done yet.
    const int done =
        progress.total > 0 ? int(qint64(barWidth) * qMin(progress.decided, progress.total) / progress.total) : 0;
    return QLatin1Char('[') + QString(done, QLatin1Char('#')) + QString(barWidth - done, QLatin1Char('.')) +
           QStringLiteral("] ") + Counts(progress, elapsedMs);
}

QString ProgressPlainLine(const CheckProgress& progress, qint64 elapsedMs) {
    return QStringLiteral("checking: ") + Counts(progress, elapsedMs);
}

QString ProgressSummary(const CheckProgress& progress, qint64 elapsedMs, bool interrupted) {
    // Rows whose probe ended without a verdict (closed by a stop, an empty URL) are not checked; nor are rows that
    // another process deleted during the run.
    const int checked = progress.ok + progress.ng + progress.to;
    const int undecided = progress.decided - checked - progress.removed;
    QString others;
    if (undecided > 0)
        others += QStringLiteral(", %1 without a verdict").arg(undecided);
    if (progress.removed > 0)
        others += QStringLiteral(", %1 removed during the run").arg(progress.removed);
    if (progress.unstored > 0)
        others +=
            QStringLiteral(", %1 verdicts not stored (another process held the write lock)").arg(progress.unstored);
    if (progress.unrestored > 0)
        others += QStringLiteral(", earlier figures of %1 rows not put back").arg(progress.unrestored);
    return QStringLiteral("%1 %2 of %3 rows: OK %4, NG %5, TO %6%7 in %8 (%9)")
        .arg(interrupted ? QStringLiteral("interrupted after checking") : QStringLiteral("checked"))
        .arg(checked)
        .arg(progress.total)
        .arg(progress.ok)
        .arg(progress.ng)
        .arg(progress.to)
        .arg(others, Duration(elapsedMs), Rate(checked, elapsedMs));
}

CheckProgressReport::CheckProgressReport(const CheckScheduler& scheduler, std::FILE* stream, bool terminal,
                                         int plainIntervalMs)
    : m_scheduler(scheduler), m_stream(stream), m_terminal(terminal) {
    if (m_terminal) {
        connect(&scheduler, &CheckScheduler::progressChanged, this, &CheckProgressReport::changed);
        // The clock on the line ticks while no row is decided (every source of a slow list waiting out its
        // time-out).
        m_tick.setInterval(1000);
        connect(&m_tick, &QTimer::timeout, this, [this] { draw(); });
    } else {
        m_plain.setInterval(plainIntervalMs);
        connect(&m_plain, &QTimer::timeout, this,
                [this] { write(ProgressPlainLine(m_scheduler.progress(), m_elapsed.elapsed()) + QLatin1Char('\n')); });
    }
}

void CheckProgressReport::start() {
    m_elapsed.start();
    if (m_terminal) {
        draw();
        m_tick.start();
    } else {
        m_plain.start();
    }
}

void CheckProgressReport::changed() {
    // At most ten redraws a second, except for the first news of the run's size and its last row.
    const CheckProgress& progress = m_scheduler.progress();
    if (m_sinceDrawn.isValid() && m_sinceDrawn.elapsed() < 100 && progress.decided < progress.total &&
        progress.total == m_drawnTotal)
        return;
    draw();
}

void CheckProgressReport::draw() {
    if (!m_elapsed.isValid())
        return;  // not started
    m_sinceDrawn.start();
    m_drawnTotal = m_scheduler.progress().total;
    // Carriage return, the line, then erase what a longer earlier line left to its right.
    write(QLatin1Char('\r') + ProgressBarLine(m_scheduler.progress(), m_elapsed.elapsed()) + QStringLiteral("\x1b[K"));
}

void CheckProgressReport::finish(bool interrupted) {
    m_plain.stop();
    m_tick.stop();
    disconnect(&m_scheduler, nullptr, this, nullptr);
    if (m_terminal)
        write(QStringLiteral("\r\x1b[K"));
    write(ProgressSummary(m_scheduler.progress(), m_elapsed.elapsed(), interrupted) + QLatin1Char('\n'));
}

void CheckProgressReport::note(const QString& text) {
    if (!m_terminal) {
        write(text + QLatin1Char('\n'));
        return;
    }
    // On a line of its own above the bar, which is drawn again below it.
    write(QStringLiteral("\r\x1b[K") + text + QLatin1Char('\n'));
    draw();
}

void CheckProgressReport::write(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), m_stream);
    std::fflush(m_stream);
}

}  // namespace kestrova::cli
