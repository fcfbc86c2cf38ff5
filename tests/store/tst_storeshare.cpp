// The store shared with other processes: this process's locks on it stay in place whatever the program shows or
// checks, and what it reported as stored survives a kill -9. SQLite's locks are POSIX record locks, which any
// close() of another descriptor on the same file by this process drops; the tests watch them from a process of
// their own (store_locks) and use the sqlite3 shell as the other process.
#include "check/SourceUrl.h"
#include "common/ErrorBox.h"
#include "common/Prompts.h"
#include "fileguard/FileGuard.h"
#include "import/TfImTrans.h"
#include "store/StatementLog.h"
#include "store/StoreBootstrap.h"
#include "support/StoreProcesses.h"
#include "support/TempStore.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QPlainTextEdit>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

using namespace kestrova;
using test::ShellQuery;
using test::StoreLockHolders;

namespace {

bool HoldsOwnLocks(const QString& storePath) {
    const test::StoreLocks locks = StoreLockHolders(storePath);
    if (locks.db == ::getpid() && locks.shm == ::getpid())
        return true;
    qWarning("store locks held by db=%lld shm=%lld, this process is %d", locks.db, locks.shm, int(::getpid()));
    return false;
}

// The worker process of store_worker.cpp.
class Worker {
public:
    explicit Worker(const QStringList& args) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(KESTROVA_STORE_WORKER), args);
        QVERIFY(m_process.waitForStarted());
    }
    ~Worker() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    // The next line of its output; empty when it ended or said nothing for 60 s.
    QString nextLine() {
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || !m_process.waitForReadyRead(60000))
                return QString();
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    void kill9() {
        m_process.kill();  // SIGKILL
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

}  // namespace

class TestStoreShare : public QObject {
    Q_OBJECT
private slots:
    void init() { Prompts::setScripted(true); }

    // The open dialog on the program's folder lists the store, its -wal and its -shm; guessing their types must
    // not read them.
    void openDialogKeepsTheStoreLocks() {
        test::OpenedStore store;
        store.connection.execute("Insert into RecData (fUrl) Values ('http://own/1')");
        const QString path = store.temp.storePath();
        QVERIFY(QFile::exists(path + "-wal") && QFile::exists(path + "-shm"));
        QVERIFY(HoldsOwnLocks(path));

        const std::unique_ptr<QFileDialog> dialog =
            Prompts::OpenFileDialog(nullptr, QString(), store.temp.dir(), TfImTrans::OpenFilter());
        auto* model = dialog->findChild<QFileSystemModel*>();
        QVERIFY(model);
        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        dialog->show();
        QVERIFY(loaded.wait(120000));
        // What the list shows for each file, asked again on this thread.
        for (const char* name : {"kestrova.MDB", "kestrova.MDB-wal", "kestrova.MDB-shm"}) {
            const QFileInfo info(store.temp.dir() + "/" + QLatin1String(name));
            QVERIFY(!dialog->iconProvider()->type(info).isEmpty());
            QVERIFY(!dialog->iconProvider()->icon(info).isNull());
        }
        QVERIFY(HoldsOwnLocks(path));

        // Another process writes and goes: the log it wrote to stays, because this process still uses the store.
        ShellQuery(path, "insert into RecData (fUrl) values ('http://other/2');");
        QVERIFY(QFile::exists(path + "-wal"));
        store.connection.execute("Insert into RecData (fUrl) Values ('http://own/3')");
        store.view.requery();
        QCOMPARE(store.view.recordCount(), 3);
        QCOMPARE(ShellQuery(path, "select count(*) from RecData;"), QStringLiteral("3"));
    }

