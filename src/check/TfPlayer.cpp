#include "check/TfPlayer.h"

#include "check/Clock.h"
#include "check/Engine.h"
#include "check/EngineLoader.h"
#include "check/FailureReason.h"
#include "check/TPlayer.h"
#include "common/ErrorBox.h"
#include "common/HintRouter.h"
#include "common/Prompts.h"
#include "common/TextUtil.h"

#include <QCloseEvent>
#include <QPointer>
#include <QTimer>

namespace kestrova {

TfPlayer::TfPlayer(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("fPlayer"));
    setWindowTitle(QStringLiteral("Aplayer例子"));
    HintRouter::SetHint(this, QStringLiteral("最简播放画面，无控制功能"));
    resize(720, 405);
    QPalette gray = palette();
    gray.setColor(QPalette::Window, QColor(ViewerGray, ViewerGray, ViewerGray));
    setPalette(gray);
    setAutoFillBackground(true);

    m_tmrSpeed = new QTimer(this);
    m_tmrSpeed->setObjectName(QStringLiteral("tmrSpeed"));
    m_tmrSpeed->setInterval(ProbeDecision::TickIntervalMs);
    connect(m_tmrSpeed, &QTimer::timeout, this, &TfPlayer::tmrSpeedTimer);
    m_tmrSpeed->start();
}

TfPlayer::~TfPlayer() {
    // Destroyed by its owner without a close request: the destroy path still runs, once.
    if (!m_destroyed) {
        m_destroyed = true;
        FormDestroy();
    }
    // A wrapper whose attach failed is freed with the window, but before QWidget destroys the native window:
    // an engine's picture may still be hosted in it (see X11PictureHost).
    delete m_player;
    m_player = nullptr;
}

void TfPlayer::StartPlayer(Mode mode) {
    if (Url.isEmpty()) {
        destroyWindow();
        return;
    }
    HintRouter::SetHint(this, Url);
    m_probe.ViewMode = mode == Mode::View;
    if (m_probe.ViewMode) {
        if (QWidget* owner = parentWidget()) {
            QRect frame(QPoint(0, 0), size());
            frame.moveCenter(owner->window()->geometry().center());
            move(frame.topLeft());
        }
        show();
    } else {
        resize(16, 9);
    }

    m_player = new TPlayer(this);
    m_player->OnStateChanged = [this](TPlayer* sender, int oldState, int newState) {
        RunHandler(this, [&] { PlayerStateChanged(sender, oldState, newState); });
    };
    m_player->OnDownloadCodec = [this](TPlayer* sender, const QString& codecPath) {
        RunHandler(this, [&] { PlayerDownloadCodec(sender, codecPath); });
    };
    m_player->OnStartFailed = [this](TPlayer*) { EngineStartFailed(); };

    if (m_probe.ViewMode)
        winId();  // the picture is hosted in the window's own native handle
    m_engineAttached = AttachEngine(this, m_probe.ViewMode, *m_player);
    if (!m_engineAttached) {
        destroyWindow();
        return;
    }
    m_probe.TimeoutMs = TimeoutMs;
    m_probe.ViewTimeoutMs = ViewTimeoutMs;
    m_probe.PlayCountdownMs = ProbeDecision::ConfirmationMs;
    m_player->OpenUrl(Url);
}

void TfPlayer::PlayerStateChanged(TPlayer*, int, int nNewState) {
    m_probe.StateChanged(nNewState, Clock::TickCount());
    if (nNewState == StatePaused) {
        m_probe.VideoWidth = m_player->QueryVideoWidth();
        m_probe.VideoHeight = m_player->QueryVideoHeight();
        if (!m_probe.ViewMode)
            m_player->WriteConfig(EngineItem::ProbeOpened, QStringLiteral("1"));
    }
    setWindowTitle(StateCaption(nNewState, HintRouter::OwnHint(this)));
    // A viewer whose source failed before it played says why, beside "已关闭".
    if (m_probe.ViewMode && nNewState == StateClosed && !m_probe.Confirmed() && m_failure.isEmpty())
        m_failure = m_player->ReadConfig(EngineItem::EndReason);
}

void TfPlayer::PlayerDownloadCodec(TPlayer*, const QString& strCodecPath) {
    if (m_probe.ViewMode) {
        QPointer<TfPlayer> self(this);
        Prompts::inform(this, AppTitle(), QStringLiteral("codecs子目录内缺少解码文件:") + strCodecPath);
        if (!self || m_destroyed)
            return;  // closed while the box was open
    }
    m_probe.Verdict = VerdictOK;
    destroyWindow();
}

void TfPlayer::EngineStartFailed() {
    // A failed attach, known late: the window goes with no verdict, as when the attach fails at once, and the
    // engine that never ran is not closed.
    m_engineAttached = false;
    m_probe.Verdict = VerdictNone;
    destroyWindow();
}

void TfPlayer::tmrSpeedTimer() {
    if (m_destroyed || !m_engineAttached)
        return;  // nothing to decide before the engine runs
    RunHandler(this, [this] {
        m_probe.CountDown();
        if (m_probe.Confirmed()) {
            m_probe.Confirm();
            m_probe.SetSpeedText(m_player->ReadConfig(EngineItem::DownloadSpeed));
        }
        m_probe.CheckTimeout(Clock::TickCount());
        if (m_probe.Done()) {
            destroyWindow();
            return;  // the window is gone: nothing of it is touched any more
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

void TfPlayer::FormClose() {
    destroyWindow();
}

void TfPlayer::closeEvent(QCloseEvent* event) {
    event->accept();
    FormClose();
}

void TfPlayer::destroyWindow() {
    if (m_destroyed)
        return;
    m_destroyed = true;
    hide();
    FormDestroy();
    deleteLater();  // posted last: OnFinished may have run the event loop, the window had to stay whole
}

void TfPlayer::TakeReason() {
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

void TfPlayer::FormDestroy() {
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
        Prompts::error(nullptr, closeError);
}

void TfPlayer::CloseAllOwnedBy(QWidget* owner) {
    QList<QPointer<TfPlayer>> players;
    for (TfPlayer* player : owner->findChildren<TfPlayer*>(Qt::FindDirectChildrenOnly))
        players.append(player);
    for (const QPointer<TfPlayer>& player : players) {
        if (player && !player->finished())
            player->FormClose();
    }
}

}  // namespace kestrova
