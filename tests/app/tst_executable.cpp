#include "store/StoreBootstrap.h"
#include "support/TempStore.h"

#include <QProcess>
#include <QtTest>

using namespace kestrova;

// Starts the real program, copied into a temporary folder under a given name, and reads what it made of
// the folder. The program reads no arguments, so the only way to steer it is where it lives.
class TestExecutable : public QObject {
    Q_OBJECT
private slots:
    void firstStartMakesTheStoreBesideTheExecutable_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("usual name") << "kestrova";
        QTest::newRow("renamed copy") << "channels.bin";
    }
    void firstStartMakesTheStoreBesideTheExecutable() {
        QFETCH(QString, name);
        test::TempStore temp;
        const QString exe = temp.exePath(name);
        QVERIFY(QFile::copy(QStringLiteral(KESTROVA_EXE_PATH), exe));
        const QString store = StorePathFor(exe);

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(exe, {});
        QVERIFY2(program.waitForStarted(60000), qPrintable(program.errorString()));
        auto tables = [&] {
            if (!QFile::exists(store))
                return QStringList();
            try {
                return test::QueryRows(store, "select name from sqlite_master where type = 'table' and name not "
                                              "like 'sqlite%' order by name");
            } catch (const std::exception&) {
                return QStringList();  // still being made
            }
        };
        // A first start under the sanitizers on a busy machine (Qt's start-up uninstrumented, the rest slowed).
        QTRY_COMPARE_WITH_TIMEOUT(tables(), (QStringList{"RecCheck", "RecData", "RecExtra", "SaveCfg"}), 240000);
        QTRY_COMPARE_WITH_TIMEOUT(test::QueryRows(store, "select count(*) from SaveCfg"), QStringList{"3"}, 60000);
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(QDir(temp.dir()).entryList({"*.MDB"}), QStringList{QFileInfo(store).fileName()});
    }
};

QTEST_GUILESS_MAIN(TestExecutable)
#include "tst_executable.moc"
