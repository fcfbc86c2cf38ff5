/*
 * Runs the export writer's functions against real temporary folders and compares the bytes on
 * disk, the folder listings and the user-visible texts with fixed expectations. The helpers at the
 * top turn a thrown error into plain strings, so that a test can compare them like any value, and
 * list what a save left behind. Table-driven tests take their rows from the slot of the same name
 * ending in _data. Tests that write files each make their own QTemporaryDir, so no state passes
 * from one to another and their order does not matter.
 */
#include "common/Error.h"
#include "common/TextCodec.h"
#include "export/ExportWriter.h"
#include "support/FileContents.h"

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrova;
using test::ReadFile;

namespace {

// Creates the parent folders first, so a test can name a nested path directly. The file is flushed
// and closed when the QFile goes out of scope, so the bytes are on disk once this returns. QVERIFY
// leaves just this function on failure, which is also why it must return void.
void WriteRaw(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// An empty string means that no Error was thrown, so comparing the result with an expected message
// also fails when the action unexpectedly succeeds. Exceptions of unrelated types pass through.
QString Failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.message();
    }
    return QString();
}

// The reason and the page of a failed save, and the text its box shows.
struct PageFailure {
    QString reason;
    QString caption;
    QString text;
};
// Folds the two ways a save can fail into one value: ExportPageError for a save stopped at one
// page, ExportPagesRefused for captions rejected before writing began. All fields stay empty if
// the save succeeds, so a test expecting a reason fails then.
PageFailure SaveFailure(const QString& programDirectory, const std::vector<ExportFile>& files,
                        ExportEncoding encoding = ExportEncoding::Utf8) {
    try {
        WriteExportFiles(programDirectory, files, encoding);
    } catch (const ExportPageError& e) {
        return {e.reason(), e.caption(), e.message()};
    } catch (const ExportPagesRefused& e) {
        // A refusal may list several pages; reason and caption describe the first, while the text
        // covers them all. Tests that care about the later pages catch the exception themselves.
        return {e.pages().front().reason, e.pages().front().caption, e.message()};
    }
    return {};
}

// A folder in which no new entry can be made (even by root: the immutable flag) while its files stay
// writable. Restored when it goes.
class LockedFolder {
public:
    explicit LockedFolder(const QString& path) : m_path(QFile::encodeName(path)) {
        // An ordinary user is stopped by the missing write bit on the folder, but root ignores
        // mode bits and needs the immutable flag, which in turn an ordinary user may not set.
        // Files inside keep their own modes either way.
        if (::geteuid() != 0) {
            m_locked = ::chmod(m_path.constData(), 0555) == 0;
            m_byMode = true;
            return;
        }
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            // The bit is added to the flags just read, because the set call replaces the whole set
            // and would otherwise drop the folder's other attributes.
            flags |= FS_IMMUTABLE_FL;
            // A file system without these flags fails one of the two ioctl calls; m_locked then
            // stays false and the test can skip instead of failing.
            m_locked = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            ::close(fd);
    }
    // Undoes exactly the kind of lock that was applied. Without this the temporary folder around
    // it could not be emptied and removed.
    ~LockedFolder() {
        if (!m_locked)
            return;
        if (m_byMode) {
            ::chmod(m_path.constData(), 0755);
            return;
        }
        const int fd = ::open(m_path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            // Clears the one bit and leaves the other attributes as they are now.
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would lift the lock when it is destroyed, while the other object still reports the
    // folder as locked.
    LockedFolder(const LockedFolder&) = delete;
    LockedFolder& operator=(const LockedFolder&) = delete;
    bool locked() const { return m_locked; }

private:
    QByteArray m_path;
    bool m_locked = false;
    // Chooses the undo in the destructor: mode bits if true, the immutable flag if false.
    bool m_byMode = false;
};

// Every entry under `dir`, recursively, relative to it: what a save left behind.
QStringList Entries(const QString& dir) {
    QStringList found;
    // Hidden and System are included so that a leftover temporary file with a leading dot, or a
    // dangling link, shows up too. Folders are listed as entries of their own, so "FTV/A.txt"
    // comes with "FTV".
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(dir).relativeFilePath(it.next()));
    // The iterator promises no order, so the list is sorted to be comparable with a literal one.
    found.sort();
    return found;
}

}  // namespace

