// What an M3U entry carries besides group, channel and URL: kept in RecExtra on import, written back by the M3U8
// export, removed with its row; and every export scheme read back in each of the three encodings.

#include "common/TextUtil.h"
#include "export/ExportGenerator.h"
#include "export/ExportSource.h"
#include "export/ExportWriter.h"
#include "import/PlaylistMerge.h"
#include "import/PlaylistText.h"
#include "store/RecExtra.h"
#include "store/StoreBootstrap.h"
#include "support/ExportScheme.h"
#include "support/FileContents.h"
#include "support/TempStore.h"

#include <QtTest>

#include <algorithm>

using namespace kestrova;
using test::WriteFile;

namespace {

// KESTROVA_IMPORT_DATA has to be defined as a string literal, because the path is joined by the
// compiler from adjacent literals and not at run time.
const QString kFixture = QStringLiteral(KESTROVA_IMPORT_DATA "/public_shapes.m3u");

// Every row with its extras, ordered by URL: "group|channel|url|attributes|options" (options joined by ";").
const QString kRowsWithExtras = QStringLiteral("select r.fGroup, r.fChannel, r.fUrl, coalesce(x.fAttrs, ''), "
                                               "replace(coalesce(x.fOptions, ''), char(10), ';') "
                                               "from RecData r left join RecExtra x on x.fID = r.fID order by r.fUrl");

// The groups of the view in the order of their first row, as the export window's list holds them.
QStringList GroupsOf(const Dataset& view) {
    // A QStringList searched with contains keeps the order of first appearance, which a set would
    // lose. The search is linear for each row, which suits the handful of groups these tests hold.
    QStringList groups;
    const int field = view.fieldByName(QStringLiteral("fGroup"));
    for (int row = 0; row < view.recordCount(); ++row) {
        const QString group = Trim(view.displayText(row, field));
        // Names are trimmed before they are compared, so two that differ only in surrounding
        // spaces count as one group. A row with a blank group adds nothing to the list.
        if (!group.isEmpty() && !groups.contains(group))
            groups.append(group);
    }
    return groups;
}

// The four flags stand for text, suffix, oneLine and split, in the order encodingsRoundTrip passes
// them. Both forms made here are M3U8 in a single file, so callers may read pages.front() once
// they have checked that there is one page.
ExportOptions M3u8(bool oneLine = false) {
    return test::Scheme(false, false, oneLine, false);
}

// Loads the view into a fresh ExportSource on each call, so an export reflects the view's rows at
// that moment. Groups come from the same view, so every group that has a name is asked for. The
// caller must have the view open and filled, as MergePlaylist leaves it in these tests.
std::vector<ExportPage> Export(Dataset& view, const ExportOptions& options) {
    ExportSource source;
    source.load(view);
    return BuildExportPages(source, GroupsOf(view), options);
}

}  // namespace

