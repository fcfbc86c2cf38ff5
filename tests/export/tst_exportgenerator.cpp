#include "export/ExportGenerator.h"
#include "export/ExportSource.h"

#include <QtTest>

using namespace kestrova;

Q_DECLARE_METATYPE(kestrova::ExportOptions)

namespace {

using Rows = QList<QStringList>;   // group, channel, url; NULL already read as ""
using Pages = QList<QStringList>;  // caption, then the lines

ExportOptions Options(bool text, bool suffix, bool oneLine, bool split, const QString& dir = QString()) {
    ExportOptions options;
    options.text = text;
    options.suffix = suffix;
    options.oneLine = oneLine;
    options.split = split;
    options.dir = dir;
    return options;
}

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
const QStringList kGroups = {"A", "B"};

}  // namespace

class TestExportGenerator : public QObject {
    Q_OBJECT
private slots:
    void pages_data() {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<ExportOptions>("options");
        QTest::addColumn<Pages>("pages");

        QTest::newRow("TEXT: list order, list spelling, ungrouped last, padded group left out")
            << kMixed << kGroups << Options(true, false, false, false)
            << Pages{{"TV.txt", "A", "CCTV-2,http://a/2", "B", "CCTV-1,http://b/1", "CCTV-1,http://b/3",
                      "CCTV-1,http://b/7", "cctv-1,http://b/5", "CCTV-3,http://b/6", "[无分类]", "Free,http://n/4"}};
        QTest::newRow("TEXT with suffix")
            << kMixed << kGroups << Options(true, true, false, false)
            << Pages{{"TV.txt", "A,#genre#", "CCTV-2,http://a/2", "B,#genre#", "CCTV-1,http://b/1", "CCTV-1,http://b/3",
                      "CCTV-1,http://b/7", "cctv-1,http://b/5", "CCTV-3,http://b/6", "[无分类],#genre#",
                      "Free,http://n/4"}};
        QTest::newRow("TEXT one line, Dir with directory")
            << kMixed << kGroups << Options(true, false, true, false, "playlist\\TV")
            << Pages{{"playlist\\TV.txt", "A", "CCTV-2,http://a/2", "B", "CCTV-1,http://b/1#http://b/3#http://b/7",
                      "cctv-1,http://b/5", "CCTV-3,http://b/6", "[无分类]", "Free,http://n/4"}};
        QTest::newRow("TEXT split with suffix: no group lines, no suffix anywhere")
            << kMixed << kGroups << Options(true, true, false, true, "FTV")
            << Pages{{"FTV\\A.txt", "CCTV-2,http://a/2"},
                     {"FTV\\B.txt", "CCTV-1,http://b/1", "CCTV-1,http://b/3", "CCTV-1,http://b/7", "cctv-1,http://b/5",
                      "CCTV-3,http://b/6"},
                     {"FTV\\[无分类].txt", "Free,http://n/4"}};
        // "保存于" may name folders, a group never does: each group gives one file in the chosen folder, and the
        // group lines and titles keep the group's own spelling.
        const Rows slashed = {
            {"News/Sports", "S", "http://s/1"}, {"/tmp/x/绝对", "X", "http://x/2"}, {"a\\..\\b", "B", "http://b/3"}};
        const QStringList slashedGroups = {"News/Sports", "/tmp/x/绝对", "a\\..\\b"};
        QTest::newRow("TEXT split: separators in a group stay in the file name")
            << slashed << slashedGroups << Options(true, false, false, true, "FTV")
            << Pages{{"FTV\\News／Sports.txt", "S,http://s/1"},
                     {"FTV\\／tmp／x／绝对.txt", "X,http://x/2"},
                     {"FTV\\a＼..＼b.txt", "B,http://b/3"}};
        QTest::newRow("M3U8 split: separators in a group stay in the file name, titles unchanged")
            << Rows{slashed.first()} << slashedGroups << Options(false, false, false, true, "FTV")
            << Pages{{"FTV\\News／Sports.m3u8", "#EXTM3U", "#EXTINF:-1 group-title=\"News/Sports\",S", "http://s/1"}};
        QTest::newRow("TEXT unsplit: group lines keep their separators")
            << Rows{slashed.first()} << slashedGroups << Options(true, false, false, false, "lists/TV")
            << Pages{{"lists/TV.txt", "News/Sports", "S,http://s/1"}};
        QTest::newRow("M3U8 ignores the suffix")
            << Rows{{"b", "CCTV-1", "http://b/1"}, {"", "Free", "http://n/4"}} << kGroups
            << Options(false, true, false, false)
            << Pages{{"TV.m3u8", "#EXTM3U", "#EXTINF:-1 group-title=\"B\",CCTV-1", "http://b/1",
                      "#EXTINF:-1 group-title=\"[无分类]\",Free", "http://n/4"}};
        QTest::newRow("M3U8 split into a directory with a backslash, one line")
            << kMixed << kGroups << Options(false, false, true, true, "playlist\\TV")
            << Pages{{"playlist\\TV\\A.m3u8", "#EXTM3U", "#EXTINF:-1 group-title=\"A\",CCTV-2", "http://a/2"},
                     {"playlist\\TV\\B.m3u8", "#EXTM3U", "#EXTINF:-1 group-title=\"B\",CCTV-1",
                      "http://b/1#http://b/3#http://b/7", "#EXTINF:-1 group-title=\"B\",cctv-1", "http://b/5",
                      "#EXTINF:-1 group-title=\"B\",CCTV-3", "http://b/6"},
                     {"playlist\\TV\\[无分类].m3u8", "#EXTM3U", "#EXTINF:-1 group-title=\"[无分类]\",Free",
                      "http://n/4"}};
        QTest::newRow("split keeps an extension in Dir as part of the directory")
            << Rows{{"A", "x", "u"}} << kGroups << Options(true, false, false, true, "list.m3u")
            << Pages{{"list.m3u\\A.txt", "x,u"}};
        QTest::newRow("a name twice in the list: the first pass takes all its rows")
            << Rows{{"a", "x", "u1"}, {"B", "y", "u2"}, {"A", "z", "u3"}} << QStringList{"A", "B", "A"}
            << Options(true, false, false, true) << Pages{{"TV\\A.txt", "x,u1", "z,u3"}, {"TV\\B.txt", "y,u2"}};
        QTest::newRow("one line: empty sources before the first leave no trace, later ones an empty element")
            << Rows{{"A", "x", ""}, {"A", "x", "a"},   {"A", "x", ""},   {"A", "x", "b"},
                    {"A", "x", ""}, {"A", "none", ""}, {"A", "none", ""}}
            << kGroups << Options(true, false, true, false) << Pages{{"TV.txt", "A", "x,a##b#"}};
        QTest::newRow("an empty source and an empty channel name, TEXT")
            << Rows{{"A", "x", ""}, {"A", "", "u"}} << kGroups << Options(true, false, false, false)
            << Pages{{"TV.txt", "A", "x,", ",u"}};
        QTest::newRow("an empty source and an empty channel name, M3U8")
            << Rows{{"A", "x", ""}, {"A", "", "u"}} << kGroups << Options(false, false, false, false)
            << Pages{
                   {"TV.m3u8", "#EXTM3U", "#EXTINF:-1 group-title=\"A\",x", "", "#EXTINF:-1 group-title=\"A\",", "u"}};
        QTest::newRow("groups of blanks match no pass")
            << Rows{{"  ", "x", "u"}, {"A ", "y", "v"}} << kGroups << Options(true, false, false, false) << Pages{};
        QTest::newRow("a group in the list without rows in view gets nothing")
            << Rows{{"B", "x", "u"}} << kGroups << Options(true, true, false, false)
            << Pages{{"TV.txt", "B,#genre#", "x,u"}};
        QTest::newRow("no rows, no pages") << Rows{} << kGroups << Options(false, false, false, true) << Pages{};
    }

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

