// Spreadsheet export and import against a real headless LibreOffice that each test starts on a private
// profile and stops again; the program reaches it the way it reaches the user's own instance.
#include "HeadlessOffice.h"

#include "app/ErrorBox.h"
#include "app/Prompts.h"
#include "app/SpreadsheetExchange.h"
#include "export/ExportGenerator.h"
#include "export/ExportSource.h"
#include "export/ExportWriter.h"
#include "import/PlaylistParser.h"
#include "import/PlaylistText.h"
#include "sheet/Automation.h"
#include "sheet/LibreOffice.h"
#include "store/ColumnCatalogue.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/StoreBootstrap.h"
#include "store/StoreQueries.h"
#include "support/ExportReadBack.h"
#include "support/ExportScheme.h"
#include "support/TempStore.h"

#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kestrova;
using test::HeadlessOffice;
using test::QueryRows;
using test::Scheme;

namespace {

struct Store : test::OpenedStore {
    void insert(const QVariant& group, const QString& channel, const QString& url, const QVariant& result = {},
                const QVariant& width = {}) {
        insertRow({{"fGroup", group},
                   {"fChannel", channel},
                   {"fUrl", url},
                   {"fResult", result},
                   {"fVWidth", width},
                   {"fVHeight", 576},
                   {"fRemark", " note "}});
    }
    void show(const ChannelFilter& filter = {}) {
        view.setSql(ViewStatementFor(filter));
        view.open();
        ApplyColumnLabels(view);  // as the main window dresses every opening
    }
    QStringList rows() const {
        return QueryRows(temp.storePath(), "select fID, fGroup, fChannel, fUrl, fResult, typeof(fVWidth), fVWidth, "
                                           "fVHeight, fRemark from RecData order by fID");
    }
};

// The program's provider pointed at the test's office, installed for one test; boxes answered unseen.
struct Program {
    LibreOfficeProvider provider;
    explicit Program(const LibreOfficeOptions& options) : provider(options) {
        Prompts::setScripted(true);
        SetSpreadsheetAutomation(&provider);
    }
    // The body runs before the provider member is destroyed, so the global pointer never refers to
    // a dead provider.
    ~Program() { SetSpreadsheetAutomation(nullptr); }
};

// The first sheet of a new workbook in the office `provider` reaches, as a user's macro would make one.
AutoObject NewSheet(AutomationProvider& provider) {
    return CreateSpreadsheetApplication(provider)
        .callObject("WorkBooks")
        .callObject("Add")
        .getObject("WorkSheets", {1});
}

// The cells of the active sheet, row by row, "|"-joined; a cell holding a number is marked "#".
QStringList ReadActiveSheet(const LibreOfficeOptions& options, int rows, int columns) {
    LibreOfficeProvider reader(options);
    AutoObject sheet = AttachSpreadsheetApplication(reader).callObject("ActiveSheet");
    QStringList lines;
    for (int r = 1; r <= rows; ++r) {
        QStringList cells;
        for (int c = 1; c <= columns; ++c) {
            const QVariant value = sheet.get("Cells", {r, c});
            // A numeric 1920 would come back as "#1920", so an expected plain "1920" also asserts
            // that the cell holds text.
            cells << (value.typeId() == QMetaType::Double ? "#" : "") + AutomationValueText(value);
        }
        lines << cells.join('|');
    }
    return lines;
}

// Eleven labels; a test reading twelve columns appends one more "|" for the blank twelfth cell.
const QString kLabels = "序号|分类名|频道名|地址链接|检查|宽度|高度|连接|速度|备注|线程";

}  // namespace

