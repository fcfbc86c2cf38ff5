// The guard that every test executable carries (ProcessGuard.cpp): what a test started ends with it, however the
// test ends. A copy of this executable plays the test: it starts a child and a detached daemon (as an office
// does), writes their process ids, and then ends normally, aborts, or is killed as the runner's time-out does.
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// The child's part: `sleep` as a plain child and as a daemon out of the child's session and tree.
int PlayTest(const QString& pidFile, const QString& ending) {
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    qint64 daemon = 0;
    if (!child.waitForStarted(60000) ||
        !QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("601")}, QString(), &daemon))
        return 2;
    QFile file(pidFile + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write(QByteArray::number(child.processId()) + ' ' + QByteArray::number(daemon));
    file.close();
    file.rename(pidFile);
    if (ending == QLatin1String("abort"))
        std::abort();
    if (ending == QLatin1String("killed"))
        for (;;)
            ::pause();
    // Ends without QProcess's destructor, which would end the child itself.
    ::_exit(0);
}

bool Alive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) S ...": a zombie has ended.
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

}  // namespace

class TestProcessGuard : public QObject {
    Q_OBJECT
private slots:
    void processesEndWithTheTest_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("test exits") << "exit";
        QTest::newRow("test crashes") << "abort";
        QTest::newRow("test killed by the runner") << "killed";
    }
    void processesEndWithTheTest() {
        QFETCH(QString, ending);
        QTemporaryDir dir;
        const QString pidFile = dir.filePath("pids");
        QProcess test;
        // A test of its own, not one run by this test: the copy starts its own guard.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("KESTROVA_TEST_GUARD");
        test.setProcessEnvironment(environment);
        test.setProcessChannelMode(QProcess::ForwardedChannels);
        test.start(QCoreApplication::applicationFilePath(), {"--play", pidFile, ending});
        QVERIFY(test.waitForStarted(60000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile) || test.state() == QProcess::NotRunning, 120000);
        QFile file(pidFile);
        QVERIFY2(file.open(QIODevice::ReadOnly), "the played test started nothing");
        const QList<QByteArray> pids = file.readAll().split(' ');
        QCOMPARE(pids.size(), 2);
        const qint64 child = pids[0].toLongLong(), daemon = pids[1].toLongLong();
        QVERIFY(child > 0 && daemon > 0);

        if (ending == "killed")
            test.kill();
        QVERIFY(test.state() == QProcess::NotRunning || test.waitForFinished(60000));
        const auto cleanup = qScopeGuard([&] {
            for (const qint64 pid : {child, daemon})
                if (Alive(pid))
                    ::kill(pid_t(pid), SIGKILL);
        });
        QTRY_VERIFY_WITH_TIMEOUT(!Alive(child) && !Alive(daemon), 60000);
    }
};

int main(int argc, char** argv) {
    if (argc == 4 && qstrcmp(argv[1], "--play") == 0) {
        QCoreApplication application(argc, argv);
        return PlayTest(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication application(argc, argv);
    TestProcessGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_processguard.moc"
