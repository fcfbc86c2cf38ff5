#pragma once

// The tests that run under a real X server of their own: the first process starts an Xvfb and runs the test
// executable again as a second process on it, with Qt's xcb platform; and what they do on that server as a window
// manager or a user's eye would (Xvfb runs no window manager). Header only: the tests that use it link libxcb.

#include "support/XvfbServer.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace kestrova::test {

// What a window manager sends when the user clicks the title bar's close button: a WM_DELETE_WINDOW client message
// to the window.
inline bool SendWmDelete(WId window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection))
        return false;
    auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_send_event_checked(connection, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT,
                                           reinterpret_cast<const char*>(&event)));
    const bool sent = error == nullptr;
    std::free(error);
    return sent;
}

// What the X server shows in `area` of the screen (whatever window the pixels belong to), as the user sees it;
// a null image when it cannot be read. Each pixel is 0x00RRGGBB (the test's server has a depth of 24).
inline QImage GrabScreen(const QRect& area) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([connection] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection))
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_get_image_reply_t* reply =
        xcb_get_image_reply(connection,
                            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(area.x()),
                                          int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u),
                            nullptr);
    const auto free = qScopeGuard([reply] { std::free(reply); });
    if (!reply || reply->depth != 24 || xcb_get_image_data_length(reply) != area.width() * area.height() * 4)
        return {};
    return QImage(xcb_get_image_data(reply), area.width(), area.height(), QImage::Format_RGB32).copy();
}

// The main() of such a test. `marker` names the environment variable set in the second process: the file that it
// writes when its tests have run to their end, so that the first process reports a second one that ended before
// (an X error that Xlib's default handler answers by ending the process, a crash). The second process runs
// `beforeApplication` before it makes the application object, then the tests of `Tests`; `environment` is added
// to its environment.
template <class Tests>
int RunOnOwnXServer(int argc, char** argv, const char* marker, const std::function<void()>& beforeApplication = {},
                    const QProcessEnvironment& environment = {}) {
    if (qEnvironmentVariableIsSet(marker)) {
        if (beforeApplication)
            beforeApplication();
        QApplication app(argc, argv);
        Tests tests;
        const int failures = QTest::qExec(&tests, argc, argv);
        QFile done(qEnvironmentVariable(marker));
        if (!done.open(QIODevice::WriteOnly))
            return 1;
        return failures;
    }
    QCoreApplication app(argc, argv);
    const QByteArray name = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLocal8Bit();
    XvfbServer display;
    if (!display.running()) {
        std::fprintf(stderr, "%s: Xvfb (package xvfb) could not be started\n", name.constData());
        return 1;
    }
    QTemporaryDir scratch;
    const QString doneFile = scratch.filePath(QStringLiteral("done"));
    QProcess child;
    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    childEnvironment.insert(QStringLiteral("DISPLAY"), display.name());
    childEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    childEnvironment.insert(environment);
    childEnvironment.insert(QString::fromLatin1(marker), doneFile);
    child.setProcessEnvironment(childEnvironment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    if (!child.waitForStarted(10000) || !child.waitForFinished(-1)) {
        std::fprintf(stderr, "%s: the test process could not be run\n", name.constData());
        return 1;
    }
    if (child.exitStatus() == QProcess::CrashExit || !QFileInfo::exists(doneFile)) {
        std::fprintf(stderr, "%s: FAIL: the program ended during the tests (%s, exit code %d)\n", name.constData(),
                     child.exitStatus() == QProcess::CrashExit ? "crashed" : "exited", child.exitCode());
        return 1;
    }
    return child.exitCode();
}

}  // namespace kestrova::test
