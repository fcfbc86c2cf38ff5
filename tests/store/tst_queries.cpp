/*
 * Checks the SQL text that the store's query helpers build and what that text does to a real
 * store. A ChannelFilter becomes the view's statement, ExtractWhereClause cuts the condition back
 * out of such a statement, and the bulk reset and delete run on that same condition, so the exact
 * wording and blanks of one step matter to the next. Other tests cover the lists of distinct
 * values and the LIKE comparison they rely on. Tests that need a store open their own, so no rows
 * pass from one test to another.
 */
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/StoreBootstrap.h"
#include "store/StoreQueries.h"
#include "support/TempStore.h"

#include <QtTest>

using namespace kestrova;
using test::QueryRows;

namespace {

// An opened store with shorthand for rows and filters. The five check columns get fixed non-null
// values, so a reset shows up as NULL and an untouched row can be recognised by its numbers.
// Leaving out the result passes a null QVariant.
struct Store : test::OpenedStore {
    void insert(const QVariant& group, const QString& channel, const QString& url, const QVariant& result = {}) {
        insertRow({{"fGroup", group},
                   {"fChannel", channel},
                   {"fUrl", url},
                   {"fResult", result},
                   {"fVWidth", 720},
                   {"fVHeight", 576},
                   {"fConnect", 300},
                   {"fSpeed", 900},
                   {"fThread", 2}});
    }
    // Puts the filter's statement on the view and opens it. This has to come before a bulk call,
    // because ResetCheckColumns and DeleteRowsInView are handed the view and no condition of their
    // own.
    void filter(const ChannelFilter& f) {
        view.setSql(ViewStatementFor(f));
        view.open();
    }
};

// The result number picks the last condition: 0 gives "is NULL", 1 gives OK, 2 gives NG and 3
// gives TO, while -1 and 4 add no condition. Empty texts add none either.
ChannelFilter Filter(const QString& group, const QString& channel, const QString& url, int result) {
    ChannelFilter f;
    f.group = group;
    f.channel = channel;
    f.url = url;
    f.resultChoice = result;
    return f;
}

}  // namespace

