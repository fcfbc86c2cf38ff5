// The spreadsheet exchange as a user meets it: the main window's two buttons against a real LibreOffice Calc
// with its window on a real X server of the test's own (Xvfb), an office the program starts itself and one the
// user started with no option for any program; and the fixed message when the plugin or LibreOffice is
// missing. Each office runs on a private profile and is stopped by the test.
#include "HeadlessOffice.h"

#include "app/Prompts.h"
#include "app/SpreadsheetExchange.h"
#include "app/StatusPanels.h"
#include "app/Tfmain.h"
#include "sheet/Automation.h"
#include "sheet/LibreOffice.h"
#include "support/TempStore.h"
#include "support/XvfbServer.h"

#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>

using namespace kestrova;
using test::HeadlessOffice;
using test::ScopedEnvironment;
using test::XvfbServer;

namespace {

// The program's main window over a store holding `urls`, with the spreadsheet provider given and every box
// answered unseen.
struct Desktop {
    test::TempStore temp;
    std::unique_ptr<LibreOfficeProvider> provider;
    std::unique_ptr<Tfmain> window;

    Desktop(const LibreOfficeOptions& options, const QStringList& urls) : provider(new LibreOfficeProvider(options)) {
        Prompts::setScripted(true);
        Prompts::clearShown();
        { Tfmain first(temp.exePath()); }
        for (const QString& url : urls)
            test::ExecuteOn(
                temp.storePath(),
                QStringLiteral("insert into RecData (fGroup, fChannel, fUrl) values ('组', '台', '%1')").arg(url));
        window = std::make_unique<Tfmain>(temp.exePath());
        SetSpreadsheetAutomation(provider.get());
    }
    ~Desktop() {
        window.reset();
        SetSpreadsheetAutomation(nullptr);
    }
    void click(const char* button) const { window->findChild<QPushButton*>(button)->click(); }
    QString panel0() const { return window->findChild<StatusPanels*>("stat1")->panelText(0); }
    QStringList urls() const { return test::QueryRows(temp.storePath(), "select fUrl from RecData order by fID"); }
    // Ends the program's side: the provider takes back the acceptor it gave the office.
    QString finish() {
        const QString pipe = AcceptorPipePath(provider->pipeName());
        SetSpreadsheetAutomation(nullptr);
        provider.reset();
        return pipe;
    }
};

bool ShowsCalcWindow(const XvfbServer& display, const QString& title) {
    for (const QString& name : display.viewableWindowNames())
        if (name.contains(title) && name.contains(QStringLiteral("LibreOffice Calc")))
            return true;
    return false;
}

// How many workbooks the office has open, asked over a connection of its own.
int OpenWorkbooks(const LibreOfficeOptions& options) {
    LibreOfficeProvider counter(options);
    return AttachSpreadsheetApplication(counter).callObject("WorkBooks").get("Count").toInt();
}

// The number of open workbooks once it is `expected`, or when `ms` have passed. Each look takes a connection of
// its own, seconds on a busy machine: the time is counted, not the looks.
int OpenWorkbooksReaching(const LibreOfficeOptions& options, int expected, int ms) {
    const QDeadlineTimer deadline(ms);
    int open = OpenWorkbooks(options);
    while (open != expected && !deadline.hasExpired()) {
        QTest::qWait(200);
        open = OpenWorkbooks(options);
    }
    return open;
}

// The provider of the program, with the moment before a sheet's cells go to the application marked: the export
// collects its puts and sends them when it lets go of the sheet. `before` runs then, once.
class StopBeforeCellsAreWritten : public AutomationProvider {
public:
    StopBeforeCellsAreWritten(AutomationProvider& real, std::function<void()> before)
        : m_real(real), m_before(std::make_shared<std::function<void()>>(std::move(before))) {}
    std::shared_ptr<Dispatch> createObject(const QString& name) override { return wrap(m_real.createObject(name)); }
    std::shared_ptr<Dispatch> getActiveObject(const QString& name) override {
        return wrap(m_real.getActiveObject(name));
    }

private:
    class Wrapped : public Dispatch {
    public:
        Wrapped(AutoObject real, std::shared_ptr<std::function<void()>> before)
            : m_real(std::move(real)), m_before(std::move(before)) {}
        QVariant invoke(const QString& member, InvokeKind kind, const QVariantList& args) override {
            QVariant answer;
            if (kind == InvokeKind::PropertyPut)
                m_real.put(member, args.mid(0, args.size() - 1), args.last());
            else
                answer = kind == InvokeKind::PropertyGet ? m_real.get(member, args) : m_real.call(member, args);
            if (!AutoObject::isObject(answer))
                return answer;
            return AutoObject(std::make_shared<Wrapped>(AutoObject::fromVariant(answer), m_before)).toVariant();
        }
        void flush() override {
            if (*m_before) {
                const std::function<void()> before = std::move(*m_before);
                *m_before = nullptr;
                before();
            }
            m_real.release();
        }

