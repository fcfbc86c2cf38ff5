// The merge of a large TXT playlist into the store, against the sqlite3 shell importing the same rows from CSV.
//
// The list: <groups> groups, each a "group,#genre#" line followed by its share of "channel,url" lines, <rows>
// sources in all, every URL distinct and of the length live links usually have (60 to 90 characters).
// Ours: the main window (offscreen, shown) on an empty store in a fresh folder, the import window aimed at its
// current view with the list in its memo, and the press of the import button (btnInputClick) timed from the
// call until it returns, the closing message included. The message (processed / appended / ignored) goes to
// stderr, with the row count of the store afterwards.
//   --figure merge    the merge into the empty store.
//   --figure remerge  the same list merged a second time into the store the first (untimed) merge filled:
//                     every source is refused as a duplicate.
//   --figure merge_m3u  the same sources as an M3U list, each entry an "#EXTINF:-1" line carrying three
//                     attributes, tvg-id and tvg-logo (kept in RecExtra) and group-title, then the URL line;
//                     merged into the empty store.
// Theirs: `sqlite3 <store> ".read <script>"` on an empty store made by the program's own bootstrap in another
// fresh folder (so its table and indexes are the real ones): the script imports the same rows from a CSV file
// (.mode csv, .import into a temporary table) and copies them into RecData in one transaction. The whole
// process, from spawn to exit, with its output going to /dev/null. The same baseline serves both figures.
// --repeat runs of each side, taken in turns; the figure is the median of ours over the median of theirs.
// The raw times go to stderr, the ratio alone to stdout.
//
// Usage: bench_merge [--figure merge|remerge] [--rows N] [--groups N] [--repeat N] [--data DIR]
//                    [--sqlite3 PROGRAM]
// Runs on the offscreen platform unless QT_QPA_PLATFORM is set.

#include "BenchSupport.h"
#include "BenchWindow.h"

#include "app/Prompts.h"
#include "app/TfImTrans.h"
#include "app/Tfmain.h"
#include "common/TextUtil.h"
#include "import/PlaylistMerge.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/Sqlite.h"
#include "store/StoreBootstrap.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextStream>

#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Source {
    QString group;
    QString channel;
    QString url;
};

const std::array<const char16_t*, 20> kRegions = {{
    u"北京", u"天津", u"河北", u"山西", u"辽宁", u"吉林", u"上海", u"江苏", u"浙江", u"安徽",
    u"福建", u"江西", u"山东", u"河南", u"湖北", u"湖南", u"广东", u"广西", u"四川", u"云南",
}};
const std::array<const char16_t*, 25> kGroupKinds = {{
    u"卫视", u"地方", u"高清", u"体育", u"影视", u"少儿", u"新闻", u"综艺", u"纪录", u"音乐", u"4K",   u"IPV6", u"咪咕",
    u"国际", u"轮播", u"戏曲", u"财经", u"购物", u"教育", u"农业", u"军事", u"动漫", u"旅游", u"法治", u"健康",
}};
const std::array<const char16_t*, 10> kChannelKinds = {{
    u"新闻综合",
    u"都市频道",
    u"影视频道",
    u"体育频道",
    u"少儿频道",
    u"公共频道",
    u"经济生活",
    u"Movie",
    u"Sports",
    u"News",
}};

QString GroupName(int group) {
    const auto regions = int(kRegions.size());
    QString name = QString::fromUtf16(kRegions[size_t(group % regions)]) + QChar(0x00B7) +
                   QString::fromUtf16(kGroupKinds[size_t((group / regions) % int(kGroupKinds.size()))]);
    // Past regions x kinds the names would repeat; a number keeps every group its own.
    const int round = group / (regions * int(kGroupKinds.size()));
    if (round > 0)
        name += QString::number(round + 1);
    return name;
}

// The list in text order: groups of (nearly) equal size, channels numbered within their group, URLs made unique
// by the source's number spelled into the host address and the path.
std::vector<Source> MakeSources(int rows, int groups) {
    std::vector<Source> sources;
    sources.reserve(size_t(rows));
    std::mt19937 random(20240611);
    static const char kHex[] = "0123456789abcdef";
    for (int group = 0; group < groups; ++group) {
        const QString groupName = GroupName(group);
        const int first = int(qint64(rows) * group / groups);
        const int end = int(qint64(rows) * (group + 1) / groups);
        for (int row = first; row < end; ++row) {
            const int inGroup = row - first;
            const QString channel = QString::fromUtf16(kRegions[size_t((group + inGroup) % int(kRegions.size()))]) +
                                    QString::fromUtf16(kChannelKinds[size_t(inGroup % int(kChannelKinds.size()))]) +
                                    QString::number(inGroup / int(kChannelKinds.size()) + 1) +
                                    (inGroup % 3 == 0 ? QStringLiteral(" HD") : QString());
            const int tokenLength = 8 + int(random() % 25);
            char token[40] = {};
            for (int i = 0; i < tokenLength; ++i)
                token[i] = kHex[random() % 16];
            char url[160];
            std::snprintf(url, sizeof url, "http://10.%d.%d.%d:8080/live/ch%06d/index.m3u8?token=%s", (row >> 16) & 255,
                          (row >> 8) & 255, row & 255, row, token);
            sources.push_back(Source{groupName, channel, QString::fromLatin1(url)});
        }
    }
    return sources;
}