    // The private copy keeps only what no pass admitted, and the filter is back on the rows without group.
    void sourceKeepsWhatWasNotExported() {
        ExportSource source = SourceOf(kMixed);
        source.setFilterGroup("B");
        QCOMPARE(source.passingCount(), 5);  // "b" passes too: A-Z compared without case
        BuildExportPages(source, kGroups, Options(true, false, false, false));
        QCOMPARE(source.recordCount(), 1);
        QCOMPARE(source.rows().front().channel, QString("Padded"));
        QCOMPARE(source.filterGroup(), QString());
    }

    void filterComparesWithoutLetterCase_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("passes");
        QTest::newRow("A-Z case") << "CCTV"
                                  << "cctv" << true;
        QTest::newRow("other scripts fold too") << "Ä"
                                                << "ä" << true;
        QTest::newRow("Cyrillic") << QStringLiteral("ПЕРВЫЙ") << QStringLiteral("первый") << true;
        QTest::newRow("different letters") << "Ä"
                                           << "a" << false;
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
        QCOMPARE(source.passes({group, "x", "u", {}}), passes);
    }

    // The group order list holds one spelling per group (the distinct list folds case); rows in any other
    // spelling, in any script, go to that group's pass under the list's spelling.
    void groupOrderFoldsLetterCase() {
        ExportSource source = SourceOf({{QStringLiteral("évasion"), "E1", "http://e/1"},
                                        {"cctv", "C1", "http://c/2"},
                                        {QStringLiteral("ÉVASION"), "E2", "http://e/3"},
                                        {"CCTV", "C2", "http://c/4"}});
        const std::vector<ExportPage> pages =
            BuildExportPages(source, {"CCTV", QStringLiteral("Évasion")}, Options(true, false, false, false));
        QCOMPARE(pages.size(), size_t(1));
        QCOMPARE(pages.front().lines, (QStringList{"CCTV", "C1,http://c/2", "C2,http://c/4", QStringLiteral("Évasion"),
                                                   "E1,http://e/1", "E2,http://e/3"}));
        QCOMPARE(source.recordCount(), 0);
    }

    void baseName_data() {
        QTest::addColumn<ExportOptions>("options");
        QTest::addColumn<QString>("base");
        QTest::newRow("empty Dir") << Options(true, false, false, false) << "TV.txt";
        QTest::newRow("directory and name") << Options(true, false, false, false, "playlist\\TV") << "playlist\\TV.txt";
        QTest::newRow("extension replaced, M3U8") << Options(false, false, false, false, "list.m3u") << "list.m3u8";
        QTest::newRow("extension replaced, TEXT") << Options(true, false, false, false, "list.m3u") << "list.txt";
        QTest::newRow("dot in a directory only") << Options(true, false, false, false, "a.b\\c") << "a.b\\c.txt";
        QTest::newRow("blanks used unchanged") << Options(true, false, false, false, "  ") << "  .txt";
        QTest::newRow("split: Dir unchanged") << Options(false, false, false, true, "list.m3u") << "list.m3u";
        QTest::newRow("split: empty Dir") << Options(true, false, false, true) << "TV";
    }
    void baseName() {
        QFETCH(ExportOptions, options);
        QFETCH(QString, base);
        QCOMPARE(ExportBaseName(options), base);
    }
};

QTEST_GUILESS_MAIN(TestExportGenerator)
#include "tst_exportgenerator.moc"
