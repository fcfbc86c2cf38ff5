/*
 * Checks how columns are found by name, which texts the result codes stand for, and how a
 * dataset's fields receive labels and widths. Lookup ignores case and knows names only, not
 * labels. The labelling test depends on that: once a field carries its label it is no longer
 * recognised, so applying the labels again leaves it alone.
 */
#include "store/ColumnCatalogue.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/StoreBootstrap.h"
#include "support/TempStore.h"

#include <QtTest>

using namespace kestrova;

class TestCatalogue : public QObject {
    Q_OBJECT
private slots:
    void findColumn_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::newRow("FID") << "FID" << 0;
        QTest::newRow("fid") << "fid" << 0;
        QTest::newRow("fID") << "fID" << 0;
        QTest::newRow("fThread") << "fThread" << 10;
        QTest::newRow("FURL") << "FURL" << 3;
        // fName is a column of SaveCfg, and the lookup covers those of RecData only.
        QTest::newRow("scheme column") << "fName" << -1;
        QTest::newRow("empty matches nothing") << "" << -1;
        QTest::newRow("label is no name") << QStringLiteral("序号") << -1;
    }
    void findColumn() {
        QFETCH(QString, name);
        QFETCH(int, index);
        QCOMPARE(FindColumn(name), index);
    }

    void resultCodes() {
        QCOMPARE(QString::fromLatin1(ResultCode[resultOK]), QStringLiteral("OK"));
        QCOMPARE(QString::fromLatin1(ResultCode[resultNG]), QStringLiteral("NG"));
        QCOMPARE(QString::fromLatin1(ResultCode[resultTO]), QStringLiteral("TO"));
    }

    // Labels and widths come from the catalogue; an expression column keeps its name and default width,
    // and a second application over the same fields changes nothing.
    void applyColumnLabels() {
        test::OpenedStore store;
        Dataset dataset(store.connection);
        dataset.setSql(QStringLiteral("Select *, fVWidth * fVHeight as pixels from RecData order by fid;"));
        dataset.open();
        // Read before labelling, so it is the untouched default. Index 11 is pixels, which follows
        // the eleven RecData columns 0 to 10.
        const int defaultWidth = dataset.fieldDef(11).displayWidth();
        ApplyColumnLabels(dataset);

        const QStringList labels = {QStringLiteral("序号"),     QStringLiteral("分类名"), QStringLiteral("频道名"),
                                    QStringLiteral("地址链接"), QStringLiteral("检查"),   QStringLiteral("宽度"),
                                    QStringLiteral("高度"),     QStringLiteral("连接"),   QStringLiteral("速度"),
                                    QStringLiteral("备注"),     QStringLiteral("线程"),   QStringLiteral("pixels")};
        const QList<int> widths = {5, 8, 16, 32, 4, 4, 4, 5, 5, 20, 5, defaultWidth};
        auto check = [&] {
            QCOMPARE(dataset.fieldCount(), 12);
            for (int i = 0; i < dataset.fieldCount(); ++i) {
                QCOMPARE(dataset.fieldDef(i).displayLabel(), labels.at(i));
                QCOMPARE(dataset.fieldDef(i).displayWidth(), widths.at(i));
                QVERIFY(dataset.fieldDef(i).displayFormat().isEmpty());
            }
        };
        check();
        // A second application must not see the Chinese labels as names.
        dataset.fieldDef(1).setDisplayWidth(99);
        ApplyColumnLabels(dataset);
        // Had field 1 been recognised again, its width would be back at the catalogue's 8 instead
        // of 99.
        QCOMPARE(dataset.fieldDef(1).displayWidth(), 99);
        // Puts the expected width back so that the full comparison can run once more.
        dataset.fieldDef(1).setDisplayWidth(8);
        check();
    }
};

QTEST_GUILESS_MAIN(TestCatalogue)
#include "tst_catalogue.moc"
