/*
 * Checks how the bytes of a playlist file become lines of text. Small helpers build inputs in
 * UTF-8, code page 936 and UTF-16, and Qt Test feeds them to the import functions. The first tests
 * take the steps one at a time: recognising an encoding, decoding, splitting lines and removing
 * question marks. Later ones run whole files or byte arrays through loading and also check the
 * notes on damaged lines and the wording of refusals. Tests that go through the disk share one
 * temporary directory, and the lists in the fixture directory must be present or the run aborts.
 */
#include "common/Error.h"
#include "common/TextCodec.h"
#include "import/PlaylistText.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;

namespace {

// Takes int values because a braced list of char would reject constants such as 0x80 as narrowing
// where char is signed. Each value is cut to one byte, so only 0 to 255 makes sense here.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(v));
    return bytes;
}

// Ends with a line break, so every split of it yields an empty last line: two lines of text, three
// entries.
const QString kChineseList = QStringLiteral("央视频道,#genre#\r\nCCTV-1 综合,http://a/1\r\n湖南卫视,http://b/2\r\n");

// Without the mark flag the encoder writes bare units, which is how the rows without a byte-order
// mark are made. The byte order has to be named in the encoding, as nothing in the result states
// it.
QByteArray Utf16(const QString& text, QStringConverter::Encoding encoding, bool mark) {
    QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder.encode(text);
}

// A list whose names are mostly CJK, with a character whose UTF-16 form has a NUL in its low byte ("一" U+4E00).
const QString kCjkHeavyList = QStringLiteral("一一一一一一,#genre#\r\n一二三四五六七八九十,http://a/1\r\n");

}  // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its table. Helpers therefore stay outside the slots section, or they would be
// taken for tests.
class TestPlaylistText : public QObject {
    Q_OBJECT
private:
    // Lives as long as the test object and removes its files when destroyed. Tests share it, so a
    // file name used twice means the earlier content is overwritten.
    QTemporaryDir m_dir;

    // Writes the bytes unchanged, without text mode, so that line ends reach the loader as given.
    // Returns the full path.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        // QVERIFY cannot be used here because it returns without a value, so a failed write ends
        // the whole run instead of one test.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test file");
        // The file object is destroyed on return, which flushes and closes it before the caller
        // opens the path again.
        return path;
    }