class TestSheetOffice : public QObject {
    Q_OBJECT
private slots:
    // Runs exportFilteredView twice, once per value of batchCells. Both ways of writing must yield
    // the same sheet, so the expectations do not depend on the flag.
    void exportFilteredView_data() {
        QTest::addColumn<bool>("batch");
        QTest::newRow("cells written in blocks") << true;
        QTest::newRow("one round trip per cell") << false;
    }
    void exportFilteredView() {
        QFETCH(bool, batch);
        HeadlessOffice office;
        QVERIFY2(office.start(), qPrintable(office.logPath()));
        Store store;
        // The three rows get IDs 1, 2 and 3. The filter drops the second, so the sheet shows 1 and
        // 3: the number column carries the stored ID, not a running count. The blanks around
        // CCTV-1 are gone in the sheet.
        store.insert("央视", " CCTV-1 ", "http://127.0.0.1/1", "OK", 1920);
        store.insert("卫视", "湖南", "http://127.0.0.1/2");
        store.insert("央视", "=1+1", "http://127.0.0.1/3");
        ChannelFilter filter;
        filter.group = "央视";
        store.show(filter);
        LibreOfficeOptions options = office.options();
        options.batchCells = batch;
        Program program(options);

        ExportToSpreadsheet("分组：央视频道：链接：", store.view);

        QVERIFY2(Prompts::shown().isEmpty(), qPrintable(Prompts::shown().value(0).text));
        // Two rows match the filter, and the cursor stands on the second after the export.
        QCOMPARE(store.view.recNo(), 2);
        QVERIFY(!store.view.controlsDisabled());
        // Every cell holds text (a formula-looking value too), and nothing lies beyond the layout.
        QCOMPARE(ReadActiveSheet(office.options(), 6, 12),
                 (QStringList{"过滤=|分组：央视频道：链接：||||||||||", kLabels + "|",
                              "1|央视|CCTV-1|http://127.0.0.1/1|OK|1920|576|||note||",
                              "3|央视|=1+1|http://127.0.0.1/3|||576|||note||", "|||||||||||", "|||||||||||"}));

        // The acceptor the program opened is a socket of this user that nobody else may connect to, even
        // though the office runs with a permissive umask.
        struct stat info {};
        // lstat does not follow symbolic links, so a link planted under the pipe's name would fail
        // the socket check that follows.
        QCOMPARE(::lstat(QFile::encodeName(AcceptorPipePath(program.provider.pipeName())).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_uid, ::geteuid());
        // The mask 077 covers the group and other bits: mode 0700 gives 0, while 0755 would give
        // 055 and fail.
        QCOMPARE(info.st_mode & 077, 0u);
        // Zero means the provider attached to the office the test had started and launched none
        // itself.
        QCOMPARE(program.provider.startedProcessId(), 0);
    }

    // With no matching row the export must return before it touches the office: no prompt, no
    // process and no acceptor pipe.
    void exportEmptyViewStartsNothing() {
        HeadlessOffice office;  // never started
        Store store;
        ChannelFilter filter;
        filter.group = "nothing matches";
        store.show(filter);
        Program program(office.options());

        ExportToSpreadsheet("分组：nothing matches频道：链接：", store.view);

        QVERIFY(Prompts::shown().isEmpty());
        QCOMPARE(program.provider.startedProcessId(), 0);
        QVERIFY(!IsOfficeRunning(office.profileUrl()));
        QVERIFY(!QFileInfo::exists(AcceptorPipePath(program.provider.pipeName())));
    }

    void createStartsOfficeWhenNoneRuns() {
        HeadlessOffice office;  // its profile only: the program starts the instance itself
        LibreOfficeOptions options = office.options();
        options.startArguments = QStringList{"--headless", "--invisible", "--nolockcheck"};
        test::ScopedEnvironment officeTemp("TMPDIR", office.tempFolder());
        LibreOfficeProvider provider(options);
        qint64 officePid = 0;
        {
            AutoObject sheet = NewSheet(provider);
            officePid = OfficeProcessId(office.profileUrl());
            sheet.put("Cells", {1, 1}, "started");
            sheet.release();
        }
        QVERIFY(provider.startedProcessId() > 0);
        QVERIFY(officePid > 0);
        QCOMPARE(ReadActiveSheet(options, 1, 1), QStringList{"started"});
        // Stopped by its process id; the launcher that started it ends with it.
        QCOMPARE(::kill(pid_t(officePid), SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!IsOfficeRunning(office.profileUrl()), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid_t(provider.startedProcessId()), 0) != 0, 30000);
        office.removeStalePipes();
    }

    void importWithoutRunningOffice() {
        HeadlessOffice office;  // never started: attaching must not start one either
        Store store;
        store.show();
        Program program(office.options());

        ImportFromSpreadsheet(store.view);

        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().front().text,
                 QString("连接MS EXCEL/WPS ET软件失败！\r\n你必须先打开要处理的.xls文件"));
        QCOMPARE(program.provider.startedProcessId(), 0);
        QVERIFY(!IsOfficeRunning(office.profileUrl()));
        QVERIFY(!QFileInfo::exists(AcceptorPipePath(program.provider.pipeName())));
    }

    // Round trip: the title and label rows must not come back as data, and both exported rows must
    // be recognised as already stored.
    void importOfExportAppendsNothing() {
        HeadlessOffice office;
        QVERIFY2(office.start(), qPrintable(office.logPath()));
        Store store;
        store.insert("央视", "CCTV-1", "http://127.0.0.1/1", "OK", 1920);
        store.insert("卫视", "湖南", "http://127.0.0.1/2");
        store.show();
        const QStringList before = store.rows();
        Program program(office.options());

        ExportToSpreadsheet("分组：频道：链接：", store.view);
        ImportFromSpreadsheet(store.view);

        QCOMPARE(store.rows(), before);
        QCOMPARE(store.view.recordCount(), 2);
        QCOMPARE(store.view.state(), Dataset::State::Browse);
        QVERIFY(Prompts::shown().isEmpty());
    }