    private:
        AutoObject m_real;
        std::shared_ptr<std::function<void()>> m_before;
    };
    std::shared_ptr<Dispatch> wrap(std::shared_ptr<Dispatch> real) const {
        return real ? std::make_shared<Wrapped>(AutoObject(std::move(real)), m_before) : nullptr;
    }
    AutomationProvider& m_real;
    std::shared_ptr<std::function<void()>> m_before;
};

// Column 4 (the URL) of the active sheet's rows 3 to 3 + rows - 1.
QStringList ActiveSheetUrls(const LibreOfficeOptions& options, int rows) {
    LibreOfficeProvider reader(options);
    AutoObject sheet = AttachSpreadsheetApplication(reader).callObject("ActiveSheet");
    QStringList urls;
    for (int r = 3; r < 3 + rows; ++r)
        urls << AutomationValueText(sheet.get("Cells", {r, 4}));
    return urls;
}

// A channel sheet as a user keeps it, in LibreOffice's flat document format: the filter line, the labels,
// two channels (one width held as a number).
const char* const kChannelSheet = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:body><office:spreadsheet><table:table table:name="频道">
  <table:table-row><table:table-cell office:value-type="string"><text:p>过滤=</text:p></table:table-cell></table:table-row>
  <table:table-row><table:table-cell office:value-type="string"><text:p>序号</text:p></table:table-cell></table:table-row>
  <table:table-row>
   <table:table-cell office:value-type="string"><text:p>1</text:p></table:table-cell>
   <table:table-cell office:value-type="string"><text:p>央视</text:p></table:table-cell>
   <table:table-cell office:value-type="string"><text:p>CCTV-1</text:p></table:table-cell>
   <table:table-cell office:value-type="string"><text:p>http://127.0.0.1/sheet/1</text:p></table:table-cell>
   <table:table-cell/>
   <table:table-cell office:value-type="float" office:value="1920"><text:p>1920</text:p></table:table-cell>
  </table:table-row>
  <table:table-row>
   <table:table-cell office:value-type="string"><text:p>2</text:p></table:table-cell>
   <table:table-cell office:value-type="string"><text:p>卫视</text:p></table:table-cell>
   <table:table-cell office:value-type="string"><text:p>湖南</text:p></table:table-cell>
   <table:table-cell office:value-type="string"><text:p>http://127.0.0.1/sheet/2</text:p></table:table-cell>
  </table:table-row>
 </table:table></office:spreadsheet></office:body>
</office:document>
)";

constexpr int kWindowWaitMs = 180000;  // a first start of Calc with its window, on a busy machine

// The times between the window's paints while it lives, the window asked to repaint every 100 ms: how long the
// window went without painting.
class PaintGaps : public QObject {
public:
    explicit PaintGaps(QWidget* window) : m_window(window) {
        window->installEventFilter(this);
        m_clock.start();
        m_last = 0;
        m_ask.callOnTimeout(window, [window] { window->update(); });
        m_ask.start(100);
    }
    ~PaintGaps() override { m_window->removeEventFilter(this); }
    qint64 longest() const { return std::max(m_longest, m_clock.elapsed() - m_last); }
    int paints() const { return m_paints; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Paint) {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
            ++m_paints;
        }
        return false;
    }

private:
    QWidget* m_window;
    QTimer m_ask;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    int m_paints = 0;
};

