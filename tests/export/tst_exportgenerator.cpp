/*
 * Runs the playlist export from rows to finished pages and compares the pages in memory, line by
 * line. Rows reach an ExportSource from tables in the code or from a real store through its view;
 * BuildExportPages then takes them out group by group, led by a group list and the switches of the
 * scheme. A run empties its source, so each run here starts with a freshly filled one. Fixed
 * tables pin the exact text of the schemes, random stores check that no row is lost or doubled,
 * and further tests cover line breaks, letter case and file names.
 */
#include "common/TextUtil.h"
#include "export/ExportGenerator.h"
#include "export/ExportSource.h"
#include "export/ExportWriter.h"
#include "import/PlaylistParser.h"
#include "import/PlaylistText.h"
#include "store/DatasetModel.h"
#include "store/StoreQueries.h"
#include "support/ExportReadBack.h"
#include "support/ExportScheme.h"
#include "support/TempStore.h"

#include <QRandomGenerator>
#include <algorithm>

#include <QtTest>

using namespace kestrova;
using test::Scheme;

// Lets QFETCH and addColumn carry ExportOptions as a test column. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(kestrova::ExportOptions)

namespace {

using Rows = QList<QStringList>;   // group, channel, url; NULL already read as ""
using Pages = QList<QStringList>;  // caption, then the lines

// Each row needs three items: group, channel, url. The fourth field, which holds a row's
// attributes and option lines, stays empty. The order of `rows` becomes the view order that the
// expected pages depend on.
ExportSource SourceOf(const Rows& rows) {
    std::vector<ExportRow> copy;
    for (const QStringList& row : rows)
        copy.push_back({row.at(0), row.at(1), row.at(2), {}});
    ExportSource source;
    source.assign(std::move(copy));
    return source;
}

// Groups in view order differ from the list's order; one row spells its group in other case, one channel
// name differs only in case, one channel's rows are scattered, one row has no group and one a padded group.
const Rows kMixed = {
    {"B", "CCTV-1", "http://b/1"}, {"A", "CCTV-2", "http://a/2"},  {"b", "CCTV-1", "http://b/3"},
    {"", "Free", "http://n/4"},    {"B", "cctv-1", "http://b/5"},  {"B", "CCTV-3", "http://b/6"},
    {"B", "CCTV-1", "http://b/7"}, {" A", "Padded", "http://p/8"},
};
// The reverse of the order in which the groups first appear in kMixed, so a page that followed the
// rows instead of this list would be noticed.
const QStringList kGroups = {"A", "B"};

// The schemes by name, for tables that run a case through every format.
const std::pair<const char*, ExportOptions> kSchemes[] = {
    {"TEXT", Scheme(true, false, false, false)},         {"TEXT with suffix", Scheme(true, true, false, false)},
    {"TEXT one line", Scheme(true, false, true, false)}, {"TEXT split", Scheme(true, false, false, true)},
    {"M3U8", Scheme(false, false, false, false)},        {"M3U8 one line", Scheme(false, false, true, false)},
    {"M3U8 split", Scheme(false, false, false, true)},
};

// What a text holding CR LF, a forged "#EXTINF" line and a URL line becomes when typed into a cell.
const QString kInjected = QStringLiteral("Evil\r\n#EXTINF:-1,Injected\r\nhttp://evil/inj");

}  // namespace