// Qt Test runs the private slots one by one and feeds a slot from the one of the same name ending
// in _data. Every test that needs a store makes its own, so no test depends on what another
// imported, and they can be run singly or in a different order.
class TestM3uExtras : public QObject {
    Q_OBJECT
private slots:
    // The fixture draws on the shapes of real public lists: attributes in any order, an unquoted value, logos
    // with commas and query strings, a group with a comma, Cyrillic, Japanese and Korean names, a name only
    // in tvg-name, user-agent and referrer options, Kodi properties, #EXTGRP, CRLF line ends.
    void importKeepsExtras() {
        test::OpenedStore store;
        const MergeCounts counts = MergePlaylist(LoadPlaylistText(kFixture), store.view);
        QCOMPARE(counts.processed, 9);
        QCOMPARE(counts.appended, 9);
        QCOMPARE(counts.skipped, 0);
        const QStringList expected = {
            "央视频道|CCTV-1 综合|http://39.134.115.163:8080/PLTV/88888910/224/3221225618/index.m3u8|"
            "tvg-id=\"CCTV1.cn\" tvg-name=\"CCTV-1\" tvg-logo=\"https://live.example.com/tv/CCTV1.png\"|",
            "央视频道|CCTV-2 财经|http://39.134.115.163:8080/PLTV/88888910/224/3221225619/index.m3u8|"
            "tvg-logo=\"https://img.example.com/logo/a,b.png?w=200&h=100\" tvg-id=\"CCTV2.cn\"|",
            "卫视频道|湖南卫视|http://example.cn/hunan/backup.m3u8|"
            "catchup=\"append\" catchup-source=\"?playseek=${(b)yyyyMMddHHmmss}-${(e)yyyyMMddHHmmss}\" "
            "tvg-id=\"hunan\"|#KODIPROP:inputstream.adaptive.license_type=clearkey;"
            "#KODIPROP:inputstream.adaptive.license_key=https://example.org/key?id=1,2",
            "卫视频道|湖南卫视|http://example.cn/hunan/index.m3u8|"
            "catchup=\"append\" catchup-source=\"?playseek=${(b)yyyyMMddHHmmss}-${(e)yyyyMMddHHmmss}\" "
            "tvg-id=\"hunan\"|#KODIPROP:inputstream.adaptive.license_type=clearkey;"
            "#KODIPROP:inputstream.adaptive.license_key=https://example.org/key?id=1,2",
            "日本|NHK総合|http://example.jp/nhk/live.m3u8|"
            "tvg-name=\"NHK総合\" tvg-logo=\"https://example.jp/logo.png?size=64,64\"|",
            "한국|KBS 1TV|http://example.kr/kbs1/playlist.m3u8|tvg-id=\"KBS1.kr\"|",
            "Общие|Первый канал|http://example.ru/hls/1tv/index.m3u8|tvg-id=\"Perviykanal.ru\" tvg-chno=\"1\" "
            "tvg-logo=\"https://upload.example.org/thumb/Channel_One.svg/512px-Channel_One.svg.png\"|",
            "Radio|Radio 1|http://example.uk/radio1.aac||",
            "News, International|BBC World News|https://vs-hls.example.net/x/bbc_world_news/t=3840/v=pv14/b=5070016/"
            "main.m3u8|tvg-id=\"BBCWorldNews.uk\" tvg-logo=\"https://i.example.net/bbc.png\"|"
            "#EXTVLCOPT:http-user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36;"
            "#EXTVLCOPT:http-referrer=https://www.example.co.uk/",
        };
        // The rows are queried through the store's path and not through store.view, so the
        // comparison is with what was written to the database and not with what the view holds in
        // memory.
        QCOMPARE(test::QueryRows(store.temp.storePath(), kRowsWithExtras), expected);
        // RecData keeps exactly its columns; the row without extras has no RecExtra row.
        QCOMPARE(test::QueryRows(store.temp.storePath(), "select count(*) from pragma_table_info('RecData')"),
                 QStringList{"11"});
        QCOMPARE(test::QueryRows(store.temp.storePath(), "select count(*) from RecExtra"), QStringList{"8"});
    }

