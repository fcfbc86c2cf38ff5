#include "app/DbGrid.h"
#include "app/HintRouter.h"
#include "app/Prompts.h"
#include "app/RadioGroup.h"
#include "app/StatusPanels.h"
#include "app/TfExTrans.h"
#include "app/Tfmain.h"
#include "common/TextCodec.h"
#include "export/ExportWriter.h"
#include "store/StoreQueries.h"
#include "support/FileContents.h"
#include "support/TempStore.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include <sys/stat.h>

using namespace kestrova;
using test::ReadFile;

namespace {

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

using Pages = QList<QStringList>;  // caption, then the lines

const QString kNull = QStringLiteral("<null>");

// The main window over a store holding the given rows (group, channel, url; kNull for a NULL group), with the
// export window as the program creates it. The program's directory is the store's temporary folder, and the
// file manager is replaced by a list of the files it was asked to show.
struct Fixture {
    test::TempStore temp;
    std::unique_ptr<Tfmain> main;
    std::unique_ptr<TfExTrans> ex;
    QStringList shownFiles;

    explicit Fixture(const QList<QStringList>& rows, const QStringList& statements = {}) {
        { Tfmain first(temp.exePath()); }
        Connection connection;
        connection.open(temp.storePath());
        for (const QStringList& row : rows) {
            Statement insert(connection.handle(), "insert into RecData (fGroup, fChannel, fUrl) values (?, ?, ?)");
            for (int i = 0; i < 3; ++i)
                insert.bind(i + 1, row.at(i) == kNull ? QVariant() : QVariant(row.at(i)));
            insert.step();
        }
        for (const QString& statement : statements) {
            Statement extra(connection.handle(), statement);
            extra.step();
        }
        connection.close();
        main = std::make_unique<Tfmain>(temp.exePath());
        ex = std::make_unique<TfExTrans>(main->connection(), main.get());
        main->setSubWindows(nullptr, ex.get());
        ex->setProgramDirectory(temp.dir());
        ex->setShowFileHook([this](const QString& file, const QString&) { shownFiles.append(file); });
    }
    ~Fixture() { ex.reset(); }

    template <class T> T* find(const char* name) const { return ex->findChild<T*>(QLatin1String(name)); }
    QTimer* timer() const { return find<QTimer>("tmrRefresh"); }
    DbGrid* grid() const { return find<DbGrid>("dbgrd1"); }
    QListWidget* groups() const { return find<QListWidget>("lstGrp"); }
    QTabWidget* pages() const { return find<QTabWidget>("pgc1"); }

    // Prepared as the main window's export button does, shown without a modal loop, first preview awaited.
    void open() {
        QStringList list;
        FillDistinctList(main->connection(), "RecData", "fGroup", "", "min(fid)", list);
        ex->setGroupOrder(list);
        ex->setSourceView(&main->currentView());
        QSignalSpy rebuilt(ex.get(), &TfExTrans::pagesRebuilt);
        ex->show();
        QVERIFY(rebuilt.wait(60000));
    }
    void rebuildNow() {
        QSignalSpy rebuilt(ex.get(), &TfExTrans::pagesRebuilt);
        QVERIFY(timer()->isActive());
        QVERIFY(rebuilt.wait(60000));
    }
    // Each page as its tab shows it: the caption, then the lines.
    Pages shownPages() const {
        Pages result;
        const auto* tabs = ex->findChild<QTabWidget*>("pgc1");
        const std::vector<ExportFile> files = ex->currentPages();
        for (size_t i = 0; i < files.size(); ++i) {
            QStringList lines = files[i].text.split("\r\n");
            lines.removeLast();  // after the last CR LF
            result.append(QStringList{tabs->tabText(int(i)).replace("&&", "&")} + lines);
        }
        return result;
    }
    void pickScheme(int row) const {
        grid()->setCurrentIndex(grid()->model()->index(row, ex->schemes().fieldByName("fName")));
    }
    QString path(const QString& relative) const { return QDir(temp.dir()).filePath(relative); }
    QStringList schemeRows(const QString& columns = "fName") const {
        return test::QueryRows(temp.storePath(), "select " + columns + " from SaveCfg order by rowid");
    }
};

const QList<QStringList> kRows = {
    {"B", "CCTV-1", "http://b/1"},
    {"A", "CCTV-2", "http://a/2"},
    {kNull, "Free", "http://n/3"},
    {"B", "CCTV-1", "http://b/4"},
};

QByteArray Utf16(const QString& text) {
    return EncodeExportText(text, ExportEncoding::Utf16Le);
}

QString CrLf(const QStringList& lines) {
    return ExportFileText(lines);
}

}  // namespace

