// Channel names as lists write them, matched to one channel; and the best working sources of each channel.
#include "common/Error.h"
#include "export/BestSources.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova;

// The first two tests cover how names become keys, by rule and by alias file; the third covers the
// ranking of sources whose keys are already given.
class TestBestSources : public QObject {
    Q_OBJECT
private slots:
    void channelNames_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("dash between letters and digits") << "CCTV-1"
                                                         << "CCTV1" << true;
        QTest::newRow("blank between letters and digits") << "cctv 1"
                                                          << "CCTV1" << true;
        QTest::newRow("letter case") << "Cctv1"
                                     << "CCTV1" << true;
        // The dash is full-width too, so it has to be folded before the rule for dashes can drop
        // it.
        QTest::newRow("full-width letters and digits") << "ＣＣＴＶ－１"
                                                       << "CCTV1" << true;
        QTest::newRow("quality suffix HD after a blank") << "CCTV-1 HD"
                                                         << "CCTV1" << true;
        QTest::newRow("quality suffix FHD") << "CCTV1FHD"
                                            << "CCTV1" << true;
        QTest::newRow("quality suffix 高清") << "CCTV-1高清"
                                             << "CCTV1" << true;
        QTest::newRow("quality suffix 超清 after a dash") << "湖南卫视-超清"
                                                          << "湖南卫视" << true;
        QTest::newRow("blanks at the ends and runs") << "  CCTV   5  "
                                                     << "cctv5" << true;
        QTest::newRow("CJK letters before digits") << "翡翠台 1"
                                                   << "翡翠台1" << true;
        QTest::newRow("one and ten") << "CCTV-1"
                                     << "CCTV-10" << false;
        // The plus sign is part of the name and must survive in the key, or two real channels
        // would merge.
        QTest::newRow("five and five plus") << "CCTV5"
                                            << "CCTV5+" << false;
        // A blank is dropped next to digits, but between two letters it tells names apart.
        QTest::newRow("letters after letters keep their blank") << "Fox News"
                                                                << "FoxNews" << false;
        // HD directly after a letter stays, while FHD directly after the digit in "CCTV1FHD" is
        // cut off.
        QTest::newRow("HD as part of a name") << "TVBHD"
                                              << "TVB" << false;
        // Cutting the suffix here would leave an empty key, equal to that of a channel without a
        // name.
        QTest::newRow("a name that is only the suffix") << "HD"
                                                        << "" << false;
        QTest::newRow("other channel") << "CCTV1"
                                       << "CCTV2" << false;
    }
    void channelNames() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // Only equality is checked, so the form of the key may change freely as long as these
        // pairs keep their answer.
        QCOMPARE(ChannelKey(a) == ChannelKey(b), same);
    }

    void aliasesJoinWhatNoRuleKnows() {
        QTemporaryDir dir;
        QFile file(dir.filePath("aliases.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Holds a comment line, a blank line and a blank after a comma, none of which may end up
        // in a name.
        file.write("# channel, other names\nCCTV-1,中央一台, CCTV综合\n\nCCTV-2,中央二台\n");
        file.close();
        const ChannelAliases aliases = ChannelAliases::FromFile(file.fileName());
        // The right side is not spelled as in the file, so the rules of ChannelKey have to apply
        // to aliased channels too.
        QCOMPARE(aliases.keyOf("中央一台"), aliases.keyOf("cctv 1 HD"));
        QCOMPARE(aliases.keyOf("CCTV综合"), aliases.keyOf("CCTV1"));
        // An alias leads to the plain key of its channel, so listed names and names known by rule
        // alone can be compared.
        QCOMPARE(aliases.keyOf("中央二台"), ChannelKey("CCTV2"));
        QVERIFY(aliases.keyOf("中央一台") != aliases.keyOf("中央二台"));
        QCOMPARE(aliases.keyOf("Unlisted 3"), ChannelKey("unlisted3"));
        // The second line has another name but only a blank where the channel belongs, and that is
        // an error, not a line to skip.
        QVERIFY_THROWS_EXCEPTION(Error, ChannelAliases::FromLines({"CCTV1,x", " ,y"}, "a.txt"));
        QVERIFY_THROWS_EXCEPTION(Error, ChannelAliases::FromFile(dir.filePath("none.txt")));
    }

    // Bigger picture first, then speed, then connect time, then the record; only OK sources; at most N per
    // channel; channels in the order of their first source.
    void bestSourcesOfEachChannel() {
        // The width follows from the height at 16:9, so 1080 gives 1920 and 720 gives 1280.
        const auto ok = [](int height, std::optional<int> speed, std::optional<int> connect, int checks = 0,
                           int okChecks = 0) {
            SourceFigures f;
            f.ok = true;
            f.width = height * 16 / 9;
            f.height = height;
            f.speedKBps = speed;
            f.connectMs = connect;
            f.checks = checks;
            f.okChecks = okChecks;
            return f;
        };
        // Faster and sooner connected than every other source, so it would lead its channel if the
        // OK flag were ignored.
        SourceFigures failed = ok(1080, 9000, 10);
        failed.ok = false;
        const std::vector<SourceFigures> sources{
            ok(720, 900, 100),          // 0  A
            ok(1080, 300, 400),         // 1  B
            ok(1080, 500, 900),         // 2  A: bigger than 0
            failed,                     // 3  A: not OK
            ok(1080, 500, 200),         // 4  A: as 2, sooner connected
            ok(720, std::nullopt, 50),  // 5  B: speed unknown ranks last among 720
            ok(720, 400, 50, 10, 9),    // 6  B
            ok(720, 400, 50, 10, 3),    // 7  B: worse record than 6
        };
        // Runs parallel to `sources`: "a" owns 0, 2, 3 and 4, "b" owns 1, 5, 6 and 7. The results
        // are indexes into both lists.
        const QStringList keys{"a", "b", "a", "a", "a", "b", "b", "b"};
        BestChoice two;
        two.perChannel = 2;
        // For "a", 4 and 2 tie on height and speed, and 200 ms beats 900 ms; 0 is third and cut
        // off. For "b", 1 wins by height, and 6 beats 7 with 9 of 10 good checks against 3.
        QCOMPARE(ChooseBestSources(sources, keys, two), (std::vector<int>{4, 2, 1, 6}));
        BestChoice all;
        all.perChannel = 10;
        QCOMPARE(ChooseBestSources(sources, keys, all), (std::vector<int>{4, 2, 0, 1, 6, 7, 5}));
        BestChoice fast = all;
        fast.minSpeedKBps = 450;
        // "b" drops out entirely: 300 and 400 are too slow, and an unknown speed does not meet a
        // minimum.
        QCOMPARE(ChooseBestSources(sources, keys, fast), (std::vector<int>{4, 2, 0}));
        BestChoice tall = all;
        tall.minHeight = 1080;
        QCOMPARE(ChooseBestSources(sources, keys, tall), (std::vector<int>{4, 2, 1}));
    }
};

QTEST_GUILESS_MAIN(TestBestSources)
#include "tst_bestsources.moc"
