/*
 * Checks how the bytes of a playlist become lines of text: first the steps one by one (the UTF-8
 * test, decoding with code page 936 as the other choice, UTF-16 detection, line splitting,
 * question mark removal), then LoadPlaylistText on real files. Qt Test runs a slot once for each
 * row its _data partner adds, and QTEST compares the result with the row's named column. The
 * sample lists at the top serve several steps, so a changed sample must be changed in the expected
 * lines too. File tests share one temporary folder and reuse its file names.
 */
#include "common/ErrorBox.h"
#include "common/TextCodec.h"
#include "import/PlaylistText.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;

namespace {

// Takes int because a value such as 0xE4 does not fit a signed char and would not compile in a
// braced list of char. Only the low eight bits are kept.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(v));
    return bytes;
}

// The last line break is deliberate: splitting gives an empty fourth line, which the loadFile rows
// expect.
const QString kChineseList = QStringLiteral("央视频道,#genre#\r\nCCTV-1 综合,http://a/1\r\n湖南卫视,http://b/2\r\n");

// With `mark` false the encoder writes no byte-order mark, so a reader has only the position of
// the NUL bytes to tell the order from.
QByteArray Utf16(const QString& text, QStringConverter::Encoding encoding, bool mark) {
    QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder.encode(text);
}

// A list whose names are mostly CJK, with a character whose UTF-16 form has a NUL in its low byte ("一" U+4E00).
const QString kCjkHeavyList = QStringLiteral("一一一一一一,#genre#\r\n一二三四五六七八九十,http://a/1\r\n");

}  // namespace

class TestPlaylistText : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    // Opening with WriteOnly empties an older file of that name, so rows can all use "list.txt".
    // The QFile closes on return, so the bytes are on disk before the caller loads the path. It
    // ends the run on failure because QVERIFY, which returns no value, cannot be used in a
    // function returning a QString.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test file");
        return path;
    }

