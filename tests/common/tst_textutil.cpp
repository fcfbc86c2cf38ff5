/*
 * Checks the text helpers against fixed inputs. Trimming and SQL quoting are table-driven: a slot
 * ending in _data fills the rows, and the slot of the same name runs once per row. ASCII case
 * folding is checked directly.
 */
#include "common/TextUtil.h"

#include <QtTest>

using namespace kestrova;

class TestTextUtil : public QObject {
    Q_OBJECT
private slots:
    void trim_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("blanks and control characters") << QStringLiteral("\t\r\n CCTV \x01\x1f") << "CCTV";
        // DEL is code 127, above the limit of 32, so it stays while the blank, TAB and line feed
        // before it are cut.
        QTest::newRow("only codes up to 32") << QStringLiteral(" \t\n\x7f") << QStringLiteral("\x7f");
        QTest::newRow("ideographic space is kept")
            << QStringLiteral("\u3000台\u3000") << QStringLiteral("\u3000台\u3000");
        // QCOMPARE accepts a null QString here because Qt treats null and empty strings as equal.
        QTest::newRow("nothing but blanks is empty") << QStringLiteral(" \t \x00") << QString();
        QTest::newRow("inner blanks stay") << QStringLiteral(" a  b ") << "a  b";
    }
    void trim() {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(Trim(text), trimmed);
    }

    void asciiCaseOnly() {
        QVERIFY(SameTextAscii(QStringLiteral("#EXTINF"), QStringLiteral("#extinf")));
        QVERIFY(!SameTextAscii(QStringLiteral("\u00C9"), QStringLiteral("\u00E9")));  // É vs é: only A-Z fold
        QCOMPARE(LowerAscii(QStringLiteral("A Where \u00C9")), QStringLiteral("a where \u00C9"));
    }

    void quoteSql_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("literal");
        QTest::newRow("plain") << "CCTV"
                               << "'CCTV'";
        QTest::newRow("embedded quote doubled") << "O'Neil"
                                                << "'O''Neil'";
        // Each inner quote becomes two, and the enclosing quote makes three at either end.
        QTest::newRow("quote at the ends") << "'x'"
                                           << "'''x'''";
        QTest::newRow("empty") << ""
                               << "''";
    }
    void quoteSql() {
        QFETCH(QString, text);
        QFETCH(QString, literal);
        QCOMPARE(QuoteSql(text), literal);
    }
};

QTEST_GUILESS_MAIN(TestTextUtil)
#include "tst_textutil.moc"