    // The first column decides where reading ends, the rest is converted. "999" and "x" are not
    // kept as IDs, the store assigns 2 and 3; 1920.0 and "720" become integers; blank cells become
    // NULL; " r " is trimmed.
    void importAppendsNewRows() {
        HeadlessOffice office;
        QVERIFY2(office.start(), qPrintable(office.logPath()));
        Store store;
        store.insert("旧", "已有", "http://127.0.0.1/old");
        store.show();
        Program program(office.options());
        {
            // The sheet a user prepared: a number cell, blank cells, a duplicate, a blank row, rows below it.
            // Member names in other letter case reach the same members.
            AutoObject app = CreateSpreadsheetApplication(program.provider);
            AutoObject sheet = app.callObject("workbooks").callObject("add").getObject("worksheets", {1});
            // Sheet rows 3 to 7. The fourth entry has only a blank in its first column, which ends
            // the import there although its other cells are filled, so the fifth is not reached
            // either.
            const QVariantList rows[] = {
                {"999", "新", "甲", "http://127.0.0.1/new1", "OK", 1920.0, "   ", "", "", " r ", ""},
                {"1", "旧", "重复", "http://127.0.0.1/old", "", "", "", "", "", "", ""},
                {"x", "", "乙", "http://127.0.0.1/new2", "", "720", "", "", "", "", ""},
                {" ", "新", "丙", "http://127.0.0.1/after-blank", "", "", "", "", "", "", ""},
                {"5", "新", "丁", "http://127.0.0.1/below", "", "", "", "", "", "", ""},
            };
            // Data begins at row 3, below the title and label rows that an export writes.
            int r = 3;
            for (const QVariantList& row : rows) {
                // Empty strings are skipped so those cells stay truly blank, while strings of
                // spaces are written and test the trimming.
                for (int c = 0; c < row.size(); ++c)
                    if (row[c] != QVariant(""))
                        sheet.put("CELLS", {r, c + 1}, row[c]);
                ++r;
            }
            // Delivers any held-back writes before the import reads the sheet.
            sheet.release();
        }

        ImportFromSpreadsheet(store.view);

        QVERIFY(Prompts::shown().isEmpty());
        QCOMPARE(store.rows(), (QStringList{"1|旧|已有|http://127.0.0.1/old|<null>|null|<null>|576| note ",
                                            "2|新|甲|http://127.0.0.1/new1|OK|integer|1920|<null>|r",
                                            "3|<null>|乙|http://127.0.0.1/new2|<null>|integer|720|<null>|<null>"}));
        QCOMPARE(store.view.state(), Dataset::State::Browse);
        QVERIFY(!store.view.controlsDisabled());
    }

    // Cells holding line breaks come in as they stand; every export of those rows, read back by the import's
    // own parser, gives one entry per stored row, and no URL written inside a cell becomes a row of its own.
    void importedLineBreaksExportAsOneEntryEach() {
        HeadlessOffice office;
        QVERIFY2(office.start(), qPrintable(office.logPath()));
        Store store;
        store.show();
        Program program(office.options());
        {
            AutoObject sheet = NewSheet(program.provider);
            const QStringList rows[] = {
                {"1", "央视", "Evil\r\n#EXTINF:-1,Injected\r\nhttp://evil/inj", "http://127.0.0.1/1"},
                {"2", "Sports\nLive", QStringLiteral("B\u2028C"), "http://127.0.0.1/2"},
                {"3", "央视", "CCTV", "http://127.0.0.1/3\nhttp://evil/url"},
            };
            int r = 3;
            for (const QStringList& row : rows) {
                for (int c = 0; c < row.size(); ++c)
                    sheet.put("Cells", {r, c + 1}, row[c]);
                ++r;
            }
            sheet.release();
        }

        ImportFromSpreadsheet(store.view);

        QVERIFY(Prompts::shown().isEmpty());
        // Calc keeps a line break in a cell as LF.
        QCOMPARE(QueryRows(store.temp.storePath(), "select fGroup, fChannel, fUrl from RecData order by fID"),
                 (QStringList{"央视|Evil\n#EXTINF:-1,Injected\nhttp://evil/inj|http://127.0.0.1/1",
                              QStringLiteral("Sports\nLive|B\u2028C|http://127.0.0.1/2"),
                              "央视|CCTV|http://127.0.0.1/3\nhttp://evil/url"}));
        QStringList groups;
        FillDistinctList(store.connection, "RecData", "fGroup", QString(), "min(fid)", groups);
        const std::pair<const char*, ExportOptions> schemes[] = {
            {"TEXT", Scheme(true, false, false, false)},
            {"TEXT with suffix", Scheme(true, true, false, false)},
            {"TEXT one line, suffix", Scheme(true, true, true, false)},
            {"TEXT split", Scheme(true, false, false, true)},
            {"M3U8", Scheme(false, false, false, false)},
            {"M3U8 one line", Scheme(false, false, true, false)},
            {"M3U8 split", Scheme(false, false, false, true)},
        };
        for (const auto& [name, options] : schemes) {
            ExportSource source;
            source.load(store.view);
            const QStringList back = test::ReadBack(BuildExportPages(source, groups, options));
            // A TEXT page of a split names its group only in its file name; its lines name none.
            const bool named = !(options.text && options.split);
            const QString news = named ? "央视" : "";
            const QString sports = named ? "Sports Live" : "";
            const QStringList expected = {news + "|Evil #EXTINF:-1,Injected http://evil/inj|http://127.0.0.1/1",
                                          news + "|CCTV|http://127.0.0.1/3 http://evil/url",
                                          sports + "|B C|http://127.0.0.1/2"};
            QVERIFY2(back == expected, qPrintable(QString(name) + ":\n" + back.join('\n')));
        }
    }