private slots:
    void isUtf8Text_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("ASCII") << QByteArray("CCTV-1,http://a/1\r\n") << true;
        QTest::newRow("Chinese in UTF-8") << kChineseList.toUtf8() << true;
        // The first character, 央, is D1 EB in this code page: D1 looks like a two-byte lead, but
        // EB is no continuation byte, so the test fails at once.
        QTest::newRow("Chinese in code page 936") << EncodeGbk(kChineseList) << false;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                       "abc")
                                         << true;
        QTest::newRow("continuation byte first") << Bytes({0x80, 'a'}) << false;
        QTest::newRow("continuation byte 0xBF first") << Bytes({0xBF}) << false;
        // C3 A9 is a complete "é"; the second A9 then stands where a lead or ASCII byte must be.
        QTest::newRow("stray continuation byte later") << Bytes({'a', 0xC3, 0xA9, 0xA9}) << false;
        QTest::newRow("two-byte lead without continuation") << Bytes({0xC3, 'a'}) << false;
        QTest::newRow("three-byte lead, second byte bad") << Bytes({0xE4, 0xB8, 'a', 'b'}) << false;
        // A sequence cut off by the end of the data does not count against UTF-8, else one missing
        // byte would send a whole UTF-8 list to the wrong decoder.
        QTest::newRow("two-byte lead at the end") << Bytes({'a', 0xC3}) << true;
        QTest::newRow("three-byte lead at the end") << Bytes({'a', 0xE4}) << true;
        // E4 needs two more bytes and only one is left, so 'x' is accepted unchecked. With enough
        // bytes left, as in E4 B8 'a' 'b' above, the bad byte is found.
        QTest::newRow("three-byte lead, one byte left, not looked at") << Bytes({'a', 0xE4, 'x'}) << true;
        // A true result means that leads and continuation bytes line up, not that the text is
        // strictly valid: C0 80 and E0 80 80 are both overlong forms of NUL.
        QTest::newRow("overlong forms pass") << Bytes({0xC0, 0x80, 0xE0, 0x80, 0x80}) << true;
        QTest::newRow("encoded surrogate passes") << Bytes({0xED, 0xA0, 0x80}) << true;
        QTest::newRow("emoji") << QString::fromUtf8("频道😀,u1").toUtf8() << true;
        QTest::newRow("rare CJK (plane 2)") << QString::fromUcs4(U"\U00020000", 1).toUtf8() << true;
        // F4 8F BF BF is U+10FFFF, the highest code point.
        QTest::newRow("four-byte lead 0xF4") << Bytes({0xF4, 0x8F, 0xBF, 0xBF}) << true;
        QTest::newRow("four-byte, third byte bad") << Bytes({0xF0, 0x9F, 'a', 0x80, 'b'}) << false;
        QTest::newRow("four-byte, last byte bad") << Bytes({0xF0, 0x9F, 0x98, 'a'}) << false;
        QTest::newRow("four-byte lead at the end") << Bytes({'a', 0xF0, 0x9F, 0x98}) << true;
        // The three bytes after it are good continuation bytes, so the lead alone must cause the
        // refusal.
        QTest::newRow("0xF5 is no lead") << Bytes({0xF5, 0x80, 0x80, 0x80}) << false;
        QTest::newRow("0xFF") << Bytes({'a', 0xFF}) << false;
        // The length is given because a QByteArray made from a plain literal would stop at the
        // NUL.
        QTest::newRow("NUL bytes are ASCII") << QByteArray("a\0b", 3) << true;
    }
    void isUtf8Text() {
        QFETCH(QByteArray, bytes);
        QTEST(IsUtf8Text(bytes.constData(), bytes.size()), "utf8");
    }

    void decodeIfUtf8_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("ASCII unchanged") << QByteArray("a,b#c\r\n") << QStringLiteral("a,b#c\r\n");
        QTest::newRow("UTF-8") << kChineseList.toUtf8() << kChineseList;
        QTest::newRow("code page 936") << EncodeGbk(kChineseList) << kChineseList;
        QTest::newRow("byte-order mark removed") << QByteArray("\xEF\xBB\xBF"
                                                               "abc")
                                                 << QStringLiteral("abc");
        // The second mark is text and must survive as U+FEFF.
        QTest::newRow("only the leading mark removed") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                                     "a")
                                                       << QStringLiteral("\uFEFFa");
        // Outside code page 936: kept now that text is Unicode throughout.
        QTest::newRow("emoji and rare CJK kept")
            << QString::fromUtf8("😀组,𠀀台").toUtf8() << QString::fromUtf8("😀组,𠀀台");
        QTest::newRow("other scripts kept")
            << QString::fromUtf8("Ελληνικά,ü,€").toUtf8() << QString::fromUtf8("Ελληνικά,ü,€");
        QTest::newRow("NUL kept") << QByteArray("a\0b", 3) << QString::fromUtf16(u"a\0b", 3);
    }
    void decodeIfUtf8() {
        QFETCH(QByteArray, bytes);
        QTEST(DecodeIfUtf8(bytes), "text");
    }

    // A text cut in its last character passes the test and decodes as UTF-8; the cut character is replaced.
    void cutOffLastSequence() {
        // The seven bytes (3 + 1 + 3) lose one, which leaves the first two bytes of the last
        // character.
        const QString text = DecodeIfUtf8(QString::fromUtf8("组a组").toUtf8().chopped(1));
        QVERIFY(text.startsWith(QString::fromUtf8("组a")));
        // Without this the loop below would pass on an empty rest. How many replacement characters
        // stand for the cut one is left open.
        QVERIFY(text.size() > 2);
        for (QChar c : text.mid(2))
            QCOMPARE(c, QChar(QChar::ReplacementCharacter));
    }

    void detectUtf16_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Held as int, so the result must be cast to int as well: QTEST needs the type of the
        // column.
        QTest::addColumn<int>("order");
        const int none = int(Utf16Order::None);
        const int le = int(Utf16Order::LittleEndian);
        const int be = int(Utf16Order::BigEndian);
        QTest::newRow("empty") << QByteArray() << none;
        QTest::newRow("one byte") << QByteArray("a") << none;
        QTest::newRow("LE mark alone") << QByteArray("\xFF\xFE") << le;
        QTest::newRow("BE mark alone") << QByteArray("\xFE\xFF") << be;
        QTest::newRow("ASCII") << QByteArray("x,http://a/1\r\n") << none;
        QTest::newRow("UTF-8") << kChineseList.toUtf8() << none;
        QTest::newRow("code page 936") << EncodeGbk(kChineseList) << none;
        QTest::newRow("LE without mark") << Utf16(kChineseList, QStringConverter::Utf16LE, false) << le;
        QTest::newRow("BE without mark") << Utf16(kChineseList, QStringConverter::Utf16BE, false) << be;
        // Here NULs fall on both sides. The 23 ASCII characters have theirs in the high byte, the
        // seven 一 in the low byte, so the larger side must decide, not the mere presence of a NUL.
        QTest::newRow("mostly CJK LE") << Utf16(kCjkHeavyList, QStringConverter::Utf16LE, false) << le;
        QTest::newRow("mostly CJK BE") << Utf16(kCjkHeavyList, QStringConverter::Utf16BE, false) << be;
        QTest::newRow("a stray NUL in ASCII text")
            << QByteArray("x,http://a/1") + QByteArray(1, '\0') + QByteArray("\r\ny,http://b/2\r\n") << none;
        // None of the four characters has a zero byte, so without a mark nothing shows the order.
        QTest::newRow("CJK only, no ASCII: no pattern") << Utf16("央视频道", QStringConverter::Utf16LE, false) << none;
    }
    void detectUtf16() {
        QFETCH(QByteArray, bytes);
        QTEST(int(DetectUtf16(bytes)), "order");
    }

    void splitLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        // Even empty text gives one line.
        QTest::newRow("empty") << "" << QStringList{""};
        QTest::newRow("CR LF, CR, LF") << "a\r\nb\rc\nd" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("trailing break") << "a\r\n" << QStringList{"a", ""};
        QTest::newRow("LF CR is two breaks") << "a\n\rb" << QStringList{"a", "", "b"};
        QTest::newRow("blank lines kept") << "\n\n" << QStringList{"", "", ""};
    }
    void splitLines() {
        QFETCH(QString, text);
        QTEST(SplitLines(text), "lines");
    }

    void questionMarks() {
        QStringList lines{"?", "?abc", "??abc", "a?b", "", " ?x", "abc?"};
        RemoveLeadingQuestionMarks(lines);
        QCOMPARE(lines, (QStringList{"", "abc", "?abc", "a?b", "", " ?x", "abc?"}));
    }

    void loadFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty file") << QByteArray() << QStringList{""};
        QTest::newRow("ASCII") << QByteArray("G,#genre#\r\nx,http://a/1") << QStringList{"G,#genre#", "x,http://a/1"};
        QTest::newRow("UTF-8 Chinese") << kChineseList.toUtf8()
                                       << QStringList{"央视频道,#genre#", "CCTV-1 综合,http://a/1",
                                                      "湖南卫视,http://b/2", ""};
        QTest::newRow("code page 936 Chinese")
            << EncodeGbk(kChineseList)
            << QStringList{"央视频道,#genre#", "CCTV-1 综合,http://a/1", "湖南卫视,http://b/2", ""};
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF#EXTM3U\n#EXTINF:-1,C\nu1")
                                         << QStringList{"#EXTM3U", "#EXTINF:-1,C", "u1"};
        // The byte-order mark has to go first, or the question mark would not be at the start of
        // the line.
        QTest::newRow("mark before a question mark")
            << QByteArray("\xEF\xBB\xBF?abc\n??abc") << QStringList{"abc", "?abc"};
        QTest::newRow("question marks") << QByteArray("?\n?abc\n??abc\na?b") << QStringList{"", "abc", "?abc", "a?b"};
        QTest::newRow("emoji file") << QString::fromUtf8("组😀,#genre#\n台,u1").toUtf8()
                                    << QStringList{QString::fromUtf8("组😀,#genre#"), QString::fromUtf8("台,u1")};
        const QStringList chinese{"央视频道,#genre#", "CCTV-1 综合,http://a/1", "湖南卫视,http://b/2", ""};
        QTest::newRow("UTF-16LE with mark (Windows' \"Unicode\")")
            << Utf16(kChineseList, QStringConverter::Utf16LE, true) << chinese;
        QTest::newRow("UTF-16BE with mark") << Utf16(kChineseList, QStringConverter::Utf16BE, true) << chinese;
        QTest::newRow("UTF-16LE without mark (this program's export)")
            << Utf16(kChineseList, QStringConverter::Utf16LE, false) << chinese;
        QTest::newRow("UTF-16BE without mark") << Utf16(kChineseList, QStringConverter::Utf16BE, false) << chinese;
        QTest::newRow("UTF-16LE, mostly CJK, NULs on both sides")
            << Utf16(kCjkHeavyList, QStringConverter::Utf16LE, false)
            << QStringList{"一一一一一一,#genre#", "一二三四五六七八九十,http://a/1", ""};
        QTest::newRow("UTF-16LE mark, then a question mark")
            << Utf16("?abc\n??x", QStringConverter::Utf16LE, true) << QStringList{"abc", "?x"};
        // The odd last byte is half a unit: it must become one U+FFFD, neither dropped nor read
        // past the end.
        QTest::newRow("UTF-16LE cut in the middle of a unit")
            << Utf16("a,u1\n", QStringConverter::Utf16LE, true) + QByteArray("b", 1)
            << QStringList{"a,u1", QString(QChar(0xFFFD))};
    }
    void loadFile() {
        QFETCH(QByteArray, bytes);
        QTEST(LoadPlaylistText(write(QStringLiteral("list.txt"), bytes)), "lines");
    }

    void unreadableFile() {
        const QString missing = m_dir.filePath(QStringLiteral("missing.m3u"));
        try {
            LoadPlaylistText(missing);
            QFAIL("a missing file loaded");
        } catch (const Error& e) {
            QVERIFY2(e.message().contains(missing), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("No such file or directory")), qPrintable(e.message()));
        }
        // A folder in place of a file must give an Error too.
        QVERIFY_THROWS_EXCEPTION(Error, LoadPlaylistText(m_dir.path()));
    }

    // Hostile files must load (or fail with an error), never crash or hang.
    void hostileFiles() {
        QByteArray noBreak(50 * 1024 * 1024, 'a');
        // Replaces eight bytes with eight, so the size stays 50 MiB and the line begins like a
        // channel entry.
        noBreak.replace(0, 8, "x,http:/");
        // Refused while it is read, long before the whole line is held.
        QVERIFY_THROWS_EXCEPTION(Error, LoadPlaylistText(write(QStringLiteral("big.txt"), noBreak)));
        QStringList lines;

        QByteArray garbage(4 * 1024 * 1024, '\0');
        // A fixed seed gives the same bytes on every run, so a failure can be repeated. The
        // product wraps at 32 bits and the top byte is taken, as the low bits of such a generator
        // repeat quickly; the first byte is 5.
        quint32 seed = 12345;
        for (char& c : garbage) {
            seed = seed * 1664525u + 1013904223u;
            c = char(seed >> 24);
        }
        lines = LoadPlaylistText(write(QStringLiteral("garbage.txt"), garbage));
        // Noise has no right reading, so only a normal return with at least one line is asked for.
        QVERIFY(!lines.isEmpty());

        // Three lines: plain letters, broken sequences, then a megabyte of NULs. The NULs fall
        // equally on even and odd offsets, so they must not pass for UTF-16.
        QByteArray invalid = QByteArray(1024 * 1024, 'u') + "\n" + Bytes({0xE4, 0xB8, 0x41, 0xF0, 0x80}) + "\n" +
                             QByteArray(1024 * 1024, '\0');
        lines = LoadPlaylistText(write(QStringLiteral("invalid.txt"), invalid));
        QCOMPARE(lines.size(), 3);
        // One character for each byte shows that the long lines were neither cut nor read as
        // two-byte units.
        QCOMPARE(lines.at(0).size(), 1024 * 1024);
        QCOMPARE(lines.at(2).size(), 1024 * 1024);
        CheckFitsMemo(lines);
    }
};

// Runs the tests without an application object, so code under test must not need one.
QTEST_APPLESS_MAIN(TestPlaylistText)
#include "tst_playlisttext.moc"