    void exportWritesExtrasBack() {
        test::OpenedStore store;
        MergePlaylist(LoadPlaylistText(kFixture), store.view);
        const std::vector<ExportPage> pages = Export(store.view, M3u8());
        // The size is cast to int so that both sides of QCOMPARE have the same type. The check
        // also guards the pages.front() below, which is undefined on an empty vector.
        QCOMPARE(int(pages.size()), 1);
        // A reference into pages, which therefore has to stay alive and unchanged while lines is
        // in use.
        const QStringList& lines = pages.front().lines;
        // The list's header attributes (the EPG address players read) come back on the "#EXTM3U" line.
        QCOMPARE(lines.first(),
                 QStringLiteral("#EXTM3U x-tvg-url=\"https://epg.example.org/e.xml.gz\" catchup=\"append\""));
        // Attributes first, group-title last, the option lines right before the URL.
        const qsizetype bbc = lines.indexOf(
            QStringLiteral("#EXTINF:-1 tvg-id=\"BBCWorldNews.uk\" tvg-logo=\"https://i.example.net/bbc.png\" "
                           "group-title=\"News, International\",BBC World News"));
        QVERIFY(bbc > 0);
        // Taking exactly three lines from bbc + 1 proves that nothing stands between the entry,
        // its two options and its URL. The parentheses around the list keep the preprocessor from
        // splitting the macro's arguments at the commas inside the braces.
        QCOMPARE(lines.mid(bbc + 1, 3),
                 (QStringList{"#EXTVLCOPT:http-user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36",
                              "#EXTVLCOPT:http-referrer=https://www.example.co.uk/",
                              "https://vs-hls.example.net/x/bbc_world_news/t=3840/v=pv14/b=5070016/main.m3u8"}));
        // A row without extras is written exactly as ever.
        const qsizetype radio = lines.indexOf(QStringLiteral("#EXTINF:-1 group-title=\"Radio\",Radio 1"));
        QVERIFY(radio > 0);
        // The URL follows its entry directly, so a row without extras leaves no blank or option
        // line in between.
        QCOMPARE(lines.at(radio + 1), QStringLiteral("http://example.uk/radio1.aac"));

        // One line per channel: the channel's entry carries its extras once, its sources joined.
        const std::vector<ExportPage> joined = Export(store.view, M3u8(true));
        const QStringList& joinedLines = joined.front().lines;
        const qsizetype hunan = joinedLines.indexOf(QStringLiteral(
            "#EXTINF:-1 catchup=\"append\" catchup-source=\"?playseek=${(b)yyyyMMddHHmmss}-${(e)yyyyMMddHHmmss}\" "
            "tvg-id=\"hunan\" group-title=\"卫视频道\",湖南卫视"));
        QVERIFY(hunan > 0);
        // The two sources become one line joined by "#", and the options appear once although both
        // rows store them. index.m3u8 stands before backup.m3u8, the reverse of their order by
        // URL, so the join does not sort the sources.
        QCOMPARE(joinedLines.mid(hunan + 1, 3),
                 (QStringList{"#KODIPROP:inputstream.adaptive.license_type=clearkey",
                              "#KODIPROP:inputstream.adaptive.license_key=https://example.org/key?id=1,2",
                              "http://example.cn/hunan/index.m3u8#http://example.cn/hunan/backup.m3u8"}));

        // TXT export is unchanged by extras.
        ExportOptions text;
        const std::vector<ExportPage> txt = Export(store.view, text);
        QVERIFY(txt.front().lines.contains(
            QStringLiteral("BBC World News,https://vs-hls.example.net/x/bbc_world_news/t=3840/v=pv14/b=5070016/"
                           "main.m3u8")));
        // Checks every line and not just the BBC one. Only a leading "#" is refused, because a "#"
        // further along can belong to a URL or to the ",#genre#" that ends a group line. The
        // message shows the line that failed.
        for (const QString& line : txt.front().lines)
            QVERIFY2(!line.startsWith(u'#') && !line.contains(QLatin1String("tvg-")), qPrintable(line));
    }

    // Import, export M3U8, import the export into an empty store: the same rows with the same extras.
    void roundTrip_data() {
        QTest::addColumn<bool>("oneLine");
        QTest::newRow("one entry per source") << false;
        QTest::newRow("one entry per channel") << true;
    }
    void roundTrip() {
        QFETCH(bool, oneLine);
        test::OpenedStore first;
        MergePlaylist(LoadPlaylistText(kFixture), first.view);
        // The fixture's 9 rows make 9 entries, or 8 when oneLine is set, since the two Hunan
        // sources then share one entry.
        const std::vector<ExportPage> pages = Export(first.view, M3u8(oneLine));
        QCOMPARE(int(pages.size()), 1);
        const QString path = first.temp.dir() + QStringLiteral("/export.m3u8");
        // The lines are joined into one text, encoded to bytes and written to disk, so the second
        // import goes through LoadPlaylistText and its decoding just as a user's file would.
        WriteFile(path, EncodeExportText(ExportFileText(pages.front().lines), ExportEncoding::Utf8));

        test::OpenedStore second;
        const MergeCounts counts = MergePlaylist(LoadPlaylistText(path), second.view);
        // Nine rows must come back in both forms. With oneLine the Hunan entry has to be split at
        // "#" into two rows again, so 8 entries still give 9 rows.
        QCOMPARE(counts.appended, 9);
        // Since extras are part of the row text, this also proves that both halves of a split
        // entry receive the attributes and options that the joined entry carried once.
        QCOMPARE(test::QueryRows(second.temp.storePath(), kRowsWithExtras),
                 test::QueryRows(first.temp.storePath(), kRowsWithExtras));
    }

