#include "common/ErrorBox.h"
#include "export/ExportWriter.h"

#include <QtTest>

#include <cerrno>
#include <sys/stat.h>

using namespace kestrova;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

void WriteRaw(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QString Failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.message();
    }
    return QString();
}

// Every entry under `dir`, recursively, relative to it: what a save left behind.
QStringList Entries(const QString& dir) {
    QStringList found;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(dir).relativeFilePath(it.next()));
    found.sort();
    return found;
}

}  // namespace

class TestExportWriter : public QObject {
    Q_OBJECT
private slots:
    void encodings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("item");
        QTest::addColumn<QByteArray>("bytes");
        const QString ascii = ExportFileText({"TV,http://a/1", "#EXTM3U"});
        QTest::newRow("ASCII text in code page 936") << ascii << 0 << QByteArray("TV,http://a/1\r\n#EXTM3U\r\n");
        QTest::newRow("ASCII text in UTF-8: the same bytes, no BOM")
            << ascii << 1 << QByteArray("TV,http://a/1\r\n#EXTM3U\r\n");
        QTest::newRow("no item selected saves as code page 936")
            << ascii << -1 << QByteArray("TV,http://a/1\r\n#EXTM3U\r\n");
        QTest::newRow("Chinese in code page 936") << QString("中,u") << 0 << QByteArray("\xD6\xD0,u");
        QTest::newRow("Chinese in UTF-8") << QString("中,u") << 1 << QByteArray("\xE4\xB8\xAD,u");
        QTest::newRow("UTF-16LE: two bytes per code unit, no BOM") << QString("中a\r\n") << 2
                                                                   << QByteArray("\x2D\x4E"
                                                                                 "a\0\r\0\n\0",
                                                                                 8);
        QTest::newRow("UTF-16LE keeps a surrogate pair as two units")
            << QString::fromUtf8("\xF0\x9F\x98\x80") << 2 << QByteArray("\x3D\xD8\x00\xDE", 4);
    }
    void encodings() {
        QFETCH(QString, text);
        QFETCH(int, item);
        QFETCH(QByteArray, bytes);
        QCOMPARE(EncodeExportText(text, ExportEncodingFor(item)), bytes);
    }

    // Text from UTF-8 playlists may hold characters that code page 936 lacks: saving in it stops with the
    // character named rather than writing "?" in its place.
    void characterWithoutCodePage936FormStopsTheSave() {
        QTemporaryDir dir;
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        const QString message = Failure([&] {
            WriteExportFiles(dir.path(), {{"a.txt", "ok\r\n"}, {"b.txt", "x" + emoji + "\r\n"}, {"c.txt", "c"}},
                             ExportEncoding::Ansi);
        });
        QVERIFY2(message.contains("U+1F600", Qt::CaseInsensitive), qPrintable(message));
        QCOMPARE(Entries(dir.path()), QStringList{"a.txt"});
    }

    void targetPath_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("relative");  // empty: "Invalid filename"
        QTest::newRow("file") << "TV.txt"
                              << "TV.txt";
        QTest::newRow("backslash becomes a directory") << "playlist\\TV.txt"
                                                       << "playlist/TV.txt";
        QTest::newRow("ungrouped page") << "FTV\\[无分类].txt"
                                        << "FTV/[无分类].txt";
        QTest::newRow("dots inside a name") << "FTV\\..m3u8"
                                            << "FTV/..m3u8";
        QTest::newRow("parent component") << "..\\x.txt"
                                          << "";
        QTest::newRow("parent component deeper") << "FTV\\..\\..\\x.txt"
                                                 << "";
        QTest::newRow("parent component, slashes") << "a/../../x.txt"
                                                   << "";
        QTest::newRow("absolute path") << "/tmp/x.txt"
                                       << "";
        QTest::newRow("root-relative backslash") << "\\x.txt"
                                                 << "";
        QTest::newRow("drive letter") << "D:\\lists.txt"
                                      << "";
        QTest::newRow("drive letter, relative") << "d:x.txt"
                                                << "";
        QTest::newRow("only a separator") << "FTV\\"
                                          << "FTV";
    }
    void targetPath() {
        QFETCH(QString, caption);
        QFETCH(QString, relative);
        QTemporaryDir dir;
        if (relative.isEmpty()) {
            QCOMPARE(Failure([&] { ExportTargetPath(dir.path(), caption); }), QString("Invalid filename"));
            return;
        }
        QCOMPARE(ExportTargetPath(dir.path(), caption), QDir(dir.path()).filePath(relative));
    }

    // Group names come from imported playlists: a page whose caption climbs out stops the save there and
    // nothing is written outside the program's directory.
    void captionOutsideTheDirectoryWritesNothingOutside() {
        QTemporaryDir outer;
        const QString program = QDir(outer.path()).filePath("prog");
        QVERIFY(QDir().mkpath(program));
        const QString message = Failure([&] {
            WriteExportFiles(program, {{"FTV\\A.txt", "a\r\n"}, {"FTV\\..\\..\\B.txt", "b\r\n"}, {"C.txt", "c\r\n"}},
                             ExportEncoding::Utf8);
        });
        QCOMPARE(message, QString("Invalid filename"));
        QCOMPARE(Entries(outer.path()), (QStringList{"prog", "prog/FTV", "prog/FTV/A.txt"}));
    }

    void writesEveryPageCreatingDirectories() {
        QTemporaryDir dir;
        const QString last =
            WriteExportFiles(dir.path(), {{"FTV\\A.txt", "a\r\n"}, {"FTV\\deep\\B.txt", "b\r\n"}, {"TV.txt", "tv\r\n"}},
                             ExportEncoding::Utf8);
        QCOMPARE(last, QDir(dir.path()).filePath("TV.txt"));
        QCOMPARE(Entries(dir.path()), (QStringList{"FTV", "FTV/A.txt", "FTV/deep", "FTV/deep/B.txt", "TV.txt"}));
        QCOMPARE(ReadAll(QDir(dir.path()).filePath("FTV/deep/B.txt")), QByteArray("b\r\n"));
        QCOMPARE(WriteExportFiles(dir.path(), {}, ExportEncoding::Utf8), QString());
    }

    void existingFileIsReplacedKeepingItsPermissions() {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath("TV.txt");
        WriteRaw(path, "a much longer previous playlist\r\n");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        WriteExportFiles(dir.path(), {{"TV.txt", "new\r\n"}}, ExportEncoding::Utf8);
        QCOMPARE(ReadAll(path), QByteArray("new\r\n"));
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 07777), 0640);
        QCOMPARE(Entries(dir.path()), QStringList{"TV.txt"});  // no temporary file left
    }

    // The save stops at the read-only page: the pages before are written, the old file stays whole, the
    // pages after are not written.
    void readOnlyTargetIsDeniedAndKept() {
        QTemporaryDir dir;
        const QString locked = QDir(dir.path()).filePath("FTV/B.txt");
        WriteRaw(locked, "previous\r\n");
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0444) == 0);
        const QString message = Failure([&] {
            WriteExportFiles(dir.path(), {{"FTV\\A.txt", "a\r\n"}, {"FTV\\B.txt", "b\r\n"}, {"FTV\\C.txt", "c\r\n"}},
                             ExportEncoding::Utf8);
        });
        QCOMPARE(message, QString("File access denied"));
        QCOMPARE(ReadAll(locked), QByteArray("previous\r\n"));
        QCOMPARE(Entries(dir.path()), (QStringList{"FTV", "FTV/A.txt", "FTV/B.txt"}));
    }

    // A directory in the way of a page: the path cannot be found, and no half-written file stays.
    void fileWhereADirectoryIsNeeded() {
        QTemporaryDir dir;
        WriteRaw(QDir(dir.path()).filePath("FTV"), "not a directory");
        QCOMPARE(Failure([&] {
                     WriteExportFiles(dir.path(), {{"FTV\\A.txt", "a"}}, ExportEncoding::Utf8);
                 }),
                 QString("Invalid filename"));
        QVERIFY(QDir().mkpath(QDir(dir.path()).filePath("D")));
        QCOMPARE(Failure([&] {
                     WriteExportFiles(dir.path(), {{"D", "a"}}, ExportEncoding::Utf8);
                 }),
                 QString("File access denied"));
    }

    void messages_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("ENOENT") << ENOENT << "File not found";
        QTest::newRow("ENOTDIR") << ENOTDIR << "Invalid filename";
        QTest::newRow("EMFILE") << EMFILE << "Too many open files";
        QTest::newRow("EACCES") << EACCES << "File access denied";
        QTest::newRow("EROFS") << EROFS << "File access denied";
        QTest::newRow("ENOSPC") << ENOSPC << "Disk full";
        QTest::newRow("EIO") << EIO << QString("I/O error %1").arg(EIO);
    }
    void messages() {
        QFETCH(int, error);
        QFETCH(QString, message);
        QCOMPARE(FileErrorMessage(error), message);
    }
};

QTEST_GUILESS_MAIN(TestExportWriter)
#include "tst_exportwriter.moc"
