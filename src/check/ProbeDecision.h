#pragma once

#include "store/ColumnCatalogue.h"

#include <QString>
#include <QtGlobal>

namespace kestrova {

// A probe window's outcome is the catalogue's ProbeVerdict (stored through the result code table); these are
// the names the probe code reads best with.
inline constexpr ProbeVerdict VerdictNone = pvUndecided;
inline constexpr ProbeVerdict VerdictOK = pvOK;
inline constexpr ProbeVerdict VerdictNG = pvNG;
inline constexpr ProbeVerdict VerdictTO = pvTO;

// The decisions of one probe or viewer window, free of any window or engine: the window feeds it the engine's
// state reports and its 100 ms ticks, and makes the engine calls in between. Times are 32-bit millisecond
// tick counts (Clock::TickCount), differences taken as unsigned 32-bit so that the count may wrap.
struct ProbeDecision {
    static constexpr int TickIntervalMs = 100;
    static constexpr int ConfirmationMs = 2000;
    // How long a probe that is OK waits at most for the engine's first speed figure (item 41 answering
    // DownloadSpeedPending), a tick at a time; then it stores what it has (0).
    static constexpr int SpeedWaitMs = 1500;

    bool ViewMode = false;
    qint32 TimeoutMs = 0;
    qint32 PlayCountdownMs = 0;  // ticks in state 5 still needed, in ms; set to ConfirmationMs when opening
    quint32 OpenTick = 0;        // tick count of the state 1 report, 0 until then
    qint32 EngineState = 0;
    int Verdict = VerdictNone;
    qint32 ConnectMs = 0;
    qint32 VideoWidth = 0;
    qint32 VideoHeight = 0;
    qint32 SpeedKBps = 0;
    bool SpeedPending = false;  // the last reading of item 41 was DownloadSpeedPending, within SpeedWaitMs
    qint32 SpeedWaitedMs = 0;   // ticks spent waiting for it so far, in ms
    QString Reason;             // why the check ended as it did (FailureReason.h), set when the window ends

    // A state report: state 0 decides NG, state 1 takes the open time, state 3 the connect time (the window
    // then reads the video size). Only the new state counts.
    void StateChanged(int newState, quint32 now);
    // Tick step 1: a tick spent playing counts towards the confirmation.
    void CountDown();
    // Tick step 2 condition: the source has played long enough; then the verdict is OK and the speed is read.
    bool Confirmed() const { return PlayCountdownMs <= 0; }
    void Confirm() { Verdict = VerdictOK; }
    // The reading of item 41: an integer, else 0 (also while pending).
    void SetSpeedText(const QString& text);
    // Tick step 3: undecided and more than TimeoutMs since the state 1 report.
    void CheckTimeout(quint32 now);
    // An OK probe still waiting for the speed figure: its verdict is final, only the figure is to come.
    bool AwaitingSpeed() const { return !ViewMode && Verdict == VerdictOK && SpeedPending; }
    // Tick step 4: a probe closes as soon as it has a verdict and, when OK, the speed figure (or has waited
    // SpeedWaitMs for it); a viewer stays until closed.
    bool Done() const { return !ViewMode && Verdict != VerdictNone && !AwaitingSpeed(); }
};

// "<state name>-><url>", the window's caption after a state report; an unknown state shows its number.
QString StateCaption(int state, const QString& url);

// The three-line text shown over the picture: "\nSpeed = %d KB/s \nWidth = %d \nHeight= %d ".
QString StatusText(int speedKBps, int width, int height);

}  // namespace kestrova
