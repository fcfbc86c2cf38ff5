#include "import/PlaylistParser.h"

#include <QtTest>

using namespace kestrova;

namespace {

// Every source the parser hands out, as "group|channel|url".
QStringList Parse(const QStringList& lines) {
    QStringList rows;
    PlaylistParser parser([&](const PlaylistSource& s) { rows.append(s.group + '|' + s.channel + '|' + s.url); });
    parser.parseLines(lines);
    return rows;
}

}  // namespace

class TestPlaylistParser : public QObject {
    Q_OBJECT
private slots:
    void splitFirst_data() {
        QTest::addColumn<QString>("rest");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("head");
        QTest::addColumn<QString>("restAfter");
        QTest::newRow("empty rest") << ""
                                    << "#"
                                    << ""
                                    << "";
        QTest::newRow("found in the middle") << "u1#u2#u3"
                                             << "#"
                                             << "u1"
                                             << "u2#u3";
        QTest::newRow("found first") << "#u1"
                                     << "#"
                                     << ""
                                     << "u1";
        QTest::newRow("found last") << "u1#"
                                    << "#"
                                    << "u1"
                                    << "";
        QTest::newRow("not found") << "u1"
                                   << "#"
                                   << "u1"
                                   << "";
        QTest::newRow("longer separator") << "a--b--c"
                                          << "--"
                                          << "a"
                                          << "b--c";
        QTest::newRow("case counts") << "aXbxc"
                                     << "x"
                                     << "aXb"
                                     << "c";
    }
    void splitFirst() {
        QFETCH(QString, rest);
        QFETCH(QString, separator);
        QString head = QStringLiteral("stale");
        SplitFirst(rest, separator, head);
        QTEST(head, "head");
        QTEST(rest, "restAfter");
    }

