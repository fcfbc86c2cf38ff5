/*
 * Picks the sources worth publishing by ranking the working ones within each channel and keeping
 * the first few. ChannelKey reduces a channel name to a comparison key, and ChannelAliases maps
 * such keys onto one channel's key through a table built from text lines. ChooseBestSources does
 * the filtering and ranking on plain figures and keys, and returns indexes into its input.
 * ChooseBestViewRows fills those figures from a dataset and its check histories, so the indexes it
 * returns are view rows. KeepBestSources then uses them to pick rows of an export source, which
 * works only while source and view hold the same rows in the same order.
 */
#include "export/BestSources.h"

#include "common/Error.h"
#include "common/TextUtil.h"
#include "export/ExportSource.h"
#include "store/Dataset.h"
#include "store/RecHistory.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace kestrova {

namespace {

bool IsBlankOrDash(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('-');
}

bool IsAsciiLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Drops one quality suffix from the end of `key` (folded); false when it has none. "hd" and "fhd" count only
// where no ASCII letter stands right before them ("tvbhd" keeps its letters); the Chinese ones always.
bool DropQualitySuffix(QString& key) {
    for (const char16_t* suffix : {u"高清", u"超清", u"fhd", u"hd"}) {
        const QString text = QString::fromUtf16(suffix);
        // A name that is nothing but the suffix, such as "hd", is kept, which also guarantees that
        // a character exists before the suffix for the test below.
        if (!key.endsWith(text) || key.size() == text.size())
            continue;
        const QChar before = key.at(key.size() - text.size() - 1);
        if (text.at(0).unicode() < 0x80 && IsAsciiLetter(before))
            continue;
        key.chop(text.size());
        while (!key.isEmpty() && IsBlankOrDash(key.back()))
            key.chop(1);
        // True tells ChannelKey to try again on the shortened key; an emptied key has nothing more
        // to strip and ends its loop.
        return !key.isEmpty();
    }
    return false;
}

}  // namespace

QString ChannelKey(const QString& name) {
    // Normalizing and folding come first because the suffix and dash tests below know only
    // lower-case ASCII forms: "ＣＣＴＶ－１ 高清" becomes "cctv-1 高清" here, "cctv-1" after the suffix loop
    // and "cctv1" after the joining.
    QString key = FoldCase(name.normalized(QString::NormalizationForm_KC)).simplified();
    // Repeats for stacked suffixes, as in "cctv1 hd 高清"; each true result has shortened the key,
    // so the loop ends.
    while (DropQualitySuffix(key)) {
    }
    // Blanks and dashes between a letter and a digit, either way round, are how lists write one name.
    QString joined;
    joined.reserve(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (IsBlankOrDash(key.at(i)) && !joined.isEmpty()) {
            qsizetype end = i;
            while (end < key.size() && IsBlankOrDash(key.at(end)))
                ++end;
            const QChar left = joined.back();
            // A run at the end of the key has no right neighbour; the null character is neither
            // letter nor digit, so the run stays.
            const QChar right = end < key.size() ? key.at(end) : QChar();
            if ((left.isLetter() && right.isDigit()) || (left.isDigit() && right.isLetter())) {
                // Steps to the last character of the run, and the loop's increment then lands on
                // the character after it. Between two digits or two letters the run is copied
                // unchanged, so "5-1" does not become "51".
                i = end - 1;
                continue;
            }
        }
        joined += key.at(i);
    }
    return joined;
}

ChannelAliases ChannelAliases::FromLines(const QStringList& lines, const QString& source) {
    ChannelAliases aliases;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList names = line.split(QLatin1Char(','));
        const QString channel = ChannelKey(names.front());
        if (channel.isEmpty())
            throw Error(QStringLiteral("%1:%2: the line names no channel").arg(source).arg(i + 1));
        // The first name is entered too, mapped to itself. When a key occurs again on a later
        // line, insert replaces the earlier mapping, so the last line wins.
        for (const QString& name : names) {
            const QString key = ChannelKey(name);
            if (!key.isEmpty())
                aliases.m_keys.insert(key, channel);
        }
    }
    return aliases;
}

ChannelAliases ChannelAliases::FromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Error(QStringLiteral("%1: cannot read: %2").arg(path, file.errorString()));
    constexpr qint64 kMaxAliasFileBytes = 16 * 1024 * 1024;
    if (file.size() > kMaxAliasFileBytes)
        throw Error(QStringLiteral("%1: larger than %2 bytes").arg(path).arg(kMaxAliasFileBytes));
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so without this test a partly read file
    // would pass as a shorter alias list.
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("%1: cannot read: %2").arg(path, file.errorString()));
    return FromLines(QString::fromUtf8(bytes).split(QLatin1Char('\n')), path);
}

QString ChannelAliases::keyOf(const QString& name) const {
    const QString key = ChannelKey(name);
    // A key without an entry stands for itself. The table is consulted once: the result is not
    // looked up again.
    return m_keys.value(key, key);
}