// Most tests come as a table function with the suffix _data and a function of the same name that
// runs once per row. Slots without such a partner run once and hold their own cases.
class TestExportGenerator : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the input rows, the group list, the scheme and the complete expected pages.
    // Page order and line order count, so a change in sorting or grouping fails here first.
    void pages_data() {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<ExportOptions>("options");
        QTest::addColumn<Pages>("pages");

        // The pass for A takes a/2 and the padded p/8; the pass for B takes the five others that
        // have a group. Within B the channels stand in the order of their first row, so b/7 moves
        // up to b/1 and b/3, ahead of b/5.
        QTest::newRow("TEXT: list order, list spelling, ungrouped last, padded group under its trimmed name")
            << kMixed << kGroups << Scheme(true, false, false, false)
            << Pages{{"TV.txt", "A", "CCTV-2,http://a/2", "Padded,http://p/8", "B", "CCTV-1,http://b/1",
                      "CCTV-1,http://b/3", "CCTV-1,http://b/7", "cctv-1,http://b/5", "CCTV-3,http://b/6", "[无分类]",
                      "Free,http://n/4"}};
        // The suffix goes on every group line, the one for rows without group included.
        QTest::newRow("TEXT with suffix")
            << kMixed << kGroups << Scheme(true, true, false, false)
            << Pages{{"TV.txt", "A,#genre#", "CCTV-2,http://a/2", "Padded,http://p/8", "B,#genre#", "CCTV-1,http://b/1",
                      "CCTV-1,http://b/3", "CCTV-1,http://b/7", "cctv-1,http://b/5", "CCTV-3,http://b/6",
                      "[无分类],#genre#", "Free,http://n/4"}};
        // Only the sources of CCTV-1 are joined. "cctv-1" keeps a line of its own, because channel
        // names, unlike groups, are compared with letter case.
        QTest::newRow("TEXT one line, Dir with directory")
            << kMixed << kGroups << Scheme(true, false, true, false, "playlist\\TV")
            << Pages{{"playlist\\TV.txt", "A", "CCTV-2,http://a/2", "Padded,http://p/8", "B",
                      "CCTV-1,http://b/1#http://b/3#http://b/7", "cctv-1,http://b/5", "CCTV-3,http://b/6", "[无分类]",
                      "Free,http://n/4"}};
        // The file name already tells the group, so a split TEXT page starts with its first
        // channel even when the suffix is switched on.
        QTest::newRow("TEXT split with suffix: no group lines, no suffix anywhere")
            << kMixed << kGroups << Scheme(true, true, false, true, "FTV")
            << Pages{{"FTV\\A.txt", "CCTV-2,http://a/2", "Padded,http://p/8"},
                     {"FTV\\B.txt", "CCTV-1,http://b/1", "CCTV-1,http://b/3", "CCTV-1,http://b/7", "cctv-1,http://b/5",
                      "CCTV-3,http://b/6"},
                     {"FTV\\[无分类].txt", "Free,http://n/4"}};
        // "保存于" may name folders, a group never does: each group gives one file in the chosen folder, and the
        // group lines and titles keep the group's own spelling.
        const Rows slashed = {
            {"News/Sports", "S", "http://s/1"}, {"/tmp/x/绝对", "X", "http://x/2"}, {"a\\..\\b", "B", "http://b/3"}};
        const QStringList slashedGroups = {"News/Sports", "/tmp/x/绝对", "a\\..\\b"};
        // The separators become their full-width forms. A leading slash therefore cannot make the
        // path absolute, and the ".." in the third group is only part of a name and cannot lead
        // out of FTV.
        QTest::newRow("TEXT split: separators in a group stay in the file name")
            << slashed << slashedGroups << Scheme(true, false, false, true, "FTV")
            << Pages{{"FTV\\News／Sports.txt", "S,http://s/1"},
                     {"FTV\\／tmp／x／绝对.txt", "X,http://x/2"},
                     {"FTV\\a＼..＼b.txt", "B,http://b/3"}};
        // The list names three groups, but only the first has a row, so there is one page. The
        // title keeps the ordinary slash, since it is no path.
        QTest::newRow("M3U8 split: separators in a group stay in the file name, titles unchanged")
            << Rows{slashed.first()} << slashedGroups << Scheme(false, false, false, true, "FTV")
            << Pages{{"FTV\\News／Sports.m3u8", "#EXTM3U", "#EXTINF:-1 group-title=\"News/Sports\",S", "http://s/1"}};
        QTest::newRow("TEXT unsplit: group lines keep their separators")
            << Rows{slashed.first()} << slashedGroups << Scheme(true, false, false, false, "lists/TV")
            << Pages{{"lists/TV.txt", "News/Sports", "S,http://s/1"}};
        QTest::newRow("M3U8 ignores the suffix")
            << Rows{{"b", "CCTV-1", "http://b/1"}, {"", "Free", "http://n/4"}} << kGroups
            << Scheme(false, true, false, false)
            << Pages{{"TV.m3u8", "#EXTM3U", "#EXTINF:-1 group-title=\"B\",CCTV-1", "http://b/1",
                      "#EXTINF:-1 group-title=\"[无分类]\",Free", "http://n/4"}};
        // Every split page is a playlist of its own and opens with its own header line. Unlike
        // split TEXT pages, the entries still name their group.
        QTest::newRow("M3U8 split into a directory with a backslash, one line")
            << kMixed << kGroups << Scheme(false, false, true, true, "playlist\\TV")
            << Pages{{"playlist\\TV\\A.m3u8", "#EXTM3U", "#EXTINF:-1 group-title=\"A\",CCTV-2", "http://a/2",
                      "#EXTINF:-1 group-title=\"A\",Padded", "http://p/8"},
                     {"playlist\\TV\\B.m3u8", "#EXTM3U", "#EXTINF:-1 group-title=\"B\",CCTV-1",
                      "http://b/1#http://b/3#http://b/7", "#EXTINF:-1 group-title=\"B\",cctv-1", "http://b/5",
                      "#EXTINF:-1 group-title=\"B\",CCTV-3", "http://b/6"},
                     {"playlist\\TV\\[无分类].m3u8", "#EXTM3U", "#EXTINF:-1 group-title=\"[无分类]\",Free",
                      "http://n/4"}};
        // Without split the same Dir would lose its extension, as the table of baseName() shows;
        // here it names a folder and stays whole.
        QTest::newRow("split keeps an extension in Dir as part of the directory")
            << Rows{{"A", "x", "u"}} << kGroups << Scheme(true, false, false, true, "list.m3u")
            << Pages{{"list.m3u\\A.txt", "x,u"}};
        // The pass for the first "A" takes u1 and u3 whatever their case. The second "A" finds
        // nothing left, so no second page with the same caption appears.
        QTest::newRow("a name twice in the list: the first pass takes all its rows")
            << Rows{{"a", "x", "u1"}, {"B", "y", "u2"}, {"A", "z", "u3"}} << QStringList{"A", "B", "A"}
            << Scheme(true, false, false, true) << Pages{{"TV\\A.txt", "x,u1", "z,u3"}, {"TV\\B.txt", "y,u2"}};
        // The line for x grows step by step: the leading empty source adds nothing, then "a",
        // "a#", "a##b" and "a##b#". The channel "none" has only empty sources and gets no line at
        // all.
        QTest::newRow("one line: empty sources before the first leave no trace, later ones an empty element")
            << Rows{{"A", "x", ""}, {"A", "x", "a"},   {"A", "x", ""},   {"A", "x", "b"},
                    {"A", "x", ""}, {"A", "none", ""}, {"A", "none", ""}}
            << kGroups << Scheme(true, false, true, false) << Pages{{"TV.txt", "A", "x,a##b#"}};
        // With one line per source nothing is skipped: an empty part still leaves its comma, so
        // each row gives one line.
        QTest::newRow("an empty source and an empty channel name, TEXT")
            << Rows{{"A", "x", ""}, {"A", "", "u"}} << kGroups << Scheme(true, false, false, false)
            << Pages{{"TV.txt", "A", "x,", ",u"}};
        // The empty source still takes up a line, so each entry keeps its two lines and the next
        // title is not read as a URL.
        QTest::newRow("an empty source and an empty channel name, M3U8")
            << Rows{{"A", "x", ""}, {"A", "", "u"}} << kGroups << Scheme(false, false, false, false)
            << Pages{
                   {"TV.m3u8", "#EXTM3U", "#EXTINF:-1 group-title=\"A\",x", "", "#EXTINF:-1 group-title=\"A\",", "u"}};
        QTest::newRow("a group of blanks is no group, a padded one its trimmed name")
            << Rows{{"  ", "x", "u"}, {"A ", "y", "v"}} << kGroups << Scheme(true, false, false, false)
            << Pages{{"TV.txt", "A", "y,v", "[无分类]", "x,u"}};
        // " Late " and "late" form one group, named by the trimmed spelling of the row that comes
        // first. The row without group is first in the view but still goes last.
        QTest::newRow("a group the list lacks comes after the list's, before the rows without group")
            << Rows{{"", "n", "u0"}, {" Late ", "x", "u1"}, {"B", "y", "u2"}, {"late", "z", "u3"}} << kGroups
            << Scheme(true, true, false, false)
            << Pages{{"TV.txt", "B,#genre#", "y,u2", "Late,#genre#", "x,u1", "z,u3", "[无分类],#genre#", "n,u0"}};
        // A double quote inside the value would end group-title early. Only the title is changed;
        // the caption keeps the group's own quotes.
        QTest::newRow("M3U8: a double quote in a group is written as '")
            << Rows{{"Say \"Hi\"", "x", "http://u/1"}} << QStringList{"Say \"Hi\""} << Scheme(false, false, false, true)
            << Pages{{"TV\\Say \"Hi\".m3u8", "#EXTM3U", "#EXTINF:-1 group-title=\"Say 'Hi'\",x", "http://u/1"}};
        QTest::newRow("TEXT keeps the double quote")
            << Rows{{"Say \"Hi\"", "x", "http://u/1"}} << QStringList{"Say \"Hi\""} << Scheme(true, true, false, false)
            << Pages{{"TV.txt", "Say \"Hi\",#genre#", "x,http://u/1"}};
        QTest::newRow("a group in the list without rows in view gets nothing")
            << Rows{{"B", "x", "u"}} << kGroups << Scheme(true, true, false, false)
            << Pages{{"TV.txt", "B,#genre#", "x,u"}};
        // Not even a page holding just the M3U8 header is made.
        QTest::newRow("no rows, no pages") << Rows{} << kGroups << Scheme(false, false, false, true) << Pages{};
    }

    // Puts the caption in front of the lines, so that one comparison covers the number of pages,
    // their order, their names and their text.
    void pages() {
        QFETCH(Rows, rows);
        QFETCH(QStringList, groups);
        QFETCH(ExportOptions, options);
        QFETCH(Pages, pages);
        ExportSource source = SourceOf(rows);
        Pages actual;
        for (const ExportPage& page : BuildExportPages(source, groups, options))
            actual.append(QStringList{page.caption} + page.lines);
        QCOMPARE(actual, pages);
    }

    // Every row is taken, the padded group's too, and the filter is back on the rows without group.
    void sourceIsEmptiedByARun() {
        ExportSource source = SourceOf(kMixed);
        // A filter left over from earlier use must not narrow the run that follows: all eight rows
        // have to go, not just those of B.
        source.setFilterGroup("B");
        // Passing are b/1, b/3, b/5, b/6 and b/7.
        QCOMPARE(source.passingCount(), 5);  // "b" passes too: A-Z compared without case
        // The pages are thrown away; only what the run does to the source matters here.
        BuildExportPages(source, kGroups, Scheme(true, false, false, false));
        QCOMPARE(source.recordCount(), 0);
        QCOMPARE(source.filterGroup(), QString());
    }

    // The list header the store keeps opens every M3U8 page; TEXT pages have no header.
    void listHeaderOnM3u8Pages() {
        const Rows rows = {{"A", "x", "http://u/1"}, {"B", "y", "http://u/2"}};
        // Holds several attributes and a comma inside quotes, so the header must be copied whole
        // and not taken apart.
        const QString header = QStringLiteral("x-tvg-url=\"http://e/a.xml,http://e/b.xml\" url-tvg=\"http://e/c.xml\"");
        for (const bool split : {false, true}) {
            ExportSource source = SourceOf(rows);
            source.setListHeader(header);
            const std::vector<ExportPage> pages = BuildExportPages(source, kGroups, Scheme(false, false, false, split));
            // One page for each of the groups A and B when split, one for both otherwise.
            QCOMPARE(pages.size(), size_t(split ? 2 : 1));
            for (const ExportPage& page : pages)
                QCOMPARE(page.lines.first(), "#EXTM3U " + header);
            // A new source is needed, as the M3U8 run above has taken the rows out of the first
            // one. The header is set here too, so its absence below is the work of the TEXT
            // scheme.
            ExportSource text = SourceOf(rows);
            text.setListHeader(header);
            for (const ExportPage& page : BuildExportPages(text, kGroups, Scheme(true, false, false, split)))
                QVERIFY(!page.lines.join('\n').contains("EXTM3U"));
        }
    }

    // Whatever the store's groups hold (blanks around them, letter-case variants of one group, blanks only,
    // empty, NULL; a list reordered or missing a group that changed after it was made), every row of the view
    // comes out in exactly one page, in every scheme: each URL once.
    void everyRowInExactlyOnePage() {
        // Chosen to be awkward: scripts with and without letter case, an accented capital, a
        // comma, double quotes, and a name that starts with an ideographic space, a blank outside
        // ASCII.
        const QStringList names = {"CCTV",
                                   "卫视频道",
                                   "Sp",
                                   "News, Live",
                                   QStringLiteral("Évasion"),
                                   "Say \"Hi\"",
                                   QStringLiteral("\u3000全角")};
        // Captures the number at the end of the URL, which is the index of the row.
        const QRegularExpression url(QStringLiteral("http://r/(\\d+)"));
        // The seeds are fixed, so a failure comes back on the next run, and its message names the
        // seed and the scheme.
        for (quint32 seed = 1; seed <= 12; ++seed) {
            QRandomGenerator random(seed);
            test::OpenedStore store;
            QStringList values;
            // Between 40 and 159 rows.
            const int rowCount = 40 + int(random.bounded(120));
            for (int i = 0; i < rowCount; ++i) {
                QString group = names.at(int(random.bounded(names.size())));
                // Six of the nine values change the group; 6, 7 and 8 leave it as drawn.
                switch (random.bounded(9)) {
                case 0:
                    group = group.toLower();
                    break;
                case 1:
                    group = group.toUpper();
                    break;
                case 2:
                    group = " " + group + " ";
                    break;
                case 3:
                    group = "\t" + group.toLower();
                    break;
                case 4:
                    group = QStringLiteral("  ");
                    break;
                case 5:
                    group = QString();
                    break;
                default:
                    break;
                }
                // About one row in twelve gets a real NULL, whatever group was drawn above. The
                // word must stay unquoted, or it would become a group called NULL.
                const QString groupValue = random.bounded(12) == 0 ? QStringLiteral("NULL") : QuoteSql(group);
                // "A" and "a" differ in case only, so the joined lines of one channel are put to
                // the test as well.
                const QString channel = QStringList{"A", "a", "B", "C 1"}.at(int(random.bounded(4)));
                values.append(QStringLiteral("(%1, %2, 'http://r/%3')").arg(groupValue, QuoteSql(channel)).arg(i));
            }
            // Goes in by the store's path and not through the view, so the view has to query again
            // before it can show the rows.
            test::ExecuteOn(store.temp.storePath(),
                            "insert into RecData (fGroup, fChannel, fUrl) values " + values.join(','));
            store.view.requery();
            QCOMPARE(store.view.recordCount(), rowCount);
            QStringList groups;
            FillDistinctList(store.connection, "RecData", "fGroup", QString(), "min(fid)", groups);
            // The user reorders the list; a second process may have changed a group after the list was made.
            std::shuffle(groups.begin(), groups.end(), random);
            // In about half of the stores one group is missing from the list. Its rows must still
            // come out, as a group the list lacks.
            if (!groups.isEmpty() && random.bounded(2) == 0)
                groups.removeAt(int(random.bounded(groups.size())));

            // The four lowest bits are the switches text, suffix, one line and split, so 0 to 15
            // covers every combination. Scheme 5, for example, is TEXT with one line per channel.
            for (int scheme = 0; scheme < 16; ++scheme) {
                const ExportOptions options = Scheme(scheme & 1, scheme & 2, scheme & 4, scheme & 8, "FTV");
                ExportSource source;
                // Loaded again for each scheme, because the run before has emptied its source. The
                // view and the group list are shared by all sixteen.
                source.load(store.view);
                std::vector<int> seen(size_t(rowCount), 0);
                for (const ExportPage& page : BuildExportPages(source, groups, options)) {
                    for (const QString& line : page.lines) {
                        // A line may hold many URLs, since the one-line schemes join them with
                        // "#". The digits end at that sign, so each URL is counted on its own.
                        for (auto match = url.globalMatch(line); match.hasNext();)
                            ++seen[size_t(match.next().captured(1).toInt())];
                    }
                }
                // A count of 0 is a lost row, and 2 or more a row that several groups or pages
                // took.
                for (int i = 0; i < rowCount; ++i)
                    QVERIFY2(seen[size_t(i)] == 1,
                             qPrintable(QStringLiteral("seed %1, scheme %2: http://r/%3 written %4 times")
                                            .arg(seed)
                                            .arg(scheme)
                                            .arg(i)
                                            .arg(seen[size_t(i)])));
                QCOMPARE(source.recordCount(), 0);
            }
        }
    }

    // A character that ends a line where the file is read (CR, LF, the Unicode separators, NEL) or that the
    // import refuses a line for (any other C0, DEL, C1) is written as a space, wherever it stands: the pages
    // are those of the same rows with a space in place of each such character. Split page captions keep the
    // group as it is: the writer refuses a file name holding one.
    void lineBreaksBecomeSpaces_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<ExportOptions>("options");
        // CR LF is the one mark of two characters and so stands for two spaces. NUL is built from
        // a QChar, because a C string would end before it.
        const std::pair<const char*, QString> marks[] = {
            {"CR", "\r"},
            {"LF", "\n"},
            {"CR LF", "\r\n"},
            {"TAB", "\t"},
            {"NUL", QString(QChar(0))},
            {"ESC", "\x1b"},
            {"DEL", "\x7f"},
            {"NEL", QString(QChar(0x85))},
            {"C1 CSI", QString(QChar(0x9B))},
            {"U+2028", QString(QChar(0x2028))},
            {"U+2029", QString(QChar(0x2029))},
        };
        // Six fields, eleven marks and seven schemes make 462 rows, each named by its three parts
        // so that a failure points to its case.
        for (const char* field : {"group", "channel", "url", "attribute", "option line", "list header"})
            for (const auto& [markName, mark] : marks)
                for (const auto& [schemeName, options] : kSchemes)
                    QTest::addRow("%s, %s, %s", field, markName, schemeName) << QString(field) << mark << options;
    }
    void lineBreaksBecomeSpaces() {
        QFETCH(QString, field);
        QFETCH(QString, mark);
        QFETCH(ExportOptions, options);
        // Two rows of one channel (so one line joins them) and a row of another group; `mark` goes into the
        // chosen field of the first channel's rows, near the start of a long value or the end of a short one.
        const auto build = [&](const QString& text) {
            // Gives the text for the chosen field and nothing for the others, so a single build()
            // serves all six fields.
            const auto at = [&](const char* name) { return field == QLatin1String(name) ? text : QString(); };
            ExportSource source;
            source.assign(
                {{"News" + at("group") + " and Sports",
                  "CCTV" + at("channel") + "-1 综合",
                  "http://h/" + at("url") + "1",
                  {"tvg-id=\"c" + at("attribute") + "1\" tvg-logo=\"http://l/1.png\"",
                   {"#EXTVLCOPT:http-user-agent=U" + at("option line") + "A", "#KODIPROP:x=1"}}},
                 {"Other", "B", "http://h/2", {}},
                 {"News" + at("group") + " and Sports", "CCTV" + at("channel") + "-1 综合", "http://h/3", {}}});
            source.setListHeader("x-tvg-url=\"http://e/" + at("list header") + "a.xml\"");
            // The group list gets the same text as the rows. Otherwise the first group would not
            // be found in it and would move behind "Other".
            return BuildExportPages(source, {"News" + at("group") + " and Sports", "Other"}, options);
        };
        const std::vector<ExportPage> pages = build(mark);
        // The expected pages come from the same code, run with as many spaces as the mark has
        // characters. No expected text per scheme is needed, but the other tests have to vouch for
        // the layout.
        const std::vector<ExportPage> spaced = build(QString(mark.size(), QLatin1Char(' ')));
        QCOMPARE(pages.size(), spaced.size());
        for (size_t p = 0; p < pages.size(); ++p) {
            QCOMPARE(pages[p].lines, spaced[p].lines);
            // Page 0 belongs to the News group, which is first in the list. For a CR the caption
            // is "TV\News", the CR itself, then " and Sports.txt", while the lines of that page
            // hold a space.
            if (options.split && field == "group" && p == 0)
                QCOMPARE(pages[p].caption, "TV\\News" + mark + " and Sports" + (options.text ? ".txt" : ".m3u8"));
            else
                QCOMPARE(pages[p].caption, spaced[p].caption);
        }
    }

    // The forged entry of a name that holds line breaks stays inside its own entry, in both formats.
    void injectedEntryStaysInItsName() {
        // Each CR LF of kInjected turns into two spaces; the rest of the name, its comma and
        // "#EXTINF" included, is left alone.
        const QString name = QStringLiteral("Evil  #EXTINF:-1,Injected  http://evil/inj");
        ExportSource m3u = SourceOf({{"A", kInjected, "http://h/1"}});
        // Exactly three lines: header, title, URL. A break that got through would add more and
        // turn the forged address into an entry.
        QCOMPARE(BuildExportPages(m3u, kGroups, Scheme(false, false, false, false)).front().lines,
                 (QStringList{"#EXTM3U", "#EXTINF:-1 group-title=\"A\"," + name, "http://h/1"}));
        ExportSource text = SourceOf({{"A", kInjected, "http://h/1"}});
        QCOMPARE(BuildExportPages(text, kGroups, Scheme(true, true, false, false)).front().lines,
                 (QStringList{"A,#genre#", name + ",http://h/1"}));
    }

    // A line break typed into a grid cell is stored as typed; every export of the row reads back as the one
    // entry it is, under its name with spaces for the breaks, and no forged URL becomes a row.
    void gridEditWithLineBreakReadsBackAsOneEntry_data() {
        QTest::addColumn<ExportOptions>("options");
        for (const auto& [schemeName, options] : kSchemes)
            QTest::newRow(schemeName) << options;
    }
    void gridEditWithLineBreakReadsBackAsOneEntry() {
        QFETCH(ExportOptions, options);
        test::OpenedStore store;
        test::ExecuteOn(store.temp.storePath(), "insert into RecData (fGroup, fChannel, fUrl) values "
                                                "('A', 'CCTV', 'http://h/1'), ('A', 'B', 'http://h/2')");
        store.view.requery();
        DatasetModel model(&store.view);
        // Goes through the model with EditRole, the way a grid cell is edited, and not through
        // SQL.
        QVERIFY(model.setData(model.index(0, store.view.fieldIndex("fChannel")), kInjected, Qt::EditRole));
        // The query below reads the store by its path, so the edit has to be posted before it can
        // be seen there.
        store.view.post();
        // The breaks are still in the store, so replacing them is up to the export.
        QCOMPARE(test::QueryRows(store.temp.storePath(), "select fChannel from RecData order by fID"),
                 (QStringList{kInjected, "B"}));
        ExportSource source;
        source.load(store.view);
        const QString group = options.text && options.split ? "" : "A";  // a TEXT page's file names its group
        QCOMPARE(
            test::ReadBack(BuildExportPages(source, {"A"}, options)),
            (QStringList{group + "|Evil  #EXTINF:-1,Injected  http://evil/inj|http://h/1", group + "|B|http://h/2"}));
    }

    void filterComparesWithoutLetterCase_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("passes");
        QTest::newRow("A-Z case") << "CCTV"
                                  << "cctv" << true;
        // Folding A to Z alone, as SQLite's NOCASE does, would fail this row and the next.
        QTest::newRow("other scripts fold too") << "Ä"
                                                << "ä" << true;
        QTest::newRow("Cyrillic") << QStringLiteral("ПЕРВЫЙ") << QStringLiteral("первый") << true;
        // Only the case is folded; the accent still tells letters apart.
        QTest::newRow("different letters") << "Ä"
                                           << "a" << false;
        // The filter does not trim. Padded groups still land in the right pass of an export, as
        // the pages() table shows, so that must not be expected of passes().
        QTest::newRow("blanks count") << "A"
                                      << "A " << false;
        QTest::newRow("empty filter, empty group") << ""
                                                   << "" << true;
    }
    void filterComparesWithoutLetterCase() {
        QFETCH(QString, filter);
        QFETCH(QString, group);
        QFETCH(bool, passes);
        ExportSource source;
        source.setFilterGroup(filter);
        // The source holds no rows: passes() judges the row it is handed against the filter alone.
        QCOMPARE(source.passes({group, "x", "u", {}}), passes);
    }

    // The group order list holds one spelling per group (the distinct list folds case); rows in any other
    // spelling, in any script, go to that group's pass under the list's spelling.
    void groupOrderFoldsLetterCase() {
        // No row spells its group exactly as the list does, except the last. The spellings of each
        // group are also mixed with those of the other, so the passes have to collect them.
        ExportSource source = SourceOf({{QStringLiteral("évasion"), "E1", "http://e/1"},
                                        {"cctv", "C1", "http://c/2"},
                                        {QStringLiteral("ÉVASION"), "E2", "http://e/3"},
                                        {"CCTV", "C2", "http://c/4"}});
        const std::vector<ExportPage> pages =
            BuildExportPages(source, {"CCTV", QStringLiteral("Évasion")}, Scheme(true, false, false, false));
        QCOMPARE(pages.size(), size_t(1));
        // Both spellings share one group line in the list's spelling, and the rows below it keep
        // their view order.
        QCOMPARE(pages.front().lines, (QStringList{"CCTV", "C1,http://c/2", "C2,http://c/4", QStringLiteral("Évasion"),
                                                   "E1,http://e/1", "E2,http://e/3"}));
        QCOMPARE(source.recordCount(), 0);
    }

    void baseName_data() {
        QTest::addColumn<ExportOptions>("options");
        QTest::addColumn<QString>("base");
        // An empty Dir falls back to the name TV, to which the extension of the format is added.
        QTest::newRow("empty Dir") << Scheme(true, false, false, false) << "TV.txt";
        QTest::newRow("directory and name") << Scheme(true, false, false, false, "playlist\\TV") << "playlist\\TV.txt";
        // The old extension is replaced and not extended, so the result is neither list.m3u.m3u8
        // nor list.m3u.
        QTest::newRow("extension replaced, M3U8") << Scheme(false, false, false, false, "list.m3u") << "list.m3u8";
        QTest::newRow("extension replaced, TEXT") << Scheme(true, false, false, false, "list.m3u") << "list.txt";
        // The dot stands before the last separator and belongs to a folder, so nothing is cut off
        // and the extension is just added.
        QTest::newRow("dot in a directory only") << Scheme(true, false, false, false, "a.b\\c") << "a.b\\c.txt";
        // Blanks are a name as given: no trimming, and no falling back to TV.
        QTest::newRow("blanks used unchanged") << Scheme(true, false, false, false, "  ") << "  .txt";
        // With split the result is a folder for the pages, so it gets no extension and keeps the
        // one it has.
        QTest::newRow("split: Dir unchanged") << Scheme(false, false, false, true, "list.m3u") << "list.m3u";
        QTest::newRow("split: empty Dir") << Scheme(true, false, false, true) << "TV";
    }
    void baseName() {
        QFETCH(ExportOptions, options);
        QFETCH(QString, base);
        QCOMPARE(ExportBaseName(options), base);
    }
};

QTEST_GUILESS_MAIN(TestExportGenerator)
#include "tst_exportgenerator.moc"
