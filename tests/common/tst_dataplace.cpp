#include "common/DataPlace.h"
#include "common/Error.h"
#include "sheet/CalcBridge.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;

// Where the store and the exports go: beside a program that may write its folder, in the user's XDG folders for
// an installed copy, and wherever KESTROVA_STORE says.
class TestDataPlace : public QObject {
    Q_OBJECT
private slots:
    void choice_data() {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("exportRoot");
        QTest::addColumn<bool>("inUserFolders");
        QTest::newRow("build tree") << true << false << ""
                                    << "/src/build/kestrova.MDB"
                                    << "/src/build" << false;
        QTest::newRow("folder not writable") << false << false << ""
                                             << "/home/u/.local/share/kestrova/kestrova.MDB"
                                             << "/home/u/Dokumente/Kestrova" << true;
        QTest::newRow("installed, writable by root") << true << true << ""
                                                     << "/home/u/.local/share/kestrova/kestrova.MDB"
                                                     << "/home/u/Dokumente/Kestrova" << true;
        QTest::newRow("named store, portable") << true << false << "/data/list.MDB"
                                               << "/data/list.MDB"
                                               << "/src/build" << false;
        QTest::newRow("named store, installed") << false << true << "/data/list.MDB"
                                                << "/data/list.MDB"
                                                << "/home/u/Dokumente/Kestrova" << false;
    }
    void choice() {
        QFETCH(bool, writable);
        QFETCH(bool, installed);
        QFETCH(QString, override);
        DataPlaceFacts facts;
        facts.executablePath = "/src/build/kestrova";
        facts.executableFolderWritable = writable;
        facts.installedLayout = installed;
        facts.storeOverride = override;
        facts.userDataFolder = "/home/u/.local/share";
        facts.documentsFolder = "/home/u/Dokumente";
        const DataPlace place = ChooseDataPlace(facts);
        QTEST(place.storePath, "store");
        QTEST(place.exportRoot, "exportRoot");
        QTEST(place.inUserFolders, "inUserFolders");
    }

    // A portable copy on a read-only medium keeps the store it carries (read as it stands); its exports go to
    // the user's documents. An installed tree never uses a store beside its executables.
    void portableStoreOnAReadOnlyMediumIsKept() {
        DataPlaceFacts facts;
        facts.executablePath = "/media/cd/kestrova";
        facts.portableStoreExists = true;
        facts.userDataFolder = "/home/u/.local/share";
        facts.documentsFolder = "/home/u/Dokumente";
        DataPlace place = ChooseDataPlace(facts);
        QCOMPARE(place.storePath, QString("/media/cd/kestrova.MDB"));
        QCOMPARE(place.exportRoot, QString("/home/u/Dokumente/Kestrova"));
        QVERIFY(!place.inUserFolders);
        facts.executablePath = "/usr/bin/kestrova";
        facts.installedLayout = true;
        place = ChooseDataPlace(facts);
        QCOMPARE(place.storePath, QString("/home/u/.local/share/kestrova/kestrova.MDB"));
    }

    // The facts come from XDG_DATA_HOME, the documents folder of the user's user-dirs.dirs, KESTROVA_STORE and
    // the executable's surroundings.
    void factsFromTheEnvironment() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QDir(home.path()).mkpath("config");
        QFile userDirs(home.filePath("config/user-dirs.dirs"));
        QVERIFY(userDirs.open(QIODevice::WriteOnly));
        userDirs.write("XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
        userDirs.close();
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
        qputenv("KESTROVA_STORE", "relative.MDB");
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", savedHome);
            qunsetenv("XDG_CONFIG_HOME");
            qunsetenv("XDG_DATA_HOME");
            qunsetenv("KESTROVA_STORE");
        });

        QDir(home.path()).mkpath("usr/bin");
        const QString exe = home.filePath("usr/bin/kestrova");
        DataPlaceFacts facts = ReadDataPlaceFacts(exe);
        QCOMPARE(facts.userDataFolder, home.filePath("data"));
        QCOMPARE(facts.documentsFolder, home.filePath("Papiere"));
        QCOMPARE(facts.storeOverride, QString("relative.MDB"));
        QVERIFY(facts.executableFolderWritable);
        QVERIFY(!facts.installedLayout);
        // A relative KESTROVA_STORE is taken from the working folder.
        QCOMPARE(ChooseDataPlace(facts).storePath, QDir::current().absoluteFilePath("relative.MDB"));

        // The plugin folder beside bin/ marks the installed tree.
        QDir(home.path()).mkpath("usr/lib/kestrova");
        facts = ReadDataPlaceFacts(exe);
        QVERIFY(facts.installedLayout);
    }

    // The store's folder in the user's data folder is made on the first start; no other folder is.
    void storeFolderMadeOnlyInUserFolders() {
        QTemporaryDir root;
        DataPlace place;
        place.storePath = root.filePath("data/kestrova/kestrova.MDB");
        place.inUserFolders = false;
        PrepareStoreFolder(place);
        QVERIFY(!QFileInfo::exists(root.filePath("data")));
        place.inUserFolders = true;
        PrepareStoreFolder(place);
        QVERIFY(QFileInfo(root.filePath("data/kestrova")).isDir());
        QFile blocker(root.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        place.storePath = root.filePath("file/kestrova/kestrova.MDB");
        bool refused = false;
        try {
            PrepareStoreFolder(place);
        } catch (const Error& e) {
            refused = e.message().contains(root.filePath("file/kestrova"));
        }
        QVERIFY(refused);
    }

    // The spreadsheet plugin: beside the executable in the build tree (first), in lib/kestrova/ of an installed
    // tree; the path beside when there is neither, so that the loader's message names the usual place.
    void calcPluginPath() {
        QTemporaryDir root;
        const QString bin = root.filePath("usr/bin");
        QDir(root.path()).mkpath("usr/bin");
        QDir(root.path()).mkpath("usr/lib/kestrova");
        const QString beside = bin + "/" + kCalcPluginFileName;
        const QString installed = root.filePath("usr/lib/kestrova/") + kCalcPluginFileName;
        QCOMPARE(CalcPluginPathFor(bin), beside);
        QFile(installed).open(QIODevice::WriteOnly);
        QCOMPARE(CalcPluginPathFor(bin), installed);
        QFile(beside).open(QIODevice::WriteOnly);
        QCOMPARE(CalcPluginPathFor(bin), beside);
    }
};

QTEST_GUILESS_MAIN(TestDataPlace)
#include "tst_dataplace.moc"
