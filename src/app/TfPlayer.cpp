#include "app/TfPlayer.h"

#include "app/ErrorBox.h"
#include "app/HintRouter.h"
#include "app/Prompts.h"
#include "app/X11PictureHost.h"
#include "check/Engine.h"
#include "common/TextUtil.h"

#include <QCloseEvent>

namespace kestrova {

TfPlayer::TfPlayer(QWidget* owner) : QWidget(owner, Qt::Window), m_probe(new Probe(this)) {
    setObjectName(QStringLiteral("fPlayer"));
    m_probe->setObjectName(QString());  // the window is the one that goes by the form's name
    m_probe->View = this;
    setWindowTitle(QStringLiteral("Aplayer例子"));
    HintRouter::SetHint(this, QStringLiteral("最简播放画面，无控制功能"));
    resize(720, 405);
    QPalette gray = palette();
    gray.setColor(QPalette::Window, QColor(ViewerGray, ViewerGray, ViewerGray));
    setPalette(gray);
    setAutoFillBackground(true);
}

TfPlayer::~TfPlayer() {
    // Destroyed by its owner without a close request: the probe's destroy path still runs, once, and its engine
    // lets go of the picture before QWidget destroys the native window the picture is hosted in.
    m_destructing = true;
    delete m_probe.data();
}

void TfPlayer::StartPlayer() {
    m_probe->StartPlayer(Probe::Mode::View);
}

void TfPlayer::starting() {
    HintRouter::SetHint(this, m_probe->Url);
    if (QWidget* owner = parentWidget()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(owner->window()->geometry().center());
        move(frame.topLeft());
    }
    show();
}

std::shared_ptr<PictureWindow> TfPlayer::pictureWindow() {
    winId();  // the picture is hosted in the window's own native handle
    return X11PictureHost::Create(this);
}

void TfPlayer::stateChanged(int state) {
    setWindowTitle(StateCaption(state, HintRouter::OwnHint(this)));
}

void TfPlayer::codecMissing(const QString& codecPath) {
    Prompts::inform(this, AppTitle(), QStringLiteral("codecs子目录内缺少解码文件:") + codecPath);
}

void TfPlayer::showError(const QString& text) {
    Prompts::error(this, text);
}

void TfPlayer::closing() {
    m_closing = true;
    if (m_destructing)
        return;
    hide();
    deleteLater();  // after the probe's OnFinished, which may run the event loop: the window stays whole until then
}

void TfPlayer::FormClose() {
    if (m_probe)
        m_probe->FormClose();
}

void TfPlayer::closeEvent(QCloseEvent* event) {
    event->accept();
    FormClose();
}

Probe* TfPlayer::NewViewer(QObject* owner) {
    return &(new TfPlayer(qobject_cast<QWidget*>(owner)))->probe();
}

void TfPlayer::CloseAllOwnedBy(QWidget* owner) {
    Probe::CloseAllChildren<TfPlayer>(owner);
}

}  // namespace kestrova