private slots:
    // The rows pin down a check of byte patterns, not full validation: a lead byte must be
    // followed by the right number of continuation bytes, while a sequence cut off by the end of
    // the data still passes.
    void isUtf8Text_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("ASCII") << QByteArray("CCTV-1,http://a/1\r\n") << true;
        QTest::newRow("Chinese in UTF-8") << kChineseList.toUtf8() << true;
        QTest::newRow("Chinese in code page 936") << EncodeGbk(kChineseList) << false;
        // The literal is split because a hex escape takes every hex digit that follows: written in
        // one piece, "\xBFabc" would be a single escape too large for a char.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                       "abc")
                                         << true;
        QTest::newRow("continuation byte first") << Bytes({0x80, 'a'}) << false;
        QTest::newRow("continuation byte 0xBF first") << Bytes({0xBF}) << false;
        QTest::newRow("stray continuation byte later") << Bytes({'a', 0xC3, 0xA9, 0xA9}) << false;
        QTest::newRow("two-byte lead without continuation") << Bytes({0xC3, 'a'}) << false;
        // 0xE4 calls for two continuation bytes. 0xB8 is one, 'a' (0x61) is not, and since all
        // three bytes are present the sequence counts as wrong, not as cut off.
        QTest::newRow("three-byte lead, second byte bad") << Bytes({0xE4, 0xB8, 'a', 'b'}) << false;
        QTest::newRow("two-byte lead at the end") << Bytes({'a', 0xC3}) << true;
        QTest::newRow("three-byte lead at the end") << Bytes({'a', 0xE4}) << true;
        // 0xE4 needs two more bytes and only one is left, so the sequence counts as cut off and
        // passes although 'x' could never continue it. Compare the row with 0xE4 0xB8 'a', which
        // is long enough to be checked.
        QTest::newRow("three-byte lead, one byte left, not looked at") << Bytes({'a', 0xE4, 'x'}) << true;
        // C0 80 and E0 80 80 are both overlong spellings of U+0000. They have the right shape, so
        // the check accepts them; the decoder does not, which is why DecodePlaylist reports such a
        // line as damaged.
        QTest::newRow("overlong forms pass") << Bytes({0xC0, 0x80, 0xE0, 0x80, 0x80}) << true;
        QTest::newRow("encoded surrogate passes") << Bytes({0xED, 0xA0, 0x80}) << true;
        QTest::newRow("emoji") << QString::fromUtf8("频道😀,u1").toUtf8() << true;
        QTest::newRow("rare CJK (plane 2)") << QString::fromUcs4(U"\U00020000", 1).toUtf8() << true;
        // F4 8F BF BF is U+10FFFF, the last code point there is.
        QTest::newRow("four-byte lead 0xF4") << Bytes({0xF4, 0x8F, 0xBF, 0xBF}) << true;
        QTest::newRow("four-byte, third byte bad") << Bytes({0xF0, 0x9F, 'a', 0x80, 'b'}) << false;
        QTest::newRow("four-byte, last byte bad") << Bytes({0xF0, 0x9F, 0x98, 'a'}) << false;
        QTest::newRow("four-byte lead at the end") << Bytes({'a', 0xF0, 0x9F, 0x98}) << true;
        // Read by the four-byte pattern, F5 80 80 80 would be 0x140000, beyond U+10FFFF, so 0xF5
        // is refused even with three proper continuation bytes behind it.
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

    // Expects text in either encoding from the same call: what passes as UTF-8 is decoded as such,
    // and the code page 936 row must come back as the same string.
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
        // Two marks go in and one comes out as U+FEFF, so removal must happen once and not in a
        // loop.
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
        // The string is 3 + 1 + 3 bytes. Dropping the last leaves six: the first character, 'a'
        // and two bytes of a character that needs three.
        const QString text = DecodeIfUtf8(QString::fromUtf8("组a组").toUtf8().chopped(1));
        QVERIFY(text.startsWith(QString::fromUtf8("组a")));
        QVERIFY(text.size() > 2);
        // The number of replacement characters is left open: one for the whole cut sequence or one
        // for each of its bytes both pass, but at least one must be there.
        for (QChar c : text.mid(2))
            QCOMPARE(c, QChar(QChar::ReplacementCharacter));
    }

    // Without a mark the order can only be seen from where the NUL bytes fall: an ASCII character
    // has its NUL second in little endian and first in big endian.
    void detectUtf16_data() {
        QTest::addColumn<QByteArray>("bytes");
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
        // The list has 7 characters U+4E00, whose NUL lies in the low byte, against 23 ASCII
        // characters with the NUL in the high byte. NULs thus occur on both sides, and a rule that
        // wants one side free of them would fail here.
        QTest::newRow("mostly CJK LE") << Utf16(kCjkHeavyList, QStringConverter::Utf16LE, false) << le;
        QTest::newRow("mostly CJK BE") << Utf16(kCjkHeavyList, QStringConverter::Utf16BE, false) << be;
        // One NUL among ASCII bytes is no pattern, so it must not turn the whole text into UTF-16.
        QTest::newRow("a stray NUL in ASCII text")
            << QByteArray("x,http://a/1") + QByteArray(1, '\0') + QByteArray("\r\ny,http://b/2\r\n") << none;
        // None of these four characters has a zero byte in either half, so there is nothing to
        // tell the order by and the answer is None.
        QTest::newRow("CJK only, no ASCII: no pattern") << Utf16("央视频道", QStringConverter::Utf16LE, false) << none;
    }
    void detectUtf16() {
        QFETCH(QByteArray, bytes);
        QTEST(int(DetectUtf16(bytes)), "order");
    }

    // Breaks separate lines and do not end them: n breaks give n + 1 entries, so even an empty
    // text gives one empty line.
    void splitLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << "" << QStringList{""};
        QTest::newRow("CR LF, CR, LF") << "a\r\nb\rc\nd" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("trailing break") << "a\r\n" << QStringList{"a", ""};
        // Only CR followed by LF is one break. In the other order each counts by itself, leaving
        // an empty line between "a" and "b".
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

    // The same steps as above, now in sequence from a file on disk: find the encoding, decode,
    // split, then strip the question marks.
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
        // Fixes the order of the steps. The mark has to go before question marks are looked for,
        // otherwise the first line would begin with U+FEFF and keep its "?".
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
        // The lone byte after the last break is half a unit. It must appear as one U+FFFD on a
        // line of its own and not be dropped silently.
        QTest::newRow("UTF-16LE cut in the middle of a unit")
            << Utf16("a,u1\n", QStringConverter::Utf16LE, true) + QByteArray("b", 1)
            << QStringList{"a,u1", QString(QChar(0xFFFD))};
    }
    void loadFile() {
        QFETCH(QByteArray, bytes);
        QTEST(LoadPlaylistText(write(QStringLiteral("list.txt"), bytes)), "lines");
    }

    // The message has to name the path and the system's reason, so the test depends on the
    // system's English wording for a missing file.
    void unreadableFile() {
        const QString missing = m_dir.filePath(QStringLiteral("missing.m3u"));
        try {
            LoadPlaylistText(missing);
            // Reached only if nothing was thrown.
            QFAIL("a missing file loaded");
        } catch (const Error& e) {
            QVERIFY2(e.message().contains(missing), qPrintable(e.message()));
            QVERIFY2(e.message().contains(QStringLiteral("No such file or directory")), qPrintable(e.message()));
        }
        // A directory exists but cannot be read as a file, so existence alone must not be taken
        // for success.
        QVERIFY_THROWS_EXCEPTION(Error, LoadPlaylistText(m_dir.path()));
    }

    // Hostile files must load or fail with an error, never crash or hang: binary bytes are no playlist.
    void hostileFiles() {
        QByteArray noBreak(50 * 1024 * 1024, 'a');
        // Replaces eight bytes by eight, so the size stays at 50 MB and the data still begins like
        // a channel line.
        noBreak.replace(0, 8, "x,http:/");
        // Refused while it is read, long before the whole line is held.
        QVERIFY_THROWS_EXCEPTION(Error, LoadPlaylistText(write(QStringLiteral("big.txt"), noBreak)));
        QStringList lines;

        // Pseudo-random bytes from a fixed seed, so each run tests the same data. The top byte of
        // the state is taken because the low bits of such a generator repeat after short periods.
        QByteArray garbage(4 * 1024 * 1024, '\0');
        quint32 seed = 12345;
        for (char& c : garbage) {
            seed = seed * 1664525u + 1013904223u;
            c = char(seed >> 24);
        }
        // True only for the refusal as not a playlist. A successful load and an error with another
        // message both give false, so a refusal for the wrong reason fails the test.
        const auto refused = [&](const QString& name, const QByteArray& bytes) {
            try {
                LoadPlaylistText(write(name, bytes));
            } catch (const Error& e) {
                return e.message().contains(QStringLiteral("It is not a playlist"));
            }
            return false;
        };
        QVERIFY(refused(QStringLiteral("garbage.txt"), garbage));
        // The first megabyte is plain text and the NULs come after it, so looking at the start of
        // the file alone would not be enough.
        QVERIFY(
            refused(QStringLiteral("zeros.txt"), QByteArray(1024 * 1024, 'u') + "\n" + QByteArray(1024 * 1024, '\0')));

        // Bytes of no character in lines of a megabyte: text still, each bad byte one U+FFFD.
        QByteArray invalid = QByteArray(1024 * 1024, 'u') + "\n" + Bytes({0xE4, 0xB8, 0x41, 0xF0, 0x80}) + "\n" +
                             QByteArray(1024 * 1024, 'v');
        lines = LoadPlaylistText(write(QStringLiteral("invalid.txt"), invalid));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0).size(), 1024 * 1024);
        QCOMPARE(lines.at(2).size(), 1024 * 1024);
        // No result is looked at here; an exception from the call is what would fail the test.
        CheckFitsMemo(lines);
    }

    // Real channel lists: as written (UTF-8), saved in code page 936 with iconv, and UTF-8 copies with one place of
    // damage (a stray byte, a character cut short, a byte 0xFF). Each decodes as what it is: code page 936 never
    // turns into U+FFFD and damage never turns a UTF-8 list into code page 936. Walked as UTF-8, the code page 936
    // copies hold 0.4-0.6 valid sequences per bad place, the damaged copies 22-42 for their one.
    void realListsDecodeAsWhatTheyAre_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("original");  // the list as written in UTF-8
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("damagedLine");  // 0: a clean decoding
        QTest::addColumn<QString>("shown");    // the damaged line as a report shows it
        const int utf8 = int(PlaylistEncoding::Utf8);
        const int gbk = int(PlaylistEncoding::Gbk);
        const int damaged = int(PlaylistEncoding::Utf8Damaged);
        // Undamaged UTF-8 lists serve as their own originals.
        for (const char* file : {"real_shapes.txt", "real_shapes.m3u", "public_shapes.m3u"})
            QTest::addRow("%s", file) << file << file << utf8 << 0 << QString();
        QTest::newRow("real_shapes.txt in code page 936") << "real_shapes.gbk.txt"
                                                          << "real_shapes.txt" << gbk << 0 << QString();
        QTest::newRow("real_shapes.m3u in code page 936") << "real_shapes.gbk.m3u"
                                                          << "real_shapes.m3u" << gbk << 0 << QString();
        QTest::newRow("public_shapes.m3u in code page 936 (Hangul as ?)")
            << "public_shapes.gbk.m3u"
            << "public_shapes.m3u" << gbk << 0 << QString();
        QTest::newRow("a stray byte") << "real_shapes.stray.txt"
                                      << "real_shapes.txt" << damaged << 9 << QStringLiteral("卫视 频道\\xb0,#genre#");
        // The bytes E6 B7 are left of a three-byte character. The expected text also begins with
        // an ellipsis: of a long line, only the part around the damage is shown.
        QTest::newRow("a character cut short")
            << "real_shapes.cut.m3u"
            << "real_shapes.m3u" << damaged << 20
            << QStringLiteral("…mple.cn/cs?start=${start}&end=${end}\" group-title=\"地方, 广东\",\\xe6\\xb7圳卫视");
        QTest::newRow("a byte 0xFF") << "public_shapes.ff.m3u"
                                     << "public_shapes.m3u" << damaged << 14
                                     << QStringLiteral(
                                            "…s}-${(e)yyyyMMddHHmmss}\" tvg-id=\"hunan\" group-title=\"卫视频道\","
                                            "\\xff湖南卫视");
    }
    void realListsDecodeAsWhatTheyAre() {
        QFETCH(QString, file);
        QFETCH(QString, original);
        QFETCH(int, encoding);
        QFETCH(int, damagedLine);
        QFETCH(QString, shown);
        // KESTROVA_IMPORT_DATA must be a string literal defined by the build, since it is joined
        // to "/" at compile time.
        const auto read = [](const QString& name) {
            QFile data(QStringLiteral(KESTROVA_IMPORT_DATA "/") + name);
            if (!data.open(QIODevice::ReadOnly))
                qFatal("missing fixture");
            return data.readAll();
        };
        const QByteArray bytes = read(file);
        const LoadedPlaylist loaded = ReadPlaylistLines(bytes, file);
        QCOMPARE(int(loaded.notes.encoding), encoding);
        QCOMPARE(loaded.notes.uncertain, false);
        QCOMPARE(loaded.notes.damagedCount, damagedLine > 0 ? 1 : 0);
        QStringList expected = SplitLines(QString::fromUtf8(read(original)));
        // Code page 936 has no Hangul, so the converted copy holds one "?" for each of the two
        // characters, and the original is changed to match before comparing.
        if (file == "public_shapes.gbk.m3u")
            expected.replaceInStrings(QStringLiteral("한국"), QStringLiteral("??"));
        QCOMPARE(loaded.lines.size(), expected.size());
        // Line numbers in the notes start at 1 and list positions at 0. The damaged line is left
        // out here because it cannot equal the original; it is checked on its own below.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            if (i + 1 != damagedLine)
                QCOMPARE(loaded.lines.at(i), expected.at(i));
        }
        // A clean decoding has no entry in the damaged list, and first() must not be called on an
        // empty one.
        if (damagedLine == 0)
            return;
        QVERIFY(loaded.lines.at(damagedLine - 1).contains(QChar(QChar::ReplacementCharacter)));
        QCOMPARE(loaded.notes.damaged.first().number, damagedLine);
        QCOMPARE(loaded.notes.damaged.first().shown, shown);
    }

    // Where the rule draws its lines: at least 16 valid multi-byte sequences and 8 per bad place make damaged UTF-8;
    // below that code page 936, uncertain while there are 2 or more per bad place.
    void damagedUtf8OrCodePage936_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<bool>("uncertain");
        QTest::addColumn<int>("damagedCount");
        // Each good line holds one three-byte sequence. Each bad line holds B0 B1, two adjacent
        // stray bytes that count as one place: 16 characters with 2 such lines make exactly 8 per
        // place, the lowest ratio still read as damaged UTF-8.
        const auto list = [](int characters, int badPlaces) {
            QByteArray bytes;
            for (int i = 0; i < characters; ++i)
                bytes += QString::fromUtf8("频,http://h/").toUtf8() + QByteArray::number(i) + "\n";
            for (int i = 0; i < badPlaces; ++i)
                bytes += "x\xB0\xB1,http://x/" + QByteArray::number(i) + "\n";
            return bytes;
        };
        const int damaged = int(PlaylistEncoding::Utf8Damaged);
        const int gbk = int(PlaylistEncoding::Gbk);
        QTest::newRow("16 characters, 2 bad places") << list(16, 2) << damaged << false << 2;
        // Read as code page 936, each UTF-8 "频" (E9 A2 91) leaves a lead byte before its comma.
        QTest::newRow("16 characters, 3 bad places") << list(16, 3) << gbk << true << 16;
        // 15 per bad place is well above 8, but the minimum of 16 sequences is missed by one, so
        // both conditions are needed. B0 B1 is a valid pair in code page 936, hence only the 15
        // other lines count as damaged.
        QTest::newRow("15 characters, 1 bad place") << list(15, 1) << gbk << true << 15;
        QTest::newRow("2 characters, 1 bad place") << list(2, 1) << gbk << true << 2;
        // One sequence per bad place is below 2, so code page 936 is now taken as certain.
        QTest::newRow("1 character, 1 bad place") << list(1, 1) << gbk << false << 1;
        QTest::newRow("code page 936 text") << EncodeGbk(kChineseList) << gbk << false << 0;
        QTest::newRow("code page 936 with a lead byte before a comma") << EncodeGbk(kChineseList) + "\xB0,http://c/1\n"
                                                                       << gbk << false << 1;
        // There is no valid multi-byte sequence here at all, so the 16 and 8 limits would not
        // choose UTF-8. Text that passes the byte check stays UTF-8 whatever the counts, and the
        // overlong form only marks its line as damaged.
        QTest::newRow("UTF-8 that the test passes, with an overlong form")
            << QByteArray("a,http://h/1\nb\xC0\x80,http://h/2\n") << damaged << false << 1;
    }
    void damagedUtf8OrCodePage936() {
        QFETCH(QByteArray, bytes);
        const PlaylistDecoding decoding = DecodePlaylist(bytes);
        QTEST(int(decoding.notes.encoding), "encoding");
        QTEST(decoding.notes.uncertain, "uncertain");
        QTEST(decoding.notes.damagedCount, "damagedCount");
    }

    // A damaged line is named by the number the parser gives it (CR LF, CR and LF end lines) and shown with each
    // byte (or unit) that its encoding cannot take as an escape, the rest escaped as text.
    void damagedLinesShowTheirBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("shown");
        QByteArray utf8;
        // Twenty lines with two characters each give 40 sequences against one bad place, enough to
        // stay damaged UTF-8. They end in CR alone, so the damaged line is number 21 only if CR
        // counts as a break.
        for (int i = 0; i < 20; ++i)
            utf8 += QString::fromUtf8("频道%1,http://h/%1\r").arg(i).toUtf8();
        QTest::newRow("UTF-8, CR line ends, a tab kept visible") << utf8 + "x\t\xFF\x01,http://h/x\r\n"
                                                                 << 21 << QStringLiteral("x\\t\\xff\\x01,http://h/x");
        QTest::newRow("code page 936, a lead byte before LF")
            << EncodeGbk(QStringLiteral("央视频道,#genre#\r\n湖南卫视,http://b/2\n")) + "\xB0\nz,http://z/1\n"
            << 3 << QStringLiteral("\\xb0");
        QTest::newRow("code page 936, a user-defined byte")
            << EncodeGbk(QStringLiteral("央视频道,#genre#\n")) + "\xFF" + EncodeGbk(QStringLiteral("台,http://h/1\n"))
            << 2 << QStringLiteral("\\xff台,http://h/1");
        // The encoder keeps its state between calls and writes the mark only in the first one. The
        // later pieces can therefore be appended without a stray U+FEFF, and the last row, built
        // by a later call, has no mark at all.
        QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        QByteArray utf16 = encoder.encode(QStringLiteral("a,http://h/1\nb"));
        // In little endian these bytes are the unit D800, a high surrogate. A comma follows
        // instead of a low one, so it is unpaired. The length is needed because the literal starts
        // with a NUL.
        utf16 += QByteArray("\x00\xD8", 2) + encoder.encode(QStringLiteral(",http://h/2\nc"));
        QTest::newRow("UTF-16, an unpaired surrogate") << utf16 << 2 << QStringLiteral("b\\ud800,http://h/2");
        QTest::newRow("UTF-16, cut in a unit")
            << encoder.encode(QStringLiteral("a,http://h/1\nc")) + "d" << 2 << QStringLiteral("c\\x64");
    }
    void damagedLinesShowTheirBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, line);
        const PlaylistDecoding decoding = DecodePlaylist(bytes);
        QCOMPARE(decoding.notes.damagedCount, 1);
        QCOMPARE(decoding.notes.damaged.first().number, line);
        QTEST(decoding.notes.damaged.first().shown, "shown");
        // Code page 936 is exempt because its damaged bytes need not decode to U+FFFD; for the
        // other encodings the damage must be visible in the text too.
        QVERIFY(SplitLines(decoding.text).at(line - 1).contains(QChar(QChar::ReplacementCharacter)) ||
                decoding.notes.encoding == PlaylistEncoding::Gbk);
    }

    // What is not text in an encoding the import reads is refused, naming the source and the reason; a list with a
    // few stray characters is not.
    void notAPlaylist_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");  // empty: read as a playlist
        QByteArray list;
        for (int i = 0; i < 10; ++i)
            list += "Channel " + QByteArray::number(i) + ",http://h/" + QByteArray::number(i) + "\n";  // 220 bytes
        QByteArray noise(8192, '\0');
        quint32 seed = 99;
        for (char& c : noise) {
            seed = seed * 1664525u + 1013904223u;
            // NULs become 'n' so that the noise is refused as not being text and not for the
            // simpler reason of holding NUL bytes.
            c = char(seed >> 24) == '\0' ? 'n' : char(seed >> 24);
        }
        const QString notText = QStringLiteral("it is not text in UTF-8, code page 936 or UTF-16");
        // The header contains a NUL itself, so the database must be recognised before NUL bytes
        // are looked for, or the reason given would be the less helpful one.
        QTest::newRow("an SQLite header")
            << QByteArray("SQLite format 3\0", 16) + list << QStringLiteral("it is an SQLite database");
        QTest::newRow("one NUL byte") << list + QByteArray(1, '\0') << QStringLiteral("it holds NUL bytes");
        QTest::newRow("UTF-16 whose units hold NUL bytes")
            << Utf16(kCjkHeavyList, QStringConverter::Utf16LE, false) << QString();
        QTest::newRow("seven control characters") << list + "a\x01\x02\x03\x04\x05\x06\x07,http://h/a\n" << QString();
        QTest::newRow("eight in 236 bytes") << list + "\x01\x02\x03\x04\x05\x06\x07\x08,http://h/a\n" << QString();
        // The same eight control characters pass in the longer list above. Here they are 8 of 120
        // bytes, one in 15, so their share counts and not just their number.
        QTest::newRow("eight in 120 bytes") << list.left(100) + "\x01\x02\x03\x04\x05\x06\x07\x08,http://h/a\n"
                                            << notText;
        QTest::newRow("tabs and line ends are text") << QByteArray(64, '\t') + "\r\n\r\n" + list << QString();
        QTest::newRow("random bytes without NUL") << noise << notText;
        QTest::newRow("random bytes behind a UTF-16 mark") << "\xFE\xFF" + noise << notText;
        // A single 0xFF in a code page 936 list merely marks its line as damaged; 64 of them are
        // too many and the whole text is refused.
        QTest::newRow("user-defined bytes of code page 936") << QByteArray(64, '\xFF') + "\n" + list << notText;
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void notAPlaylist() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        try {
            ReadPlaylistLines(bytes, QStringLiteral("file \"x.txt\""));
            QVERIFY2(reason.isEmpty(), "read as a playlist");
        } catch (const Error& e) {
            // Checked first, because with an empty reason the comparison below would accept any
            // refusal as not a playlist.
            QVERIFY2(!reason.isEmpty(), qPrintable(e.message()));
            QVERIFY2(
                e.message().startsWith(QStringLiteral("Cannot read file \"x.txt\". It is not a playlist: ") + reason),
                qPrintable(e.message()));
        }
    }

    // The result is for reading and cannot be turned back: a backslash in the text stays single,
    // so it looks the same as one that begins an escape.
    void escapedText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain text unchanged") << QStringLiteral("频道 😀 \\ ok") << QStringLiteral("频道 😀 \\ ok");
        QTest::newRow("tab, CR, LF") << QStringLiteral("a\tb\rc\nd") << QStringLiteral("a\\tb\\rc\\nd");
        QTest::newRow("C0, escape sequence, DEL")
            << QString::fromLatin1("\x01\x1B[2J\x7F") << QStringLiteral("\\x01\\x1b[2J\\x7f");
        // Control characters from U+0080 on get the four-digit form, which keeps them apart from a
        // raw byte that could not be decoded, shown as in \xff.
        QTest::newRow("C1") << QStringLiteral("a\u0085b\u009B") << QStringLiteral("a\\u0085b\\u009b");
        QTest::newRow("bidirectional override, separators")
            << QStringLiteral("x\u202Ey\u2028z\u2066") << QStringLiteral("x\\u202ey\\u2028z\\u2066");
        // The literal is split since 'b' is a hex digit and would join the escape D800. Each
        // surrogate is unpaired because a 'b' stands between them.
        QTest::newRow("unpaired surrogates") << QString::fromUtf16(u"a\xD800"
                                                                   u"b\xDC00",
                                                                   4)
                                             << QStringLiteral("a\\ud800b\\udc00");
    }
    void escapedText() {
        QFETCH(QString, text);
        QTEST(EscapedText(text), "shown");
    }
};

// Creates no application object, so the code under test has to work without one.
QTEST_APPLESS_MAIN(TestPlaylistText)
#include "tst_playlisttext.moc"
