#include "export/ExportGenerator.h"

#include "common/TextUtil.h"
#include "export/ExportSource.h"

#include <QHash>

#include <algorithm>

namespace kestrova {

namespace {

// The channels of one pass, in the order of their first row, each with its sources in view order.
struct ChannelEntries {
    QString name;
    QStringList sources;
};

void EmitEntry(QStringList& lines, const ExportOptions& options, const QString& caption, const QString& name,
               const QString& sources) {
    if (options.text) {
        lines.append(name + QLatin1Char(',') + sources);
        return;
    }
    lines.append(QStringLiteral("#EXTINF:-1 group-title=\"") + caption + QStringLiteral("\",") + name);
    lines.append(sources);
}

}  // namespace

QString UngroupedCaption() {
    return QStringLiteral("[无分类]");
}

QString ReplaceExtension(const QString& name, const QString& extension) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype separator = std::max(
        {name.lastIndexOf(QLatin1Char('\\')), name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char(':'))});
    return (dot > separator ? name.left(dot) : name) + extension;
}

QString ExportBaseName(const ExportOptions& options) {
    const QString base = options.dir.isEmpty() ? QStringLiteral("TV") : options.dir;
    if (options.split)
        return base;
    return ReplaceExtension(base, options.text ? QStringLiteral(".txt") : QStringLiteral(".m3u8"));
}

std::vector<ExportPage> BuildExportPages(ExportSource& source, const QStringList& groups,
                                         const ExportOptions& options) {
    const std::vector<ExportRow>& rows = source.rows();
    const int passes = int(groups.size()) + 1;
    const int ungrouped = passes - 1;

    // Pass of each row: the first list entry equal to its group ignoring A-Z case; the last pass takes the rows
    // whose group is empty (unless an entry of the list is itself empty); other rows are not exported.
    QHash<QString, int> passOfKey;
    passOfKey.reserve(groups.size());
    for (int i = int(groups.size()) - 1; i >= 0; --i)  // backwards, so the first of equal entries wins
        passOfKey.insert(LowerAscii(groups.at(i)), i);
    QHash<QString, int> passOfGroup;  // the same answer by exact spelling, so each spelling is folded once
    std::vector<std::vector<int>> rowsOfPass(static_cast<size_t>(passes));
    std::vector<bool> taken(rows.size(), false);
    for (size_t r = 0; r < rows.size(); ++r) {
        const QString& group = rows[r].group;
        auto known = passOfGroup.constFind(group);
        if (known == passOfGroup.constEnd()) {
            const auto found = passOfKey.constFind(LowerAscii(group));
            const int pass = found != passOfKey.constEnd() ? found.value() : (group.isEmpty() ? ungrouped : -1);
            known = passOfGroup.insert(group, pass);
        }
        if (known.value() < 0)
            continue;
        rowsOfPass[size_t(known.value())].push_back(int(r));
        taken[r] = true;
    }

    const QString base = ExportBaseName(options);
    const QString extension = options.text ? QStringLiteral(".txt") : QStringLiteral(".m3u8");
    std::vector<ExportPage> pages;
    ExportPage* open = nullptr;
    for (int pass = 0; pass < passes; ++pass) {
        QString caption = pass < ungrouped ? groups.at(pass) : UngroupedCaption();
        if (options.text && options.suffix && !options.split)
            caption += QStringLiteral(",#genre#");
        if (options.split)
            open = nullptr;
        const std::vector<int>& passRows = rowsOfPass[size_t(pass)];
        if (passRows.empty())
            continue;
        if (!open) {
            pages.push_back({options.split ? base + QLatin1Char('\\') + caption + extension : base, {}});
            open = &pages.back();
            if (!options.text)
                open->lines.append(QStringLiteral("#EXTM3U"));
        }
        if (options.text && !options.split)
            open->lines.append(caption);

        std::vector<ChannelEntries> channels;
        QHash<QString, int> channelIndex;
        for (int r : passRows) {
            const ExportRow& row = rows[size_t(r)];
            auto found = channelIndex.constFind(row.channel);
            if (found == channelIndex.constEnd()) {
                found = channelIndex.insert(row.channel, int(channels.size()));
                channels.push_back({row.channel, {}});
            }
            channels[size_t(found.value())].sources.append(row.url);
        }
        for (const ChannelEntries& channel : channels) {
            if (!options.oneLine) {
                for (const QString& url : channel.sources)
                    EmitEntry(open->lines, options, caption, channel.name, url);
                continue;
            }
            // Joined starts with the first non-empty source: empty sources before it leave no trace, later
            // ones an empty element; a channel without any non-empty source yields no entry.
            QString joined;
            for (const QString& url : channel.sources)
                joined = joined.isEmpty() ? url : joined + QLatin1Char('#') + url;
            if (!joined.isEmpty())
                EmitEntry(open->lines, options, caption, channel.name, joined);
        }
    }
    source.removeTaken(taken);
    source.setFilterGroup(QString());
    return pages;
}

}  // namespace kestrova