std::vector<int> ChooseBestSources(const std::vector<SourceFigures>& sources, const QStringList& keys,
                                   const BestChoice& choice) {
    QHash<QString, int> channelOf;
    std::vector<std::vector<int>> channels;
    for (int i = 0; i < int(sources.size()); ++i) {
        // A channel takes its place by its first source, kept or not.
        const QString& key = keys.at(i);
        auto found = channelOf.constFind(key);
        if (found == channelOf.constEnd()) {
            found = channelOf.insert(key, int(channels.size()));
            channels.emplace_back();
        }
        const SourceFigures& source = sources[size_t(i)];
        if (!source.ok)
            continue;
        if (choice.minHeight && (!source.height || *source.height < *choice.minHeight))
            continue;
        if (choice.minSpeedKBps && (!source.speedKBps || *source.speedKBps < *choice.minSpeedKBps))
            continue;
        channels[size_t(*found)].push_back(i);
    }
    // Unknown figures rank below every known one.
    const auto higher = [](const std::optional<int>& a, const std::optional<int>& b) {
        return a.value_or(-1) > b.value_or(-1);
    };
    const auto better = [&](int left, int right) {
        const SourceFigures& a = sources[size_t(left)];
        const SourceFigures& b = sources[size_t(right)];
        if (a.height.value_or(-1) != b.height.value_or(-1))
            return higher(a.height, b.height);
        if (a.width.value_or(-1) != b.width.value_or(-1))
            return higher(a.width, b.width);
        if (a.speedKBps.value_or(-1) != b.speedKBps.value_or(-1))
            return higher(a.speedKBps, b.speedKBps);
        // An unknown connect time counts as the longest possible, since here the smaller figure
        // wins; -1 would put it first.
        const qint64 connectA = a.connectMs ? *a.connectMs : std::numeric_limits<qint64>::max();
        const qint64 connectB = b.connectMs ? *b.connectMs : std::numeric_limits<qint64>::max();
        if (connectA != connectB)
            return connectA < connectB;
        // The better record: the larger share of OK checks (cross-multiplied), then the longer record.
        const qint64 shareA = qint64(a.okChecks) * std::max(b.checks, 1);
        // Compares okA/checksA with okB/checksB without division: 9 of 10 against 4 of 5 gives
        // 9*5=45 over 4*10=40, so the first wins. The floor of 1 makes an unchecked source count
        // as share 0; with a factor of 0 both products would be 0 and it would tie with any
        // record. The 64-bit type keeps the products from overflowing.
        const qint64 shareB = qint64(b.okChecks) * std::max(a.checks, 1);
        if (shareA != shareB)
            return shareA > shareB;
        return a.checks > b.checks;
    };
    std::vector<int> chosen;
    // A negative count is taken as 0 and chooses nothing; converted directly to size_t it would
    // become a huge limit.
    const size_t keep = size_t(std::max(choice.perChannel, 0));
    for (std::vector<int>& channel : channels) {
        // Stability is what leaves equal sources in input order. A channel whose sources were all
        // filtered out is empty here and adds nothing.
        std::stable_sort(channel.begin(), channel.end(), better);
        chosen.insert(chosen.end(), channel.begin(), channel.begin() + qsizetype(std::min(keep, channel.size())));
    }
    return chosen;
}

std::vector<int> ChooseBestViewRows(const Dataset& view, const BestChoice& choice, const ChannelAliases& aliases) {
    const QHash<qint64, CheckHistorySummary> histories = CheckHistorySummaries(view.connection());
    const auto field = [&](const char* name) { return view.fieldByName(QLatin1String(name)); };
    const int fid = field("fID"), channel = field("fChannel"), result = field("fResult"), width = field("fVWidth"),
              height = field("fVHeight"), speed = field("fSpeed"), connect = field("fConnect");
    const auto figure = [&](int row, int column) {
        const QVariant value = view.valueAt(row, column);
        // Null has to stay distinct from 0: a null figure fails a requested minimum and ranks
        // below a stored 0.
        return value.isNull() ? std::nullopt : std::optional<int>(value.toInt());
    };
    std::vector<SourceFigures> figures;
    figures.reserve(size_t(view.recordCount()));
    QStringList keys;
    keys.reserve(view.recordCount());
    for (int row = 0; row < view.recordCount(); ++row) {
        SourceFigures f;
        f.ok = view.displayText(row, result) == QLatin1String("OK");
        f.width = figure(row, width);
        f.height = figure(row, height);
        f.speedKBps = figure(row, speed);
        f.connectMs = figure(row, connect);
        // A row whose fID has no history gets a default-constructed summary.
        const CheckHistorySummary history = histories.value(view.valueAt(row, fid).toLongLong());
        f.checks = history.checks;
        f.okChecks = history.okChecks;
        figures.push_back(f);
        // Figures and keys grow together, one entry per row, so an index chosen from them is the
        // row number. BuildExportPages groups by the exact channel text instead, so spellings that
        // share a key here still form separate channels there.
        keys.append(aliases.keyOf(view.displayText(row, channel)));
    }
    return ChooseBestSources(figures, keys, choice);
}

void KeepBestSources(ExportSource& source, const Dataset& view, const BestChoice& choice,
                     const ChannelAliases& aliases) {
    const std::vector<ExportRow>& rows = source.rows();
    std::vector<ExportRow> chosen;
    // Rows are copied in publishing order, and the new list is complete before assign changes the
    // source that `rows` came from.
    for (const int row : ChooseBestViewRows(view, choice, aliases))
        chosen.push_back(rows[size_t(row)]);
    source.assign(std::move(chosen));
}

}  // namespace kestrova
