// The store shared with other processes: this process's locks on it stay in place whatever the program shows,
// reads or checks, and what it reported as stored survives a kill -9. Ordinary record locks belong to the process,
// and any close() of another descriptor on the same file by the process would drop them; the store's locks are
// taken on SQLite's own open file descriptions instead. The tests watch them from a process of their own
// (store_locks) and use the sqlite3 shell as the other process.
#include "app/Prompts.h"
#include "app/TfImTrans.h"
#include "check/SourceUrl.h"
#include "common/Error.h"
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

// What the sqlite3 shell says on stderr for `sql` (empty when it went through); it waits for no lock.
QString ShellError(const QString& storePath, const QString& sql) {
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), storePath, sql});
    if (!shell.waitForFinished(60000))
        qWarning("sqlite3 shell did not finish: %s", qPrintable(sql));
    return QString::fromUtf8(shell.readAllStandardError()).trimmed();
}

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

    // Whatever opens and closes the store's files in this process, by any name (Qt, the C library, a folder
    // descriptor, a symbolic or hard link; the media engine's own reads are in the engine's test), the store keeps
    // its locks: another process is kept out while a transaction is open, and no row is lost.
    void otherDescriptorsLeaveTheLocks_data() {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("QFile reading the store") << "qfile"
                                                 << "";
        QTest::newRow("QFile reading the -wal") << "qfile"
                                                << "-wal";
        QTest::newRow("std::ifstream on the -shm") << "ifstream"
                                                   << "-shm";
        QTest::newRow("fopen of the store") << "fopen"
                                            << "";
        QTest::newRow("open through a folder descriptor") << "openat"
                                                          << "-shm";
        QTest::newRow("QFile through a symbolic link") << "symlink"
                                                       << "";
        QTest::newRow("through a hard link") << "hardlink"
                                             << "";
        QTest::newRow("a source naming the store") << "source"
                                                   << "";
    }
    void otherDescriptorsLeaveTheLocks() {
        QFETCH(QString, opener);
        QFETCH(QString, suffix);
        test::OpenedStore store;
        store.connection.execute("Insert into RecData (fUrl) Values ('http://own/1')");
        const QString path = store.temp.storePath();
        const QString dir = store.temp.dir();
        QString target = path + suffix;
        if (opener == "symlink") {
            QVERIFY(QFile::link(path, dir + "/clip.ts"));
            target = dir + "/clip.ts";
        } else if (opener == "hardlink") {
            target = dir + "/hard.ts";
            QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()), 0);
        }
        const QByteArray name = QFile::encodeName(target);
        QByteArray read;
        if (opener == "qfile" || opener == "symlink" || opener == "hardlink") {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            read = file.read(16);
        } else if (opener == "ifstream") {
            std::ifstream stream(name.constData(), std::ios::binary);
            QVERIFY(stream.is_open());
            char head[16] = {};
            stream.read(head, sizeof head);
            read = QByteArray(head, int(stream.gcount()));
        } else if (opener == "fopen") {
            std::FILE* file = std::fopen(name.constData(), "rb");
            QVERIFY(file);
            char head[16] = {};
            read = QByteArray(head, int(std::fread(head, 1, sizeof head, file)));
            std::fclose(file);
        } else if (opener == "openat") {
            const int folder = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
            QVERIFY(folder >= 0);
            const int fd = ::openat(folder, QFile::encodeName("kestrova.MDB" + suffix).constData(), O_RDONLY);
            QVERIFY(fd >= 0);
            char head[16] = {};
            const ssize_t got = ::read(fd, head, sizeof head);
            read = QByteArray(head, int(std::max<ssize_t>(got, 0)));
            ::close(fd);
            ::close(folder);
        } else if (opener == "source") {
            // What a probe asks of a source before the engine opens it, for the store's file.
            QVERIFY(IsOpenableSource("file://" + path));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            read = file.read(16);
        }
        QVERIFY(!read.isEmpty() || suffix == "-wal");
        QVERIFY(HoldsOwnLocks(path));

        // A transaction of ours keeps the other process out, and what it wrote after it stays with ours.
        store.connection.execute("begin immediate");
        store.connection.execute("Insert into RecData (fUrl) Values ('http://own/2')");
        QVERIFY2(ShellError(path, "insert into RecData (fUrl) values ('http://other/during');")
                     .contains("database is locked"),
                 "another process wrote into the store during this process's transaction");
        store.connection.execute("commit");
        QCOMPARE(ShellError(path, "insert into RecData (fUrl) values ('http://other/3');"), QString());
        store.connection.execute("Insert into RecData (fUrl) Values ('http://own/4')");
        QCOMPARE(ShellQuery(path, "pragma integrity_check; select fUrl from RecData order by fUrl;"),
                 QStringLiteral("ok\nhttp://other/3\nhttp://own/1\nhttp://own/2\nhttp://own/4"));
    }

    // A second connection of this process to an open store would lock the first out: it is refused, by any name.
    void secondConnectionToAStoreIsRefused() {
        test::OpenedStore store;
        const QString path = store.temp.storePath();
        QVERIFY(QFile::link(path, store.temp.dir() + "/alias.MDB"));
        for (const QString& name : {path, store.temp.dir() + "/alias.MDB"}) {
            Connection second;
            try {
                second.open(name);
                QFAIL(qPrintable("a second connection opened " + name));
            } catch (const StoreError& e) {
                QVERIFY2(e.message() == name + " is already open in this program", qPrintable(e.message()));
            }
        }
        store.view.close();
        store.connection.close();
        Connection again;
        again.open(path);
        QVERIFY(again.isOpen());
    }

    // The import window's open dialog answered with a file of the open store: refused as not a playlist, the memo
    // as it was, the store's locks kept while another process writes.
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
        QVERIFY2(Prompts::shown().last().text.contains("not a playlist"), qPrintable(Prompts::shown().last().text));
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
