/*
 * Turns engine state reports, ticks and speed readings into one probe's verdict and timings, and
 * builds the caption and status texts. StateChanged sets the state that CountDown tests and the
 * open tick that CheckTimeout measures from; ViewerStatusText then reads the collected fields.
 */
#include "check/ProbeDecision.h"

#include "check/Engine.h"

namespace kestrova {

void ProbeDecision::StateChanged(int newState, quint32 now) {
    EngineState = newState;
    if (newState == StateClosed)
        Verdict = VerdictNG;
    else if (newState == StateOpening)
        OpenTick = now;
    else if (newState == StatePaused)
        ConnectMs = static_cast<qint32>(now - OpenTick);
}

void ProbeDecision::CountDown() {
    if (EngineState == StatePlayingNow)
        PlayCountdownMs -= TickIntervalMs;
}

void ProbeDecision::SetSpeedText(const QString& text) {
    bool ok = false;
    const int speed = text.trimmed().toInt(&ok);
    SpeedKBps = ok ? speed : 0;
    SpeedKnown = ok;
    SpeedRead = true;
    // The wait is tested before the tick is added: with 100 ms ticks and a 5000 ms limit, 50
    // pending readings keep waiting and the 51st gives up.
    SpeedPending = text == DownloadSpeedPending && SpeedWaitedMs < SpeedWaitMs;
    if (SpeedPending)
        SpeedWaitedMs += TickIntervalMs;
}

void ProbeDecision::CheckTimeout(quint32 now) {
    if (Verdict != VerdictNone)
        return;
    const quint32 elapsed = now - OpenTick;
    // Both sides are widened to 64 bits so that the signed limit is not converted to unsigned. An
    // elapsed time equal to the limit does not time out.
    if (static_cast<qint64>(elapsed) > static_cast<qint64>(TimeoutMs))
        Verdict = VerdictTO;
}

QString StateCaption(int state, const QString& url) {
    // Indexed by state, so it needs an entry for each number from 0 to StateClosing.
    static const char* const names[] = {"已关闭", "打开..", "暂停..", "已暂停", "播放..", "播放中", "关闭.."};
    const QString name = state >= 0 && state <= StateClosing ? QString::fromUtf8(names[state]) : QString::number(state);
    return name + QStringLiteral("->") + url;
}

QString StatusText(int speedKBps, int width, int height) {
    return QStringLiteral("\nSpeed = %1 KB/s \nWidth = %2 \nHeight= %3 ").arg(speedKBps).arg(width).arg(height);
}

QString ViewerStatusText(const ProbeDecision& decision, const QString& failure, const QString& timedOut) {
    QString text = StatusText(decision.SpeedKBps, decision.VideoWidth, decision.VideoHeight);
    if (decision.SpeedUnknown())
        text = QStringLiteral("\nSpeed = ? KB/s \nWidth = %1 \nHeight= %2 ")
                   .arg(decision.VideoWidth)
                   .arg(decision.VideoHeight);
    if (decision.Verdict == VerdictOK)
        return text;
    if (!failure.isEmpty())
        return text + QStringLiteral("\nReason= %1 ").arg(failure);
    if (!timedOut.isEmpty())
        return text + QStringLiteral("\nTimed out after %1 s: %2 ").arg(decision.ViewTimeoutMs / 1000).arg(timedOut);
    return text;
}

}  // namespace kestrova