    void parseExtInf_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("channel");
        // The group and channel before the line are "G0" and "C0".
        QTest::newRow("group and channel") << "#EXTINF:-1 tvg-id=\"1\" group-title=\"央视\",CCTV-1 高清"
                                           << "央视"
                                           << "CCTV-1 高清";
        QTest::newRow("no group-title keeps the group") << "#EXTINF:-1,CCTV-2"
                                                        << "G0"
                                                        << "CCTV-2";
        QTest::newRow("group-title cut at comma") << "#EXTINF:-1 group-title=\"A,B\",x"
                                                  << "A"
                                                  << "x";
        QTest::newRow("capital attribute ignored") << "#EXTINF:-1 GROUP-TITLE=\"A\",x"
                                                   << "G0"
                                                   << "x";
        QTest::newRow("capital attribute, comma inside its value") << "#EXTINF:-1 GROUP-TITLE=\"A,B\",x"
                                                                   << "G0"
                                                                   << "B\",x";
        QTest::newRow("comma in a later attribute") << "#EXTINF:-1 group-title=\"A\" tvg-name=\"x,y\",Real"
                                                    << "A"
                                                    << "y\",Real";
        QTest::newRow("group value trimmed") << "#EXTINF:-1 group-title=\" A \t\",x"
                                             << "A"
                                             << "x";
        QTest::newRow("empty group value") << "#EXTINF:-1 group-title=\"\",x"
                                           << ""
                                           << "x";
        QTest::newRow("no quotes empties the group") << "#EXTINF:-1 group-title=A,x"
                                                     << ""
                                                     << "C0";
        QTest::newRow("no closing quote") << "#EXTINF:-1 group-title=\"A,x"
                                          << "A"
                                          << "C0";
        QTest::newRow("no comma keeps the channel") << "#EXTINF:-1 group-title=\"A\""
                                                    << "A"
                                                    << "C0";
        QTest::newRow("channel keeps later commas") << "#EXTINF:-1,a, b ,c"
                                                    << "G0"
                                                    << "a, b ,c";
        QTest::newRow("empty channel after comma") << "#EXTINF:-1,"
                                                   << "G0"
                                                   << "";
        QTest::newRow("bare line") << "#EXTINF"
                                   << "G0"
                                   << "C0";
        QTest::newRow("full-width space kept") << "#EXTINF:-1,\u3000CCTV\u3000"
                                               << "G0"
                                               << "\u3000CCTV\u3000";
    }
    void parseExtInf() {
        QFETCH(QString, line);
        QString group = QStringLiteral("G0");
        QString channel = QStringLiteral("C0");
        ParseExtInf(group, channel, line);
        QTEST(group, "group");
        QTEST(channel, "channel");
    }

    void beginsWithText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal");
        QTest::addColumn<bool>("begins");
        QTest::newRow("same") << "#EXTM3U"
                              << "#EXTM3U" << true;
        QTest::newRow("other case") << "#extinf:-1,x"
                                    << "#EXTINF" << true;
        QTest::newRow("shorter text") << "#EX"
                                      << "#EXT" << false;
        QTest::newRow("non-ASCII case is exact") << "#genrÉ#"
                                                 << "#genré#" << false;
        QTest::newRow("not at start") << " #EXT"
                                      << "#EXT" << false;
    }
    void beginsWithText() {
        QFETCH(QString, text);
        QFETCH(QString, literal);
        QTEST(BeginsWithText(text, literal), "begins");
    }

    void parse_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("TXT example") << QStringList{"央视频道,#genre#", "CCTV-1,u1#u2", "CCTV-2 , u3",
                                                    "CCTV-3,u1",        "卫视频道",     "湖南卫视,u4"}
                                     << QStringList{"央视频道|CCTV-1|u1", "央视频道|CCTV-1|u2", "央视频道|CCTV-2|u3",
                                                    "央视频道|CCTV-3|u1", "卫视频道|湖南卫视|u4"};
        QTest::newRow("M3U example") << QStringList{"#EXTM3U",
                                                    "#EXTINF:-1 tvg-id=\"1\" group-title=\"央视\",CCTV-1 高清", "u1",
                                                    "#EXTINF:-1,CCTV-2", "u2#u3"}
                                     << QStringList{"央视|CCTV-1 高清|u1", "央视|CCTV-2|u2", "央视|CCTV-2|u3"};
        QTest::newRow("empty piece ends the list") << QStringList{"CCTV-1,u1##u2"} << QStringList{"|CCTV-1|u1"};
        QTest::newRow("list starting with # appends nothing but sets the channel")
            << QStringList{"CCTV-1,#u1", "u2"} << QStringList{};
        QTest::newRow("channel set by an empty list is used later in M3U")
            << QStringList{"CCTV-1,#u1", "#EXTVLCOPT:x", "u2"} << QStringList{"|CCTV-1|u2"};
        QTest::newRow("blank before #genre# is a channel line")
            << QStringList{"G,#genre#", "央视, #genre#", "x,u1"} << QStringList{"G|x|u1"};
        QTest::newRow("blank before #genre# sets the channel")
            << QStringList{"G,#genre#", "央视, #genre#", "#EXTM3U", "u1"} << QStringList{"G|央视|u1"};
        QTest::newRow("#GENRE# in capitals is a group line")
            << QStringList{"央视,#GENRE#", "x,u1"} << QStringList{"央视|x|u1"};
        QTest::newRow("text after #genre# is not read") << QStringList{"G,#genre#u9", "x,u1"} << QStringList{"G|x|u1"};
        QTest::newRow("group name trimmed") << QStringList{" G \t,#genre#", "x,u1"} << QStringList{"G|x|u1"};
        QTest::newRow("line without comma opens a group, a bare URL too")
            << QStringList{"http://a/1", "x,u1", "a remark", "y,u2"} << QStringList{"http://a/1|x|u1", "a remark|y|u2"};
        QTest::newRow("URLs trimmed around #")
            << QStringList{"x, u1 # u2 #\tu3 "} << QStringList{"|x|u1", "|x|u2", "|x|u3"};
        QTest::newRow("trailing # ends the list") << QStringList{"x,u1#"} << QStringList{"|x|u1"};
        QTest::newRow("blank and control-only lines skipped")
            << QStringList{"", "   ", "\t\x01", "x,u1"} << QStringList{"|x|u1"};
        QTest::newRow("any #EXT line switches to M3U for good")
            << QStringList{"G,#genre#", "x,u0", "#EXT-X-VERSION:3", "CCTV-1,u1", "y,#genre#"}
            << QStringList{"G|x|u0", "G|x|CCTV-1,u1", "G|x|y,", "G|x|genre"};
        QTest::newRow("lower-case #extm3u") << QStringList{"#extm3u", "a,b"} << QStringList{"||a,b"};
        QTest::newRow("M3U URL line with #")
            << QStringList{"#EXTM3U", "#EXTINF:-1,C", "u1#live"} << QStringList{"|C|u1", "|C|live"};
        QTest::newRow("other # lines in M3U")
            << QStringList{"#EXTM3U", "#EXTINF:-1,C", "#KODIPROP:x", "u1"} << QStringList{"|C|u1"};
        QTest::newRow("no group-title keeps the group of the line before")
            << QStringList{"#EXTM3U", "#EXTINF:-1 group-title=\"A\",C1", "u1", "#EXTINF:-1,C2", "u2"}
            << QStringList{"A|C1|u1", "A|C2|u2"};
        QTest::newRow("TXT group carries into M3U")
            << QStringList{"G,#genre#", "#EXTINF:-1,C", "u1"} << QStringList{"G|C|u1"};
        QTest::newRow("same URL twice is handed out twice")
            << QStringList{"x,u1", "y,u1"} << QStringList{"|x|u1", "|y|u1"};
        QTest::newRow("emoji and rare CJK kept") << QStringList{"😀组,#genre#", "𠀀台,u1"} << QStringList{"😀组|𠀀台|u1"};
    }
    void parse() {
        QFETCH(QStringList, lines);
        QTEST(Parse(lines), "rows");
    }

    // The parser must return on any text: long lines, NUL characters, separators only.
    void hostileLines() {
        QCOMPARE(Parse({QStringLiteral("x,") + QString(1 << 20, u'#')}), QStringList());
        const QStringList rows = Parse({QStringLiteral("x,") + QString(1 << 20, u'u')});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().size(), 3 + (1 << 20));
        const QString nul(QChar(0));
        QCOMPARE(Parse({nul + "a,u" + nul + "b", ",,,###", "#", "z,v"}), QStringList() << "|a|u" + nul + "b"
                                                                                       << "||,,"
                                                                                       << "#|z|v");
    }
};

QTEST_APPLESS_MAIN(TestPlaylistParser)
#include "tst_playlistparser.moc"
