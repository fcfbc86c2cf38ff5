// The command line of kestrova-cli and its results files, without starting the program.

#include "cli/CheckProgressReport.h"
#include "cli/CheckResults.h"
#include "cli/CliOptions.h"
#include "store/ColumnCatalogue.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/RecCheck.h"
#include "store/StoreBootstrap.h"
#include "support/TempStore.h"

#include <QRegularExpression>
#include <QtTest>

#include <unistd.h>

using namespace kestrova;
using namespace kestrova::cli;

// Feeds argument lists, results files and temporary stores to the parser, the results reader and
// writer, the merge into the store and the progress summary, and compares what comes out with
// literal expectations. Each function ending in _data fills a table that Qt Test hands row by row
// to the function of the same name, which fetches the columns by name; so a column's name and type
// must match its QFETCH. Refusals arrive as exceptions: UsageError for a command line, Error for a
// results file. No state passes from one test to another: those that need a store or a folder make
// a temporary one of their own.
class TestCliOptions : public QObject {
    Q_OBJECT
private slots:
    void parsesCommands_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("summary");  // store|files|scheme|dir|threads|timeout|shard|results
        // Pins the defaults that most rows below repeat: 4 threads, a time-out of 10 and shard
        // 0/0, which is how the options say that no shard was asked for.
        QTest::newRow("check defaults") << QStringList{"check"} << int(CliCommand::Check) << "||||4|10|0/0|";
        QTest::newRow("options after the command, both forms")
            << QStringList{"check", "--threads", "10", "--timeout=60", "--shard", "2/3", "--results", "r.jsonl"}
            << int(CliCommand::Check) << "||||10|60|2/3|r.jsonl";
        QTest::newRow("store before the command, several files")
            << QStringList{"--store", "x.MDB", "import", "a.txt", "b.m3u"} << int(CliCommand::Import)
            << "x.MDB|a.txt,b.m3u|||4|10|0/0|";
        // After a bare -- the parser stops looking for options, so "--odd.jsonl" lands among the
        // files instead of being refused as an unknown option.
        QTest::newRow("a file named like an option after --")
            << QStringList{"apply-results", "--", "--odd.jsonl"} << int(CliCommand::ApplyResults)
            << "|--odd.jsonl|||4|10|0/0|";
        // For export the word after the command is the scheme, not a file: the files field stays
        // empty. The name is not ASCII, so it also has to come through unharmed.
        QTest::newRow("export with directory") << QStringList{"export", "大部分播放器自定义", "--dir", "out"}
                                               << int(CliCommand::Export) << "||大部分播放器自定义|out|4|10|0/0|";
        // Without --help the same unknown command is refused, see refusesBadUsage; with it the
        // parser has to return Help and not throw.
        QTest::newRow("help wins") << QStringList{"frobnicate", "--help"} << int(CliCommand::Help) << "||||4|10|0/0|";
    }
    // Folds eight fields into one string, so that a row also proves that the options it does not
    // mention kept their defaults. The order of the fields here must stay that of the summary
    // column.
    void parsesCommands() {
        QFETCH(QStringList, arguments);
        QFETCH(int, command);
        QFETCH(QString, summary);
        const CliOptions options = ParseCommandLine(arguments);
        // The command goes through the data table as an int, hence the cast on both sides.
        QCOMPARE(int(options.command), command);
        const QString actual = QStringList{options.storePath,
                                           options.files.join(u','),
                                           options.scheme,
                                           options.directory,
                                           QString::number(options.threads),
                                           QString::number(options.timeoutSeconds),
                                           QStringLiteral("%1/%2").arg(options.shardIndex).arg(options.shardCount),
                                           options.resultsPath}
                                   .join(u'|');
        QCOMPARE(actual, summary);
    }

    void refusesBadUsage_data() {
        QTest::addColumn<QStringList>("arguments");
        // A fragment the message must contain, so the wording around it may change freely.
        QTest::addColumn<QString>("reason");
        QTest::newRow("nothing") << QStringList{} << "no command";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command";
        QTest::newRow("unknown option") << QStringList{"check", "--fast"} << "unknown option --fast";
        // The limits here are literals: a table of options widened to admit 65 threads or a
        // time-out of 4 fails in these rows, whereas numbersTakeTheTablesRange would follow the
        // table.
        QTest::newRow("65 threads") << QStringList{"check", "--threads", "65"} << "--threads";
        QTest::newRow("time-out below 5") << QStringList{"check", "--timeout", "4"} << "--timeout";
        QTest::newRow("threads not a number") << QStringList{"check", "--threads", "four"} << "--threads";
        // A shard is index/count with the index from 1 to the count: 3/2 lies above, 0/2 below,
        // and a lone 1 has no count.
        QTest::newRow("shard beyond count") << QStringList{"check", "--shard", "3/2"} << "--shard";
        QTest::newRow("shard zero") << QStringList{"check", "--shard", "0/2"} << "--shard";
        QTest::newRow("shard without count") << QStringList{"check", "--shard", "1"} << "--shard";
        QTest::newRow("value missing") << QStringList{"check", "--threads"} << "needs a value";
        QTest::newRow("result unknown") << QStringList{"check", "--result", "maybe"} << "--result";
        QTest::newRow("import without files") << QStringList{"import"} << "at least one file";
        QTest::newRow("export with a name and --scheme") << QStringList{"export", "a", "--scheme=b"} << "one scheme";
        QTest::newRow("export with two") << QStringList{"export", "a", "b"} << "one scheme";
        // A check works either on playlists named as files or on a store, so naming both is
        // refused even though each is valid alone.
        QTest::newRow("check with playlists and --store")
            << QStringList{"--store", "s.MDB", "check", "list.m3u"} << "not both";
        // --threads is a known option, since check takes it; the refusal must come from its not
        // belonging to import, not from the name.
        QTest::newRow("option of another command")
            << QStringList{"import", "--threads", "2", "a.txt"} << "does not take --threads";
    }
    void refusesBadUsage() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        try {
            ParseCommandLine(arguments);
            // Reached when nothing was thrown; QFAIL records the failure and leaves the function.
            QFAIL("the command line was accepted");
        } catch (const UsageError& e) {
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        }
    }

    // The filter options mean the main window's filter boxes: the same statement; a shard narrows it further.
    void viewStatementIsTheMainWindows_data() {
        QTest::addColumn<QStringList>("arguments");
        // The condition the shard must add to the statement, empty when the row has no shard.
        QTest::addColumn<QString>("shardTerm");
        QTest::newRow("no filter") << QStringList{"check"} << "";
        QTest::newRow("every box, texts trimmed")
            << QStringList{"check", "--group", " CC'TV ", "--channel", "1", "--url", "http", "--result", "OK"} << "";
        QTest::newRow("unknown results") << QStringList{"check", "--result", ""} << "";
        QTest::newRow("everything") << QStringList{"check", "--result", "all"} << "";
        // The option counts shards from 1, the remainder from 0: 1/2 selects fID % 2 = 0 and 3/3
        // selects fID % 3 = 2.
        QTest::newRow("shard alone") << QStringList{"check", "--shard", "1/2"} << "fID % 2 = 0";
        QTest::newRow("shard and filter") << QStringList{"check", "--result", "NG", "--shard", "3/3"} << "fID % 3 = 2";
    }
    void viewStatementIsTheMainWindows() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, shardTerm);
        const CliOptions options = ParseCommandLine(arguments);
        // Builds the expected condition from the filter alone and adds the shard's term by hand.
        // The " and " goes in just when the filter gave something: "shard alone" must yield the
        // bare term, "shard and filter" the NG condition followed by it.
        QString condition = FilterCondition(options.filter);
        if (!shardTerm.isEmpty())
            condition += (condition.isEmpty() ? "" : " and ") + shardTerm;
        QCOMPARE(ViewStatement(options), ViewStatementWhere(condition));
        // Without a shard the statement must also equal the one built straight from the filter,
        // which ties the two builders to each other.
        if (shardTerm.isEmpty())
            QCOMPARE(ViewStatement(options), ViewStatementFor(options.filter));
    }

    // Runs the three shards of a seven-row view one after the other and gathers the ids. With ids
    // 1 to 7, shard 1 gives 3 and 6, shard 2 gives 1, 4 and 7, shard 3 gives 2 and 5. This counts
    // on a new store numbering its rows from 1.
    void shardsPartitionTheView() {
        test::OpenedStore store;
        for (int i = 0; i < 7; ++i)
            store.connection.execute(QStringLiteral("Insert into RecData (fUrl) values ('http://h/%1')").arg(i));
        QList<qint64> seen;
        for (int k = 1; k <= 3; ++k) {
            CliOptions options = ParseCommandLine({"check", "--shard", QStringLiteral("%1/3").arg(k)});
            // One view serves all three shards, so it is closed before its statement changes and
            // opened again after.
            store.view.close();
            store.view.setSql(ViewStatement(options));
            store.view.open();
            for (store.view.first(); !store.view.eof(); store.view.next()) {
                const qint64 id = store.view.asInteger(store.view.fieldByName("fID"));
                // The remainder is one less than the shard's number, as in the shard terms above.
                QCOMPARE(id % 3, k - 1);
                seen.append(id);
            }
        }
        // The ids arrive shard by shard, not in ascending order. Once sorted, a row that two
        // shards took shows as a duplicate and a row that none took as a gap.
        std::sort(seen.begin(), seen.end());
        QCOMPARE(seen, (QList<qint64>{1, 2, 3, 4, 5, 6, 7}));
    }

    // Checks the format in both directions: the bytes on disk are compared with literals, then
    // read back with ReadResultsFile. Results files may be gathered from other machines, so a
    // changed key or number format has to show here and not just a failed round trip.
    void resultLinesReadBack() {
        QTemporaryDir dir;
        const QString path = dir.filePath("r.jsonl");
        // The milliseconds are not zero, so losing them would show both in the text (.678) and in
        // the comparison of the time read back.
        const QDateTime at = QDateTime(QDate(2026, 12, 14), QTime(3, 4, 5, 678), Qt::UTC);
        {
            // The block ends the writer's life before the file is opened for reading below.
            ResultsWriter writer(CheckOutput(path));
            // The numbers of an outcome are width, height, connect time and speed, in that order:
            // 320, 240, 15 and 88 reappear under those keys in the first line.
            writer.write({7, "http://h/a.ts|User-Agent=x", {VerdictOK, 320, 240, 15, 88, "played", at}});
            // A TO result is given measures other than zero on purpose: the file must show null
            // for all four instead of 1, 2, 3 and 4.
            writer.write({8, "http://h/b.ts", {VerdictTO, 1, 2, 3, 4, "stalled", at}});
            QVERIFY(!QFile::exists(path));  // a run's partial output never has the file's name
            // The file takes its own name here; without the commit there would be nothing at this
            // path to read.
            writer.commit();
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The keys stand in alphabetical order, so the line can be compared byte for byte. value()
        // yields an empty array if the line is absent, which fails the comparison instead of
        // reading out of bounds.
        QCOMPARE(
            lines.value(0),
            QByteArray("{\"checked_at\":\"2026-12-14T03:04:05.678Z\",\"connect_ms\":15,\"fID\":7,"
                       "\"height\":240,\"reason\":\"played\",\"result\":\"OK\",\"speed_kBps\":88,\"url\":\"http://h/"
                       "a.ts|User-Agent=x\",\"width\":320}"));
        QCOMPARE(lines.value(1),
                 QByteArray("{\"checked_at\":\"2026-12-14T03:04:05.678Z\",\"connect_ms\":null,\"fID\":8,"
                            "\"height\":null,\"reason\":\"stalled\",\"result\":\"TO\",\"speed_kBps\":null,\"url\":"
                            "\"http://h/b.ts\","
                            "\"width\":null}"));
        const std::vector<CheckResult> read = ReadResultsFile(path);
        // A failed comparison leaves the function, so this one also guards the indexing of read[0]
        // and read[1] below.
        QCOMPARE(read.size(), size_t(2));
        QCOMPARE(read[0].channelId, 7);
        QCOMPARE(read[0].url, QStringLiteral("http://h/a.ts|User-Agent=x"));
        QCOMPARE(read[0].outcome.verdict, int(VerdictOK));
        QCOMPARE(read[0].outcome.speedKBps, 88);
        QCOMPARE(read[0].outcome.checkedAt, at);
        QCOMPARE(read[0].outcome.reason, QStringLiteral("played"));
        QCOMPARE(read[1].outcome.reason, QStringLiteral("stalled"));
        QCOMPARE(read[1].outcome.verdict, int(VerdictTO));
        // The null in the file comes back as 0, not as the 1 that was handed to the writer.
        QCOMPARE(read[1].outcome.videoWidth, 0);
    }

    void badResultLinesNameFileAndLine_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not JSON") << QByteArray("{\"url\": ") << "not JSON";
        QTest::newRow("an array") << QByteArray("[1]") << "not a JSON object";
        // From here to "text speed" the lines lack checked_at as well, yet the message must
        // mention the field the row is about. A reader that stopped at the missing time first
        // would fail these rows.
        QTest::newRow("no url") << QByteArray("{\"result\":\"OK\"}") << "no url";
        // The verdict's spelling counts: "ok" is not "OK". Null is no way to say "undecided"
        // either, as the next row shows.
        QTest::newRow("unknown result") << QByteArray("{\"url\":\"u\",\"result\":\"ok\"}") << "result must be";
        QTest::newRow("undecided result") << QByteArray("{\"url\":\"u\",\"result\":null}") << "result must be";
        QTest::newRow("fractional width") << QByteArray("{\"url\":\"u\",\"result\":\"OK\",\"width\":1.5}") << "width";
        QTest::newRow("text speed") << QByteArray("{\"url\":\"u\",\"result\":\"OK\",\"speed_kBps\":\"9\"}")
                                    << "speed_kBps";
        QTest::newRow("no check time") << QByteArray("{\"url\":\"u\",\"result\":\"OK\"}") << "checked_at";
        // The time must be UTC and say so with a Z: an offset of +01:00 is refused although it
        // names an exact instant, and so is a time without a zone.
        QTest::newRow("local check time")
            << QByteArray("{\"url\":\"u\",\"result\":\"OK\",\"checked_at\":\"2026-12-14T03:04:05.678+01:00\"}")
            << "checked_at";
        QTest::newRow("check time without zone")
            << QByteArray("{\"url\":\"u\",\"result\":\"OK\",\"checked_at\":\"2026-12-14T03:04:05.678\"}")
            << "checked_at";
        // The time in this line is acceptable without its milliseconds, so the number given as
        // reason is what must be refused.
        QTest::newRow("reason a number")
            << QByteArray("{\"url\":\"u\",\"result\":\"NG\",\"reason\":404,\"checked_at\":\"2026-12-14T03:04:05Z\"}")
            << "reason";
    }
    void badResultLinesNameFileAndLine() {
        QFETCH(QByteArray, line);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath("bad.jsonl");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"url\":\"http://h/ok\",\"result\":\"NG\",\"checked_at\":\"2026-12-14T03:04:05.678Z\"}"
                   "\n\n" +
                   line + "\n");
        // Closing writes out what QFile still buffers, so that the reader sees the whole file.
        file.close();
        try {
            ReadResultsFile(path);
            QFAIL("the file was accepted");
        } catch (const Error& e) {
            QVERIFY2(e.message().startsWith(path + ":3: "), qPrintable(e.message()));
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        }
    }

    // Results of one URL from several machines: the latest check is what the store keeps, whatever the order.
    void latestResultOfAUrlWins_data() {
        QTest::addColumn<bool>("latestFirst");
        QTest::newRow("latest read last") << false;
        QTest::newRow("latest read first") << true;
    }
    void latestResultOfAUrlWins() {
        QFETCH(bool, latestFirst);
        test::OpenedStore store;
        // fThread is set to 3 to prove at the end that applying results leaves the columns it does
        // not own alone.
        store.connection.execute("Insert into RecData (fUrl, fThread) values ('http://h/a', 3)");
        // A minute back, so that the later check, 30 seconds after it, still lies in the past.
        const QDateTime early = QDateTime::currentDateTimeUtc().addSecs(-60);
        // Two results for the one row of the store and one for a URL the store does not have.
        std::vector<CheckResult> results = {
            {1, "http://h/a", {VerdictNG, 0, 0, 0, 0, "refused", early}},
            {1, "http://h/a", {VerdictOK, 640, 360, 12, 300, "played", early.addSecs(30)}},
            {2, "http://h/gone", {VerdictTO, 0, 0, 0, 0, "stalled", early}}};
        // Puts the later check first in the list: it must win by its time, not by its place.
        if (latestFirst)
            std::swap(results[0], results[1]);
        const ApplyCounts counts = ApplyResults(store.connection, results);
        QCOMPARE(counts.results, 3);
        // Of the three results one is stored and one is unknown; the earlier check of the same URL
        // falls in neither count, so the two need not add up to the results.
        QCOMPARE(counts.stored, 1);
        QCOMPARE(counts.unknown, 1);
        QCOMPARE(test::QueryRows(store.temp.storePath(),
                                 "select fResult, fVWidth, fVHeight, fConnect, fSpeed, fThread from RecData"),
                 QStringList{"OK|640|360|12|300|3"});
        // A single row is expected: neither the losing "refused" nor the unknown URL may leave a
        // trace in RecCheck.
        QCOMPARE(test::QueryRows(store.temp.storePath(), "select fReason, fCheckedAt from RecCheck"),
                 QStringList{"played|" + CheckTimeText(early.addSecs(30))});
    }

    // A part file gathered late holds checks older than the store's own: those rows keep their fresher check,
    // and a newer result still replaces an older check.
    void staleResultsLeaveFresherChecks() {
        test::OpenedStore store;
        store.connection.execute("Insert into RecData (fUrl) values ('http://h/fresh')");
        store.connection.execute("Insert into RecData (fUrl) values ('http://h/old')");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Gives both rows a check of their own first, one made now and one a day ago. The results
        // applied below are 60 seconds old and so fall between the two.
        StoreProbeResultByUrl(store.connection, "http://h/fresh", {VerdictOK, 640, 360, 12, 300, "played", now});
        StoreProbeResultByUrl(store.connection, "http://h/old",
                              {VerdictOK, 640, 360, 12, 300, "played", now.addDays(-1)});
        const std::vector<CheckResult> results = {
            {1, "http://h/fresh", {VerdictNG, 0, 0, 0, 0, "http 404", now.addSecs(-60)}},
            {2, "http://h/old", {VerdictNG, 0, 0, 0, 0, "refused", now.addSecs(-60)}}};
        const ApplyCounts counts = ApplyResults(store.connection, results);
        // The result for "fresh" is counted as older and dropped; the one for "old" replaces the
        // check of the day before.
        QCOMPARE(counts.stored, 1);
        QCOMPARE(counts.older, 1);
        // The join reads the verdict and its reason together, so a row whose two tables were
        // updated unevenly would show. Ordering by fID gives the order of insertion.
        QCOMPARE(test::QueryRows(store.temp.storePath(),
                                 "select fUrl, fResult, fReason from RecData natural join RecCheck order by fID"),
                 (QStringList{"http://h/fresh|OK|played", "http://h/old|NG|refused"}));
    }

    // Every option with a value takes one: given twice, the command line is refused naming it, rather than the
    // last one winning (another store than meant, a list lost).
    void repeatedOptionIsRefused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("option");
        QTest::newRow("--store") << QStringList{"--store", "a.MDB", "list", "--store", "b.MDB"} << "--store";
        // The same value twice, once with = and once as a word of its own, is still a repetition:
        // the parser must neither compare the values nor tell the two forms apart. The --channel
        // row repeats an equal value too.
        QTest::newRow("--store, both forms") << QStringList{"--store=a.MDB", "list", "--store", "a.MDB"} << "--store";
        QTest::newRow("--threads") << QStringList{"check", "--threads", "2", "--threads", "3"} << "--threads";
        QTest::newRow("--timeout") << QStringList{"check", "--timeout=10", "--timeout=20"} << "--timeout";
        QTest::newRow("--format of list") << QStringList{"list", "--format", "json", "--format", "csv"} << "--format";
        QTest::newRow("--format of export")
            << QStringList{"export", "--format", "m3u8", "--format=txt", "--out", "x"} << "--format";
        QTest::newRow("--group") << QStringList{"check", "--group", "a", "--group", "b"} << "--group";
        QTest::newRow("--channel") << QStringList{"export", "--channel", "a", "--channel", "a"} << "--channel";
        QTest::newRow("--url") << QStringList{"list", "--url", "a", "--url", "b"} << "--url";
        QTest::newRow("--result") << QStringList{"check", "--result", "NG", "--result", "TO"} << "--result";
        QTest::newRow("--shard") << QStringList{"check", "--shard", "1/2", "--shard", "2/2"} << "--shard";
        QTest::newRow("--results") << QStringList{"check", "--results", "a", "--results", "b"} << "--results";
        QTest::newRow("--online") << QStringList{"check", "--online", "a", "--online", "b"} << "--online";
        QTest::newRow("--failed") << QStringList{"check", "--failed", "a", "--failed", "b"} << "--failed";
        QTest::newRow("--dir") << QStringList{"export", "TV", "--dir", "a", "--dir", "b"} << "--dir";
        QTest::newRow("--scheme") << QStringList{"export", "--scheme", "a", "--scheme", "b"} << "--scheme";
        QTest::newRow("--out") << QStringList{"export", "--format", "txt", "--out", "a", "--out", "b"} << "--out";
    }
    void repeatedOptionIsRefused() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, option);
        try {
            ParseCommandLine(arguments);
            QFAIL("the command line was accepted");
        } catch (const UsageError& e) {
            QVERIFY2(e.message().contains(option + " is given twice"), qPrintable(e.message()));
        }
    }

    // A switch says the same however often it is given.
    void repeatedSwitchIsTheSwitch() {
        const CliOptions options = ParseCommandLine({"import", "--prune", "--update", "--prune", "a.txt"});
        // The second --prune must not switch it off again, nor may the --update in between be
        // lost.
        QVERIFY(options.prune && options.update);
    }

    // The manual and --help tell the ranges of the table: the parser takes exactly those, for every command that
    // takes the number.
    void numbersTakeTheTablesRange_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("inRange");
        QTest::addColumn<QString>("refusal");
        for (const OptionRow& option : Options()) {
            if (!option.isNumber())
                continue;
            const QString name = QLatin1String(option.name);
            const QString refusal = QStringLiteral("%1 takes a whole number from %2 to %3")
                                        .arg(name)
                                        .arg(option.minimum)
                                        .arg(option.maximum);
            for (const CommandRow& command : Commands()) {
                if (!option.takenBy(command.command))
                    continue;
                // The value is joined to the name with =, so that a minimum of 0, whose row below
                // it is -1, does not yield a separate word that looks like an option.
                const auto row = [&](int value, bool inRange) {
                    const QString argument = name + QLatin1Char('=') + QString::number(value);
                    QTest::addRow("%s %s", command.name, qPrintable(argument))
                        << QStringList{QLatin1String(command.name), argument} << inRange << refusal;
                };
                row(option.minimum - 1, false);
                row(option.minimum, true);
                row(option.maximum, true);
                row(option.maximum + 1, false);
            }
        }
    }
    void numbersTakeTheTablesRange() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, inRange);
        QFETCH(QString, refusal);
        QString message;
        try {
            ParseCommandLine(arguments);
        } catch (const UsageError& e) {
            message = e.message();  // in range, the command line may still lack something else (delete a filter)
        }
        // The message stays empty when nothing was thrown. Out of range it must begin with the
        // refusal; in range it must not, though another complaint is allowed. Comparing the two
        // flags with != says both at once.
        QVERIFY2(message.startsWith(refusal) != inRange, qPrintable(message));
    }

    // The parser reads an option's form (switch, value, repeated, value left out) before it knows the command: the
    // entries of one option agree on it. What a form of the usage names, its command takes.
    void tableAgreesWithItself() {
        for (const OptionRow& option : Options()) {
            // Looked up by name alone, as the parser must do while the command is unknown. Each
            // entry is held against the one found this way, so entries of one name that differ in
            // form fail here.
            const OptionRow* first = FindOption(QLatin1String(option.name));
            QVERIFY(first);
            QVERIFY2(first->isSwitch() == option.isSwitch() && first->repeatable == option.repeatable &&
                         first->optionalValue == option.optionalValue && first->standalone == option.standalone,
                     option.name);
        }
        // The lookbehind keeps a hyphen inside a word from starting an option: "apply-results"
        // gives no "-results". A letter must follow the dashes, so a bare -- or - is not matched.
        static const QRegularExpression optionWord(QStringLiteral("(?<![\\w-])--?[a-z][a-z-]*"));
        for (const FormRow& form : Forms()) {
            for (const QRegularExpressionMatch& match : optionWord.globalMatch(QString::fromUtf8(form.synopsis))) {
                QVERIFY2(FindOption(match.captured(), form.command),
                         qPrintable(match.captured() + QStringLiteral(" in ") + QString::fromUtf8(form.synopsis)));
            }
        }
        for (const CommandRow& command : Commands()) {
            // The other direction: a command added to the table without a form in the usage fails
            // here.
            bool hasForm = false;
            for (const FormRow& form : Forms())
                hasForm = hasForm || form.command == command.command;
            QVERIFY2(hasForm, command.name);
        }
    }

    // The lists and the results file of a check are files of their own: two of them naming one file, however it is
    // spelt (a relative and an absolute name, "." and "..", a link, a hard link, standard output twice), is a
    // usage error; different files are not.
    void outputsOfACheckAreDifferentFiles_data() {
        QTest::addColumn<QString>("online");  // %D a folder holding the file "list.m3u8" and the folder "sub"
        QTest::addColumn<QString>("failed");
        QTest::addColumn<bool>("refused");
        QTest::newRow("the same name") << "%D/out.m3u8"
                                       << "%D/out.m3u8" << true;
        // out.m3u8 does not exist yet, so the file itself cannot be resolved; the two names have
        // to be matched through their folder, where sub/.. leads back to %D.
        QTest::newRow("through . and .., not there yet") << "%D/out.m3u8"
                                                         << "%D/sub/.././out.m3u8" << true;
        QTest::newRow("relative and absolute") << "%R/out.m3u8"
                                               << "%D/out.m3u8" << true;
        QTest::newRow("a link to it") << "%D/link.m3u8"
                                      << "%D/list.m3u8" << true;
        QTest::newRow("a link to its folder, not there yet") << "%D/subLink/new.m3u8"
                                                             << "%D/sub/new.m3u8" << true;
        // A hard link has no target to follow: both names are equally the file, and just the
        // file's identity on disk gives the match away.
        QTest::newRow("a hard link") << "%D/hard.m3u8"
                                     << "%D/list.m3u8" << true;
        QTest::newRow("standard output twice") << "-"
                                               << "-" << true;
        QTest::newRow("different files") << "%D/on.m3u8"
                                         << "%D/sub/on.m3u8" << false;
        QTest::newRow("one of them standard output") << "-"
                                                     << "%D/failed.txt" << false;
        // Case counts: Out.m3u8 and out.m3u8 are taken as two files.
        QTest::newRow("names differing in case") << "%D/Out.m3u8"
                                                 << "%D/out.m3u8" << false;
    }
    // Lays out the folder the rows speak of, then parses each pair of names. The files and links
    // must exist before the parser runs, because it looks at the disk to tell whether two names
    // are one file.
    void outputsOfACheckAreDifferentFiles() {
        QFETCH(QString, online);
        QFETCH(QString, failed);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("sub")));
        QFile list(dir.filePath("list.m3u8"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.close();
        QVERIFY(QFile::link(dir.filePath("list.m3u8"), dir.filePath("link.m3u8")));
        QVERIFY(QFile::link(dir.filePath("sub"), dir.filePath("subLink")));
        // QFile::link makes symbolic links on Unix, so the hard link needs the system's own
        // link(), with the names in the file system's encoding.
        QVERIFY(::link(QFile::encodeName(dir.filePath("list.m3u8")).constData(),
                       QFile::encodeName(dir.filePath("hard.m3u8")).constData()) == 0);
        // Relative to the directory the test runs in, which is what a relative name on the command
        // line refers to.
        const QString relative = QDir::current().relativeFilePath(dir.path());
        // Goes through pointers so that the fetched strings themselves are changed, not copies.
        for (QString* path : {&online, &failed})
            path->replace("%D", dir.path()).replace("%R", relative);
        // Tries the pair as the two lists and again as results file and list, since the rule holds
        // between any two outputs.
        for (const QStringList& arguments : {QStringList{"check", "--online", online, "--failed", failed},
                                             QStringList{"check", "--results", online, "--failed", failed}}) {
            try {
                ParseCommandLine(arguments);
                QVERIFY2(!refused, qPrintable(arguments.join(' ')));
            } catch (const UsageError& e) {
                QVERIFY2(refused, qPrintable(e.message()));
                // A refusal for some other reason must not pass for the expected one.
                QVERIFY2(e.message().contains("name one file"), qPrintable(e.message()));
            }
        }
    }

    // The summary's rate is the rows it counts as checked over the time the run took; rows without a verdict and
    // rows removed during the run are said apart.
    void summaryRateIsCheckedRowsOverTime_data() {
        QTest::addColumn<int>("ok");
        QTest::addColumn<int>("passedOver");  // decided without a verdict (an empty URL, a stop)
        QTest::addColumn<int>("removed");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<QString>("summary");
        QTest::newRow("every row checked")
            << 6 << 0 << 0 << qint64(4000) << "checked 6 of 10 rows: OK 6, NG 0, TO 0 in 0:04 (1.5/s)";
        // The rate counts the 2 checked rows, 2 / 4 s = 0.5, and not the 8 decided ones, which
        // would give 2.0.
        QTest::newRow("rows without a verdict")
            << 2 << 6 << 0 << qint64(4000)
            << "checked 2 of 10 rows: OK 2, NG 0, TO 0, 6 without a verdict in 0:04 (0.5/s)";
        // 3 rows in 60 s are 0.05 a second, shown rounded to 0.1.
        QTest::newRow("rows removed") << 3 << 0 << 2 << qint64(60000)
                                      << "checked 3 of 10 rows: OK 3, NG 0, TO 0, 2 removed during the run in 1:00 "
                                         "(0.1/s)";
        // No time has passed: the rate must read 0.0 rather than come from a division by zero.
        QTest::newRow("no time") << 0 << 0 << 0 << qint64(0)
                                 << "checked 0 of 10 rows: OK 0, NG 0, TO 0 in 0:00 (0.0/s)";
    }
    void summaryRateIsCheckedRowsOverTime() {
        QFETCH(int, ok);
        QFETCH(int, passedOver);
        QFETCH(int, removed);
        QFETCH(qint64, elapsedMs);
        QFETCH(QString, summary);
        CheckProgress progress;
        progress.total = 10;
        progress.ok = ok;
        progress.removed = removed;
        // No field holds the rows without a verdict; the summary has to work them out from the
        // rest. In the second row 8 are decided, 2 of them OK and none removed, which leaves 6.
        progress.decided = ok + passedOver + removed;
        progress.claimed = progress.decided;
        QCOMPARE(ProgressSummary(progress, elapsedMs, false), summary);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included after
// it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliOptions)
#include "tst_clioptions.moc"