class TestQueries : public QObject {
    Q_OBJECT
private slots:
    // The expected clause keeps one leading blank and ends just before the blank that precedes
    // "order" or "group". Of the two blanks after RecData, the first therefore stays outside the
    // result.
    void extractWhereClause_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("where");
        QTest::newRow("unfiltered") << "Select * from RecData order by fid;"
                                    << "";
        QTest::newRow("group filter") << "Select * from RecData  where fGroup like '%CCTV%' order by fid;"
                                      << " where fGroup like '%CCTV%'";
        QTest::newRow("result unknown") << "Select * from RecData  where fResult is NULL order by fid;"
                                        << " where fResult is NULL";
        // The cut falls at GROUP, the earlier of the two closing keywords. Keywords are found in
        // either letter case, but the clause is returned in its own spelling, so 'Ab' is not
        // lowered.
        QTest::newRow("letter case of keywords kept out, text kept")
            << "SELECT * FROM RecData WHERE fGroup like '%Ab%' GROUP BY x ORDER BY fid"
            << " WHERE fGroup like '%Ab%'";
        QTest::newRow("line break falls away with the order part")
            << "Select * from RecData  where fUrl like '%a%' order by fid;\n"
            << " where fUrl like '%a%'";
        // A typed " order " cuts inside the quoted pattern: the store then rejects the statement.
        QTest::newRow("order inside the pattern")
            << "Select * from RecData  where fChannel like '%a order b%' order by fid;"
            << " where fChannel like '%a";
        // The word has a blank before it but none after it, so it does not count as the start of a
        // condition and the result is empty.
        QTest::newRow("no blank around where") << "Select * from RecData where"
                                               << "";
    }
    void extractWhereClause() {
        QFETCH(QString, statement);
        QFETCH(QString, where);
        QCOMPARE(ExtractWhereClause(statement), where);
    }

    // The statements are compared as whole strings, blanks included. Two blanks follow RecData
    // even when there is no condition.
    void filterStatements_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("statement");
        QTest::newRow("nothing set") << ""
                                     << ""
                                     << "" << -1 << "Select * from RecData  order by fid;";
        QTest::newRow("everything") << ""
                                    << ""
                                    << "" << 4 << "Select * from RecData  order by fid;";
        QTest::newRow("group and OK") << "CCTV"
                                      << ""
                                      << "" << 1
                                      << "Select * from RecData  where fGroup like '%CCTV%' and fResult = 'OK' order "
                                         "by fid;";
        // Conditions appear in the order group, channel, url, result, joined by "and". An unknown
        // result has to be tested with "is NULL", since "= NULL" is never true in SQL.
        QTest::newRow("all four") << "a"
                                  << "b"
                                  << "c" << 0
                                  << "Select * from RecData  where fGroup like '%a%' and fChannel like '%b%' and fUrl "
                                     "like '%c%' and fResult is NULL order by fid;";
        // An undoubled quote would end the SQL literal after the O and leave Neil outside it.
        QTest::newRow("quote doubled") << ""
                                       << "O'Neil"
                                       << "" << -1
                                       << "Select * from RecData  where fChannel like '%O''Neil%' order by fid;";
        // Choice 3 gives TO; choice 2, which gives NG, is used in the next row.
        QTest::newRow("NG and TO") << ""
                                   << ""
                                   << "x" << 3
                                   << "Select * from RecData  where fUrl like '%x%' and fResult = 'TO' order by fid;";
        // The typed text 5_% is wrapped in percent signs without escaping and becomes '%5_%%', so
        // "_" still matches one character and "%" a run.
        QTest::newRow("wildcards keep their meaning") << ""
                                                      << "5_%"
                                                      << "" << 2
                                                      << "Select * from RecData  where fChannel like '%5_%%' and "
                                                         "fResult = 'NG' order by fid;";
    }
    void filterStatements() {
        QFETCH(QString, group);
        QFETCH(QString, channel);
        QFETCH(QString, url);
        QFETCH(int, result);
        QFETCH(QString, statement);
        QCOMPARE(ViewStatementFor(Filter(group, channel, url, result)), statement);
    }

    void distinctLists() {
        Store s;
        s.insert("B", "b1", "u1");
        s.insert("A", "a1", "u2");
        s.insert(" B ", "b2", "u3");  // blanks around: listed trimmed, and so twice
        s.insert("B", "b1", "u4");
        s.insert("C", "c1", "u5");
        s.insert("", "e1", "u6");
        s.insert(QVariant(), "n1", "u7");
        s.insert("cctv-news", "n2", "u8");
        s.insert("CCTV", "n3", "u9");

        // Created after the inserts, because the whole recording is compared with a single select.
        test::StatementRecorder recorder;
        // The old entry shows that a successful call replaces the list's content instead of adding
        // to it.
        QStringList list{"left alone"};
        FillDistinctList(s.connection, "RecData", "fGroup", "", "min(fid)", list);
        QCOMPARE(recorder.statements(), QStringList{"select fGroup from RecData  group by fGroup order by min(fid)"});
        // Entries follow the lowest fid of their group: B is 1, A is 2, the blank-padded B is 3, C
        // is 5, cctv-news is 8 and CCTV is 9. The empty group and the NULL group, 6 and 7, are
        // left out.
        QCOMPARE(list, (QStringList{"B", "A", "B", "C", "cctv-news", "CCTV"}));

        FillDistinctList(s.connection, "RecData", "fChannel", ChannelListWhere("CC"), "min(fid)", list);
        QCOMPARE(recorder.statements().last(),
                 QStringLiteral("select fChannel from RecData where fGroup like '%CC%' group by fChannel order by "
                                "min(fid)"));
        QCOMPARE(list, (QStringList{"n2", "n3"}));  // both letter cases of the group
        QCOMPARE(ChannelListWhere("O'Neil"), QStringLiteral("where fGroup like '%O''Neil%'"));

        // A rejected statement raises and leaves the list as it was.
        QVERIFY_THROWS_EXCEPTION(StoreError, FillDistinctList(s.connection, "RecData", "fNothing", "", "", list));
        QCOMPARE(list, (QStringList{"n2", "n3"}));
    }

    // Values that differ in letter case only are one entry, in the spelling of the first row, in any script.
    void distinctListsFoldLetterCase() {
        Store s;
        s.insert("cctv", "c1", "u1");
        s.insert("News", "n1", "u2");
        s.insert("CCTV", "c2", "u3");
        s.insert(QStringLiteral("ПЕРВЫЙ"), "p1", "u4");
        s.insert(QStringLiteral("первый"), "p2", "u5");
        s.insert(QStringLiteral("Évasion"), "e1", "u6");
        s.insert(QStringLiteral("éVASION"), "c1", "u7");
        QStringList list;
        FillDistinctList(s.connection, "RecData", "fGroup", "", "min(fid)", list);
        // Rows 1 and 3 fold together, as do 4 with 5 and 6 with 7, which leaves four entries from
        // seven rows.
        QCOMPARE(list, (QStringList{"cctv", "News", QStringLiteral("ПЕРВЫЙ"), QStringLiteral("Évasion")}));
        FillDistinctList(s.connection, "RecData", "fChannel", ChannelListWhere(QStringLiteral("évasion")), "min(fid)",
                         list);
        // The order counts matching rows only. Channel c1 occurs in rows 1 and 7, but only row 7
        // passes the filter, so it comes after e1 from row 6. Without the filter below, row 1 puts
        // it first.
        QCOMPARE(list, (QStringList{"e1", "c1"}));
        FillDistinctList(s.connection, "RecData", "fChannel", "", "min(fid)", list);
        QCOMPARE(list, (QStringList{"c1", "n1", "c2", "p1", "p2", "e1"}));  // channel names are all distinct
    }

    // LIKE compares without regard to letter case in every script, on every connection the program opens;
    // "%", "_" and ESCAPE keep their meaning, "=" and the unique index on fUrl stay exact.
    void likeFoldsLetterCase_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        // A QVariant because the outcome has three states: 1, 0 and SQL NULL.
        QTest::addColumn<QVariant>("matches");
        QTest::newRow("ASCII") << "CCTV-1"
                               << "%cctv%" << QVariant(1);
        QTest::newRow("Cyrillic") << QStringLiteral("Первый канал") << QStringLiteral("%первый%") << QVariant(1);
        QTest::newRow("Cyrillic, pattern in capitals")
            << QStringLiteral("первый канал") << QStringLiteral("%КАНАЛ") << QVariant(1);
        QTest::newRow("accented Latin") << QStringLiteral("Évasion TV") << QStringLiteral("%évasion%") << QVariant(1);
        // Capital sigma has two small forms, one of them used at the end of a word. This row and
        // the next expect both to match it.
        QTest::newRow("Greek final sigma") << QStringLiteral("ΟΔΟΣ") << QStringLiteral("οδος") << QVariant(1);
        QTest::newRow("Greek") << QStringLiteral("ΟΔΟΣ") << QStringLiteral("οδοσ") << QVariant(1);
        QTest::newRow("Chinese and Latin") << QStringLiteral("湖南News 1") << QStringLiteral("%南n%") << QVariant(1);
        // These letters take two UTF-16 units each, so folding must work on whole code points and
        // not on single QChars.
        QTest::newRow("outside the BMP") << QStringLiteral("𐐀x") << QStringLiteral("𐐨X") << QVariant(1);
        QTest::newRow("Kelvin sign folds to k") << QStringLiteral("Kelvin") << "kelvin" << QVariant(1);
        QTest::newRow("no match") << QStringLiteral("Первый") << QStringLiteral("%второй%") << QVariant(0);
        // Without percent signs the pattern has to cover the whole text, not just occur in it.
        QTest::newRow("anchored at both ends") << "abc"
                                               << "b" << QVariant(0);
        // The Chinese character takes three bytes in UTF-8, yet the underscore must count it as
        // one.
        QTest::newRow("underscore is one character") << QStringLiteral("A湖C") << "a_c" << QVariant(1);
        QTest::newRow("underscore is not two") << QStringLiteral("A湖南C") << "a_c" << QVariant(0);
        QTest::newRow("percent takes a run") << "aXbXc"
                                             << "a%b%c" << QVariant(1);
        // Starting at the first a, "aa" fits but the third a is not b. The match succeeds only if
        // the percent sign then takes one more character and the comparison starts again.
        QTest::newRow("back off after a partial match") << "aaab"
                                                        << "%aab" << QVariant(1);
        QTest::newRow("empty pattern") << ""
                                       << "" << QVariant(1);
        QTest::newRow("empty text") << ""
                                    << "%" << QVariant(1);
        QTest::newRow("NULL text") << QString() << "%" << QVariant();
    }
    void likeFoldsLetterCase() {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(QVariant, matches);
        Store s;
        Statement query(s.connection.handle(), "select ? like ?");
        // A null QString stands for SQL NULL and is kept apart from "", which is an ordinary empty
        // text with rows of its own.
        query.bind(1, text.isNull() ? QVariant() : QVariant(text));
        query.bind(2, pattern);
        QVERIFY(query.step());
        // NULL is compared first, because toInt() turns it into 0 and it would then pass for "no
        // match".
        QCOMPARE(query.column(0).isNull(), matches.isNull());
        if (!matches.isNull())
            QCOMPARE(query.column(0).toInt(), matches.toInt());
    }

    void likeEscapeAndExactComparisons() {
        Store s;
        // Runs a one-value select and returns its first column. A StoreError leaves through the
        // lambda, which the two throwing checks below depend on.
        auto one = [&](const char* sql) {
            Statement query(s.connection.handle(), QString::fromUtf8(sql));
            query.step();
            return query.column(0);
        };
        QCOMPARE(one(R"(select 'A_b' like 'a\_B' escape '\')").toInt(), 1);
        QCOMPARE(one(R"(select 'AxB' like 'a\_B' escape '\')").toInt(), 0);
        // The first percent sign takes "10", the 0 matches itself, and the escaped percent sign
        // matches the literal one at the end.
        QCOMPARE(one(R"(select '100%' like '%0!%' escape '!')").toInt(), 1);
        // An escape character at the very end of the pattern has nothing to escape, and the
        // comparison gives no match.
        QCOMPARE(one(R"(select 'ab' like 'ab!' escape '!')").toInt(), 0);
        QVERIFY_THROWS_EXCEPTION(StoreError, one("select 'a' like 'a' escape 'xy'"));
        // The pattern is 50001 bytes long, one more than SQLite's default limit for LIKE patterns.
        QVERIFY_THROWS_EXCEPTION(StoreError, one(("select 'a' like '%" + QByteArray(50000, 'a') + "'").constData()));
        QCOMPARE(one("select 'Первый' = 'первый'").toInt(), 0);
        // The table list's own LIKE ... ESCAPE still leaves out SQLite's tables and nothing else.
        const QStringList tables = s.connection.tableNames();
        QVERIFY(tables.contains("RecData") && tables.contains("SaveCfg"));
        QVERIFY(tables.filter(QRegularExpression("^sqlite_")).isEmpty());

        // Two sources whose URLs differ in letter case only are two real sources: both are kept.
        s.insert("G", "a", "http://h/Live/TOKEN");
        s.insert("G", "b", "http://h/live/token");
        QCOMPARE(QueryRows(s.temp.storePath(), "select count(*) from RecData"), QStringList{"2"});
    }

    // An empty group, a NULL group and one made only of a blank and a tab yield no entry, and the
    // earlier content is still cleared.
    void noGroupsGivesAnEmptyList() {
        Store s;
        s.insert("", "x", "u1");
        s.insert(QVariant(), "y", "u2");
        s.insert(" \t", "z", "u3");
        QStringList list{"old"};
        FillDistinctList(s.connection, "RecData", "fGroup", "", "min(fid)", list);
        QVERIFY(list.isEmpty());
    }

    // Bulk statements touch exactly the rows in view.
    void bulkStatementsAreScopedByTheView() {
        Store s;
        s.insert("G", "c1", "u1", "NG");
        s.insert("G", "c2", "u2", "OK");
        s.insert("H", "c3", "u3", "NG");
        // Choice 2 selects the NG rows, the first and third. The reset does not touch fResult, so
        // they still satisfy the filter afterwards.
        s.filter(Filter("", "", "", 2));
        test::StatementRecorder recorder;
        ResetCheckColumns(s.command, s.view);
        QCOMPARE(recorder.statements().first(),
                 QStringLiteral("Update RecData set fThread=NULL, fVWidth=NULL, fVHeight=NULL, fConnect=NULL, "
                                "fSpeed=NULL  where fResult = 'NG'"));
        QCOMPARE(QueryRows(s.temp.storePath(), "select fResult, fVWidth, fVHeight, fConnect, fSpeed, fThread from "
                                               "RecData order by fID"),
                 (QStringList{"NG|<null>|<null>|<null>|<null>|<null>", "OK|720|576|300|900|2",
                              "NG|<null>|<null>|<null>|<null>|<null>"}));

        s.filter(Filter("H", "", "", -1));
        DeleteRowsInView(s.command, s.view);
        QCOMPARE(recorder.startingWith("Delete"),
                 QStringList{QStringLiteral("Delete from RecData  where fGroup like '%H%'")});
        QCOMPARE(QueryRows(s.temp.storePath(), "select fUrl from RecData order by fID"), (QStringList{"u1", "u2"}));
        // The view already reflects the deletion, without a requery by the test: the only row of
        // group H is gone.
        QCOMPARE(s.view.recordCount(), 0);
    }

    // A typed " group " or " order " cuts the scope inside the quoted text; the store refuses the statement
    // and nothing is deleted or reset.
    void aCutScopeIsRefused_data() {
        QTest::addColumn<QString>("channel");
        QTest::newRow("group") << "news group A";
        // Capitals show that the keyword is found in typed text whatever its letter case.
        QTest::newRow("order") << "x ORDER y";
    }
    void aCutScopeIsRefused() {
        QFETCH(QString, channel);
        Store s;
        s.insert("G", channel, "u1", "OK");
        s.insert("G", "other", "u2", "OK");
        s.filter(Filter("", channel, "", -1));
        // The view itself opens normally, because its full statement has a closed literal. Only
        // the condition cut from it, such as where fChannel like '%news, lacks the closing quote.
        QCOMPARE(s.view.recordCount(), 1);
        QVERIFY_THROWS_EXCEPTION(StoreError, DeleteRowsInView(s.command, s.view));
        QVERIFY_THROWS_EXCEPTION(StoreError, ResetCheckColumns(s.command, s.view));
        // Two rows at width 720 add up to 1440. A deleted row would lower both numbers, and a
        // reset one the sum, since sum() skips NULL.
        QCOMPARE(QueryRows(s.temp.storePath(), "select count(*), sum(fVWidth) from RecData"), QStringList{"2|1440"});
    }
};

QTEST_GUILESS_MAIN(TestQueries)
#include "tst_queries.moc"
