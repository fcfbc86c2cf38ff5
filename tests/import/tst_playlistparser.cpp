/*
 * Feeds lists of text lines to the playlist parser and compares the sources, notes and header it
 * gives with results written out in tables. Each _data slot fills the table for the slot of the
 * same name, which runs once per row. The parser hands each source to a callback while it reads;
 * what it skipped or may have misread is asked of it afterwards. It carries its form (TXT or M3U),
 * group, channel and entry extras from line to line, so the order of lines within a row matters.
 * The helpers for single lines are tested first, and the reading for a sync, which builds on whole
 * lists, last.
 */
#include "import/PlaylistParser.h"
#include "import/PlaylistSync.h"

#include <QtTest>

using namespace kestrova;

namespace {

// Every source the parser hands out, as "group|channel|url".
QStringList Parse(const QStringList& lines) {
    // A new parser for each call, so no group, channel or form carries over from one table row to
    // the next. The callback fills the local list by reference, which works because the parser
    // does not outlive this function.
    QStringList rows;
    PlaylistParser parser([&](const PlaylistSource& s) { rows.append(s.group + '|' + s.channel + '|' + s.url); });
    parser.parseLines(lines);
    return rows;
}

}  // namespace

// The object has no members: each test builds what it needs, so tests and rows can run alone or in
// another order.
class TestPlaylistParser : public QObject {
    Q_OBJECT
private slots:
    // SplitFirst takes the text before the first separator into head and leaves the text after it
    // in rest. Without a separator everything goes to head and rest becomes empty, so "u1" and
    // "u1#" end alike, and a caller can repeat the call until rest is empty.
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
        // The search passes over the capital X at position 1 and cuts at the small x at position
        // 3.
        QTest::newRow("case counts") << "aXbxc"
                                     << "x"
                                     << "aXb"
                                     << "c";
    }
    void splitFirst() {
        QFETCH(QString, rest);
        QFETCH(QString, separator);
        // A value from before the call, to show that head is overwritten even when rest is empty.
        QString head = QStringLiteral("stale");
        SplitFirst(rest, separator, head);
        QTEST(head, "head");
        QTEST(rest, "restAfter");
    }

    // ParseExtInf changes group and channel in place and leaves alone what the line does not give.
    // "G0" or "C0" in an expected column therefore means untouched, which is different from set to
    // empty.
    void parseExtInf_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("channel");
        // The group and channel before the line are "G0" and "C0".
        QTest::newRow("group and channel") << "#EXTINF:-1 tvg-id=\"1\" group-title=\"央视\",CCTV-1 高清"
                                           << "央视"
                                           << "CCTV-1 高清";
        // This is what lets a group run on over the following entries of an M3U list.
        QTest::newRow("no group-title keeps the group") << "#EXTINF:-1,CCTV-2"
                                                        << "G0"
                                                        << "CCTV-2";
        // The comma inside the quotes belongs to the value; the name begins after the first comma
        // outside quotes.
        QTest::newRow("quoted group-title read whole") << "#EXTINF:-1 group-title=\"新闻, 国际\",x"
                                                       << "新闻, 国际"
                                                       << "x";
        QTest::newRow("logo with a comma before the name")
            << "#EXTINF:-1 tvg-logo=\"http://l/a,b.png\" group-title=\"卫视\",湖南卫视"
            << "卫视"
            << "湖南卫视";
        // Without quotes the comma does two things: it ends the group value and begins the name.
        QTest::newRow("unquoted group-title cut at comma") << "#EXTINF:-1 group-title=A,B"
                                                           << "A"
                                                           << "B";
        // The blank ends the group value, and the comma inside the quotes of the next attribute is
        // still not taken for the start of the name.
        QTest::newRow("unquoted group-title ends at a blank") << "#EXTINF:-1 group-title=A tvg-id=\"x,y\",B"
                                                              << "A"
                                                              << "B";
        QTest::newRow("capital attribute ignored") << "#EXTINF:-1 GROUP-TITLE=\"A\",x"
                                                   << "G0"
                                                   << "x";
        // The attribute is not recognised in capitals, yet its quotes still protect the comma: the
        // name is "x" and not the rest from B on.
        QTest::newRow("capital attribute, comma inside its value") << "#EXTINF:-1 GROUP-TITLE=\"A,B\",x"
                                                                   << "G0"
                                                                   << "x";
        QTest::newRow("comma in a later attribute") << "#EXTINF:-1 group-title=\"A\" tvg-name=\"x,y\",Real"
                                                    << "A"
                                                    << "Real";
        QTest::newRow("first group-title counts") << "#EXTINF:-1 group-title=\"A\" group-title=\"B\",x"
                                                  << "A"
                                                  << "x";
        // Quotes and commas have no meaning after the comma that begins the name, so the name is
        // the rest of the line.
        QTest::newRow("quotes in the name stay") << "#EXTINF:-1 group-title=\"A\",The \"Best\", of"
                                                 << "A"
                                                 << "The \"Best\", of";
        // The comma is there but nothing follows it, so the trimmed tvg-name is used. Without a
        // tvg-name the channel would become empty, as in "empty channel after comma".
        QTest::newRow("empty name: tvg-name stands in") << "#EXTINF:-1 tvg-name=\" 湖南卫视 \" group-title=\"A\","
                                                        << "A"
                                                        << "湖南卫视";
        QTest::newRow("no comma: tvg-name stands in") << "#EXTINF:-1 tvg-name=\"CCTV-1\""
                                                      << "G0"
                                                      << "CCTV-1";
        QTest::newRow("a name wins over tvg-name") << "#EXTINF:-1 tvg-name=\"CCTV1\",CCTV-1 综合"
                                                   << "G0"
                                                   << "CCTV-1 综合";
        QTest::newRow("group value trimmed") << "#EXTINF:-1 group-title=\" A \t\",x"
                                             << "A"
                                             << "x";
        // A group-title that is present but empty clears the group, whereas a missing one keeps
        // "G0".
        QTest::newRow("empty group value") << "#EXTINF:-1 group-title=\"\",x"
                                           << ""
                                           << "x";
        // With three quotes, pairing from the left would join the logo with the start of
        // group-title and lose the group. Expected is the group "A" and everything after the comma
        // behind it, "x,y", as the name.
        QTest::newRow("unpaired quotes: the older rule, group cut at its comma")
            << "#EXTINF:-1 tvg-logo=\"x.png group-title=\"A\",x,y"
            << "A"
            << "x,y";
        // The one comma ends the group value "A" but begins no name, so the channel stays "C0" and
        // does not become "x".
        QTest::newRow("no closing quote") << "#EXTINF:-1 group-title=\"A,x"
                                          << "A"
                                          << "C0";
        // Without a comma the line names no channel and the old one stays; compare "#EXTINF:-1,",
        // where the comma is there and the channel becomes empty.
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
        // Trimming takes off blanks, tabs and control characters but not U+3000.
        // QString::trimmed() would remove that character too, so it cannot simply replace the
        // parser's own trimming.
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

    // Letters A to Z match in either case and other characters exactly, so É and é differ. A text
    // shorter than the literal does not match.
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

    // These rows are run by parse(), which stands after listHeader(). In a TXT line the part after
    // the comma counts as a source even if it is no URL, which lets many rows use short names such
    // as "u1".
    void parse_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("rows");
        // u1 … u4 of the worked examples as real URLs: a "#" separates sources where a URL follows it.
        QTest::newRow("TXT example") << QStringList{"央视频道,#genre#",
                                                    "CCTV-1,http://u/1#http://u/2",
                                                    "CCTV-2 , http://u/3",
                                                    "CCTV-3,http://u/1",
                                                    "卫视频道",
                                                    "湖南卫视,http://u/4"}
                                     << QStringList{"央视频道|CCTV-1|http://u/1", "央视频道|CCTV-1|http://u/2",
                                                    "央视频道|CCTV-2|http://u/3", "央视频道|CCTV-3|http://u/1",
                                                    "卫视频道|湖南卫视|http://u/4"};
        QTest::newRow("M3U example") << QStringList{"#EXTM3U",
                                                    "#EXTINF:-1 tvg-id=\"1\" group-title=\"央视\",CCTV-1 高清",
                                                    "http://u/1", "#EXTINF:-1,CCTV-2", "http://u/2#http://u/3"}
                                     << QStringList{"央视|CCTV-1 高清|http://u/1", "央视|CCTV-2|http://u/2",
                                                    "央视|CCTV-2|http://u/3"};
        QTest::newRow("empty piece ends the list")
            << QStringList{"CCTV-1,http://u/1##http://u/2", "CCTV-2,http://u/3# #http://u/4"}
            << QStringList{"|CCTV-1|http://u/1", "|CCTV-2|http://u/3"};
        // The list after the comma begins with an empty piece and gives nothing. "u2" has no
        // comma, so in TXT form it opens a group and is no source.
        QTest::newRow("list starting with # appends nothing but sets the channel")
            << QStringList{"CCTV-1,#u1", "u2"} << QStringList{};
        // The #EXT line turns the reading to M3U, where "u2" is a source. It takes the channel
        // that the TXT line set although that line gave no source.
        QTest::newRow("channel set by an empty list is used later in M3U")
            << QStringList{"CCTV-1,#u1", "#EXTVLCOPT:x", "u2"} << QStringList{"|CCTV-1|u2"};
        // The marker must follow the comma directly. With a blank between them the line is read as
        // channel "央视" with the list "#genre#", which starts with an empty piece, so the group
        // stays "G".
        QTest::newRow("blank before #genre# is a channel line")
            << QStringList{"G,#genre#", "央视, #genre#", "x,u1"} << QStringList{"G|x|u1"};
        // Makes the effect of such a line visible: after the switch to M3U, u1 comes under the
        // channel "央视" that it set.
        QTest::newRow("blank before #genre# sets the channel")
            << QStringList{"G,#genre#", "央视, #genre#", "#EXTM3U", "u1"} << QStringList{"G|央视|u1"};
        QTest::newRow("#GENRE# in capitals is a group line")
            << QStringList{"央视,#GENRE#", "x,u1"} << QStringList{"央视|x|u1"};
        QTest::newRow("text after #genre# is not read") << QStringList{"G,#genre#u9", "x,u1"} << QStringList{"G|x|u1"};
        QTest::newRow("group name trimmed") << QStringList{" G \t,#genre#", "x,u1"} << QStringList{"G|x|u1"};
        QTest::newRow("line without comma opens a group, a bare URL does not")
            << QStringList{"http://a/1", "x,u1", "a remark", "y,u2"} << QStringList{"|x|u1", "a remark|y|u2"};
        // The third piece checks that digits, "+", "." and "-" are taken as part of a URL scheme;
        // without that its "#" would stay inside the second URL.
        QTest::newRow("URLs trimmed around #") << QStringList{"x, http://u/1 # rtmp://u/2 #\tu3+x.y-z://u/3 "}
                                               << QStringList{"|x|http://u/1", "|x|rtmp://u/2", "|x|u3+x.y-z://u/3"};
        QTest::newRow("trailing # ends the list") << QStringList{"x,u1#"} << QStringList{"|x|u1"};
        QTest::newRow("blank and control-only lines skipped")
            << QStringList{"", "   ", "\t\x01", "x,u1"} << QStringList{"|x|u1"};
        // After the switch a comma no longer divides a line, so "CCTV-1,u1" is one source under
        // the group and channel last set. In "y,#genre#" just the closing "#" is dropped.
        QTest::newRow("any #EXT line switches to M3U for good")
            << QStringList{"G,#genre#", "x,u0", "#EXT-X-VERSION:3", "CCTV-1,u1", "y,#genre#"}
            << QStringList{"G|x|u0", "G|x|CCTV-1,u1", "G|x|y,#genre"};
        // The tag is recognised in small letters. No group or channel has been set, so both stay
        // empty.
        QTest::newRow("lower-case #extm3u") << QStringList{"#extm3u", "a,b"} << QStringList{"||a,b"};
        QTest::newRow("M3U URL line with # before a URL")
            << QStringList{"#EXTM3U", "#EXTINF:-1,C", "http://u/1#http://[2409:8087::8]:80/live"}
            << QStringList{"|C|http://u/1", "|C|http://[2409:8087::8]:80/live"};
        QTest::newRow("other # lines in M3U")
            << QStringList{"#EXTM3U", "#EXTINF:-1,C", "#KODIPROP:x", "u1"} << QStringList{"|C|u1"};
        QTest::newRow("no group-title keeps the group of the line before")
            << QStringList{"#EXTM3U", "#EXTINF:-1 group-title=\"A\",C1", "u1", "#EXTINF:-1,C2", "u2"}
            << QStringList{"A|C1|u1", "A|C2|u2"};
        QTest::newRow("TXT group carries into M3U")
            << QStringList{"G,#genre#", "#EXTINF:-1,C", "u1"} << QStringList{"G|C|u1"};
        // The parser does not look for duplicates; refusing a URL the store already holds is left
        // to the merge.
        QTest::newRow("same URL twice is handed out twice")
            << QStringList{"x,u1", "y,u1"} << QStringList{"|x|u1", "|y|u1"};
        // Both characters lie beyond U+FFFF and take two QChars each, so cutting or trimming must
        // not split such a pair.
        QTest::newRow("emoji and rare CJK kept") << QStringList{"😀组,#genre#", "𠀀台,u1"} << QStringList{"😀组|𠀀台|u1"};
    }

    // A "#" inside a URL (a fragment, as in "….php?id=1#.m3u8" of real lists) stays part of it; a "#" joins two
    // sources only where a URL follows it. Names and groups may hold commas.
    void urlsAndNames_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("rows");
        const QStringList hashUrls = {"https://h.example/pxx.php?shk_cid=hdgd01#.m3u8", "http://u/1#frag#http://u/2",
                                      "http://[2409:8087::8]:80/a.m3u8#rtsp://[::1]/b?x=#y"};
        const QStringList hashRows = {"|C|https://h.example/pxx.php?shk_cid=hdgd01#.m3u8", "|C|http://u/1#frag",
                                      "|C|http://u/2", "|C|http://[2409:8087::8]:80/a.m3u8", "|C|rtsp://[::1]/b?x=#y"};
        QStringList txt;
        for (const QString& url : hashUrls)
            txt.append("C," + url);
        QTest::newRow("TXT: # inside URLs") << txt << hashRows;
        // One #EXTINF line serves three URL lines, each under channel "C", which is why the TXT
        // and M3U rows can share the same expected list.
        QTest::newRow("M3U: # inside URLs") << QStringList{"#EXTM3U", "#EXTINF:-1,C"} + hashUrls << hashRows;
        QTest::newRow("TXT: # before a non-URL stays")
            << QStringList{"C,u1#live", "D,http://u/9#"} << QStringList{"|C|u1#live", "|D|http://u/9"};
        QTest::newRow("group and channel names with commas")
            << QStringList{"News, Live,#genre#", "Channel One, East,https://u/1", "A, B ,C, http://u/2,x#http://u/3"}
            << QStringList{"News, Live|Channel One, East|https://u/1", "News, Live|A, B ,C|http://u/2,x",
                           "News, Live|A, B ,C|http://u/3"};
        // In the first line the last marker counts, so the earlier ",#genre#" becomes part of the
        // group name. In the third, the text after the marker is dropped.
        QTest::newRow("the last ,#genre# ends the group")
            << QStringList{"a,#genre#,#GENRE#", "x,http://u/1", "G,#genre#u9", "y,http://u/2"}
            << QStringList{"a,#genre#|x|http://u/1", "G|y|http://u/2"};
        // With no URL to mark the right comma, the first one decides: "a,b,c" gives channel "a"
        // and source "b,c".
        QTest::newRow("no URL after any comma: cut at the first comma")
            << QStringList{"G,#genre#", "x,[NO PUBLIC STREAM]", "a,b,c"}
            << QStringList{"G|x|[NO PUBLIC STREAM]", "G|a|b,c"};
    }
    void urlsAndNames() {
        QFETCH(QStringList, lines);
        QTEST(Parse(lines), "rows");
    }

    // The last "#EXTM3U" line with attributes gives the list's header, kept as written.
    void listHeader() {
        // One parser is used for all the calls, as what is tested is how later lines change a
        // header already kept.
        PlaylistParser parser([](const PlaylistSource&) {});
        parser.parseLines({"#EXTM3U", "#EXTINF:-1,C", "http://u/1"});
        QCOMPARE(parser.listHeader(), QString());
        // Only the first line changes the header. "#EXTM3U8" is another tag, and a bare "#EXTM3U"
        // has no attributes, so it does not clear the ones kept.
        parser.parseLines({"#extm3u  x-tvg-url=\"http://e/a.xml,http://e/b.xml\" url-tvg=\"http://e/c.xml\" ",
                           "#EXTM3U8 tvg-shift=1", "#EXTM3U"});
        QCOMPARE(parser.listHeader(), "x-tvg-url=\"http://e/a.xml,http://e/b.xml\" url-tvg=\"http://e/c.xml\"");
        // A tab may stand between tag and attributes. The new header replaces the old one whole;
        // attributes are not merged.
        parser.parseLine("#EXTM3U\tcatchup=\"append\"");
        QCOMPARE(parser.listHeader(), "catchup=\"append\"");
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
        // The row is "|x|" and the URL: 3 + 1048576 characters, so nothing of the long line was
        // cut off.
        QCOMPARE(rows.first().size(), 3 + (1 << 20));
        const QString nul(QChar(0));
        // The first line has a NUL inside and is refused. ",,,###" is cut at its first comma into
        // an empty channel and the source ",,", where the empty piece ends the list. The lone "#"
        // has no comma and opens a group of that name.
        QCOMPARE(Parse({nul + "a,u" + nul + "b", ",,,###", "#", "z,v"}), QStringList() << "||,,"
                                                                                       << "#|z|v");
    }

    // What an M3U entry carries besides group, channel and URL, per source: "url|attributes|options".
    void extras_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("sources");
        // The attributes are written anew in one form: name, "=", quoted value, one blank between
        // them. group-title is left out because the source already carries its group.
        QTest::newRow("attributes in their order, group-title left out, unquoted values quoted")
            << QStringList{"#EXTM3U",
                           "#EXTINF:-1 tvg-chno=5 tvg-id=\"a.cn\" group-title=\"G\" "
                           "tvg-logo=\"http://l/a,b.png?x=1&y=2\",N",
                           "u1"}
            << QStringList{"u1|tvg-chno=\"5\" tvg-id=\"a.cn\" tvg-logo=\"http://l/a,b.png?x=1&y=2\"|"};
        QTest::newRow("option lines kept for every source of the entry")
            << QStringList{"#EXTINF:-1 tvg-id=\"x\",N", "#EXTVLCOPT:http-user-agent=UA/1.0 (X11)",
                           "#KODIPROP:inputstream=adaptive", "u1#u2://", "u3"}
            << QStringList{"u1|tvg-id=\"x\"|#EXTVLCOPT:http-user-agent=UA/1.0 (X11);#KODIPROP:inputstream=adaptive",
                           "u2://|tvg-id=\"x\"|#EXTVLCOPT:http-user-agent=UA/1.0 (X11);#KODIPROP:inputstream=adaptive",
                           "u3|tvg-id=\"x\"|#EXTVLCOPT:http-user-agent=UA/1.0 (X11);#KODIPROP:inputstream=adaptive"};
        QTest::newRow("the next entry starts empty")
            << QStringList{"#EXTINF:-1 tvg-id=\"x\",N", "#EXTHTTP:{\"cookie\":\"a=b\"}", "u1", "#EXTINF:-1,M", "u2"}
            << QStringList{"u1|tvg-id=\"x\"|#EXTHTTP:{\"cookie\":\"a=b\"}", "u2||"};
        // The URL closes the first set of options, so u2 gets b=2 without a=1 although no new
        // #EXTINF came between.
        QTest::newRow("an option line after a URL starts the options afresh")
            << QStringList{"#EXTINF:-1,N", "#EXTVLCOPT:a=1", "u1", "#EXTVLCOPT:b=2", "u2"}
            << QStringList{"u1||#EXTVLCOPT:a=1", "u2||#EXTVLCOPT:b=2"};
        // Here the option line comes before the first #EXTINF, so there is no entry it could
        // belong to.
        QTest::newRow("option lines before any entry are not kept")
            << QStringList{"#EXTM3U", "#EXTVLCOPT:a=1", "#EXTINF:-1,N", "u1"} << QStringList{"u1||"};
        // With an odd number of quotes it is unclear where a value ends, so no attribute is kept
        // rather than a wrong one.
        QTest::newRow("unpaired quotes keep no attributes")
            << QStringList{"#EXTINF:-1 tvg-id=\"x group-title=\"A\",N", "u1"} << QStringList{"u1||"};
        QTest::newRow("TXT sources carry nothing") << QStringList{"G,#genre#", "x,u1"} << QStringList{"u1||"};
    }
    void extras() {
        QFETCH(QStringList, lines);
        QStringList sources;
        PlaylistParser parser([&](const PlaylistSource& s) {
            // Three parts per source. The options are a list of whole lines, joined by ";" just
            // for the comparison.
            sources.append(s.url + '|' + s.extras.attributes + '|' + s.extras.options.join(';'));
        });
        parser.parseLines(lines);
        QTEST(sources, "sources");
    }

    void extGrp_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("rows");
        // The group stays in force after its own entry: R2 has neither tag and still gets "Radio".
        QTest::newRow("gives the group of entries without group-title")
            << QStringList{"#EXTM3U", "#EXTINF:-1,R1", "#EXTGRP:Radio", "u1", "#EXTINF:-1,R2", "u2"}
            << QStringList{"Radio|R1|u1", "Radio|R2|u2"};
        QTest::newRow("group-title of the entry wins")
            << QStringList{"#EXTINF:-1 group-title=\"A\",C", "#EXTGRP:B", "u1"} << QStringList{"A|C|u1"};
        // The first entry is over once its URL has been read, so its group-title no longer stands
        // against the tag. The value is trimmed, and D, without a group-title, takes it.
        QTest::newRow("before the entry's #EXTINF")
            << QStringList{"#EXTINF:-1 group-title=\"A\",C", "u1", "#EXTGRP: B ", "#EXTINF:-1,D", "u2"}
            << QStringList{"A|C|u1", "B|D|u2"};
        // The tag must be matched with its colon; a test for "#EXTGRP" alone would take this line
        // as well.
        QTest::newRow("another tag that starts alike is ignored")
            << QStringList{"#EXTINF:-1,C", "#EXTGRPX:B", "u1"} << QStringList{"|C|u1"};
    }
    void extGrp() {
        QFETCH(QStringList, lines);
        QTEST(Parse(lines), "rows");
    }

    // Lines passed over that look meant to give a source, and lines refused: "number reason text".
    void skippedLines_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("skipped");
        const QString nul(QChar(0));
        // Neither refused line leaves a trace: z gets group "G" and not "B". The strings are
        // written in two parts because a hex escape takes every hex digit after it, and "\x011"
        // would be a single character.
        QTest::newRow("control character: the line changes nothing")
            << QStringList{"G,#genre#",
                           "x,u\x01"
                           "1",
                           "#EXTINF:-1 group-title=\"B\x02\",y", "z,u2"}
            << QStringList{"G|z|u2"} << 2
            << QStringList{"2 0 x,u\x01"
                           "1",
                           "3 0 #EXTINF:-1 group-title=\"B\x02\",y"};
        // The NUL at the end is trimmed before the check, so the noted text ends in "u"; the NULs
        // inside are what refuses the line.
        QTest::newRow("UTF-16 read as single bytes")
            << QStringList{"C" + nul + "C" + nul + "," + nul + "u" + nul} << QStringList{} << 1
            << QStringList{"1 0 C" + nul + "C" + nul + "," + nul + "u"};
        QTest::newRow("control characters at the ends are trimmed, not refused")
            << QStringList{nul + "x,u1\x01"} << QStringList{"|x|u1"} << 0 << QStringList{};
        QTest::newRow("DEL and C1 controls refused") << QStringList{"x,u1\x7f"
                                                                    "2",
                                                                    QStringLiteral("y,u2\u00852")}
                                                     << QStringList{} << 2
                                                     << QStringList{"1 0 x,u1\x7f"
                                                                    "2",
                                                                    QStringLiteral("2 0 y,u2\u00852")};
        QTest::newRow("full-width comma and bare URL change nothing")
            << QStringList{"新闻,#genre#",      "CCTV-2，http://b/2", "CCTV-3,http://b/3", "http://b/4",
                           "CCTV-5,http://b/5", "体育，综艺",         "CCTV-6,http://b/6"}
            << QStringList{"新闻|CCTV-3|http://b/3", "新闻|CCTV-5|http://b/5", "体育，综艺|CCTV-6|http://b/6"} << 2
            << QStringList{"2 1 CCTV-2，http://b/2", "4 2 http://b/4"};
        QTest::newRow("in M3U every line is a URL list") << QStringList{"#EXTM3U", "#EXTINF:-1,C", "http://a/1"}
                                                         << QStringList{"|C|http://a/1"} << 0 << QStringList{};
        // The texts kept are limited to five, however long the list is, while the count goes on to
        // seven. A message should take its number from skippedCount() and not from the size of
        // skipped().
        QTest::newRow("the first five kept, all counted")
            << QStringList{"h://1", "h://2", "h://3", "h://4", "h://5", "h://6", "h://7"} << QStringList{} << 7
            << QStringList{"1 2 h://1", "2 2 h://2", "3 2 h://3", "4 2 h://4", "5 2 h://5"};
    }
    void skippedLines() {
        QFETCH(QStringList, lines);
        QStringList rows;
        PlaylistParser parser([&](const PlaylistSource& s) { rows.append(s.group + '|' + s.channel + '|' + s.url); });
        parser.parseLines(lines);
        QTEST(rows, "rows");
        QTEST(parser.skippedCount(), "count");
        QStringList skipped;
        // The reason is compared as a number, so changing the order of its enumerators breaks
        // these rows. The text is filled in last, as a "%1" inside it would otherwise be replaced
        // by a later arg().
        for (const SkippedLine& line : parser.skipped())
            skipped.append(QStringLiteral("%1 %2 %3").arg(line.number).arg(int(line.reason)).arg(line.text));
        QTEST(skipped, "skipped");
    }

    // Lines read in a form they were perhaps not written in: the reading stays as specified (the rows), and the
    // line is noted ("number reason").
    void misreadLines_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("misread");
        QTest::newRow("an #EXT line after TXT lines: the rest read as M3U")
            << QStringList{"News,#genre#", "#EXTINF note: CNN moved", "CNN,http://h/cnn", "Sports,#genre#"}
            << QStringList{"News||CNN,http://h/cnn", "News||Sports,#genre"} << QStringList{"2 0"};
        QTest::newRow("an M3U list from its first line")
            << QStringList{"#EXTM3U", "#EXTINF:-1,C", "http://a/1"} << QStringList{"|C|http://a/1"} << QStringList{};
        QTest::newRow("blank lines before #EXTM3U") << QStringList{"", "  ", "#EXTM3U", "#EXTINF:-1,C", "http://a/1"}
                                                    << QStringList{"|C|http://a/1"} << QStringList{};
        // What matters is whether a TXT line was really read before the switch. The bare URL was
        // skipped, and blank lines count no more than it does, so the list is M3U from its start.
        QTest::newRow("a skipped line before #EXTM3U")
            << QStringList{"http://x/0", "#EXTM3U", "#EXTINF:-1,C", "u1"} << QStringList{"|C|u1"} << QStringList{};
        QTest::newRow("an empty piece before a URL: TXT")
            << QStringList{"M,http://h/u1##http://h/u2"} << QStringList{"|M|http://h/u1"} << QStringList{"1 1"};
        QTest::newRow("an empty piece before a URL: M3U") << QStringList{"#EXTINF:-1,M", "http://h/u1# #http://h/u2"}
                                                          << QStringList{"|M|http://h/u1"} << QStringList{"2 1"};
        // Nothing that looks like a source is lost in these lines, so none is noted.
        // "Sports,#genre" lacks its closing "#" and is thus a channel with an empty list.
        QTest::newRow("an empty piece at the end, or text that is no URL after it")
            << QStringList{"A,http://h/a##", "B,http://h/b#", "C,http://h/c##note", "Sports,#genre"}
            << QStringList{"|A|http://h/a", "|B|http://h/b", "|C|http://h/c"} << QStringList{};
    }
    void misreadLines() {
        QFETCH(QStringList, lines);
        QStringList rows;
        PlaylistParser parser([&](const PlaylistSource& s) { rows.append(s.group + '|' + s.channel + '|' + s.url); });
        parser.parseLines(lines);
        QTEST(rows, "rows");
        QStringList misread;
        for (const MisreadLine& line : parser.misread())
            misread.append(QStringLiteral("%1 %2").arg(line.number).arg(int(line.reason)));
        QTEST(misread, "misread");
        // The count and the list agree here, as no row notes more than one line.
        QCOMPARE(parser.misreadCount(), misread.size());
    }

    // What a sync learns of a list: its sources, every group it names (the TXT form's too when the form changed
    // midway), and why a prune or an update would hold back.
    void syncReading() {
        LoadedPlaylist list;
        list.lines = QStringList{"News,#genre#",   "A,http://h/a", "Empty,#genre#",   "#EXTINF note",
                                 "Sports,#genre#", "B,http://h/b", "C\x01,http://h/c"};
        SyncList read = ReadForSync(list);
        QCOMPARE(read.sources.size(), size_t(3));  // A, then the M3U reading's "Sports,#genre" and "B,http://h/b"
        // The TXT reading takes the "#EXT" line for a group line too: a group no row has, kept from a prune all the
        // same.
        QCOMPARE(read.groups, (QSet<QString>{"news", "empty", "#extinf note", "sports"}));
        QCOMPARE(read.pruneDoubtCount, 2);
        QCOMPARE(read.pruneDoubts.size(), 2);
        QCOMPARE(read.pruneDoubts.at(0).line, 4);
        QCOMPARE(read.pruneDoubts.at(1).line, 7);
        QCOMPARE(read.pruneDoubts.at(1).reason, QStringLiteral("skipped (a control character)"));
        QVERIFY(read.renamable());

        // "H" is named after the last URL and no source has it, yet it counts among the groups.
        // Group names are compared in small letters.
        list.lines = QStringList{"#EXTM3U", "#EXTINF:-1 group-title=\"G\",C", "http://h/1", "#EXTGRP:H"};
        // Marks the decoding of the whole text as doubtful. Names may then be wrong, which rules
        // out renaming as well as pruning.
        list.notes.uncertain = true;
        read = ReadForSync(list);
        QCOMPARE(read.groups, (QSet<QString>{"g", "h"}));
        QVERIFY(!read.prunable() && !read.renamable());
        QCOMPARE(read.updateDoubts.first().line, 0);
        QVERIFY2(read.updateDoubts.first().reason.startsWith("read as code page 936, but it may be a damaged UTF-8"),
                 qPrintable(read.updateDoubts.first().reason));
    }
};

// The tests call plain functions and need no event loop, so no application object is created.
QTEST_APPLESS_MAIN(TestPlaylistParser)
#include "tst_playlistparser.moc"
