#pragma once

#include "check/Probe.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace kestrova {

// The viewer: the window of a probe in view mode, shown 720 x 405 centred over its owner with the source's picture
// embedded and its state in the title, until the user closes it. The probe that plays in it (probe()) is the
// window's own child; the window is its view.
//
// Use (GUI thread only):
//     auto* viewer = new TfPlayer(mainWindow);   // owner: the window it is centred over and dies with
//     viewer->probe().ChannelId = fid; viewer->probe().Url = url;
//     viewer->probe().OnFinished = [](Probe& done) { ... };
//     viewer->StartPlayer();
//
// The window owns itself: never delete it; ask it to close with close() or FormClose(). It goes (deleted on a later
// turn of the event loop) when its probe ends: closed by the user or the scheduler, or at once inside StartPlayer
// (empty URL, failed attach). If the owner is destroyed first, the probe's destroy path runs from the window's
// destructor while the window is still whole (see Probe).
class TfPlayer : public QWidget, private ProbeView {
    Q_OBJECT
public:
    explicit TfPlayer(QWidget* owner);
    ~TfPlayer() override;

    Probe& probe() const { return *m_probe; }
    // Shows the window and starts playing the probe's source (the probe's StartPlayer in view mode).
    void StartPlayer();
    // A close request: the user's title bar button or the scheduler's stop; the probe ends and the window goes.
    void FormClose();
    // True from the start of the probe's destroy path on.
    bool finished() const { return m_closing; }

    // Makes a viewer owned by `owner` (a window, or none) and answers its probe, not started: the check
    // scheduler's viewer maker (PlayerLauncher).
    static Probe* NewViewer(QObject* owner);
    // Closes every viewer owned by `owner`, each running its probe's destroy path and OnFinished.
    static void CloseAllOwnedBy(QWidget* owner);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void starting() override;
    std::shared_ptr<PictureWindow> pictureWindow() override;
    void stateChanged(int state) override;
    void codecMissing(const QString& codecPath) override;
    void showError(const QString& text) override;
    void closing() override;

    QPointer<Probe> m_probe;
    bool m_closing = false;
    bool m_destructing = false;
};

}  // namespace kestrova