// Qt Test calls the private slots one after another; a slot ending in _data is not a test itself
// but fills the table for its namesake, which then runs once per row.
class TestExportWriter : public QObject {
    Q_OBJECT
private slots:
    // The item column is the selection index handed to ExportEncodingFor: -1 and 0 must both give
    // code page 936, 1 UTF-8 and 2 UTF-16LE.
    void encodings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("item");
        QTest::addColumn<QByteArray>("bytes");
        // Each line gets its own CRLF, the last one included, so two lines give two line ends in
        // the expected bytes.
        const QString ascii = ExportFileText({"TV,http://a/1", "#EXTM3U"});
        QTest::newRow("ASCII text in code page 936") << ascii << 0 << QByteArray("TV,http://a/1\r\n#EXTM3U\r\n");
        QTest::newRow("ASCII text in UTF-8: the same bytes, no BOM")
            << ascii << 1 << QByteArray("TV,http://a/1\r\n#EXTM3U\r\n");
        QTest::newRow("no item selected saves as code page 936")
            << ascii << -1 << QByteArray("TV,http://a/1\r\n#EXTM3U\r\n");
        QTest::newRow("Chinese in code page 936") << QString("中,u") << 0 << QByteArray("\xD6\xD0,u");
        QTest::newRow("Chinese in UTF-8") << QString("中,u") << 1 << QByteArray("\xE4\xB8\xAD,u");
        // U+4E2D is stored low byte first as 2D 4E. The literal is split after \x4E because the
        // following "a" would be read as another hex digit. The length is given because the text
        // holds zero bytes: four code units make 8 bytes.
        QTest::newRow("UTF-16LE: two bytes per code unit, no BOM") << QString("中a\r\n") << 2
                                                                   << QByteArray("\x2D\x4E"
                                                                                 "a\0\r\0\n\0",
                                                                                 8);
        // U+1F600 is the pair D83D DE00, which becomes 3D D8 00 DE in little-endian order.
        QTest::newRow("UTF-16LE keeps a surrogate pair as two units")
            << QString::fromUtf8("\xF0\x9F\x98\x80") << 2 << QByteArray("\x3D\xD8\x00\xDE", 4);
    }
    void encodings() {
        QFETCH(QString, text);
        QFETCH(int, item);
        QFETCH(QByteArray, bytes);
        QCOMPARE(EncodeExportText(text, ExportEncodingFor(item)), bytes);
    }

    // Text from UTF-8 playlists may hold characters that code page 936 lacks: in it they are written as "?",
    // one per character (a surrogate pair is one), and the save names how many in which pages and channels.
    void characterWithoutCodePage936FormBecomesQuestionMark() {
        QTemporaryDir dir;
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        QStringList plain;
        for (int i = 0; i < 2000; ++i)
            plain.append(QString("频道%1,http://h/%1").arg(i));
        // Only b.txt and c.m3u8 hold characters outside the code page. The plain list is the
        // control: it must be written unchanged and must not appear among the replaced pages.
        QStringList marked = plain;
        marked[7] = "CCTV5⁺,http://h/7";
        marked[1500] = "Sky®,http://h/®" + emoji;
        // Inserting at index 3 after the other two edits moves them down by one, so the changed
        // lines are found at 8 and 1501 in the expected list below, not at 7 and 1500.
        marked.insert(3, "体育⁺,#genre#");
        // The first entry has a comma inside the quoted group title, so the channel name must be
        // taken from after the closing quote. In the second, the odd character is in the address,
        // two lines below its #EXTINF line, and must still be credited to "Two".
        const QStringList m3u = {"#EXTM3U",        "#EXTINF:-1 group-title=\"a,b\",Cine⁺", "http://h/1",
                                 "#EXTINF:-1,Two", "#EXTVLCOPT:http-referrer=http://r/",   "http://h/®"};
        const ExportSaveResult result = WriteExportFiles(
            dir.path(),
            {{"a.txt", ExportFileText(plain)}, {"b.txt", ExportFileText(marked)}, {"c.m3u8", ExportFileText(m3u)}},
            ExportEncoding::Ansi);
        QCOMPARE(result.files.size(), 3);
        QCOMPARE(ReadFile(QDir(dir.path()).filePath("a.txt")), EncodeGbk(ExportFileText(plain)));
        QStringList expected = marked;
        expected[3] = "体育?,#genre#";
        expected[8] = "CCTV5?,http://h/7";
        // Three replacements in one line: the sign in the name, the sign in the address, and the
        // emoji, whose two code units give a single "?".
        expected[1501] = "Sky?,http://h/??";
        QCOMPARE(ReadFile(QDir(dir.path()).filePath("b.txt")), EncodeGbk(ExportFileText(expected)));
        QCOMPARE(ReadFile(QDir(dir.path()).filePath("c.m3u8")).right(12), QByteArray("http://h/?\r\n"));
        QCOMPARE(int(result.replaced.size()), 2);
        QCOMPARE(result.replaced[0].caption, QString("b.txt"));
        // One in the group line, one in CCTV5⁺ and three in the Sky® line make 5.
        QCOMPARE(result.replaced[0].count, 5);
        // The group line is named whole, while channels are named without their address. Sky® is
        // listed once despite its three replacements.
        QCOMPARE(result.replaced[0].channels, (QStringList{"体育⁺,#genre#", "CCTV5⁺", "Sky®"}));
        QCOMPARE(result.replaced[1].caption, QString("c.m3u8"));
        QCOMPARE(result.replaced[1].count, 2);
        QCOMPARE(result.replaced[1].channels, (QStringList{"Cine⁺", "Two"}));
        // The total is the sum over both pages, 5 + 2 = 7.
        const QString notice = ExportReplacementNotice(result.replaced);
        for (const char* part : {"7 个字符", "b.txt：5 个", "CCTV5⁺", "c.m3u8：2 个", "Cine⁺", "UTF-8"})
            QVERIFY2(notice.contains(part), qPrintable(notice));
        QVERIFY(ExportReplacementNotice({}).isEmpty());
    }

    void targetPath_data() {
        QTest::addColumn<QString>("caption");
        // The expected path is relative to the temporary folder, which is not known yet when the
        // rows are built.
        QTest::addColumn<QString>("relative");  // empty: "Invalid filename"
        QTest::newRow("file") << "TV.txt"
                              << "TV.txt";
        QTest::newRow("backslash becomes a directory") << "playlist\\TV.txt"
                                                       << "playlist/TV.txt";
        QTest::newRow("ungrouped page") << "FTV\\[无分类].txt"
                                        << "FTV/[无分类].txt";
        // A component is refused when it is exactly ".."; a name that merely starts with two dots
        // is an ordinary file name.
        QTest::newRow("dots inside a name") << "FTV\\..m3u8"
                                            << "FTV/..m3u8";
        QTest::newRow("parent component") << "..\\x.txt"
                                          << "";
        QTest::newRow("parent component deeper") << "FTV\\..\\..\\x.txt"
                                                 << "";
        QTest::newRow("parent component, slashes") << "a/../../x.txt"
                                                   << "";
        // QDir::filePath returns an absolute path unchanged, so the same comparison serves the
        // absolute rows as well.
        QTest::newRow("absolute folder, as the user gave it") << "/srv/iptv/out/TV.txt"
                                                              << "/srv/iptv/out/TV.txt";
        QTest::newRow("absolute folder of a split page") << "/srv/iptv/outlink\\list.txt"
                                                         << "/srv/iptv/outlink/list.txt";
        QTest::newRow("absolute, with a parent component") << "/srv/iptv/../x.txt"
                                                           << "";
        QTest::newRow("the root alone") << "/"
                                        << "";
        QTest::newRow("drive letter") << "D:\\lists.txt"
                                      << "";
        QTest::newRow("drive letter, relative") << "d:x.txt"
                                                << "";
        // The trailing separator is dropped, so this still resolves, to the bare name of the
        // folder.
        QTest::newRow("only a separator") << "FTV\\"
                                          << "FTV";
        // A NUL would end the name at the file calls; no list's file name holds any control character.
        for (const char16_t control : {u'\0', u'\r', u'\n', u'\t', u'\x7f', u'\x1b', u'\x85'}) {
            // The control character is added as a QChar because a NUL inside a C string literal
            // would end the conversion to QString there. U+0085 shows that the check reaches
            // beyond the ASCII controls.
            QTest::addRow("control U+%04X", unsigned(control))
                << QString("FTV\\News") + QChar(control) + QString("evil.txt") << "";
        }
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

    // A group line "kestrova.MDB<NUL>evil", split into ".": the file calls would stop at the NUL and write
    // over the store. The save is refused before any file is written, naming the page, and the store stays whole.
    void controlCharacterInCaptionLeavesTheStoreWhole() {
        QTemporaryDir dir;
        const QString store = QDir(dir.path()).filePath("kestrova.MDB");
        WriteRaw(store, "SQLite format 3");
        const QString caption = QString(".\\kestrova.MDB") + QChar(u'\0') + QString("evil.txt");
        // A.txt is acceptable and comes first, so its absence from the folder afterwards proves
        // that the names are checked before any page is written.
        const PageFailure failure = SaveFailure(dir.path(), {{"A.txt", "a\r\n"}, {caption, "x\r\n"}});
        QCOMPARE(failure.reason, QString("Invalid filename"));
        QCOMPARE(failure.caption, caption);
        QCOMPARE(
            failure.text,
            QString("没有保存任何文件：1 个页面的文件名不可用。\n页面：.\\kestrova.MDB␀evil.txt（Invalid filename）"));
        QCOMPARE(ReadFile(store), QByteArray("SQLite format 3"));
        QCOMPARE(Entries(dir.path()), QStringList{"kestrova.MDB"});
        // The last check before the file calls takes the whole name too.
        QCOMPARE(Failure([&] { ReplaceFileContents(store + QChar(u'\0') + "evil", "x"); }),
                 QString("Invalid filename"));
        QCOMPARE(ReadFile(store), QByteArray("SQLite format 3"));
    }

    void visibleCaption() {
        // ASCII controls are shown by their control pictures, for example CR (0D) as U+240D and
        // DEL as U+2421. U+0085 has no picture and becomes a six-character escape; the slash and
        // the Chinese text are left alone.
        QCOMPARE(VisibleCaption(QString("a") + QChar(u'\0') + "\r\n\t\x1b\x7f" + QChar(0x85) + "组/b"),
                 QString("a␀␍␊␉␛␡\\u0085组/b"));
    }

    // Group names come from imported playlists: a page whose caption climbs out refuses the save and nothing is
    // written, outside the program's directory or in it.
    void captionOutsideTheDirectoryWritesNothingOutside() {
        QTemporaryDir outer;
        // The program folder sits one level down, so that the caption FTV\..\..\B.txt would land
        // in the outer folder, where the listing would reveal it.
        const QString program = QDir(outer.path()).filePath("prog");
        QVERIFY(QDir().mkpath(program));
        const PageFailure failure =
            SaveFailure(program, {{"FTV\\A.txt", "a\r\n"}, {"FTV\\..\\..\\B.txt", "b\r\n"}, {"C.txt", "c\r\n"}});
        QCOMPARE(failure.reason, QString("Invalid filename"));
        QCOMPARE(failure.caption, QString("FTV\\..\\..\\B.txt"));
        // Not even the FTV folder may have been created inside prog.
        QCOMPARE(Entries(outer.path()), QStringList{"prog"});
    }

    // A split export with a group holding a TAB and one whose name is longer than a file name may be: every
    // page's name is checked before any file is written, and the refusal names each refused page.
    void refusedPagesStopTheSaveBeforeAnyFile() {
        QTemporaryDir dir;
        const QString tab = "FTV\\Tab\tGroup.txt";
        // The name is 190 characters long, but each of the 186 takes three bytes in UTF-8: 186 * 3
        // + 4 = 562. The limit counts bytes.
        const QString longName = "FTV\\" + QString(186, QChar(0x9891)) + ".txt";  // 562 bytes
        std::vector<ExportFile> files = {{"FTV\\A.txt", "a\r\n"},
                                         {tab, "t\r\n"},
                                         {"FTV\\B.txt", "b\r\n"},
                                         {longName, "l\r\n"},
                                         {"FTV\\[无分类].txt", "n\r\n"}};
        // Caught here rather than through SaveFailure, which reports the caption of the first
        // refused page alone.
        try {
            WriteExportFiles(dir.path(), files, ExportEncoding::Utf8);
            QFAIL("the save was not refused");
        } catch (const ExportPagesRefused& e) {
            QCOMPARE(e.pages().size(), size_t(2));
            // caption() keeps the raw TAB, while the message below shows it as a visible symbol.
            QCOMPARE(e.pages().at(0).caption, tab);
            QCOMPARE(e.pages().at(1).caption, longName);
            QCOMPARE(e.message(),
                     "没有保存任何文件：2 个页面的文件名不可用。\n页面：FTV\\Tab␉Group.txt（Invalid filename）"
                     "\n页面：" +
                         longName + "（Invalid filename）");
            QCOMPARE(ExportNotSavedNote(e), QString("没有保存任何文件：2 个页面的文件名不可用"));
        }
        QCOMPARE(Entries(dir.path()), QStringList{});
    }

    void writesEveryPageCreatingDirectories() {
        QTemporaryDir dir;
        const ExportSaveResult result =
            WriteExportFiles(dir.path(), {{"FTV\\A.txt", "a\r\n"}, {"FTV\\deep\\B.txt", "b\r\n"}, {"TV.txt", "tv\r\n"}},
                             ExportEncoding::Utf8);
        // The last file is that of the last page in the order given.
        QCOMPARE(result.lastFile(), QDir(dir.path()).filePath("TV.txt"));
        QCOMPARE(result.files.size(), 3);
        QVERIFY(result.replaced.empty());
        // The saved files lie in the folder itself, in FTV and in FTV/deep; the note names the
        // folder that holds them all.
        QCOMPARE(ExportSavedNote(result, dir.path()), "已保存 3 个文件于 " + dir.path());
        QCOMPARE(Entries(dir.path()), (QStringList{"FTV", "FTV/A.txt", "FTV/deep", "FTV/deep/B.txt", "TV.txt"}));
        QCOMPARE(ReadFile(QDir(dir.path()).filePath("FTV/deep/B.txt")), QByteArray("b\r\n"));
        // An empty list of pages is no error: nothing is written and the last file is an empty
        // string.
        QCOMPARE(WriteExportFiles(dir.path(), {}, ExportEncoding::Utf8).lastFile(), QString());
        QCOMPARE(ExportSavedNote({}, dir.path() + "/"), "已保存 0 个文件于 " + dir.path());
    }

    void existingFileIsReplacedKeepingItsPermissions() {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath("TV.txt");
        // The old text is longer than the new one, so a write that did not cut the file would
        // leave a tail behind.
        WriteRaw(path, "a much longer previous playlist\r\n");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        WriteExportFiles(dir.path(), {{"TV.txt", "new\r\n"}}, ExportEncoding::Utf8);
        QCOMPARE(ReadFile(path), QByteArray("new\r\n"));
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &info) == 0);
        // The mask drops the file type bits, which st_mode also holds.
        QCOMPARE(int(info.st_mode & 07777), 0640);
        QCOMPARE(Entries(dir.path()), QStringList{"TV.txt"});  // no temporary file left
    }

    // The save stops at the read-only page: the pages before are written, the old file stays whole, the
    // pages after are not written.
    void readOnlyTargetIsDeniedAndKept() {
        QTemporaryDir dir;
        const QString locked = QDir(dir.path()).filePath("FTV/B.txt");
        WriteRaw(locked, "previous\r\n");
        // Renaming a new file over this one would need write permission on the folder alone, so
        // the target's own mode has to be respected for the save to be denied.
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0444) == 0);
        const PageFailure failure =
            SaveFailure(dir.path(), {{"FTV\\A.txt", "a\r\n"}, {"FTV\\B.txt", "b\r\n"}, {"FTV\\C.txt", "c\r\n"}});
        QCOMPARE(failure.reason, QString("File access denied"));
        QCOMPARE(failure.caption, QString("FTV\\B.txt"));
        // One page, A, was saved before the stop; the 2 not saved are B itself and C.
        QCOMPARE(failure.text, QString("File access denied\n页面：FTV\\B.txt\n"
                                       "保存已停止：之前的 1 个页面已保存，此页面及之后的 2 个页面没有保存。"));
        QCOMPARE(ReadFile(locked), QByteArray("previous\r\n"));
        QCOMPARE(Entries(dir.path()), (QStringList{"FTV", "FTV/A.txt", "FTV/B.txt"}));
        try {
            WriteExportFiles(dir.path(), {{"FTV\\A.txt", "a\r\n"}, {"FTV\\B.txt", "b\r\n"}}, ExportEncoding::Utf8);
            QFAIL("the read-only page was written");
        } catch (const ExportPageError& e) {
            // With FTV/A.txt as the single saved file, the note names FTV rather than the
            // directory above it.
            QCOMPARE(ExportStoppedNote(e, dir.path()), "已保存 1 个文件于 " + dir.path() + "/FTV，1 个页面没有保存");
        }
    }

    // A directory in the way of a page: the path cannot be found, and no half-written file stays.
    void fileWhereADirectoryIsNeeded() {
        QTemporaryDir dir;
        // FTV exists as a plain file, so the folder that the page needs can be neither created nor
        // entered.
        WriteRaw(QDir(dir.path()).filePath("FTV"), "not a directory");
        QCOMPARE(SaveFailure(dir.path(), {{"FTV\\A.txt", "a"}}).reason, QString("Invalid filename"));
        // The reverse case: the page's own target is an existing folder, and the reason then gives
        // its full path.
        QVERIFY(QDir().mkpath(QDir(dir.path()).filePath("D")));
        QCOMPARE(SaveFailure(dir.path(), {{"D", "a"}}).reason, QDir(dir.path()).filePath("D") + " is a folder");
    }

    // A name near the file system's 255-byte limit (80 CJK characters and ".txt": 244 bytes) is saved, new
    // and over an older file; a name beyond it is an invalid file name.
    void nameNearTheLengthLimit() {
        QTemporaryDir dir;
        const QString name = QString(80, QChar(0x9891)) + ".txt";
        // Confirms that each character takes three bytes here: 80 * 3 + 4 = 244. That leaves 11
        // bytes below the limit, so a temporary name made by adding a longer suffix to this one
        // would not fit.
        QCOMPARE(QFile::encodeName(name).size(), 244);
        // The first round creates the file, the second replaces it.
        for (const QByteArray& text : {QByteArray("first\r\n"), QByteArray("second\r\n")}) {
            WriteExportFiles(dir.path(), {{"FTV\\" + name, QString::fromLatin1(text)}}, ExportEncoding::Utf8);
            QCOMPARE(ReadFile(QDir(dir.path()).filePath("FTV/" + name)), text);
        }
        QCOMPARE(Entries(dir.path()), (QStringList{"FTV", "FTV/" + name}));
        // 90 * 3 + 4 = 274 bytes, over the 255 allowed.
        QCOMPARE(SaveFailure(dir.path(), {{"FTV\\" + QString(90, QChar(0x9891)) + ".txt", "x"}}).reason,
                 QString("Invalid filename"));
    }

    // A folder that takes no new file: a writable file in it is rewritten in place, as a direct write would;
    // a new file or a read-only one is refused.
    void lockedFolderWithWritableTarget() {
        QTemporaryDir dir;
        const QString folder = QDir(dir.path()).filePath("FTV");
        // Both files must exist before the lock is set, since the folder takes no new entries
        // afterwards.
        WriteRaw(QDir(folder).filePath("A.txt"), "a much longer previous list\r\n");
        WriteRaw(QDir(folder).filePath("R.txt"), "kept\r\n");
        QVERIFY(::chmod(QFile::encodeName(QDir(folder).filePath("R.txt")).constData(), 0444) == 0);
        // Declared after the QTemporaryDir and so destroyed before it, also when the test returns
        // early; the folder is unlocked by the time the temporary tree is removed.
        LockedFolder lock(folder);
        if (!lock.locked())
            QSKIP("this file system cannot lock a folder against new entries");
        const ExportSaveResult result = WriteExportFiles(dir.path(), {{"FTV\\A.txt", "new\r\n"}}, ExportEncoding::Utf8);
        QCOMPARE(result.files.size(), 1);
        // The shorter text must stand alone: a rewrite in place has to cut off the rest of the
        // longer old list.
        QCOMPARE(ReadFile(QDir(folder).filePath("A.txt")), QByteArray("new\r\n"));
        QCOMPARE(SaveFailure(dir.path(), {{"FTV\\B.txt", "b"}}).reason, QString("File access denied"));
        QCOMPARE(SaveFailure(dir.path(), {{"FTV\\R.txt", "r"}}).reason, QString("File access denied"));
        QCOMPARE(ReadFile(QDir(folder).filePath("R.txt")), QByteArray("kept\r\n"));
        // Neither the refused saves nor the rewrite may leave an extra file.
        QCOMPARE(Entries(folder), (QStringList{"A.txt", "R.txt"}));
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
        // An error without a text of its own falls back to a general message carrying its number,
        // taken from the constant rather than written out.
        QTest::newRow("EIO") << EIO << QString("I/O error %1").arg(EIO);
    }
    void messages() {
        QFETCH(int, error);
        QFETCH(QString, message);
        QCOMPARE(FileErrorMessage(error), message);
    }
};

// Runs without a GUI application object, so no display is needed. The moc output is included after
// it because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(TestExportWriter)
#include "tst_exportwriter.moc"