// An office stopped as by SIGSTOP (as still as one that shows a modal dialog or deadlocked), resumed when the
// object goes, and at the latest after `latestMs`: a program that freezes anyway fails the test, not hangs it.
class StoppedOffice {
public:
    StoppedOffice(pid_t pid, int latestMs) : m_pid(pid) {
        // A process id of 0 would stop this test's whole process group, the test runner included.
        if (m_pid <= 0)
            qFatal("no office process to stop");
        ::kill(m_pid, SIGSTOP);
        m_resumer = std::thread([this, latestMs] {
            for (int waited = 0; waited < latestMs && !m_done; waited += 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::kill(m_pid, SIGCONT);
        });
    }
    ~StoppedOffice() {
        m_done = true;
        m_resumer.join();
    }
    StoppedOffice(const StoppedOffice&) = delete;
    StoppedOffice& operator=(const StoppedOffice&) = delete;

private:
    pid_t m_pid;
    std::atomic<bool> m_done{false};
    std::thread m_resumer;
};

}  // namespace

class TestSheetDesktop : public QObject {
    Q_OBJECT
private slots:
    // The program without its LibreOffice plugin, or without LibreOffice, starts and runs; both buttons then
    // show the fixed message, and why goes to the log only.
    void missingPartsGiveTheFixedMessage_data() {
        QTest::addColumn<bool>("pluginPresent");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plugin absent") << false << "LibreOffice plugin not loaded: .*no-such-folder";
        // Its libraries are opened from its program folder before the plugin.
        QTest::newRow("LibreOffice absent") << true << "LibreOffice plugin not loaded: .*libuno_sal";
    }
    void missingPartsGiveTheFixedMessage() {
        QFETCH(bool, pluginPresent);
        QFETCH(QString, logged);
        HeadlessOffice office;  // its profile only: no office runs
        QTemporaryDir empty;
        LibreOfficeOptions options = office.options();
        if (pluginPresent)
            options.programDir = empty.path();
        else
            options.pluginPath = empty.filePath("no-such-folder/kestrova_sheet_libreoffice.so");
        Desktop desktop(options, {"http://127.0.0.1/1"});
        const QString panelBefore = desktop.panel0();

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logged));
        desktop.click("btnExportXLS");
        desktop.click("btnImportXLS");

        QCOMPARE(Prompts::shown().size(), 2);
        for (const Prompts::Shown& shown : Prompts::shown()) {
            QCOMPARE(shown.kind, Prompts::Kind::Information);
            QCOMPARE(shown.text, QString("连接MS EXCEL/WPS ET软件失败！\r\n你必须先打开要处理的.xls文件"));
        }
        QCOMPARE(desktop.panel0(), panelBefore);
        QCOMPARE(desktop.provider->startedProcessId(), 0);
        QVERIFY(!IsOfficeRunning(office.profileUrl()));
    }

    // Nothing of LibreOffice is linked into the program: only the plugin needs it.
    void onlyThePluginLinksLibreOffice() {
        auto libraries = [](const QString& file) {
            QProcess ldd;
            ldd.start("ldd", {file});
            return ldd.waitForFinished(30000) ? QString::fromLocal8Bit(ldd.readAllStandardOutput()) : QString();
        };
        const QString program = libraries(KESTROVA_EXE_PATH);
        QVERIFY2(program.contains("libQt6Widgets"), qPrintable(program));
        QVERIFY2(!program.contains("libuno_") && !program.contains("libreoffice"), qPrintable(program));
        QVERIFY(libraries(KESTROVA_CALC_PLUGIN).contains("libuno_cppu"));
    }

    // No office runs: the export starts Calc with its window on the display and the sheet shows there. The
    // office stays for the user when the program ends; the acceptor does not.
    void exportStartsVisibleCalc() {
        XvfbServer display;
        QVERIFY(display.running());
        ScopedEnvironment env("DISPLAY", display.name().toLocal8Bit());
        HeadlessOffice office;  // its profile only: the program starts the office
        ScopedEnvironment officeTemp("TMPDIR", office.tempFolder());
        Desktop desktop(office.options(), {"http://127.0.0.1/1", "http://127.0.0.1/2"});

        desktop.click("btnExportXLS");

        QVERIFY2(Prompts::shown().isEmpty(), qPrintable(Prompts::shown().value(0).text));
        QCOMPARE(desktop.panel0(), QString("XLS导出：2 行"));
        QVERIFY(desktop.provider->startedProcessId() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(ShowsCalcWindow(display, "Untitled"), kWindowWaitMs);
        QCOMPARE(ActiveSheetUrls(office.options(), 3), (QStringList{"http://127.0.0.1/1", "http://127.0.0.1/2", ""}));

        // The office the program starts with its window does not use the GTK plugin, which can deadlock it.
        QFile officeEnvironment(QStringLiteral("/proc/%1/environ").arg(OfficeProcessId(office.profileUrl())));
        QVERIFY(officeEnvironment.open(QIODevice::ReadOnly));
        QVERIFY(officeEnvironment.readAll().split('\0').contains("SAL_USE_VCLPLUGIN=gen"));

        const QString acceptor = desktop.finish();
        QVERIFY(!QFileInfo::exists(acceptor));
        QVERIFY(IsOfficeRunning(office.profileUrl()));
        office.stop();
    }

    // A Calc that stops answering in the middle of an export or import never freezes the window: it paints on
    // while the program waits, by the deadline the box says that Calc did not answer in that time (not the advice
    // to open a file) and the status bar what became of the work, and once the office answers again the next
    // click works. Only the calls made while Calc is stopped have the short deadline: the others may take as
    // long as a busy machine needs.
    void officeThatStopsAnsweringNeverFreezesTheWindow_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("done");
        QTest::newRow("export") << "btnExportXLS"
                                << "电子表格软件在 10 秒内没有响应，本次导出已放弃。\r\n"
                                   "它恢复响应后，本次导出新建的工作簿会被关闭。"
                                << "XLS导出：电子表格软件 10 秒内没有响应，导出已放弃"
                                << "XLS导出：1 行";
        // The sheet the export left active holds the one URL the store has.
        QTest::newRow("import") << "btnImportXLS"
                                << "电子表格软件在 10 秒内没有响应，本次导入已停止。\r\n此前读到的行已经存入。"
                                << "XLS导入：电子表格软件 10 秒内没有响应，导入已停止，新增 0 行"
                                << "XLS导入：读取 1 行，新增 0 行";
    }
    void officeThatStopsAnsweringNeverFreezesTheWindow() {
        QFETCH(QString, button);
        QFETCH(QString, box);
        QFETCH(QString, account);
        QFETCH(QString, done);
        constexpr int kAnswerMs = 10000;
        HeadlessOffice office;
        QVERIFY2(office.start(), qPrintable(office.logPath()));
        Desktop desktop(office.options(), {"http://127.0.0.1/1"});
        desktop.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(desktop.window.get()));
        // Connected once: the office has the program's acceptor, and the import a sheet to read.
        desktop.click("btnExportXLS");
        QCOMPARE(desktop.panel0(), QString("XLS导出：1 行"));

        {
            desktop.provider->setAnswerTimeout(kAnswerMs);
            StoppedOffice stopped(pid_t(OfficeProcessId(office.profileUrl())), kAnswerMs + 120000);
            PaintGaps gaps(desktop.window.get());
            QElapsedTimer clock;
            clock.start();
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not answer within 10 s"));
            desktop.click(button.toLatin1());
            const qint64 waited = clock.elapsed();
            QVERIFY2(gaps.longest() < 1000, qPrintable(QString("no paint for %1 ms").arg(gaps.longest())));
            QVERIFY2(waited >= kAnswerMs && waited < kAnswerMs + 60000, qPrintable(QString::number(waited)));
        }
        desktop.provider->setAnswerTimeout(office.options().answerTimeoutMs);
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().front().text, box);
        QCOMPARE(desktop.panel0(), account);

        Prompts::clearShown();
        desktop.click(button.toLatin1());
        QVERIFY2(Prompts::shown().isEmpty(), qPrintable(Prompts::shown().value(0).text));
        QCOMPARE(desktop.panel0(), done);
        desktop.finish();
        office.stop();
    }

    // Calc stops while an export writes its cells, after it has made the new workbook: the export is given up
    // at the deadline, and when Calc goes on (and writes the cells it was sent) that workbook is closed, not
    // left for the user as an unnamed document that the program reported as failed.
    void exportThatTimesOutLeavesNoWorkbook() {
        constexpr int kAnswerMs = 10000;
        HeadlessOffice office;
        QVERIFY2(office.start(), qPrintable(office.logPath()));
        Desktop desktop(office.options(), {"http://127.0.0.1/1", "http://127.0.0.1/2"});
        desktop.click("btnExportXLS");
        QCOMPARE(desktop.panel0(), QString("XLS导出：2 行"));
        QCOMPARE(OpenWorkbooks(office.options()), 1);

        const pid_t officePid = pid_t(OfficeProcessId(office.profileUrl()));
        std::unique_ptr<StoppedOffice> stopped;
        StopBeforeCellsAreWritten stopping(*desktop.provider, [&] {
            desktop.provider->setAnswerTimeout(kAnswerMs);
            stopped = std::make_unique<StoppedOffice>(officePid, kAnswerMs + 120000);
        });
        SetSpreadsheetAutomation(&stopping);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not answer within 10 s"));
        desktop.click("btnExportXLS");
        QVERIFY(stopped);
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().front().text, SpreadsheetNotAnsweringMessage(10, true));
        QCOMPARE(desktop.panel0(), QString("XLS导出：电子表格软件 10 秒内没有响应，导出已放弃"));

        stopped.reset();  // Calc goes on
        desktop.provider->setAnswerTimeout(office.options().answerTimeoutMs);
        SetSpreadsheetAutomation(desktop.provider.get());
        QCOMPARE(OpenWorkbooksReaching(office.options(), 1, 60000), 1);
        desktop.finish();
        office.stop();
    }

    // A Calc the user started as usual takes the program's import and export without any start option.
    void attachesToCalcStartedByUser_data() {
        QTest::addColumn<bool>("document");
        QTest::addColumn<int>("imported");
        QTest::addColumn<QString>("newWorkbook");
        QTest::newRow("soffice --calc") << false << 0 << "Untitled 2";
        QTest::newRow("document opened") << true << 2 << "Untitled 1";
    }
    void attachesToCalcStartedByUser() {
        QFETCH(bool, document);
        QFETCH(int, imported);
        QFETCH(QString, newWorkbook);
        XvfbServer display;
        QVERIFY(display.running());
        ScopedEnvironment env("DISPLAY", display.name().toLocal8Bit());
        HeadlessOffice office;
        QTemporaryDir files;
        const QString sheetFile = files.filePath("频道.fods");
        {
            QFile file(sheetFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kChannelSheet);
        }
        QVERIFY2(office.startOnDesktop(document ? QStringList{sheetFile} : QStringList{"--calc"}),
                 qPrintable(office.logPath()));
        QTRY_VERIFY_WITH_TIMEOUT(ShowsCalcWindow(display, document ? "频道" : "Untitled"), kWindowWaitMs);
        Desktop desktop(office.options(), {"http://127.0.0.1/old"});

        desktop.click("btnImportXLS");
        QVERIFY2(Prompts::shown().isEmpty(), qPrintable(Prompts::shown().value(0).text));
        QCOMPARE(desktop.panel0(), QStringLiteral("XLS导入：读取 %1 行，新增 %1 行").arg(imported));
        QCOMPARE(desktop.urls().size(), 1 + imported);

        desktop.click("btnExportXLS");
        QVERIFY2(Prompts::shown().isEmpty(), qPrintable(Prompts::shown().value(0).text));
        QCOMPARE(desktop.panel0(), QStringLiteral("XLS导出：%1 行").arg(1 + imported));
        QCOMPARE(desktop.provider->startedProcessId(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(ShowsCalcWindow(display, newWorkbook), kWindowWaitMs);

        const QString acceptor = desktop.finish();
        QVERIFY(!QFileInfo::exists(acceptor));
        QVERIFY(IsOfficeRunning(office.profileUrl()));
        office.stop();
    }
};

QTEST_MAIN(TestSheetDesktop)
#include "tst_sheetdesktop.moc"