    // Lists with the shapes real public lists have ("#" inside URLs, commas in group and channel names, quotes
    // in names, IPv6 hosts, a scheme-less placeholder, attributes, option lines, a header with EPG addresses),
    // imported, exported as M3U8 and as TXT (group lines with ",#genre#"), and read back into an empty store:
    // every row's group, name and URL the same; through M3U8 its attributes, option lines and the header too.
    void realListsRoundTrip_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("text");
        QTest::addColumn<bool>("oneLine");
        // Four variants for each of the two fixtures, 8 runs in all. The values streamed in must
        // follow the order of the columns added above, and the QFETCH names and types must match
        // those columns.
        for (const char* fixture : {"real_shapes.m3u", "real_shapes.txt"}) {
            QTest::addRow("%s, M3U8", fixture) << QString(fixture) << false << false;
            QTest::addRow("%s, M3U8 one line", fixture) << QString(fixture) << false << true;
            QTest::addRow("%s, TXT", fixture) << QString(fixture) << true << false;
            QTest::addRow("%s, TXT one line", fixture) << QString(fixture) << true << true;
        }
    }
    void realListsRoundTrip() {
        QFETCH(QString, fixture);
        QFETCH(bool, text);
        QFETCH(bool, oneLine);
        test::OpenedStore first;
        const MergeCounts counts =
            MergePlaylist(LoadPlaylistText(QStringLiteral(KESTROVA_IMPORT_DATA "/") + fixture), first.view);
        QCOMPARE(counts.skipped, 0);
        // Both fixtures have to yield 10 rows, as the same number is expected whichever file is
        // loaded. A "#" that was wrongly taken as a separator between sources would change this
        // count or the URLs below.
        QCOMPARE(counts.appended, 10);
        const QStringList imported = test::QueryRows(first.temp.storePath(), kRowsWithExtras);
        const QStringList expected =
            fixture.endsWith(".m3u")
                ? QStringList{"地方, 广东|广东卫视 HD|https://tv.example.cn/pxx.php?shk_cid=hdgd01#.m3u8|",
                              "News, International|Channel One, "
                              "East|https://edge.example.ru/live/1tv/index.m3u8?token=a,b#t=10|",
                              "Movies|The \"Best\" Channel, 24/7|rtmp://live.example.com/app/best#live|",
                              "IPv6 央视|CCTV-2 财经|http://[2409:8087:7000:20::5]:80/PLTV/2/index.m3u8|",
                              "Radio|Radio Off Air|[NO PUBLIC STREAM]|tvg-id=\"\"|"}
                : QStringList{"央视频道|CCTV-5+|http://39.134.66.66/PLTV/5p.m3u8||",
                              "央视频道|广东卫视|https://tv.example.cn/pxx.php?shk_cid=hdgd01#.m3u8||",
                              "News, Live|Channel One, East|https://edge.example.ru/live/1tv/index.m3u8?token=a,b||",
                              "News, Live|The \"Best\", 24/7|rtmp://live.example.com/app/best#live||",
                              "News, Live|Off Air|[NO PUBLIC STREAM]||",
                              "卫视 频道|湖南卫视|http://example.cn/hunan3.m3u8#EXT||"};
        // Each expected beginning may match any imported row, so the order of the list does not
        // matter and the rows it does not name are left to the full comparison further down. On
        // failure the message prints all imported rows.
        for (const QString& row : expected) {
            QVERIFY2(
                std::any_of(imported.cbegin(), imported.cend(), [&](const QString& r) { return r.startsWith(row); }),
                qPrintable(row + "\nnot among\n" + imported.join('\n')));
        }

        const std::vector<ExportPage> pages = Export(first.view, test::Scheme(text, true, oneLine, false));
        QCOMPARE(int(pages.size()), 1);
        const QString path = first.temp.dir() + (text ? "/export.txt" : "/export.m3u8");
        WriteFile(path, EncodeExportText(ExportFileText(pages.front().lines), ExportEncoding::Utf8));

        test::OpenedStore second;
        const MergeCounts again = MergePlaylist(LoadPlaylistText(path), second.view);
        QCOMPARE(again.skipped, 0);
        QCOMPARE(again.appended, 10);
        // TXT has no place for attributes or options, so for it only the three columns it can
        // carry are compared. Asking for the extras as well would fail for the M3U fixture, whose
        // rows have some.
        const QString rows =
            text ? QStringLiteral("select fGroup, fChannel, fUrl from RecData order by fUrl") : kRowsWithExtras;
        QCOMPARE(test::QueryRows(second.temp.storePath(), rows), test::QueryRows(first.temp.storePath(), rows));
        // The header travels on the "#EXTM3U" line, which a TXT export does not write, so the
        // second store could not have received it that way.
        if (!text)
            QCOMPARE(StoredListHeader(second.connection), StoredListHeader(first.connection));
    }

    // The header of the last list imported that had one is kept; a list without one leaves it.
    void listHeaderKept() {
        test::OpenedStore store;
        // Qt treats a null and an empty QString as equal, so this accepts either as the sign that
        // no header is stored.
        QCOMPARE(StoredListHeader(store.connection), QString());
        MergePlaylist({"#EXTM3U x-tvg-url=\"http://e/1.xml\"", "#EXTINF:-1,A", "http://u/1"}, store.view);
        MergePlaylist({"#EXTM3U", "#EXTINF:-1,B", "http://u/2"}, store.view);
        // A list in TXT form has no header line at all, which must have the same effect as the
        // bare "#EXTM3U" before it.
        MergePlaylist({"G,#genre#", "C,http://u/3"}, store.view);
        QCOMPARE(StoredListHeader(store.connection), QString("x-tvg-url=\"http://e/1.xml\""));
        // The entry repeats the name and URL of the first list, so the header must be taken over
        // even when the list brings no new channel. It replaces the stored one whole: x-tvg-url is
        // gone afterwards and not merged with url-tvg.
        MergePlaylist({"#EXTM3U url-tvg=\"http://e/2.xml\"", "#EXTINF:-1,A", "http://u/1"}, store.view);
        QCOMPARE(StoredListHeader(store.connection), QString("url-tvg=\"http://e/2.xml\""));
        // RecData keeps its columns; the header lives in a table of its own.
        QCOMPARE(test::QueryRows(store.temp.storePath(), "select count(*) from pragma_table_info('RecData')"),
                 QStringList{"11"});
    }

    // Extras leave with their row, however it is deleted; an older store gets the table when opened.
    void removedWithTheirRow() {
        test::OpenedStore store;
        MergePlaylist(LoadPlaylistText(kFixture), store.view);
        const QString path = store.temp.storePath();
        // Runs the query anew on each call, so every count below shows the table as the preceding
        // delete left it.
        const auto extrasCount = [&] { return test::QueryRows(path, "select count(*) from RecExtra").first(); };
        QCOMPARE(extrasCount(), QStringLiteral("8"));

        // remove() acts on the current row, so the view must first be placed on the right one. The
        // key is looked up by channel name because fID is assigned by the store, and a failed
        // locate ends the test before a wrong row is deleted.
        QVERIFY(store.view.locate(
            test::QueryRows(path, "select fID from RecData where fChannel = 'KBS 1TV'").first().toLongLong()));
        store.view.remove();
        QCOMPARE(extrasCount(), QStringLiteral("7"));
        // From here rows are deleted by plain SQL and not through the view, so the cleanup has to
        // happen in the database itself. The group holds the two Hunan rows, each with extras,
        // which takes the count from 7 to 5.
        store.command.setText(QStringLiteral("Delete from RecData where fGroup = '卫视频道'"));
        store.command.execute();
        QCOMPARE(extrasCount(), QStringLiteral("5"));
        // SQLite can empty a table in one step when a delete has no where clause, but it does not
        // do so for a table with triggers, so a delete trigger still runs for each row.
        store.command.setText(QStringLiteral("Delete from RecData"));
        store.command.execute();
        QCOMPARE(extrasCount(), QStringLiteral("0"));
    }

    void olderStoreUpgradesInPlace() {
        test::TempStore temp;
        {
            // The block ends the first session before the schema is changed from outside. Its
            // objects are destroyed in reverse order, the view and command before the connection
            // they were built on.
            Connection connection;
            Command command(connection);
            Dataset view(connection);
            OpenStore(connection, command, view, temp.exePath());
            // Inserted by SQL with no extras, this row stands for data that was there before the
            // upgrade, and the record count below shows that it survives.
            command.setText(QStringLiteral("insert into RecData (fGroup, fChannel, fUrl) values ('G', 'C', 'u1')"));
            command.execute();
        }
        // What a store made before the companion table holds.
        test::ExecuteOn(temp.storePath(), "drop trigger RecExtra_Delete");
        // Dropped after the trigger, so that there is no moment at which a trigger names a table
        // that is already gone.
        test::ExecuteOn(temp.storePath(), "drop table RecExtra");

        // The recorder has to exist before OpenStore runs, or the statements that make up the
        // upgrade would be missed.
        test::StatementRecorder recorder;
        Connection connection;
        Command command(connection);
        Dataset view(connection);
        OpenStore(connection, command, view, temp.exePath());
        // Exactly two statements are expected, one for the table and one for its trigger. A higher
        // count would mean that opening also tried to create parts the store already has.
        QCOMPARE(recorder.startingWith(QStringLiteral("Create")).size(), 2);
        QCOMPARE(view.recordCount(), 1);
        QCOMPARE(test::QueryRows(temp.storePath(),
                                 "select name from sqlite_master where name like 'RecExtra%' order by name"),
                 (QStringList{"RecExtra", "RecExtra_Delete"}));
        // Proves that the recreated table is usable and not merely present. The join below leaves
        // out the old row u1, which has no extras, so a single row for u2 is expected.
        MergePlaylist({QStringLiteral("#EXTINF:-1 tvg-id=\"x\",C2"), QStringLiteral("u2")}, view);
        QCOMPARE(
            test::QueryRows(temp.storePath(), "select r.fUrl, x.fAttrs from RecData r join RecExtra x using (fID)"),
            QStringList{"u2|tvg-id=\"x\""});
    }

    // The check sends the headers the extras name, in the "url|User-Agent=…&Referer=…" form.
    void requestHeaders_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("request");
        QTest::newRow("no extras") << "http://a/1"
                                   << "" << QStringList{} << "http://a/1";
        QTest::newRow("extras without headers") << "http://a/1"
                                                << "tvg-id=\"x\"" << QStringList{"#KODIPROP:a=b"} << "http://a/1";
        // Values are percent-encoded because "&" and "=" separate headers in the request form. The
        // end of the user agent, "a&b=c", becomes "a%26b%3Dc" and so cannot be read as a second
        // header named b.
        QTest::newRow("user agent and referrer, encoded")
            << "http://a/1"
            << ""
            << QStringList{"#EXTVLCOPT:http-user-agent=Mozilla/5.0 (X11; Linux) a&b=c",
                           "#EXTVLCOPT:http-referrer=https://r.example/?p=1&q=2"}
            << "http://a/1|User-Agent=Mozilla%2F5.0%20%28X11%3B%20Linux%29%20a%26b%3Dc&"
               "Referer=https%3A%2F%2Fr.example%2F%3Fp%3D1%26q%3D2";
        // Both lines name the same header despite their spelling, so B replaces A and the result
        // holds one User-Agent, not two.
        QTest::newRow("option names in any case, the last one wins")
            << "http://a/1"
            << "" << QStringList{"#extvlcopt:HTTP-User-Agent=A", "#EXTVLCOPT:http-user-agent=B"}
            << "http://a/1|User-Agent=B";
        QTest::newRow("as attributes") << "http://a/1"
                                       << "tvg-id=\"x\" http-user-agent=\"UA\" http-referrer=\"R\"" << QStringList{}
                                       << "http://a/1|User-Agent=UA&Referer=R";
        // The URL already has its "|" part, so the referrer is appended with "&" and no second
        // bar. Own stays in place and UA is dropped.
        QTest::newRow("the URL's own header stays, the other is added")
            << "http://a/1|User-Agent=Own"
            << "" << QStringList{"#EXTVLCOPT:http-user-agent=UA", "#EXTVLCOPT:http-referrer=R"}
            << "http://a/1|User-Agent=Own&Referer=R";
        // Origin shows that the names are not limited to user agent and referrer. The result keeps
        // the order of the JSON text, which is not alphabetical.
        QTest::newRow("#EXTHTTP with any header")
            << "http://a/1"
            << ""
            << QStringList{"#EXTHTTP:{\"User-Agent\":\"TestPlayer/1.0\",\"Referer\":\"https://r/\",\"Origin\":\"https:/"
                           "/o\"}"}
            << "http://a/1|User-Agent=TestPlayer%2F1.0&Referer=https%3A%2F%2Fr%2F&Origin=https%3A%2F%2Fo";
        // These values arrive encoded and must not be encoded twice: "Kodi%2F20" stays as it is
        // and does not become "Kodi%252F20". The property name ends at the first "=", as its value
        // contains more of them.
        QTest::newRow("Kodi stream headers, percent-encoded")
            << "http://a/1"
            << ""
            << QStringList{"#KODIPROP:inputstream.adaptive.manifest_type=hls",
                           "#KODIPROP:inputstream.adaptive.stream_headers=User-Agent=Kodi%2F20&Referer=https%3A%2F%2Fk%"
                           "2F"}
            << "http://a/1|User-Agent=Kodi%2F20&Referer=https%3A%2F%2Fk%2F";
        QTest::newRow("Kodi manifest headers")
            << "http://a/1"
            << "" << QStringList{"#KODIPROP:inputstream.adaptive.manifest_headers=User-Agent=M"}
            << "http://a/1|User-Agent=M";
        // Traces the whole precedence. For User-Agent, Attr gives way to Vlc and Vlc to the later
        // Http, while for Referer the URL's Own beats R. The URL's own header also comes first in
        // the result.
        QTest::newRow("the later line wins over an attribute, the URL's own over both")
            << "http://a/1|Referer=Own"
            << "http-user-agent=\"Attr\""
            << QStringList{"#EXTVLCOPT:http-user-agent=Vlc", "#EXTHTTP:{\"User-Agent\":\"Http\",\"Referer\":\"R\"}"}
            << "http://a/1|Referer=Own&User-Agent=Http";
        // Without an address there is nothing to request, so no headers are added. Otherwise the
        // result would be "|User-Agent=UA", which no longer looks empty.
        QTest::newRow("an empty URL stays empty") << ""
                                                  << "" << QStringList{"#EXTVLCOPT:http-user-agent=UA"} << "";
    }
    void requestHeaders() {
        QFETCH(QString, url);
        QFETCH(QString, attributes);
        QFETCH(QStringList, options);
        // QTEST compares with the "request" column of the current data row, which is why that
        // column is not fetched above. No store is involved, as the result depends only on the URL
        // and the extras passed in.
        QTEST(UrlWithRequestHeaders(url, EntryExtras{attributes, options}), "request");
    }

    // Every scheme exported in each of the three encodings reads back as the same rows.
    void encodingsRoundTrip_data() {
        QTest::addColumn<bool>("text");
        QTest::addColumn<bool>("suffix");
        QTest::addColumn<bool>("oneLine");
        QTest::addColumn<bool>("split");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<int>("encoding");
        struct Scheme {
            const char* name;
            bool text, suffix, oneLine, split;
            const char* dir;
        };
        // The three schemes a new store holds, and M3U8 in one file and split per group.
        const Scheme schemes[] = {
            {"百川/DIYP", true, true, false, false, ""},
            {"黑鸟播放器PC端", true, false, true, false, "playlist\\TV"},
            {"大部分播放器自定义", true, false, false, true, "FTV"},
            {"M3U8", false, false, false, false, "list"},
            {"M3U8 split", false, false, true, true, "m3u"},
        };
        const char* encodings[] = {"ANSI", "UTF-8", "UTF-16LE"};
        for (const Scheme& scheme : schemes) {
            // The number serves both as the index of the label and as the argument of
            // ExportEncodingFor, so the labels must stay in the order that function uses. Five
            // schemes in three encodings give 15 runs.
            for (int encoding = 0; encoding < 3; ++encoding) {
                QTest::addRow("%s, %s", scheme.name, encodings[encoding])
                    << scheme.text << scheme.suffix << scheme.oneLine << scheme.split << QString::fromUtf8(scheme.dir)
                    << encoding;
            }
        }
    }
    void encodingsRoundTrip() {
        QFETCH(bool, text);
        QFETCH(bool, suffix);
        QFETCH(bool, oneLine);
        QFETCH(bool, split);
        QFETCH(QString, dir);
        QFETCH(int, encoding);
        test::OpenedStore first;
        MergePlaylist({"央视频道,#genre#", "CCTV-1 综合,http://a/1#http://a/2", "CCTV-2 财经,http://a/3",
                       "Общие,#genre#", "Первый канал,http://ru/1", "卫视频道,#genre#", "湖南卫视,http://cn/1?x=1&y=2",
                       "#EXTM3U",
                       "#EXTINF:-1 tvg-id=\"k\" tvg-logo=\"http://l/a,b.png\" group-title=\"卫视频道\",江苏卫视",
                       "#EXTVLCOPT:http-user-agent=UA/1.0", "http://cn/2"},
                      first.view);
        const std::vector<ExportPage> pages = Export(first.view, test::Scheme(text, suffix, oneLine, split, dir));
        QVERIFY(!pages.empty());
        // The caption is kept with the text because it is needed twice: WriteExportFiles places
        // the file by it, and ExportTargetPath finds the same file again from the same folder and
        // caption.
        std::vector<ExportFile> files;
        for (const ExportPage& page : pages)
            files.push_back({page.caption, ExportFileText(page.lines)});
        const QString out = first.temp.dir() + QStringLiteral("/out");
        WriteExportFiles(out, files, ExportEncodingFor(encoding));

        // All files of a split export are merged into this one store, so together they must
        // restore what the single first store held.
        test::OpenedStore second;
        for (const ExportFile& file : files)
            MergePlaylist(LoadPlaylistText(ExportTargetPath(out, file.caption)), second.view);
        // A TXT file per group carries its group only in its name; M3U8 carries the extras as well.
        const QString columns = text && split ? QStringLiteral("fChannel, fUrl")
                                : text        ? QStringLiteral("fGroup, fChannel, fUrl")
                                              : QStringLiteral("fGroup, fChannel, fUrl, x.fAttrs, x.fOptions");
        // Ordering by fUrl makes the two results comparable although the rows were added in a
        // different sequence, and the six URLs are all distinct. Missing extras are not replaced
        // by empty text here, since they show up alike on both sides.
        const QString query =
            QStringLiteral("select %1 from RecData left join RecExtra x using (fID) order by fUrl").arg(columns);
        QCOMPARE(test::QueryRows(second.temp.storePath(), query), test::QueryRows(first.temp.storePath(), query));
        // The comparison above would also hold for two empty stores, so the total of 6 rows is
        // checked on its own.
        QCOMPARE(test::QueryRows(second.temp.storePath(), "select count(*) from RecData"), QStringList{"6"});
    }
};

// The guiless main starts a QCoreApplication without a GUI, so the test needs no display. The moc
// file is included below because the Q_OBJECT class is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestM3uExtras)
#include "tst_m3uextras.moc"
