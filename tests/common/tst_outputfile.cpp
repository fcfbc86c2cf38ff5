// The file door: every file either program writes goes through it, so its rules are tested here once, as a table
// of targets, on real files, links, devices, pipes, sockets and a store open in this process.
#include "common/OutputFile.h"
#include "store/Sqlite.h"
#include "support/TempStore.h"

#include <QtTest>

#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kestrova;

namespace {

// A missing or unopenable file gives the marker text, not an empty array, so a comparison tells
// "nothing there" from "there but empty".
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// WriteOnly empties a file that exists. A failed QVERIFY leaves only this helper: the test is
// marked as failed, but its calling function runs on. The file is closed when the helper returns,
// so the bytes can be read right after the call.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// lstat looks at the link itself, where stat would follow it and describe its target. A path with
// nothing there gives false.
bool IsLink(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// A chain of `count` links in `dir` ending at `end`: l1 -> l2 -> ... -> l<count> -> end. Returns l1.
QString LinkChain(const QString& dir, int count, const QString& end) {
    // Built from the far end back to l1. With a count of 17 the first round makes l17 -> end, the
    // next l16 -> l17, and the last l1 -> l2. `end` need not exist, which the chain to a missing
    // -journal relies on.
    for (int i = count; i >= 1; --i) {
        const QString to = i == count ? end : dir + QStringLiteral("/l%1").arg(i + 1);
        // QVERIFY holds a bare return and cannot stand in a function that returns a value, so a
        // failure here ends the whole program.
        if (!QFile::link(to, dir + QStringLiteral("/l%1").arg(i)))
            qFatal("cannot make a link");
    }
    return dir + QStringLiteral("/l1");
}

// Hidden files the door left in `dir`.
QStringList HiddenFiles(const QString& dir) {
    // Without QDir::Hidden the listing would leave out names that begin with a dot, and the check
    // for leftovers would pass on any folder.
    return QDir(dir).entryList({QStringLiteral(".kst*")}, QDir::Files | QDir::Hidden);
}

}  // namespace

// rules() runs once for each row of rules_data(), each time with a new store and folder. The other
// tests need no store and work in a temporary folder, or on the name "-" alone.
class TestOutputFile : public QObject {
    Q_OBJECT
private slots:
    // Each target as the user may name it, what the door does with it, and what is there afterwards.
    void rules_data() {
        // The text is also the key rules() branches on. A text that no branch knows, such as
        // "new", is simply a file name in the temporary folder.
        QTest::addColumn<QString>("target");    // how the case names its target (made in the test)
        QTest::addColumn<QString>("expected");  // "written", or the message of the refusal (%D the folder)
        QTest::newRow("new file") << "new"
                                  << "written";
        QTest::newRow("file replaced, its permissions kept") << "existing"
                                                             << "written";
        QTest::newRow("symbolic link: its target written, the link kept") << "link"
                                                                          << "written";
        QTest::newRow("link to a file still to be made") << "dangling-link"
                                                         << "written";
        QTest::newRow("chain of 17 links") << "chain17"
                                           << "written";
        // Linux follows at most 40 links in one path, so 41 is the shortest chain it refuses.
        QTest::newRow("chain of 41 links") << "chain41"
                                           << "Invalid filename";
        QTest::newRow("character device written, not replaced") << "/dev/null"
                                                                << "written";
        QTest::newRow("FIFO written as a shell does") << "fifo"
                                                      << "written";
        QTest::newRow("folder") << "folder"
                                << "%D/folder is a folder";
        QTest::newRow("socket") << "socket"
                                << "%D/socket is a socket";
        QTest::newRow("missing folder is not made") << "missing-folder"
                                                    << "%D/missing: no such folder";
        QTest::newRow("a file where a folder is needed") << "file-as-folder"
                                                         << "Invalid filename";
        QTest::newRow("read-only file") << "read-only"
                                        << "File access denied";
        QTest::newRow("an SQLite database not open") << "database"
                                                     << "%D/other.db is a store";
        QTest::newRow("companion of a database not open") << "database-journal"
                                                          << "%D/other.db-journal is a store";
        QTest::newRow("the open store") << "store"
                                        << "%D/kestrova.MDB is a store";
        QTest::newRow("its -wal") << "store-wal"
                                  << "%D/kestrova.MDB-wal is a store";
        QTest::newRow("its -shm") << "store-shm"
                                  << "%D/kestrova.MDB-shm is a store";
        // Nothing exists under this name, so the refusal has to come from the name and cannot rest
        // on comparing files.
        QTest::newRow("its -journal, not there") << "store-journal"
                                                 << "%D/kestrova.MDB-journal is a store";
        // The opposite case: the name "hard" tells nothing, and only the identity of the file
        // behind it shows that it belongs to the store.
        QTest::newRow("a hard link to its -shm") << "hard-link-shm"
                                                 << "%D/hard is a store";
        // The message names l1, the path the caller gave, not the end of the chain.
        QTest::newRow("17 links to its missing -journal") << "chain-journal"
                                                          << "%D/l1 is a store";
        QTest::newRow("through a folder linked to the store's") << "linked-folder"
                                                                << "%D/alias/kestrova.MDB is a store";
    }
    void rules() {
        QFETCH(QString, target);
        QFETCH(QString, expected);
        // Stays open until the test ends, so each write below meets a store in use by this same
        // process.
        test::OpenedStore store;
        // The one row that the count at the end must still find.
        store.connection.execute("Insert into RecData (fUrl) Values ('http://own/1')");
        const QString dir = store.temp.dir();
        expected.replace("%D", dir);
        const QByteArray bytes = "#EXTM3U\r\n#EXTINF:-1,A\r\nhttp://h/a\r\n";
        QString path = dir + "/" + target;
        // Differs from `path` only where links lead elsewhere: the bytes are then looked for at
        // the end of the links, while `path` still names the first link.
        QString written = path;  // where the bytes must be found
        int fifoReader = -1;
        if (target == "existing" || target == "read-only") {
            Write(path, "old");
            // Set after the content is written, since a file without owner write permission could
            // not be opened for writing. "existing" gets 0640, "read-only" 0440.
            QVERIFY(QFile::setPermissions(path, target == "existing"
                                                    ? QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                    : QFile::ReadOwner | QFile::ReadGroup));
        } else if (target == "link") {
            Write(dir + "/published.m3u", "old");
            QVERIFY(QFile::link(dir + "/published.m3u", path));
            written = dir + "/published.m3u";
        } else if (target == "dangling-link") {
            // The link holds a relative name, which counts from the folder of the link and not
            // from the current directory. The new file must therefore appear beside the link.
            QVERIFY(QFile::link("later.m3u", path));
            written = dir + "/later.m3u";
        } else if (target == "chain17") {
            path = LinkChain(dir, 17, dir + "/end.m3u");
            written = dir + "/end.m3u";
        } else if (target == "chain41") {
            // `written` stays as it was, because a refused target is not read back.
            path = LinkChain(dir, 41, dir + "/end.m3u");
        } else if (target == "/dev/null") {
            // The only target that is an absolute path already, so the folder put before it above
            // is dropped again.
            path = written = target;
        } else if (target == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            // The reader has to be there before the write: opening a FIFO for writing waits for a
            // reader, and this test has one thread. O_NONBLOCK lets the reader's own open return
            // though no writer exists yet.
            fifoReader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(fifoReader >= 0);
        } else if (target == "folder") {
            QVERIFY(QDir(dir).mkdir("folder"));
        } else if (target == "socket") {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(path);
            // sun_path is a short fixed array. The strict "less than" keeps room for the closing
            // zero, which the zeroed struct already holds.
            QVERIFY(size_t(name.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            // bind makes the socket file in the folder. The file stays after the descriptor is
            // closed, so the target is a socket that nobody serves.
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
        } else if (target == "missing-folder") {
            path = dir + "/missing/list.m3u";
        } else if (target == "file-as-folder") {
            // A plain file stands where the path needs a folder, so the path cannot be resolved at
            // all, unlike the missing folder above.
            Write(dir + "/plain", "x");
            path = dir + "/plain/list.m3u";
        } else if (target == "database" || target == "database-journal") {
            Connection::CreateDatabase(dir + "/other.db");
            path = dir + (target == "database" ? "/other.db" : "/other.db-journal");
        } else if (target.startsWith("store")) {
            // Cuts the word "store" off the case name and puts the rest behind the store's path:
            // "store-wal" gives kestrova.MDB-wal, and "store" gives the store itself.
            path = store.temp.storePath() + target.mid(5).replace("store", "");
        } else if (target == "hard-link-shm") {
            // Works only while -shm exists, which is another reason for the store to be open here.
            QCOMPARE(::link(QFile::encodeName(store.temp.storePath() + "-shm").constData(),
                            QFile::encodeName(dir + "/hard").constData()),
                     0);
            path = dir + "/hard";
        } else if (target == "chain-journal") {
            path = LinkChain(dir, 17, store.temp.storePath() + "-journal");
        } else if (target == "linked-folder") {
            // The link leads back to the folder it stands in, so alias/kestrova.MDB is the store
            // itself under a second path.
            QVERIFY(QFile::link(dir, dir + "/alias"));
            path = dir + "/alias/kestrova.MDB";
        }
        // Taken after the set-up and right before the write, so the comparison below sees only
        // what the write changed.
        const QByteArray storeBefore = Read(store.temp.storePath());

        // Stays "written" if nothing is thrown. Only FileError becomes an outcome; an exception of
        // another type is not taken for a refusal.
        QString outcome = "written";
        try {
            WriteOutput(path, bytes);
        } catch (const FileError& e) {
            outcome = e.message();
        }
        QCOMPARE(outcome, expected);

        if (expected == "written" && target == "fifo") {
            char got[256] = {};
            // The 35 bytes must come in one read from the descriptor opened before the write. The
            // buffer is larger than that, so surplus bytes would show up in the count.
            QCOMPARE(::read(fifoReader, got, sizeof got), ssize_t(bytes.size()));
            QCOMPARE(QByteArray(got, int(bytes.size())), bytes);
        } else if (expected == "written" && target != "/dev/null") {
            // /dev/null is left out above because it reads as empty whatever was written to it.
            QCOMPARE(Read(written), bytes);
        }
        if (fifoReader >= 0)
            ::close(fifoReader);
        // What stays as it was: the link, the device, the read-only file, the store and its files.
        if (target == "link" || target == "dangling-link" || target == "chain17")
            QVERIFY(IsLink(path));
        if (target == "existing") {
            struct stat info {};
            QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
            // The mask removes the file type bits, which st_mode also holds. 0640 is what the old
            // file was given, so the new content must carry the old permissions.
            QCOMPARE(info.st_mode & 0777, mode_t(0640));
        }
        if (target == "read-only")
            QCOMPARE(Read(path), QByteArray("old"));
        QVERIFY(QFileInfo(QStringLiteral("/dev/null")).exists());
        struct stat null {};
        // Checked after every case. A plain file put in the device's place would still exist, but
        // would not be a character device.
        QVERIFY(::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode));
        // Two cases aim at this missing name, directly and through 17 links. A file here would
        // mean that a refused write had got through.
        QVERIFY(!QFile::exists(store.temp.storePath() + "-journal"));
        QCOMPARE(Read(store.temp.storePath()), storeBefore);
        // Holds for refused writes as well as for finished ones.
        QCOMPARE(HiddenFiles(dir), QStringList());
        QCOMPARE(test::QueryRows(store.temp.storePath(), "pragma integrity_check; select count(*) from RecData"),
                 (QStringList{"ok", "1"}));
    }

    // The scheme folders of an export are made where missing; nothing else is.
    void foldersAreMadeOnlyWhenAsked() {
        QTemporaryDir dir;
        OutputRules rules;
        // Both FTV and FTV/sub are missing, so more than one level has to be made.
        rules.makeFolders = true;
        WriteOutput(dir.filePath("FTV/sub/a.txt"), "a", rules);
        QCOMPARE(Read(dir.filePath("FTV/sub/a.txt")), QByteArray("a"));
        // With the default rules a missing folder is refused, and the next line makes sure that
        // the check itself did not create it.
        QVERIFY_THROWS_EXCEPTION(FileError, CheckOutput(dir.filePath("other/a.txt")));
        QVERIFY(!QFileInfo::exists(dir.filePath("other")));
        // Compared with the canonical path because the temporary folder may itself be reached
        // through a link.
        QCOMPARE(CheckOutputFolder(dir.filePath("FTV")), QFileInfo(dir.filePath("FTV")).canonicalFilePath());
        QVERIFY_THROWS_EXCEPTION(FileError, CheckOutputFolder(dir.filePath("none")));
    }

    // "-" is standard output; a file named "-" where the caller takes no standard output.
    void dashIsStandardOutput() {
        QCOMPARE(CheckOutput("-").kind, OutputTarget::Kind::StandardOutput);
        OutputRules rules;
        rules.standardOutput = false;
        // The same name as above gives another kind, so the rules decide and not the name alone.
        QCOMPARE(CheckOutput("-", rules).kind, OutputTarget::Kind::File);
    }

    // A stream puts its file in place only when committed: until then, and when it is dropped, the target is as
    // it was and no hidden file is left.
    void streamIsWholeOrNothing() {
        QTemporaryDir dir;
        const QString path = dir.filePath("r.jsonl");
        Write(path, "old\n");
        {
            // The block ends without commit(), so the destructor has to drop what was written.
            OutputStream stream(CheckOutput(path));
            stream.write("one\n");
            QCOMPARE(Read(path), QByteArray("old\n"));
        }
        QCOMPARE(Read(path), QByteArray("old\n"));
        QCOMPARE(HiddenFiles(dir.path()), QStringList());
        // Same target again. Had the dropped "one" survived anywhere, the result below would hold
        // it twice.
        OutputStream stream(CheckOutput(path));
        stream.write("one\n");
        stream.write("two\n");
        stream.commit();
        QCOMPARE(Read(path), QByteArray("one\ntwo\n"));
        QCOMPARE(HiddenFiles(dir.path()), QStringList());
    }

    // A hidden file that a killed writer left is removed by the next write into its folder; one that a writer
    // of this moment holds (locked) is not.
    void leftoversOfKilledWritersAreRemoved() {
        QTemporaryDir dir;
        // Nobody holds a lock on this one, which is how it counts as left behind. Its name fits
        // the pattern HiddenFiles looks for.
        Write(dir.filePath(".kst1a2b-0"), QByteArray(4096, 'x'));
        // Must stay open across the write below, because the lock lives only as long as this open
        // file.
        const int held = ::open(QFile::encodeName(dir.filePath(".kst1a2b-1")).constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(held >= 0);
        // The zeroed fields matter: start 0 with length 0 covers the whole file, and F_OFD_SETLK
        // demands a zero l_pid.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // This kind of lock belongs to the open file and not to the process. An ordinary F_SETLK
        // lock would not conflict with a second open in this same process, so the writer could not
        // notice it.
        QCOMPARE(::fcntl(held, F_OFD_SETLK, &lock), 0);
        WriteOutput(dir.filePath("TV.txt"), "a");
        // The list also shows that the write to TV.txt left no hidden file of its own.
        QCOMPARE(HiddenFiles(dir.path()), QStringList{".kst1a2b-1"});
        ::close(held);
    }
};

// Runs with a QCoreApplication only, so the test needs no display.
QTEST_GUILESS_MAIN(TestOutputFile)
#include "tst_outputfile.moc"
