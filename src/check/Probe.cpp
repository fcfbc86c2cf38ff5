#include "check/Probe.h"

#include "check/Clock.h"
#include "check/Engine.h"
#include "check/EngineLoader.h"
#include "check/FailureReason.h"
#include "check/PictureWindow.h"
#include "check/TPlayer.h"
#include "common/Error.h"

#include <QPointer>
#include <QTimer>

namespace kestrova {

Probe::Probe(QObject* owner) : QObject(owner) {
    setObjectName(QStringLiteral("fPlayer"));
    m_tmrSpeed = new QTimer(this);
    m_tmrSpeed->setObjectName(QStringLiteral("tmrSpeed"));
    m_tmrSpeed->setInterval(ProbeDecision::TickIntervalMs);
    connect(m_tmrSpeed, &QTimer::timeout, this, &Probe::tmrSpeedTimer);
    m_tmrSpeed->start();
}

Probe::~Probe() {
    // Destroyed by its owner without a close request: the destroy path still runs, once.
    if (!m_destroyed) {
        m_destroyed = true;
        FormDestroy();
    }
    // A wrapper whose attach failed is freed with the probe.
    delete m_player;
    m_player = nullptr;
}

template <class Handler> void Probe::runHandler(Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& e) {
        if (View && !m_destroyed)
            View->showError(ErrorText(e));
        else
            ReportError(ErrorText(e));
    }
}

void Probe::StartPlayer(Mode mode) {
    if (Url.isEmpty()) {
        destroyProbe();
        return;
    }
    m_probe.ViewMode = mode == Mode::View;
    if (m_probe.ViewMode && View)
        View->starting();

    m_player = new TPlayer(this);
    m_player->OnStateChanged = [this](TPlayer* sender, int oldState, int newState) {
        runHandler([&] { PlayerStateChanged(sender, oldState, newState); });
    };
    m_player->OnDownloadCodec = [this](TPlayer* sender, const QString& codecPath) {
        runHandler([&] { PlayerDownloadCodec(sender, codecPath); });
    };
    m_player->OnStartFailed = [this](TPlayer*) { EngineStartFailed(); };

    std::shared_ptr<PictureWindow> picture;
    if (m_probe.ViewMode && View)
        picture = View->pictureWindow();
    m_engineAttached = AttachEngine(std::move(picture), m_probe.ViewMode, *m_player);
    if (!m_engineAttached) {
        destroyProbe();
        return;
    }
    m_probe.TimeoutMs = TimeoutMs;
    m_probe.ViewTimeoutMs = ViewTimeoutMs;
    m_probe.PlayCountdownMs = ProbeDecision::ConfirmationMs;
    m_player->OpenUrl(Url);
}

void Probe::PlayerStateChanged(TPlayer*, int, int nNewState) {
    m_probe.StateChanged(nNewState, Clock::TickCount());
    if (nNewState == StatePaused) {
        m_probe.VideoWidth = m_player->QueryVideoWidth();
        m_probe.VideoHeight = m_player->QueryVideoHeight();
        if (!m_probe.ViewMode)
            m_player->WriteConfig(EngineItem::ProbeOpened, QStringLiteral("1"));
    }
    if (View)
        View->stateChanged(nNewState);
    // A viewer whose source failed before it played says why, beside "已关闭".
    if (m_probe.ViewMode && nNewState == StateClosed && !m_probe.Confirmed() && m_failure.isEmpty())
        m_failure = m_player->ReadConfig(EngineItem::EndReason);
}

void Probe::PlayerDownloadCodec(TPlayer*, const QString& strCodecPath) {
    if (m_probe.ViewMode && View) {
        QPointer<Probe> self(this);
        View->codecMissing(strCodecPath);
        if (!self || m_destroyed)
            return;  // closed while the box was open
    }
    m_probe.Verdict = VerdictOK;
    destroyProbe();
}

void Probe::EngineStartFailed() {
    // A failed attach, known late: the probe goes with no verdict, as when the attach fails at once, and the
    // engine that never ran is not closed.
    m_engineAttached = false;
    m_probe.Verdict = VerdictNone;
    destroyProbe();
}

void Probe::tmrSpeedTimer() {
    if (m_destroyed || !m_engineAttached)
        return;  // nothing to decide before the engine runs
    runHandler([this] {
        m_probe.CountDown();
        if (m_probe.Confirmed()) {
            m_probe.Confirm();
            m_probe.SetSpeedText(m_player->ReadConfig(EngineItem::DownloadSpeed));
        }
        m_probe.CheckTimeout(Clock::TickCount());
        if (m_probe.Done()) {
            destroyProbe();
            return;  // the probe is gone: nothing of it is touched any more
        }
        if (m_probe.AwaitingSpeed() && OnVerdictAhead) {
            FinishedCallback ahead = std::move(OnVerdictAhead);
            OnVerdictAhead = nullptr;
            ahead(*this);
            if (m_destroyed)
                return;
        }
        if (m_timedOut.isEmpty() && m_failure.isEmpty() && m_probe.ViewTimedOut(Clock::TickCount()))
            m_timedOut = m_player->ReadConfig(EngineItem::EndReason);
        m_player->WriteConfig(EngineItem::StatusText, ViewerStatusText(m_probe, m_failure, m_timedOut));
    });
}

void Probe::FormClose() {
    destroyProbe();
}

void Probe::destroyProbe() {
    if (m_destroyed)
        return;
    m_destroyed = true;
    if (View)
        View->closing();
    FormDestroy();
    deleteLater();  // posted last: OnFinished may have run the event loop, the probe had to stay whole
}

void Probe::TakeReason() {
    if (m_probe.Verdict == VerdictOK) {
        m_probe.Reason = Reason::Played;
    } else if (!m_engineAttached) {
        m_probe.Reason = Reason::NoEngine;
    } else if (m_probe.Verdict == VerdictNone) {
        m_probe.Reason = Reason::Stopped;
    } else {
        try {
            m_probe.Reason = m_player->ReadConfig(EngineItem::EndReason);
        } catch (const std::exception& e) {
            m_probe.Reason = ErrorText(e);  // kept as the row's reason: the engine's own words
        }
    }
}

void Probe::FormDestroy() {
    m_tmrSpeed->stop();
    TakeReason();
    QString closeError;
    if (m_engineAttached) {
        m_engineAttached = false;
        try {
            m_player->CloseMedia();
        } catch (const std::exception& e) {
            closeError = ErrorText(e);  // reported after OnFinished, which must run whatever happens
        }
        delete m_player;
        m_player = nullptr;
    }
    if (OnFinished) {
        FinishedCallback finished = std::move(OnFinished);
        OnFinished = nullptr;
        finished(*this);
    }
    if (!closeError.isEmpty())
        ReportError(closeError);
}

void Probe::CloseAllOwnedBy(QObject* owner) {
    CloseAllChildren<Probe>(owner);
}

}  // namespace kestrova
