#pragma once

#include <QString>
#include <QtGlobal>

namespace kestrova {

// A probe's outcome: none (stopped, or no engine to play with), played (OK), failed (NG), timed out (TO).
enum ProbeVerdict : int { VerdictNone = 0, VerdictOK = 1, VerdictNG = 2, VerdictTO = 3 };

// The decisions of one probe (a viewer's included), free of any window or engine: the probe feeds it the engine's
// state reports and its 100 ms ticks, and makes the engine calls in between. Times are 32-bit millisecond
// tick counts (Clock::TickCount), differences taken as unsigned 32-bit so that the count may wrap.
struct ProbeDecision {
    static constexpr int TickIntervalMs = 100;
    static constexpr int ConfirmationMs = 2000;
    // How long a probe that is OK waits at most for the engine's speed figure (item 41 answering
    // DownloadSpeedPending), a tick at a time: beyond the engine's own bound on a measurement (SourceFetch's 4 s).
    // Then the speed is unknown.
    static constexpr int SpeedWaitMs = 5000;
    // A viewer that has not played after this long (the check's time-out unless its creator says otherwise) says
    // that it timed out, and why.
    static constexpr int DefaultViewTimeoutMs = 10000;

    bool ViewMode = false;
    qint32 TimeoutMs = 0;
    qint32 ViewTimeoutMs = DefaultViewTimeoutMs;
    qint32 PlayCountdownMs = 0;  // ticks in state 5 still needed, in ms; set to ConfirmationMs when opening
    quint32 OpenTick = 0;        // tick count of the state 1 report, 0 until then
    qint32 EngineState = 0;
    int Verdict = VerdictNone;
    qint32 ConnectMs = 0;
    qint32 VideoWidth = 0;
    qint32 VideoHeight = 0;
    qint32 SpeedKBps = 0;
    bool SpeedRead = false;     // item 41 has been read
    bool SpeedKnown = false;    // SpeedKBps is a measured figure (item 41 answered an integer)
    bool SpeedPending = false;  // the last reading of item 41 was DownloadSpeedPending, within SpeedWaitMs
    qint32 SpeedWaitedMs = 0;   // ticks spent waiting for it so far, in ms
    QString Reason;             // why the check ended as it did (FailureReason.h), set when the probe ends

    // A state report: state 0 decides NG, state 1 takes the open time, state 3 the connect time (the probe
    // then reads the video size). Only the new state counts.
    void StateChanged(int newState, quint32 now);
    // Tick step 1: a tick spent playing counts towards the confirmation.
    void CountDown();
    // Tick step 2 condition: the source has played long enough; then the verdict is OK and the speed is read.
    bool Confirmed() const { return PlayCountdownMs <= 0; }
    void Confirm() { Verdict = VerdictOK; }
    // The reading of item 41: an integer, else 0 (also while pending, and when unknown).
    void SetSpeedText(const QString& text);
    // No figure and none to come: read, neither measured nor pending (unknown, or waited for in vain).
    bool SpeedUnknown() const { return SpeedRead && !SpeedKnown && !SpeedPending; }
    // Tick step 3: undecided and more than TimeoutMs since the state 1 report.
    void CheckTimeout(quint32 now);
    // An OK probe still waiting for the speed figure: its verdict is final, only the figure is to come.
    bool AwaitingSpeed() const { return !ViewMode && Verdict == VerdictOK && SpeedPending; }
    // Tick step 4: a probe closes as soon as it has a verdict and, when OK, the speed figure (or has waited
    // SpeedWaitMs for it); a viewer stays until closed.
    bool Done() const { return !ViewMode && Verdict != VerdictNone && !AwaitingSpeed(); }
    // A viewer whose source has neither played nor failed within ViewTimeoutMs of opening.
    bool ViewTimedOut(quint32 now) const {
        return ViewMode && Verdict != VerdictOK && EngineState != 0 && now - OpenTick > quint32(ViewTimeoutMs);
    }
};

// "<state name>-><url>", the window's caption after a state report; an unknown state shows its number.
QString StateCaption(int state, const QString& url);

// The three-line text shown over the picture: "\nSpeed = %d KB/s \nWidth = %d \nHeight= %d ".
QString StatusText(int speedKBps, int width, int height);

// The viewer's text: StatusText with the speed shown as "?" once it is known that it cannot be measured, and, while
// its source is not playing, a fourth line that says why: "\nReason= <reason> " after it failed,
// "\nTimed out after <n> s: <reason> " after the time-out.
QString ViewerStatusText(const ProbeDecision& decision, const QString& failure, const QString& timedOut);

}  // namespace kestrova