    void importEndsAtConversionError() {
        HeadlessOffice office;
        QVERIFY2(office.start(), qPrintable(office.logPath()));
        Store store;
        store.show();
        Program program(office.options());
        {
            AutoObject sheet = NewSheet(program.provider);
            sheet.put("Cells", {3, 1}, "1");
            sheet.put("Cells", {3, 4}, "http://127.0.0.1/a");
            sheet.put("Cells", {4, 1}, "2");
            sheet.put("Cells", {4, 4}, "http://127.0.0.1/b");
            sheet.put("Cells", {4, 6}, "wide");
            sheet.put("Cells", {5, 1}, "3");
            sheet.put("Cells", {5, 4}, "http://127.0.0.1/c");
            sheet.release();
        }

        const bool finished = RunHandler(nullptr, [&] { ImportFromSpreadsheet(store.view); });

        QVERIFY(!finished);
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().front().kind, Prompts::Kind::Error);
        QVERIFY2(Prompts::shown().front().text.contains("wide"), qPrintable(Prompts::shown().front().text));
        QCOMPARE(QueryRows(store.temp.storePath(), "select fUrl from RecData order by fID"),
                 QStringList{"http://127.0.0.1/a"});
        QCOMPARE(store.view.state(), Dataset::State::Browse);
        QVERIFY(!store.view.controlsDisabled());
    }

    // Whether an office answers on a pipe is asked by connecting to its socket: one that listens, one that
    // nobody listens on, and a path too long for a socket's address, which names no socket.
    void socketAnswersOnlyWhereOneListens() {
        QTemporaryDir dir;
        const QString listening = dir.filePath("listening");
        const QByteArray name = QFile::encodeName(listening);
        sockaddr_un address{};
        QVERIFY(size_t(name.size()) < sizeof(address.sun_path));
        address.sun_family = AF_UNIX;
        std::copy(name.begin(), name.end(), address.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
        QVERIFY(fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0);
        QVERIFY(::listen(fd, 1) == 0);

        QVERIFY(SocketAnswers(listening));
        QVERIFY(!SocketAnswers(dir.filePath("nobody")));
        QVERIFY(!SocketAnswers(dir.filePath(QString(sizeof(address.sun_path), 'x'))));
    }

    void applicationErrorsRaiseWithMessage() {
        HeadlessOffice office;
        QVERIFY2(office.start(), qPrintable(office.logPath()));
        LibreOfficeProvider provider(office.options());
        AutoObject workbook = CreateSpreadsheetApplication(provider).callObject("WorkBooks").callObject("Add");
        try {
            workbook.get("WorkSheets", {7});
            QFAIL("a sheet that does not exist was given");
        } catch (const Error& e) {
            QCOMPARE(e.message(), QString("WorkSheets: no sheet 7 (the workbook has 1)"));
        }
        AutoObject sheet = workbook.getObject("WorkSheets", {1});
        // Cell indexes start at 1, so row 0 raises.
        QVERIFY_THROWS_EXCEPTION(Error, sheet.get("Cells", {0, 1}));
        QVERIFY_THROWS_EXCEPTION(Error, sheet.call("Range", {"A1"}));

        // The application closed under the program: the next call raises instead of hanging or crashing.
        sheet.put("Cells", {3, 1}, "pending");
        office.stop();
        try {
            sheet.release();
            // Reached only if release() did not raise. The expected message begins with "Cells: ",
            // so the error names the member of the held-back write even though release() is the
            // call that fails.
            QFAIL("writing to a closed application succeeded");
        } catch (const Error& e) {
            QVERIFY2(e.message().startsWith("Cells: "), qPrintable(e.message()));
        }
    }
};

// Supplies main() with an application object and runs each private slot as a test; the _data slot
// only feeds the test it is named after.
QTEST_MAIN(TestSheetOffice)
#include "tst_sheetoffice.moc"