// The TXT channel-list form: a "group,#genre#" line whenever the group changes, then "channel,url" lines.
QString PlaylistText(const std::vector<Source>& sources) {
    QString text;
    text.reserve(qsizetype(sources.size()) * 100);
    const QString* group = nullptr;
    for (const Source& source : sources) {
        if (!group || *group != source.group) {
            group = &source.group;
            text += source.group + QStringLiteral(",#genre#\n");
        }
        text += source.channel + QLatin1Char(',') + source.url + QLatin1Char('\n');
    }
    return text;
}

// The M3U form of the same sources, three attributes an entry: tvg-id and tvg-logo, kept as the row's extras,
// and group-title.
QString M3uText(const std::vector<Source>& sources) {
    QString text;
    text.reserve(qsizetype(sources.size()) * 230);
    text += QStringLiteral("#EXTM3U\n");
    int number = 0;
    for (const Source& source : sources) {
        ++number;
        text +=
            QStringLiteral("#EXTINF:-1 tvg-id=\"ch%1.cn\" tvg-logo=\"https://logo.example.com/tv/%1.png?size=200,200\" "
                           "group-title=\"")
                .arg(number) +
            source.group + QStringLiteral("\",") + source.channel + QLatin1Char('\n') + source.url + QLatin1Char('\n');
    }
    return text;
}

QString CsvField(const QString& value) {
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw kestrova::Error(QStringLiteral("cannot write %1").arg(path));
}

// The same rows as CSV (group, channel, url; no header) and the shell script that imports them.
void WriteShellInput(const std::vector<Source>& sources, const QString& csvPath, const QString& scriptPath) {
    QString csv;
    csv.reserve(qsizetype(sources.size()) * 110);
    for (const Source& source : sources)
        csv += CsvField(source.group) + QLatin1Char(',') + CsvField(source.channel) + QLatin1Char(',') +
               CsvField(source.url) + QLatin1Char('\n');
    WriteFile(csvPath, csv.toUtf8());

    QString quotedCsv = csvPath;
    quotedCsv.replace(QLatin1Char('\''), QStringLiteral("''"));
    const QString script =
        QStringLiteral(".bail on\n"
                       ".mode csv\n"
                       "CREATE TEMP TABLE Incoming (fGroup TEXT, fChannel TEXT, fUrl TEXT);\n"
                       ".import '%1' Incoming\n"
                       "BEGIN;\n"
                       "INSERT INTO RecData (fGroup, fChannel, fUrl) SELECT fGroup, fChannel, fUrl FROM "
                       "Incoming;\n"
                       "COMMIT;\n")
            .arg(quotedCsv);
    WriteFile(scriptPath, script.toUtf8());
}

qint64 StoredRows(kestrova::Connection& connection) {
    kestrova::Statement count(connection.handle(), QStringLiteral("select count(*) from RecData"));
    return count.step() ? count.column(0).toLongLong() : -1;
}

// A fresh folder under `parent`, removed with the object.
QTemporaryDir FreshFolder(const QString& parent) {
    QDir().mkpath(parent);
    QTemporaryDir dir(parent + QStringLiteral("/run-XXXXXX"));
    if (!dir.isValid())
        throw kestrova::Error(QStringLiteral("cannot make a folder in %1").arg(parent));
    return dir;
}

QString Ms(double ms) {
    return QString::number(ms, 'f', 1);
}

// The shell's import into an empty store made by the program's bootstrap; the wall time of the process.
double ShellImportMs(const QString& program, const QString& parent, const QString& scriptPath, int rows) {
    const QTemporaryDir dir = FreshFolder(parent);
    const QString exePath = kestrova::bench::ExecutablePathIn(dir.path());
    const QString storePath = kestrova::StorePathFor(exePath);
    {
        kestrova::Connection connection;
        kestrova::Command command(connection);
        kestrova::Dataset view(connection);
        kestrova::OpenStore(connection, command, view, exePath);
        view.close();
    }
    const double elapsed = kestrova::bench::ShellScriptMs(program, storePath, scriptPath);

    kestrova::Connection connection;
    connection.open(storePath);
    const qint64 stored = StoredRows(connection);
    QTextStream(stderr) << "#   shell: " << Ms(elapsed) << " ms, " << stored << " rows stored"
                        << (stored == rows ? "" : " (NOT ALL)") << '\n'
                        << Qt::flush;
    return elapsed;
}

// The text of the last information box, or an empty string when none was shown.
QString LastMessage() {
    const QList<kestrova::Prompts::Shown>& shown = kestrova::Prompts::shown();
    for (auto it = shown.crbegin(); it != shown.crend(); ++it) {
        if (it->kind == kestrova::Prompts::Kind::Information)
            return it->text;
    }
    return QString();
}

