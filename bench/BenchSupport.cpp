/*
 * Supplies the benchmarks with a reproducible channel store, with memory and time measurements and
 * with small command-line helpers. EnsureChannelStore() keeps a store whose row count fits;
 * otherwise it removes the files and lets Generate() fill a new one. The rows come from index
 * arithmetic and a generator with a fixed seed, so the same row count gives the same data.
 * Measurements of the sqlite3 shell cover the whole child process, and failures are raised as
 * exceptions that Main() turns into an exit code.
 */
#include "BenchSupport.h"

#include "store/Command.h"
#include "store/Dataset.h"
#include "store/Sqlite.h"
#include "store/StoreBootstrap.h"
#include "store/StoreQueries.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

extern char** environ;

namespace kestrova::bench {

namespace {

// 34 regions x 15 kinds of list give the 500 group names ("广东·体育").
const std::array<const char16_t*, 34> kRegions = {{
    u"北京", u"天津", u"河北", u"山西", u"内蒙古", u"辽宁", u"吉林", u"黑龙江", u"上海", u"江苏", u"浙江", u"安徽",
    u"福建", u"江西", u"山东", u"河南", u"湖北",   u"湖南", u"广东", u"广西",   u"海南", u"重庆", u"四川", u"贵州",
    u"云南", u"西藏", u"陕西", u"甘肃", u"青海",   u"宁夏", u"新疆", u"香港",   u"澳门", u"台湾",
}};
const std::array<const char16_t*, 15> kGroupKinds = {{
    u"卫视",
    u"地方",
    u"高清",
    u"体育",
    u"影视",
    u"少儿",
    u"新闻",
    u"综艺",
    u"纪录",
    u"音乐",
    u"4K",
    u"IPV6",
    u"咪咕",
    u"国际",
    u"轮播",
}};
// Must not exceed 34 x 15 = 510, or GroupName() would index past kGroupKinds; the last group, 499,
// uses kind 499 / 34 = 14.
constexpr int kGroupCount = 500;
// Channel names: region x kind x running number, so that 20,000 of them are all distinct.
const std::array<const char16_t*, 12> kChannelKinds = {{
    u"卫视",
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
    u"Music",
}};
// A region and a kind give 34 x 12 = 408 pairs, so the running number in ChannelName() goes from 1
// to 19999 / 408 + 1 = 50.
constexpr int kChannelCount = 20000;

struct Resolution {
    int width;
    int height;
};
const std::array<Resolution, 4> kResolutions = {{{1920, 1080}, {1280, 720}, {720, 576}, {3840, 2160}}};
const std::array<const char16_t*, 4> kFailures = {{u"无法连接", u"HTTP 404", u"HTTP 403", u"无视频流"}};

// The region changes fastest and the kind moves on after every 34 groups: group 35 has region 1
// and kind 1, "天津·地方".
QString GroupName(int group) {
    const auto regions = int(kRegions.size());
    return QString::fromUtf16(kRegions[size_t(group % regions)]) + QChar(0x00B7) +
           QString::fromUtf16(kGroupKinds[size_t(group / regions)]);
}

// Works like a number with mixed digits: region, then kind, then running number. Channel 409 gives
// region 1, kind 12 % 12 = 0 and number 409 / 408 + 1 = 2, so "天津卫视2". The " HD" suffix depends on
// the channel alone, so a channel keeps its name on every row.
QString ChannelName(int channel) {
    const auto regions = int(kRegions.size());
    const auto kinds = int(kChannelKinds.size());
    QString name = QString::fromUtf16(kRegions[size_t(channel % regions)]) +
                   QString::fromUtf16(kChannelKinds[size_t((channel / regions) % kinds)]) +
                   QString::number(channel / (regions * kinds) + 1);
    if (channel % 3 == 0)
        name += QStringLiteral(" HD");
    return name;
}

// Unique by row: the row number is spelled into the host address.
QString ChannelUrl(int row, int channel, std::mt19937& random) {
    static const char kHex[] = "0123456789abcdef";
    // The length is 4 to 28, so the zero-filled 32-byte array still ends in a terminator.
    const int tokenLength = 4 + int(random() % 25);
    char token[32] = {};
    for (int i = 0; i < tokenLength; ++i)
        token[i] = kHex[random() % 16];
    // The low 24 bits of the row become three address bytes: row 70000 gives 10.1.17.112.
    // Addresses repeat only from row 16,777,216 on.
    char url[160];
    std::snprintf(url, sizeof url, "http://10.%d.%d.%d:8080/live/channel%05d/index.m3u8?token=%s", (row >> 16) & 255,
                  (row >> 8) & 255, row & 255, channel, token);
    return QString::fromLatin1(url);
}

// Returns -1 when the table is missing, which matches no valid row count and so makes
// EnsureChannelStore() build the store again.
int RowCount(const QString& exePath) {
    Connection connection;
    connection.open(StorePathFor(exePath));
    if (!TableExists(connection, QStringLiteral("RecData")))
        return -1;
    Statement count(connection.handle(), QStringLiteral("select count(*) from RecData"));
    return count.step() ? count.column(0).toInt() : -1;
}

void RemoveStore(const QString& storePath) {
    // SQLite's side files must go with the database, since a leftover journal or write-ahead log
    // could be applied to the new file of the same name.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(storePath + QLatin1String(suffix));
}

void Generate(const QString& exePath, int rows) {
    Connection connection;
    Command command(connection);
    Dataset view(connection);
    OpenStore(connection, command, view, exePath);
    view.close();

    sqlite3* db = connection.handle();
    Transaction transaction(db);
    Statement insert(db, QStringLiteral("Insert into RecData (fGroup, fChannel, fUrl, fResult, fVWidth, fVHeight, "
                                        "fConnect, fSpeed, fRemark, fThread) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // The standard fixes the output of mt19937, and plain modulo avoids the library's
    // distributions, whose results may differ between implementations. The draws form one
    // sequence, so adding, removing or reordering one changes the data of all later rows.
    std::mt19937 random(20240611);
    std::vector<QString> groups(kGroupCount);
    for (int g = 0; g < kGroupCount; ++g)
        groups[size_t(g)] = GroupName(g);
    for (int row = 0; row < rows; ++row) {
        // 7919 is prime to 20,000: every channel name comes back every 20,000 rows, five sources each.
        const int channel = int((qint64(row) * 7919) % kChannelCount);
        // The group follows from the channel, so all sources of a channel share one. As 37 is
        // prime to 500, the 20,000 channels spread evenly, 40 to a group.
        insert.bind(1, groups[size_t((channel * 37) % kGroupCount)]);
        insert.bind(2, ChannelName(channel));
        insert.bind(3, ChannelUrl(row, channel, random));
        // Splits the rows into about 40% unchecked, 35% OK, 15% NG and 10% TO.
        const unsigned draw = random() % 100;
        if (draw < 40) {
            // Not checked yet. Unbound parameters (reset clears them) store NULL, here and below.
        } else if (draw < 75) {
            const Resolution& size = kResolutions[random() % kResolutions.size()];
            insert.bind(4, QStringLiteral("OK"));
            insert.bind(5, qlonglong(size.width));
            insert.bind(6, qlonglong(size.height));
            // The connect value is 50 to 2999 and the speed 100 to 7999; the slot number is 1 to
            // 4.
            insert.bind(7, qlonglong(50 + random() % 2950));
            insert.bind(8, qlonglong(100 + random() % 7900));
            insert.bind(10, qlonglong(1 + random() % 4));
        } else if (draw < 90) {
            insert.bind(4, QStringLiteral("NG"));
            insert.bind(9, QString::fromUtf16(kFailures[random() % kFailures.size()]));
            insert.bind(10, qlonglong(1 + random() % 4));
        } else {
            insert.bind(4, QStringLiteral("TO"));
            insert.bind(9, QStringLiteral("连接超时"));
            insert.bind(10, qlonglong(1 + random() % 4));
        }
        insert.step();
        insert.reset();
    }
    // Committing after the last row means that a run cut short leaves a store whose count does not
    // match, so the next run replaces it.
    transaction.commit();
}

}  // namespace

QString ExecutablePathIn(const QString& dir) {
    return QDir(dir).absoluteFilePath(QStringLiteral("kestrova"));
}

QString EnsureChannelStore(const QString& dir, int rows) {
    QDir().mkpath(dir);
    const QString exePath = ExecutablePathIn(dir);
    const QString storePath = StorePathFor(exePath);
    if (QFile::exists(storePath)) {
        int found = -1;
        try {
            // RowCount() closes its connection on return, so the files are no longer held open
            // here when RemoveStore() deletes them.
            found = RowCount(exePath);
        } catch (const std::exception&) {
            found = -1;  // not a usable store: made again below
        }
        if (found == rows)
            return exePath;
    }
    RemoveStore(storePath);
    QElapsedTimer timer;
    timer.start();
    Generate(exePath, rows);
    QTextStream(stderr) << "# generated " << rows << " rows in " << storePath << " (" << timer.elapsed() << " ms)\n";
    return exePath;
}

OpenedView::OpenedView(const QString& exePath) {
    OpenStore(connection, command, view, exePath);
    // Sorting by the lowest fid of each group gives the order of first appearance instead of an
    // alphabetical one.
    FillDistinctList(connection, QStringLiteral("RecData"), QStringLiteral("fGroup"), QString(),
                     QStringLiteral("min(fid)"), groups);
}

// Takes the samples by value because it sorts them; the caller's order stays. Samples 4, 1, 3, 2
// give (2 + 3) / 2 = 2.5.
double Median(std::vector<double> samples) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const size_t middle = samples.size() / 2;
    return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

namespace {

// A "Name:  123 kB" line of /proc/self/status, in KiB; -1 when absent.
long StatusKiB(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    const size_t length = std::strlen(field);
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        // The colon test rejects longer names that merely begin with the field. After a match of
        // `length` characters, line[length] is at worst the terminator, so the read stays inside
        // the line.
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            // strtol skips the blanks before the number and stops at " kB".
            kib = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

}  // namespace

long ResidentKiB() {
    malloc_trim(0);
    return StatusKiB("VmRSS");
}

long PeakResidentKiB() {
    return StatusKiB("VmHWM");
}

double ShellRunMs(const QString& program, const QString& storePath, const QString& sql) {
    using Clock = std::chrono::steady_clock;
    // argv points into these arrays, so they must live until the child has been spawned.
    const QByteArray programBytes = program.toLocal8Bit();
    const QByteArray storeBytes = storePath.toLocal8Bit();
    const QByteArray sqlBytes = sql.toUtf8();
    char* const argv[] = {const_cast<char*>(programBytes.constData()), const_cast<char*>(storeBytes.constData()),
                          const_cast<char*>(sqlBytes.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected; the child inherits stderr, so the shell's own error
    // messages remain visible.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    // Released before the result is checked, so that the throw below does not leak it.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw Error(QStringLiteral("cannot start %1").arg(program));
    int status = 0;
    // A signal can interrupt waitpid() with an error before the child has ended, so the wait is
    // repeated.
    while (waitpid(pid, &status, 0) < 0) {
    }
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED has to be tested first; a
    // child killed by a signal counts as a failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw Error(QStringLiteral("%1 failed on %2").arg(program, storePath));
    return elapsed;
}

// Samples 12.34 and 5 give "12.3 5.0"; trimming drops the last blank, and no samples give an empty
// text.
QString FormatSamples(const std::vector<double>& samples) {
    QString text;
    for (double sample : samples)
        text += QString::number(sample, 'f', 1) + QLatin1Char(' ');
    return text.trimmed();
}

QString Option(int argc, char** argv, const char* name, const QString& fallback) {
    // The bound leaves room for a value, so a name in last place gets the fallback. The first
    // match wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    }
    return fallback;
}

double ShellScriptMs(const QString& program, const QString& storePath, const QString& scriptPath) {
    QString quoted = scriptPath;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return ShellRunMs(program, storePath, QStringLiteral(".read '%1'").arg(quoted));
}

int Main(int argc, char** argv, const char* name, int (*run)(int, char**)) {
    // The stack of `run` is unwound before the handler prints, so its local objects are already
    // destroyed by then.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 1;
    }
}

}  // namespace kestrova::bench
