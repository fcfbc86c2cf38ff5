#include <QtTest>
class TestX : public QObject { Q_OBJECT private slots: void nothing() {} };
QTEST_MAIN(TestX)
#include "tst_dataset.moc"
