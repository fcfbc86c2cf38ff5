#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

namespace kestrova::test {

// A real X server of the test's own (Xvfb, from xvfb): a free display number, no TCP, stopped when the object
// goes (or the test process ends). Programs started with name() in DISPLAY show their windows on it.
class XvfbServer {
public:
    XvfbServer() {
        // Xvfb picks a free display number itself and writes it to the given descriptor (its standard output)
        // once it accepts connections: no race with another test's server for a number, none with the start.
        m_process.setProgram(QStringLiteral("Xvfb"));
        m_process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The server ends with the test, also when the test is killed.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start();
        if (!m_process.waitForStarted(60000))
            return;
        QByteArray number;
        const QDeadlineTimer deadline(60000);  // wide: a busy machine
        while (!number.contains('\n') && !deadline.hasExpired() &&
               m_process.waitForReadyRead(int(deadline.remainingTime())))
            number += m_process.readAllStandardOutput();
        if (number.contains('\n'))
            m_name = QStringLiteral(":%1").arg(QString::fromLatin1(number.trimmed()));
    }
    ~XvfbServer() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const {
        return m_process.state() == QProcess::Running && !m_name.isEmpty() &&
               QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(m_name.mid(1)));
    }
    QString name() const { return m_name; }

    // The names of the windows on the display that are mapped and viewable (xwininfo, from x11-utils).
    QStringList viewableWindowNames() const {
        QStringList names;
        for (const QString& line : xwininfo({QStringLiteral("-root"), QStringLiteral("-tree")})) {
            // "     0x400007 "Untitled 1 - LibreOffice Calc": ("soffice" "libreoffice-calc")  ..."
            const QString entry = line.trimmed();
            const qsizetype open = entry.indexOf(QLatin1Char('"'));
            const qsizetype close = entry.indexOf(QStringLiteral("\":"), open + 1);
            if (!entry.startsWith(QStringLiteral("0x")) || open < 0 || close < 0)
                continue;
            const QString id = entry.left(entry.indexOf(QLatin1Char(' ')));
            if (xwininfo({QStringLiteral("-id"), id}).contains(QStringLiteral("  Map State: IsViewable")))
                names << entry.mid(open + 1, close - open - 1);
        }
        return names;
    }

private:
    QStringList xwininfo(const QStringList& arguments) const {
        QProcess info;
        // xwininfo converts window names to the locale's character set: under the C locale a name that is not
        // ASCII reads as a conversion failure.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        info.setProcessEnvironment(environment);
        info.start(QStringLiteral("xwininfo"), QStringList{QStringLiteral("-display"), m_name} + arguments);
        if (!info.waitForFinished(30000))
            return {};
        return QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n'));
    }

    QString m_name;
    QProcess m_process;
};

}  // namespace kestrova::test