// One press of the import button with `text` in the memo; returns the time from the call until it returns.
double PressImport(kestrova::TfImTrans& import, const QString& text, const QString& expected, const char* label) {
    auto* memo = import.findChild<QPlainTextEdit*>(QStringLiteral("mmo1"));
    if (!memo)
        throw kestrova::Error(QStringLiteral("the import window has no mmo1"));
    memo->setPlainText(text);
    import.show();
    QCoreApplication::processEvents();
    kestrova::Prompts::clearShown();

    const Clock::time_point start = Clock::now();
    import.btnInputClick();
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    const QString message = LastMessage();
    QTextStream(stderr) << "#   " << label << ": " << Ms(elapsed) << " ms, message \"" << message << "\""
                        << (message == expected ? "" : " (NOT AS EXPECTED)") << '\n'
                        << Qt::flush;
    QCoreApplication::processEvents();
    return elapsed;
}

// Our merge in the main window on an empty store in a fresh folder; for `remerge` the list goes in once
// untimed first and the second merge is the one timed.
double OurMergeMs(const QString& parent, const QString& text, int rows, bool remerge) {
    const QTemporaryDir dir = FreshFolder(parent);
    kestrova::Tfmain window(kestrova::bench::ExecutablePathIn(dir.path()));
    window.show();
    QCoreApplication::processEvents();
    kestrova::TfImTrans import(&window);
    import.setTargetDataSet(&window.currentView());

    kestrova::MergeCounts all;
    all.processed = rows;
    all.appended = rows;
    kestrova::MergeCounts none;
    none.processed = rows;
    none.appended = 0;
    double elapsed = 0;
    if (remerge) {
        PressImport(import, text, kestrova::MergeCountsMessage(all), "ours, first merge (untimed)");
        elapsed = PressImport(import, text, kestrova::MergeCountsMessage(none), "ours, remerge");
    } else {
        elapsed = PressImport(import, text, kestrova::MergeCountsMessage(all), "ours, merge");
    }
    const qint64 stored = StoredRows(window.connection());
    QTextStream(stderr) << "#   ours: " << stored << " rows stored, " << window.currentView().recordCount()
                        << " in view" << (stored == rows ? "" : " (NOT ALL)") << '\n'
                        << Qt::flush;
    return elapsed;
}

int Run(int argc, char** argv) {
    using namespace kestrova::bench;
    const QString figure = Option(argc, argv, "--figure", QStringLiteral("merge"));
    if (figure != QLatin1String("merge") && figure != QLatin1String("remerge") && figure != QLatin1String("merge_m3u"))
        throw kestrova::Error(QStringLiteral("--figure takes merge, remerge or merge_m3u, not %1").arg(figure));
    const bool remerge = figure == QLatin1String("remerge");
    const bool m3u = figure == QLatin1String("merge_m3u");
    const int rows = Option(argc, argv, "--rows", QStringLiteral("100000")).toInt();
    const int groups = Option(argc, argv, "--groups", QStringLiteral("500")).toInt();
    const int repeat = Option(argc, argv, "--repeat", QStringLiteral("3")).toInt();
    const QString ownDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    const QString dataDir = Option(argc, argv, "--data", ownDir + QStringLiteral("/bench-data"));
    const QString shell = Option(argc, argv, "--sqlite3", QStringLiteral("sqlite3"));
    if (rows <= 0 || groups <= 0 || groups > rows || repeat <= 0)
        throw kestrova::Error(QStringLiteral("--rows, --groups and --repeat take positive numbers, groups <= rows"));

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kestrova::bench::QuietOffscreenLayoutWarnings();
    QApplication app(argc, argv);
    QApplication::setApplicationName(kestrova::AppTitle());
    kestrova::Prompts::setScripted(true);

    QTextStream err(stderr);
    const QString workDir = dataDir + QStringLiteral("/merge-%1").arg(rows);
    QDir().mkpath(workDir);
    const std::vector<Source> sources = MakeSources(rows, groups);
    const QString text = m3u ? M3uText(sources) : PlaylistText(sources);
    const QString csvPath = workDir + QStringLiteral("/list.csv");
    const QString scriptPath = workDir + QStringLiteral("/import.sql");
    WriteShellInput(sources, csvPath, scriptPath);
    err << "# " << figure << ": " << rows << " sources in " << groups << " groups, " << text.toUtf8().size()
        << (m3u ? " bytes of M3U; " : " bytes of TXT; ") << repeat << " runs of each side, taken in turns\n"
        << Qt::flush;

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int run = 0; run < repeat; ++run) {
        theirs.push_back(ShellImportMs(shell, workDir, scriptPath, rows));
        ours.push_back(OurMergeMs(workDir, text, rows, remerge));
    }
    const double oursMs = Median(ours);
    const double theirsMs = Median(theirs);
    err << "# ours (" << figure << ") ms: " << FormatSamples(ours) << "; median " << Ms(oursMs) << '\n';
    err << "# sqlite3 shell (CSV import, one transaction) ms: " << FormatSamples(theirs) << "; median " << Ms(theirsMs)
        << '\n'
        << Qt::flush;
    QTextStream(stdout) << QString::number(oursMs / theirsMs, 'f', 2) << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrova::bench::Main(argc, argv, "bench_merge", Run);
}