class TestExportWindow : public QObject {
    Q_OBJECT
private slots:
    void init() {
        Prompts::setScripted(true);
        Prompts::clearShown();
    }

    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        const QString scheme = "导出配置的项目方案，向下箭头新增一个，CTRL+DEL删除一个";
        const QString dir = "本方案输出时指定的文件名或分割目录，空白则为\"TV\"";
        const QString order = "输出时的分类顺序，上下拖动可重新排列";
        QTest::newRow("lbl2") << "lbl2"
                              << "输出配置的方案:" << scheme;
        QTest::newRow("dbgrd1") << "dbgrd1"
                                << "" << scheme;
        QTest::newRow("btnSave") << "btnSave"
                                 << "保存(&S)"
                                 << "按当前方案保存频道数据文件(TXT，M3U)到指定的文件名或分割目录";
        QTest::newRow("dbrgrpfFormat") << "dbrgrpfFormat"
                                       << "文件格式"
                                       << "保存文件时使用的输出文件格式";
        QTest::newRow("dbrgrpfEncode") << "dbrgrpfEncode"
                                       << "字符编码"
                                       << "保存文件时，指定的内容编码格式";
        QTest::newRow("dbchk1Tag") << "dbchk1Tag"
                                   << "分类加后缀\"#genre#\""
                                   << "分类名后是否加后缀,#genre#，仅TEXT格式保存时有效";
        QTest::newRow("dbchk1Combi") << "dbchk1Combi"
                                     << "单行频道，各源以\"#\"分割"
                                     << "当一个频道有多个源链接时，是否保存在一行内并以#号隔开";
        QTest::newRow("dbchk1Split") << "dbchk1Split"
                                     << "按分类名分割多文件"
                                     << "多个分类以分类名为文件名称，保存于指定的目录内。";
        QTest::newRow("lbl1") << "lbl1"
                              << "保存于:" << dir;
        QTest::newRow("dbedt1Dir") << "dbedt1Dir"
                                   << "" << dir;
        QTest::newRow("pnl3") << "pnl3"
                              << "分类排序" << order;
        QTest::newRow("lstGrp") << "lstGrp"
                                << "" << order;
    }
    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        Fixture f({});
        QWidget* widget = f.ex->findChild<QWidget*>(name);
        QVERIFY(widget);
        QCOMPARE(HintRouter::OwnHint(widget), hint);
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            QCOMPARE(button->text(), caption);
        else if (auto* label = qobject_cast<QLabel*>(widget))
            QCOMPARE(label->text(), caption);
        else if (auto* box = qobject_cast<QGroupBox*>(widget))
            QCOMPARE(box->title(), caption);
        QCOMPARE(f.ex->windowTitle(), QString("格式化导出频道信息"));
    }

    // The three schemes of a new store, picked in the grid, saved in UTF-8; the file manager shows the last file.
    void defaultSchemes_data() {
        QTest::addColumn<int>("scheme");
        QTest::addColumn<Pages>("pages");
        QTest::newRow("百川/DIYP影音网络接口")
            << 0
            << Pages{{"TV.txt", "B,#genre#", "CCTV-1,http://b/1", "CCTV-1,http://b/4", "A,#genre#", "CCTV-2,http://a/2",
                      "[无分类],#genre#", "Free,http://n/3"}};
        QTest::newRow("黑鸟播放器PC端") << 1
                                        << Pages{{"playlist\\TV.txt", "B", "CCTV-1,http://b/1#http://b/4", "A",
                                                  "CCTV-2,http://a/2", "[无分类]", "Free,http://n/3"}};
        QTest::newRow("大部分播放器自定义") << 2
                                            << Pages{{"FTV\\B.txt", "CCTV-1,http://b/1", "CCTV-1,http://b/4"},
                                                     {"FTV\\A.txt", "CCTV-2,http://a/2"},
                                                     {"FTV\\[无分类].txt", "Free,http://n/3"}};
    }
    void defaultSchemes() {
        QFETCH(int, scheme);
        QFETCH(Pages, pages);
        Fixture f(kRows);
        f.open();
        if (scheme != 0) {
            f.pickScheme(scheme);
            f.rebuildNow();
        }
        QCOMPARE(f.shownPages(), pages);
        QCOMPARE(f.pages()->currentIndex(), f.pages()->count() - 1);
        QTest::mouseClick(f.find<QPushButton>("btnSave"), Qt::LeftButton);
        QVERIFY2(Prompts::shown().isEmpty(), qPrintable(Prompts::shown().value(0).text));
        for (const QStringList& page : std::as_const(pages)) {
            QString relative = page.first();
            relative.replace('\\', '/');
            QCOMPARE(ReadFile(f.path(relative)), CrLf(page.mid(1)).toUtf8());
        }
        QString last = pages.last().first();
        QCOMPARE(f.shownFiles, QStringList{f.path(last.replace('\\', '/'))});
        // The main window's status bar says what was written where.
        QCOMPARE(f.main->statusPanels()->panelText(0),
                 QString("已保存 %1 个文件于 %2").arg(pages.size()).arg(QFileInfo(f.path(last)).absolutePath()));
    }

    // Group names come from imported lists. A separator in one stays in its file's name, so each group gives
    // one file in the folder; a NUL (a UTF-16 list read as bytes), a TAB or a name longer than a file name may be
    // refuses the save before any file is written, naming every such page, before a file call could stop at the
    // NUL and write over the store. The status bar says that nothing was saved.
    void groupNamesNameOneFileEach() {
        const QString evil = QString("kestrova.MDB") + QChar(u'\0') + "evil";
        const QString longGroup(186, QChar(0x9891));
        Fixture f({{"News/Sports", "S", "http://s/1"},
                   {"/tmp/x/绝对", "X", "http://x/2"},
                   {evil, "E", "http://e/3"},
                   {"Tab\tGroup", "T", "http://t/4"},
                   {longGroup, "L", "http://l/5"},
                   {kNull, "N", "http://n/6"}});
        f.open();
        f.pickScheme(2);
        f.rebuildNow();
        QCOMPARE(f.shownPages().value(2).value(0), QString("FTV\\kestrova.MDB") + QChar(u'\0') + "evil.txt");
        f.find<QPushButton>("btnSave")->click();
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().text,
                 "没有保存任何文件：3 个页面的文件名不可用。\n页面：FTV\\kestrova.MDB␀evil.txt（Invalid filename）"
                 "\n页面：FTV\\Tab␉Group.txt（Invalid filename）\n页面：FTV\\" +
                     longGroup + ".txt（Invalid filename）");
        QCOMPARE(f.main->statusPanels()->panelText(0), QString("没有保存任何文件：3 个页面的文件名不可用"));
        QVERIFY(!QFileInfo::exists(f.path("FTV")));
        QVERIFY(f.shownFiles.isEmpty());

        // Into the program's own folder: the store is not touched.
        struct stat before {};
        QVERIFY(::stat(QFile::encodeName(f.temp.storePath()).constData(), &before) == 0);
        QLineEdit* dir = f.find<QLineEdit>("dbedt1Dir");
        dir->selectAll();
        QTest::keyClicks(dir, ".");
        f.find<QCheckBox>("dbchk1Combi")->click();
        f.rebuildNow();
        Prompts::clearShown();
        f.find<QPushButton>("btnSave")->click();
        QVERIFY(
            Prompts::shown().value(0).text.contains(QString("\n页面：.\\kestrova.MDB␀evil.txt（Invalid filename）")));
        struct stat after {};
        QVERIFY(::stat(QFile::encodeName(f.temp.storePath()).constData(), &after) == 0);
        QCOMPARE(after.st_ino, before.st_ino);
        // Read by a connection of its own: reading the open store's file would drop its locks (and is refused).
        QCOMPARE(test::QueryRows(f.temp.storePath(), "select count(*) from RecData"), QStringList{"6"});
    }

    // In code page 936 a character without a form there is written as "?", and the user is told afterwards
    // where, in Chinese; the status bar still says what was written.
    void replacedCharactersAreReported() {
        Fixture f({{"体育", "CCTV5⁺", "http://s/1"}, {"体育", "Sky®", "http://s/2"}, {"体育", "CCTV1", "http://s/3"}});
        f.open();
        f.find<RadioGroup>("dbrgrpfEncode")->item(0)->click();
        f.find<QPushButton>("btnSave")->click();
        QCOMPARE(ReadFile(f.path("TV.txt")),
                 EncodeGbk(CrLf({"体育,#genre#", "CCTV5?,http://s/1", "Sky?,http://s/2", "CCTV1,http://s/3"})));
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().kind, Prompts::Kind::Information);
        const QString notice = Prompts::shown().first().text;
        for (const char* part : {"2 个字符", "TV.txt：2 个", "CCTV5⁺、Sky®", "UTF-8"})
            QVERIFY2(notice.contains(QString::fromUtf8(part)), qPrintable(notice));
        QCOMPARE(f.shownFiles, QStringList{f.path("TV.txt")});
        QCOMPARE(f.main->statusPanels()->panelText(0), "已保存 1 个文件于 " + f.temp.dir());
    }

    // At the window's own size every caption of the scheme controls is whole and no control covers another,
    // with the window's font as the system resolves it and with a CJK font, whose Latin letters are wider.
    void schemeControlsShowWholeCaptions_data() {
        QTest::addColumn<QString>("family");  // "": the window's own font
        QTest::addColumn<int>("pixels");
        QTest::newRow("window's font") << "" << 0;
        QTest::newRow("WenQuanYi Micro Hei") << "WenQuanYi Micro Hei" << 11;
        QTest::newRow("WenQuanYi Micro Hei, larger") << "WenQuanYi Micro Hei" << 12;
    }
    void schemeControlsShowWholeCaptions() {
        QFETCH(QString, family);
        QFETCH(int, pixels);
        Fixture f({});
        if (!family.isEmpty()) {
            QVERIFY2(QFontDatabase::hasFamily(family), qPrintable(family + " is not installed"));
            QFont font(family);
            font.setPixelSize(pixels);
            f.ex->setFont(font);
        }
        f.open();
        QCOMPARE(f.ex->size(), QSize(652, 503));
        const auto* panel = f.find<QFrame>("pnl1");
        QList<QWidget*> controls;
        for (const char* name : {"btnSave", "dbgrd1", "lbl2", "dbrgrpfFormat", "dbrgrpfEncode", "dbchk1Tag",
                                 "dbchk1Combi", "dbchk1Split", "lbl1", "dbedt1Dir"})
            controls.append(f.find<QWidget>(name));
        for (QWidget* control : std::as_const(controls)) {
            QVERIFY2(panel->rect().contains(control->geometry()), control->objectName().toLatin1());
            for (QWidget* other : std::as_const(controls)) {
                if (other != control)
                    QVERIFY2(!control->geometry().intersects(other->geometry()),
                             qPrintable(control->objectName() + " covers " + other->objectName()));
            }
            const bool captioned = qobject_cast<QAbstractButton*>(control) || qobject_cast<QLabel*>(control);
            if (captioned)
                QVERIFY2(control->width() >= control->sizeHint().width(), control->objectName().toLatin1());
        }
        for (const char* name : {"dbrgrpfFormat", "dbrgrpfEncode"}) {
            auto* group = f.find<RadioGroup>(name);
            QVERIFY2(group->width() >= group->minimumSizeHint().width(), name);
            QVERIFY2(group->height() >= group->minimumSizeHint().height(), name);
            for (int i = 0; i < group->count(); ++i) {
                QRadioButton* item = group->item(i);
                QVERIFY2(item->width() >= item->sizeHint().width(), qPrintable(item->text()));
                QVERIFY2(item->height() >= item->sizeHint().height(), qPrintable(item->text()));
                QVERIFY2(group->contentsRect().contains(item->geometry()), qPrintable(item->text()));
            }
        }
    }

    // The window goes while the focus is in its scheme grid's cell editor over an untouched new row: the
    // focus change that deleting the editor causes must not reach a handler reading the window's parts.
    void closingWithFocusInTheGrid() {
        Fixture f(kRows);
        f.open();
        f.ex->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.ex.get()));
        f.grid()->setFocus();
        QTRY_VERIFY(f.grid()->hasFocus());
        QTest::keyClick(f.grid(), Qt::Key_Down);
        QTest::keyClick(f.grid(), Qt::Key_F2);
        QTRY_VERIFY(f.grid()->isAncestorOf(QApplication::focusWidget()));
        f.ex.reset();
        QVERIFY(!QApplication::focusWidget() || !QApplication::focusWidget()->objectName().startsWith("dbgrd1"));
    }

    // Which changes of the scheme controls rebuild the preview, from a given format and split state.
    void rebuildRules_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("split");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("rebuild");
        QTest::newRow("suffix, TEXT") << 0 << false << "dbchk1Tag" << true;
        QTest::newRow("suffix, TEXT split") << 0 << true << "dbchk1Tag" << false;
        QTest::newRow("suffix, M3U8") << 1 << false << "dbchk1Tag" << false;
        QTest::newRow("split, TEXT") << 0 << false << "dbchk1Split" << true;
        QTest::newRow("split off, TEXT") << 0 << true << "dbchk1Split" << true;
        QTest::newRow("split, M3U8") << 1 << false << "dbchk1Split" << false;
        QTest::newRow("one line, M3U8 split") << 1 << true << "dbchk1Combi" << true;
        QTest::newRow("format") << 0 << true << "dbrgrpfFormat" << true;
        QTest::newRow("same format again") << 0 << false << "sameFormat" << false;
        QTest::newRow("encoding") << 0 << false << "dbrgrpfEncode" << false;
        QTest::newRow("directory") << 0 << false << "dbedt1Dir" << false;
    }
    void rebuildRules() {
        QFETCH(int, format);
        QFETCH(bool, split);
        QFETCH(QString, change);
        QFETCH(bool, rebuild);
        Fixture f(kRows);
        f.open();
        auto* formatGroup = f.find<RadioGroup>("dbrgrpfFormat");
        if (format != 0)
            formatGroup->item(format)->click();
        if (split)
            f.find<QCheckBox>("dbchk1Split")->click();
        f.timer()->stop();
        if (change == "dbrgrpfFormat")
            formatGroup->item(1 - format)->click();
        else if (change == "sameFormat")
            formatGroup->item(format)->click();
        else if (change == "dbrgrpfEncode")
            f.find<RadioGroup>("dbrgrpfEncode")->item(2)->click();
        else if (change == "dbedt1Dir")
            QTest::keyClicks(f.find<QLineEdit>("dbedt1Dir"), "x");
        else
            f.find<QCheckBox>(qPrintable(change))->click();
        QCOMPARE(f.timer()->isActive(), rebuild);
    }

    // A burst of changes rebuilds once, 300 ms after its first event: later events leave the timer running.
    void burstRebuildsOnce() {
        Fixture f(kRows);
        f.open();
        QSignalSpy rebuilt(f.ex.get(), &TfExTrans::pagesRebuilt);
        f.find<QCheckBox>("dbchk1Combi")->click();
        QVERIFY(f.timer()->isActive());
        const int first = f.timer()->remainingTime();
        f.find<QCheckBox>("dbchk1Tag")->click();
        f.find<QCheckBox>("dbchk1Combi")->click();
        f.find<RadioGroup>("dbrgrpfFormat")->item(1)->click();
        QVERIFY(f.timer()->remainingTime() <= first);
        QVERIFY(rebuilt.wait(60000));
        QCOMPARE(rebuilt.count(), 1);
        QVERIFY(!f.timer()->isActive());
        QCOMPARE(f.shownPages().value(0).value(0), QString("TV.m3u8"));
    }

    // Another scheme that differs only in directory and encoding: no rebuild, the pages keep their text, and Save
    // writes it in the encoding now shown, under the folder field now shown (the old scheme's file, which the
    // user did not ask for, stays as it was).
    void pickingSchemeDifferingInDirAndEncodingOnly() {
        Fixture f(kRows, {"Insert into SaveCfg Values ('Same',0,2,1,0,0,'Elsewhere')"});
        f.open();
        const Pages before = f.shownPages();
        WriteBytes(f.path("TV.txt"), "kept");
        f.pickScheme(3);
        QCOMPARE(f.find<QLineEdit>("dbedt1Dir")->text(), QString("Elsewhere"));
        QVERIFY(!f.timer()->isActive());
        QCOMPARE(f.shownPages(), before);
        f.find<QPushButton>("btnSave")->click();
        QCOMPARE(ReadFile(f.path("Elsewhere.txt")), Utf16(CrLf(before.first().mid(1))));
        QCOMPARE(ReadFile(f.path("TV.txt")), QByteArray("kept"));
    }

    // A folder typed into "保存于" counts when 保存 is pressed, before any rebuild: an absolute one as it stands
    // (a web server's folder outside the program's), a split's pages joined into it with "/".
    void saveGoesWhereTheFolderFieldSays_data() {
        QTest::addColumn<bool>("split");
        QTest::newRow("one file") << false;
        QTest::newRow("a file per group") << true;
    }
    void saveGoesWhereTheFolderFieldSays() {
        QFETCH(bool, split);
        QTemporaryDir outside;
        const QString folder = outside.filePath("srv/iptv/outlink");
        Fixture f(kRows);
        f.open();
        if (split) {
            f.find<QCheckBox>("dbchk1Split")->click();
            f.rebuildNow();
        }
        const Pages built = f.shownPages();
        if (!split)
            WriteBytes(f.path("TV.txt"), "");  // the old place, which must stay untouched
        QLineEdit* dir = f.find<QLineEdit>("dbedt1Dir");
        dir->selectAll();
        QTest::keyClicks(dir, folder);
        QVERIFY(!f.timer()->isActive());
        Prompts::clearShown();
        f.find<QPushButton>("btnSave")->click();
        QVERIFY2(Prompts::shown().isEmpty(), qPrintable(Prompts::shown().value(0).text));
        if (split) {
            QVERIFY(QDir(folder).entryList(QDir::Files).size() == built.size());
            for (const QString& name : QDir(folder).entryList(QDir::Files))
                QVERIFY2(!name.contains('\\'), qPrintable(name));
            QCOMPARE(f.shownFiles.value(0).section('/', 0, -2), folder);
        } else {
            QVERIFY(QFileInfo(folder + ".txt").isFile());
            QCOMPARE(f.shownFiles.value(0), folder + ".txt");
        }
        if (split)
            QVERIFY(!QFileInfo::exists(f.path("TV")));
        else
            QCOMPARE(QFileInfo(f.path("TV.txt")).size(), qint64(0));
    }

    // A scheme's choice of the best sources per channel: the preview shows only them, best first; the choice is
    // the scheme's, kept beside its row and shown again when the scheme is picked again.
    void bestSourcesOfEachChannelPerScheme() {
        Fixture f(kRows, {"update RecData set fResult = 'OK', fVHeight = 720, fVWidth = 1280, fSpeed = 100",
                          "update RecData set fVHeight = 1080, fVWidth = 1920 where fUrl = 'http://b/4'",
                          "update RecData set fResult = 'NG' where fUrl = 'http://a/2'"});
        f.open();
        const Pages all = f.shownPages();
        auto* best = f.find<QSpinBox>("neBest");
        QVERIFY(best);
        best->setValue(1);
        f.rebuildNow();
        QCOMPARE(f.shownPages().value(0),
                 (QStringList{"TV.txt", "B,#genre#", "CCTV-1,http://b/4", "[无分类],#genre#", "Free,http://n/3"}));
        QCOMPARE(f.find<QSpinBox>("neMinHeight")->value(), 0);
        f.find<QSpinBox>("neMinHeight")->setValue(1080);
        f.rebuildNow();
        QCOMPARE(f.shownPages().value(0), (QStringList{"TV.txt", "B,#genre#", "CCTV-1,http://b/4"}));
        f.pickScheme(1);
        QCOMPARE(best->value(), 0);
        f.rebuildNow();
        f.pickScheme(0);
        QCOMPARE(best->value(), 1);
        QCOMPARE(f.find<QSpinBox>("neMinHeight")->value(), 1080);
        QCOMPARE(test::QueryRows(f.temp.storePath(), "select fName, fBest, fMinHeight from SaveBest"),
                 QStringList{"百川/DIYP影音网络接口|1|1080"});
        QVERIFY(f.shownPages() != all);
    }

    // An edit of the directory alone changes no caption; closing stores it.
    void directoryEditStoredOnClose() {
        Fixture f(kRows);
        f.open();
        QTest::keyClicks(f.find<QLineEdit>("dbedt1Dir"), "Mine");
        QVERIFY(!f.timer()->isActive());
        QCOMPARE(f.shownPages().value(0).value(0), QString("TV.txt"));
        QCOMPARE(f.ex->schemes().state(), Dataset::State::Edit);
        f.ex->close();
        QCOMPARE(f.schemeRows("fDir").value(0), QString("Mine"));
    }

    // Moving to another scheme stores the pending edit; the list is re-read and the picked scheme is current.
    void movingToAnotherSchemeStoresTheEdit() {
        Fixture f(kRows);
        f.open();
        QTest::keyClicks(f.find<QLineEdit>("dbedt1Dir"), "Mine");
        f.find<QCheckBox>("dbchk1Combi")->click();
        f.pickScheme(1);
        QVERIFY(Prompts::shown().isEmpty());
        QCOMPARE(f.schemeRows("fDir, fOneline").value(0), QString("Mine|1"));
        QCOMPARE(f.ex->schemes().state(), Dataset::State::Browse);
        QCOMPARE(f.ex->schemes().currentIndex(), 1);
        QCOMPARE(f.grid()->currentIndex().row(), 1);
        QCOMPARE(f.find<QLineEdit>("dbedt1Dir")->text(), QString("playlist\\TV"));
        f.rebuildNow();
        QCOMPARE(f.shownPages().value(0).value(0), QString("playlist\\TV.txt"));
    }

    // Save before the pending rebuild: the previous pages, in the encoding shown at the click.
    void saveWithin300msWritesPreviousPages() {
        Fixture f(kRows);
        f.open();
        const Pages before = f.shownPages();
        f.find<QCheckBox>("dbchk1Combi")->click();
        f.find<RadioGroup>("dbrgrpfEncode")->item(2)->click();
        QVERIFY(f.timer()->isActive());
        f.find<QPushButton>("btnSave")->click();
        QCOMPARE(ReadFile(f.path("TV.txt")), Utf16(CrLf(before.first().mid(1))));
    }

    // What the user typed into a page is saved as typed, replacing the file of the earlier save.
    void typedTextSavedReplacingTheFile() {
        Fixture f(kRows);
        f.open();
        f.find<QPushButton>("btnSave")->click();
        auto* view = qobject_cast<QPlainTextEdit*>(f.pages()->widget(0));
        QVERIFY(view);
        view->selectAll();
        QTest::keyClicks(view, "mine");
        f.find<QPushButton>("btnSave")->click();
        QCOMPARE(ReadFile(f.path("TV.txt")), QByteArray("mine\r\n"));
        QCOMPARE(f.shownFiles.size(), 2);
    }

    void readOnlyTargetKeptAndReported() {
        Fixture f(kRows);
        f.open();
        QFile old(f.path("TV.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\r\n");
        old.close();
        QVERIFY(::chmod(QFile::encodeName(f.path("TV.txt")).constData(), 0444) == 0);
        f.find<QPushButton>("btnSave")->click();
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().text, QString("File access denied\n页面：TV.txt"));
        QCOMPARE(ReadFile(f.path("TV.txt")), QByteArray("old\r\n"));
        QVERIFY(f.shownFiles.isEmpty());
    }

    // A directory climbing out of the program's directory stops the save before anything is written.
    void directoryOutsideIsRefused() {
        Fixture f(kRows);
        f.open();
        const QString escape = QString("kestrova-escape-%1").arg(QCoreApplication::applicationPid());
        QTest::keyClicks(f.find<QLineEdit>("dbedt1Dir"), "..\\" + escape);
        f.find<QCheckBox>("dbchk1Combi")->click();
        f.rebuildNow();
        QCOMPARE(f.shownPages().value(0).value(0), "..\\" + escape + ".txt");
        f.find<QPushButton>("btnSave")->click();
        QCOMPARE(Prompts::shown().value(0).text,
                 "没有保存任何文件：1 个页面的文件名不可用。\n页面：..\\" + escape + ".txt（Invalid filename）");
        QVERIFY(!QFileInfo::exists(QDir(f.temp.dir()).filePath("../" + escape + ".txt")));
        QVERIFY(f.shownFiles.isEmpty());
    }

    // No rows in view: no page, nothing selected, and Save still asks the file manager, with nothing selected.
    void emptyViewGivesNoPages() {
        Fixture f({});
        f.open();
        QCOMPARE(f.pages()->count(), 0);
        QCOMPARE(f.pages()->currentIndex(), -1);
        f.find<QPushButton>("btnSave")->click();
        QCOMPARE(f.shownFiles, QStringList{QString()});
        QVERIFY(!QFile::exists(f.path("TV.txt")));
    }

    // A rebuild that fails shows the error and restores the cursor and the list's repainting; the pages of
    // the previous rebuild stay.
    void failedRebuildRestores() {
        Fixture f(kRows);
        f.open();
        Dataset closed(f.main->connection());
        f.ex->setSourceView(&closed);
        f.find<QCheckBox>("dbchk1Combi")->click();
        f.rebuildNow();
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().kind, Prompts::Kind::Error);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(f.groups()->updatesEnabled());
        QCOMPARE(f.pages()->count(), 1);
    }

    // Down on the last row appends a scheme, typing names it, Enter stores it (the list is re-read), Ctrl+Del
    // deletes after the confirmation.
    void schemeGridAddsAndDeletes() {
        Fixture f(kRows);
        f.open();
        test::StatementRecorder recorder;
        f.pickScheme(2);
        f.grid()->setFocus();
        QTest::keyClick(f.grid(), Qt::Key_Down);
        QCOMPARE(f.ex->schemes().state(), Dataset::State::Insert);
        QCOMPARE(f.ex->schemes().recordCount(), 4);
        const QModelIndex cell = f.grid()->model()->index(3, f.ex->schemes().fieldByName("fName"));
        QVERIFY(f.grid()->model()->setData(cell, "Mine"));
        QTest::keyClick(f.grid(), Qt::Key_Return);  // the grid writes a row when it is confirmed or left
        QCOMPARE(f.schemeRows("fName, fFormat, fEncode").value(3), QString("Mine|0|0"));
        QVERIFY(!recorder.startingWith("select * from savecfg").isEmpty());
        QCOMPARE(f.ex->schemes().currentIndex(), 3);

        Prompts::setNextAnswer(QMessageBox::Cancel);
        QTest::keyClick(f.grid(), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(Prompts::shown().last().text, QString("删除这一行吗？"));
        QCOMPARE(f.schemeRows().size(), 4);
        Prompts::setNextAnswer(QMessageBox::Ok);
        QTest::keyClick(f.grid(), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(f.schemeRows().size(), 3);
    }

    // A new scheme without a name cannot be stored: moving away shows the error and stays in it; closing
    // drops it without a message.
    void unstorableNewScheme() {
        Fixture f(kRows);
        f.open();
        f.pickScheme(2);
        QTest::keyClick(f.grid(), Qt::Key_Down);
        f.find<QCheckBox>("dbchk1Combi")->click();
        f.pickScheme(0);
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().kind, Prompts::Kind::Error);
        QCOMPARE(f.ex->schemes().state(), Dataset::State::Insert);
        QCOMPARE(f.ex->schemes().currentIndex(), 3);
        Prompts::clearShown();
        f.ex->close();
        QVERIFY(Prompts::shown().isEmpty());
        QCOMPARE(f.ex->schemes().recordCount(), 3);
        QCOMPARE(f.schemeRows().size(), 3);
    }

    void untouchedNewSchemeDroppedWhenLeavingTheGrid() {
        Fixture f(kRows);
        f.open();
        f.ex->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.ex.get()));
        f.pickScheme(2);
        f.grid()->setFocus();
        QTRY_VERIFY(f.grid()->hasFocus());
        QTest::keyClick(f.grid(), Qt::Key_Down);
        QCOMPARE(f.ex->schemes().recordCount(), 4);
        f.find<QLineEdit>("dbedt1Dir")->setFocus();
        QTRY_COMPARE(f.ex->schemes().recordCount(), 3);
        QCOMPARE(f.ex->schemes().state(), Dataset::State::Browse);
        QCOMPARE(f.schemeRows().size(), 3);
    }

    void dragGroup_data() {
        QTest::addColumn<int>("dragged");
        QTest::addColumn<int>("target");  // -1: below the last item
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<bool>("rebuild");
        QTest::newRow("on itself") << 1 << 1 << QStringList{"A", "B", "C", "D"} << false;
        QTest::newRow("below the last item") << 0 << -1 << QStringList{"B", "C", "D", "A"} << true;
        QTest::newRow("downwards: after the target") << 0 << 2 << QStringList{"B", "C", "A", "D"} << true;
        QTest::newRow("upwards: before the target") << 3 << 1 << QStringList{"A", "D", "B", "C"} << true;
    }
    void dragGroup() {
        QFETCH(int, dragged);
        QFETCH(int, target);
        QFETCH(QStringList, order);
        QFETCH(bool, rebuild);
        Fixture f(kRows);
        f.open();
        QListWidget* list = f.groups();
        f.ex->setGroupOrder({"A", "B", "C", "D"});
        list->setCurrentRow(dragged);
        const QRect last = list->visualItemRect(list->item(3));
        const QPoint point =
            target < 0 ? QPoint(5, last.bottom() + 20) : list->visualItemRect(list->item(target)).center();
        QVERIFY(target >= 0 || !list->itemAt(point));
        QVERIFY(f.ex->lstGrpDragOver(list));
        QVERIFY(!f.ex->lstGrpDragOver(f.grid()));
        f.ex->lstGrpDragDrop(list, point);
        QCOMPARE(f.ex->groupOrder(), order);
        QCOMPARE(f.timer()->isActive(), rebuild);
    }

    // Through the main window's button: the order set by dragging drives the preview, and is gone at the
    // next opening, which shows the store's order again.
    void reorderLastsUntilClosed() {
        Fixture f(kRows);
        QStringList firstLines;
        QStringList reopened;
        QTimer::singleShot(0, f.ex.get(), [&] {
            QSignalSpy first(f.ex.get(), &TfExTrans::pagesRebuilt);
            QVERIFY(first.wait(60000));
            QListWidget* list = f.groups();
            list->setCurrentRow(0);
            f.ex->lstGrpDragDrop(list, QPoint(5, list->visualItemRect(list->item(1)).bottom() + 20));
            QSignalSpy again(f.ex.get(), &TfExTrans::pagesRebuilt);
            QVERIFY(again.wait(60000));
            firstLines = f.shownPages().value(0).mid(1, 1);
            f.ex->close();
        });
        f.main->btnExportClick();
        QCOMPARE(firstLines, QStringList{"A,#genre#"});
        QTimer::singleShot(0, f.ex.get(), [&] {
            reopened = f.ex->groupOrder();
            f.ex->close();
        });
        f.main->btnExportClick();
        QCOMPARE(reopened, (QStringList{"B", "A"}));
    }

    // The file door's refusals reach the export window's box in the interface's Chinese, the file named as the
    // door names it; kestrova-cli says the same in English.
    void refusedTargetsAreNamedInChinese_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a store") << "store"
                                 << "%1/TV.txt 是数据库文件，不能写入";
        QTest::newRow("a folder") << "folder"
                                  << "%1/TV.txt 是文件夹，不是文件";
    }
    void refusedTargetsAreNamedInChinese() {
        QFETCH(QString, obstacle);
        QFETCH(QString, reason);
        QTemporaryDir outside;
        // The folder field names outside/TV: one file, TV.txt.
        const QString target = outside.filePath("TV.txt");
        if (obstacle == "store")
            WriteBytes(target, QByteArray("SQLite format 3\0", 16) + QByteArray(84, '\0'));
        else
            QVERIFY(QDir().mkpath(target));
        Fixture f(kRows);
        f.open();
        QLineEdit* dir = f.find<QLineEdit>("dbedt1Dir");
        dir->selectAll();
        QTest::keyClicks(dir, target.chopped(4));
        Prompts::clearShown();
        f.find<QPushButton>("btnSave")->click();
        QCOMPARE(Prompts::shown().size(), 1);
        QCOMPARE(Prompts::shown().first().text,
                 QStringLiteral("没有保存任何文件：1 个页面的文件名不可用。\n页面：%1（%2）")
                     .arg(target, reason.arg(outside.path())));
        QVERIFY(f.shownFiles.isEmpty());
    }
};

QTEST_MAIN(TestExportWindow)
#include "tst_exportwindow.moc"
