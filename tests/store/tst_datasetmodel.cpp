#include "store/ColumnCatalogue.h"
#include "store/Dataset.h"
#include "store/DatasetModel.h"
#include "support/TempStore.h"

#include <QAbstractItemModelTester>
#include <QtTest>

using namespace kestrova;

namespace {

// Six channels with the speeds 20, 30, 35, 40, 50, 60 (fID 1 to 6), the model over the view, and Qt's model
// tester watching every change the model announces.
struct Fixture : test::OpenedStore {
    std::unique_ptr<DatasetModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

    Fixture() {
        test::ExecuteOn(temp.storePath(), "insert into RecData (fUrl, fSpeed) values ('http://h/1', 20), "
                                          "('http://h/2', 30), ('http://h/3', 35), ('http://h/4', 40), "
                                          "('http://h/5', 50), ('http://h/6', 60)");
        view.requery();
        model = std::make_unique<DatasetModel>(&view);
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    QStringList shownIds() const {
        QStringList ids;
        for (int row = 0; row < model->rowCount(); ++row)
            ids.append(model->data(model->index(row, colID)).toString());
        return ids;
    }
    void setSpeed(int fid, int speed) {
        QVERIFY(view.locate(fid));
        view.edit();
        view.setAsInteger(colSpeed, speed);
        view.post();
    }
};

}  // namespace

class TestDatasetModel : public QObject {
    Q_OBJECT
private slots:
    // Model rows and dataset rows translate both ways; the dataset's order comes back with column -1.
    void sortsAndReturnsToTheDatasetOrder() {
        Fixture f;
        f.model->sort(colSpeed, Qt::DescendingOrder);
        QCOMPARE(f.shownIds(), (QStringList{"6", "5", "4", "3", "2", "1"}));
        for (int row = 0; row < 6; ++row) {
            QCOMPARE(f.model->datasetRow(row), 5 - row);
            QCOMPARE(f.model->viewRow(f.model->datasetRow(row)), row);
            QCOMPARE(f.model->rowFromIndex(f.model->index(row, 0)), 5 - row);
        }
        QCOMPARE(f.view.displayText(0, colID), QStringLiteral("1"));
        f.model->sort(-1);
        QCOMPARE(f.shownIds(), (QStringList{"1", "2", "3", "4", "5", "6"}));
        QCOMPARE(f.model->sortColumn(), -1);
    }

    // A changed row moves to its place once it is written, and a persistent index (the grid's current cell) moves
    // with it; an appended row is shown last until then.
    void changedRowsTakeTheirPlaces() {
        Fixture f;
        f.model->sort(colSpeed);
        QPersistentModelIndex first(f.model->index(0, colUrl));
        QVERIFY(f.model->setData(f.model->index(0, colSpeed), "45"));
        QCOMPARE(f.view.state(), Dataset::State::Edit);
        QCOMPARE(f.shownIds(), (QStringList{"1", "2", "3", "4", "5", "6"}));
        f.view.post();
        QCOMPARE(f.shownIds(), (QStringList{"2", "3", "4", "1", "5", "6"}));
        QCOMPARE(first.row(), 3);
        QCOMPARE(first.data().toString(), QStringLiteral("http://h/1"));

        f.view.append();
        QCOMPARE(f.model->rowCount(), 7);
        QCOMPARE(f.model->datasetRow(6), 6);
        f.view.setAsString(colUrl, "http://h/7");
        f.view.setAsInteger(colSpeed, 10);
        QCOMPARE(f.model->datasetRow(6), 6);
        f.view.post();
        QCOMPARE(f.shownIds(), (QStringList{"7", "2", "3", "4", "1", "5", "6"}));

        QVERIFY(f.view.locate(3));
        f.view.remove();
        QCOMPARE(f.shownIds(), (QStringList{"7", "2", "4", "1", "5", "6"}));
        QCOMPARE(first.data().toString(), QStringLiteral("http://h/1"));
        f.view.requery();
        QCOMPARE(f.shownIds(), (QStringList{"7", "2", "4", "1", "5", "6"}));
    }

    // Rows changed while the controls were suspended (a check run stores its results so) are placed together
    // afterwards: placed one by one, the first would be searched for among rows not yet in their places.
    void rowsOfOneCatchUpArePlacedTogether() {
        Fixture f;
        f.model->sort(colSpeed);
        f.view.disableControls();
        f.setSpeed(6, 25);
        f.setSpeed(3, 1);
        f.view.enableControls();
        QTRY_COMPARE(f.shownIds(), (QStringList{"3", "1", "6", "2", "4", "5"}));
    }

    // Another statement's columns are not sorted by the column number chosen for the last one (fRemark is the
    // ninth column here, where fSpeed was).
    void anotherStatementDropsTheSort() {
        Fixture f;
        f.model->sort(colSpeed, Qt::DescendingOrder);
        f.view.close();
        f.view.setSql("select fID, fGroup, fChannel, fUrl, fResult, fVWidth, fVHeight, fConnect, fRemark from RecData");
        f.view.open();
        QCOMPARE(f.model->sortColumn(), -1);
        QCOMPARE(f.shownIds(), (QStringList{"1", "2", "3", "4", "5", "6"}));
    }
};

QTEST_MAIN(TestDatasetModel)
#include "tst_datasetmodel.moc"