    // A source naming a file of the store ends as NG without the engine opening it.
    void sourceNamingTheStoreIsNotOpened_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("openable");
        QTest::newRow("the store's path") << "%1" << false;
        QTest::newRow("file URL") << "file://%1" << false;
        QTest::newRow("file URL, scheme in capitals") << "FILE://%1" << false;
        QTest::newRow("file: without slashes") << "file:%1" << false;
        QTest::newRow("the -wal") << "%1-wal" << false;
        QTest::newRow("the -shm as a URL") << "file://%1-shm" << false;
        QTest::newRow("the rollback journal") << "%1-journal" << false;
        QTest::newRow("relative to the working folder") << "kestrova.MDB" << false;
        QTest::newRow("a detour through the folder") << "./sub/../kestrova.MDB" << false;
        QTest::newRow("file URL with a dot for a host") << "file://./kestrova.MDB" << false;
        QTest::newRow("file URL up and down again") << "@updown" << false;
        QTest::newRow("percent-encoded") << "@encoded" << false;
        QTest::newRow("through a symbolic link") << "@symlink" << false;
        QTest::newRow("through a hard link") << "@hardlink" << false;
        QTest::newRow("another store's file") << "@other" << true;
        QTest::newRow("a media file beside it") << "@media" << true;
        QTest::newRow("a network stream") << "http://127.0.0.1/kestrova.MDB" << true;
    }
    void sourceNamingTheStoreIsNotOpened() {
        QFETCH(QString, form);
        QFETCH(bool, openable);
        test::OpenedStore store;
        const QString path = store.temp.storePath();
        const QString dir = store.temp.dir();
        QVERIFY(QDir(dir).mkdir("sub"));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir);
        const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });

        QString url;
        if (form == "@encoded") {
            url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).replace("kestrova", "%6Bestrova");
        } else if (form == "@symlink") {
            QVERIFY(QFile::link(path, dir + "/link.ts"));
            url = dir + "/link.ts";
        } else if (form == "@hardlink") {
            QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(dir + "/hard.ts").constData()), 0);
            url = dir + "/hard.ts";
        } else if (form == "@updown") {
            url = "file://../" + QFileInfo(dir).fileName() + "/kestrova.MDB";
        } else if (form == "@other") {
            test::TempStore other;
            Connection::CreateDatabase(other.storePath());
            url = other.storePath();
        } else if (form == "@media") {
            QFile media(dir + "/clip.ts");
            QVERIFY(media.open(QIODevice::WriteOnly));
            url = media.fileName();
        } else {
            url = form.contains("%1") ? form.arg(path) : form;
        }
        QCOMPARE(IsOpenableSource(url), openable);
        QVERIFY(HoldsOwnLocks(path));
    }

    // Every way of opening a file in the process, ours and the libraries', meets the one guard: a file of the
    // open store is refused, naming it, and the store keeps its locks; other files open as usual.
    void everyOpenerIsRefusedTheStoresFiles_data() {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("QFile reading the store") << "qfile-read"
                                                 << "";
        QTest::newRow("QFile writing the -wal") << "qfile-write"
                                                << "-wal";
        QTest::newRow("std::ofstream on the -shm") << "ofstream"
                                                   << "-shm";
        QTest::newRow("fopen of the store") << "fopen"
                                            << "";
        QTest::newRow("open through a folder descriptor") << "openat"
                                                          << "-shm";
        QTest::newRow("creat of the -journal that is not there") << "creat"
                                                                 << "-journal";
        QTest::newRow("truncate of the store") << "truncate"
                                               << "";
        QTest::newRow("rename over the -wal") << "rename"
                                              << "-wal";
        QTest::newRow("QFile through a symbolic link") << "qfile-link"
                                                       << "";
    }
    void everyOpenerIsRefusedTheStoresFiles() {
        QFETCH(QString, opener);
        QFETCH(QString, suffix);
        test::OpenedStore store;
        store.connection.execute("Insert into RecData (fUrl) Values ('http://own/1')");
        const QString path = store.temp.storePath();
        const QString dir = store.temp.dir();
        QString target = path + suffix;
        const QByteArray name = QFile::encodeName(target);
        errno = 0;
        bool opened = true;
        int error = 0;  // errno right after the call
        if (opener == "qfile-read" || opener == "qfile-write" || opener == "qfile-link") {
            if (opener == "qfile-link") {
                QVERIFY(QFile::link(path, dir + "/clip.ts"));
                target = dir + "/clip.ts";
            }
            QFile file(target);
            opened = file.open(opener == "qfile-write" ? QIODevice::WriteOnly : QIODevice::ReadOnly);
            QVERIFY2(!opened, "opened");
            QVERIFY2(FileFailureText(file.errorString()) == target + " is the open store",
                     qPrintable(FileFailureText(file.errorString())));
        } else if (opener == "ofstream") {
            std::ofstream stream(name.constData());
            opened = stream.is_open();
        } else if (opener == "fopen") {
            std::FILE* file = std::fopen(name.constData(), "rb");
            error = errno;
            opened = file != nullptr;
            if (file)
                std::fclose(file);
        } else if (opener == "openat") {
            const int folder = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
            QVERIFY(folder >= 0);
            const int fd = ::openat(folder, QFile::encodeName("kestrova.MDB" + suffix).constData(), O_RDONLY);
            error = errno;
            opened = fd >= 0;
            target = "kestrova.MDB" + suffix;  // named as the call named it
            if (fd >= 0)
                ::close(fd);
            ::close(folder);
        } else if (opener == "creat") {
            QVERIFY(!QFile::exists(target));
            const int fd = ::creat(name.constData(), 0644);
            error = errno;
            opened = fd >= 0;
            if (fd >= 0)
                ::close(fd);
            QVERIFY(!QFile::exists(target));
        } else if (opener == "truncate") {
            opened = ::truncate(name.constData(), 0) == 0;
            error = errno;
        } else if (opener == "rename") {
            QFile other(dir + "/page.txt");
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.close();
            opened = ::rename(QFile::encodeName(other.fileName()).constData(), name.constData()) == 0;
            error = errno;
        }
        QVERIFY2(!opened, qPrintable(opener));
        if (!opener.startsWith("qfile") && opener != "ofstream")
            QCOMPARE(error, EACCES);
        QCOMPARE(QString::fromStdString(fileguard::RefusedFile()), target);
        QVERIFY(HoldsOwnLocks(path));
        ShellQuery(path, "insert into RecData (fUrl) values ('http://other/2');");
        store.connection.execute("Insert into RecData (fUrl) Values ('http://own/3')");
        QCOMPARE(ShellQuery(path, "pragma integrity_check; select count(*) from RecData;"), QStringLiteral("ok\n3"));

        // A file beside the store opens as usual, and so do the store's files once it is closed.
        QFile beside(dir + "/beside.txt");
        QVERIFY(beside.open(QIODevice::WriteOnly));
        store.view.close();
        store.connection.close();
        QFile closed(path);
        QVERIFY(closed.open(QIODevice::ReadOnly));
    }

    // The import window's open dialog answered with a file of the open store: refused with an error naming it,
    // the memo as it was, the store's locks kept while another process writes.
    void importWindowRefusesTheStoresFiles_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("the store") << "";
        QTest::newRow("its -shm") << "-shm";
        QTest::newRow("its -wal") << "-wal";
    }
    void importWindowRefusesTheStoresFiles() {
        QFETCH(QString, suffix);
        test::OpenedStore store;
        store.connection.execute("Insert into RecData (fUrl) Values ('http://own/1')");
        const QString path = store.temp.storePath();
        TfImTrans window;
        Prompts::clearShown();
        Prompts::setNextFileName(path + suffix);
        window.btnOpenClick();
        QCOMPARE(Prompts::shown().size(), 2);  // the dialog, then the error
        QCOMPARE(Prompts::shown().last().kind, Prompts::Kind::Error);
        QVERIFY2(Prompts::shown().last().text.contains(path + suffix + " is the open store"),
                 qPrintable(Prompts::shown().last().text));
        QCOMPARE(window.findChild<QPlainTextEdit*>("mmo1")->toPlainText(), QString());
        QVERIFY(HoldsOwnLocks(path));
        ShellQuery(path, "insert into RecData (fUrl) values ('http://other/2');");
        store.connection.execute("Insert into RecData (fUrl) Values ('http://own/3')");
        QCOMPARE(ShellQuery(path, "select count(*) from RecData;"), QStringLiteral("3"));
    }

    // A second process polls the store (opens, reads, closes, as the sqlite3 shell of the README does) while the
    // program merges with its open dialog shown on the folder, and the program is killed -9 in the middle.
    void killedMergeKeepsEveryReportedRow() {
        test::TempStore temp;
        Worker worker({"merge", temp.exePath(), "400000", "dialog"});
        QCOMPARE(worker.nextLine(), QStringLiteral("dialog shown"));
        int reported = 0;
        int polls = 0;
        while (reported < 30000) {
            const QString line = worker.nextLine();
            QVERIFY2(line.startsWith("stored "), qPrintable("the worker ended early: " + line));
            reported = line.mid(7).toInt();
            ShellQuery(temp.storePath(), "select count(*) from RecData;");
            ++polls;
        }
        QVERIFY(polls >= 10);
        QVERIFY2(worker.running(), "the worker died while the store was polled");
        worker.kill9();

        QCOMPARE(ShellQuery(temp.storePath(), "pragma integrity_check;"), QStringLiteral("ok"));
        const int kept = ShellQuery(temp.storePath(), "select count(*) from RecData;").toInt();
        QVERIFY2(kept >= reported, qPrintable(QStringLiteral("%1 reported stored, %2 kept").arg(reported).arg(kept)));
    }

    // The first start is killed between two of the statements that make the store: the next start finds no
    // store at all and makes it whole.
    void bootstrapKilledHalfWay_data() {
        QTest::addColumn<QString>("pausedAt");
        QTest::newRow("before the primary index") << "Create Index RecData_ID";
        QTest::newRow("before the unique index") << "Create UNIQUE Index RecData_URL";
        QTest::newRow("before the default schemes") << "Insert into SaveCfg";
        QTest::newRow("before the companion tables") << "Create Table RecExtra";
        QTest::newRow("before the check records") << "Create Table RecCheck";
    }
    void bootstrapKilledHalfWay() {
        QFETCH(QString, pausedAt);
        test::TempStore temp;
        {
            Worker worker({"bootstrap", temp.exePath(), pausedAt});
            QCOMPARE(worker.nextLine(), QStringLiteral("paused"));
            worker.kill9();
        }
        // The store is built whole beside its name before it takes it: nothing half-made is there.
        QVERIFY(!QFile::exists(temp.storePath()));
        test::StatementRecorder recorder;
        Connection connection;
        Command command(connection);
        Dataset view(connection);
        OpenStore(connection, command, view, temp.exePath());
        QCOMPARE(recorder.startingWith("Create").size(), 9);  // tables, indexes, the companion tables and triggers
        QCOMPARE(recorder.startingWith("Insert into SaveCfg").size(), 3);
        connection.execute("Insert into RecData (fUrl) Values ('http://a/1')");
        QVERIFY_THROWS_EXCEPTION(StoreError, connection.execute("Insert into RecData (fUrl) Values ('http://a/1')"));
        QCOMPARE(ShellQuery(temp.storePath(), "select count(*) from SaveCfg;"), QStringLiteral("3"));
    }

    // A second copy starts while another process writes: opening a whole store takes no write lock.
    void wholeStoreOpensWhileAnotherWrites() {
        test::TempStore temp;
        {
            Connection first;
            Command firstCommand(first);
            Dataset firstView(first);
            OpenStore(first, firstCommand, firstView, temp.exePath());
        }
        Connection connection;
        connection.setBusyTimeout(0);  // a wanted write lock would fail at once
        Command command(connection);
        Dataset view(connection);
        test::SqliteShell other(temp.storePath());
        other.run("begin immediate; insert into RecData (fUrl) values ('http://other/1');");
        OpenStore(connection, command, view, temp.exePath());
        QVERIFY(view.active());
        QCOMPARE(view.recordCount(), 0);
        other.run("commit;");
        view.requery();
        QCOMPARE(view.recordCount(), 1);
    }
};

QTEST_MAIN(TestStoreShare)
#include "tst_storeshare.moc"
