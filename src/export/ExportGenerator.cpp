#include "export/ExportGenerator.h"

#include "common/TextUtil.h"
#include "export/ExportSource.h"

#include <QHash>
#include <QStringBuilder>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrova {

namespace {

// Whether a character would end or hide a line where the file is read: C0 (CR, LF and TAB included), DEL,
// C1 (NEL included) and the Unicode line and paragraph separators. Line readers break at some of them, and
// the import refuses a line holding any of the others.
constexpr bool BreaksLine(char16_t c) {
    return c < 0x20 || char16_t(c - 0x7F) <= 0x9F - 0x7F || (c | 1) == 0x2029;
}

// This runs over every value written: on x86-64 it tests eight characters at a time (SSE2, which every such
// processor has), which keeps it a small part of a rebuild; elsewhere one at a time.
bool HoldsLineBreak(QStringView text) {
    const char16_t* c = text.utf16();
    const char16_t* const end = c + text.size();
#if defined(__SSE2__)
    // SSE2 compares 16-bit lanes as signed: the lanes are shifted by 0x8000 for unsigned comparisons.
    const __m128i bias = _mm_set1_epi16(short(0x8000));
    const __m128i belowC0End = _mm_set1_epi16(short(0x20 ^ 0x8000));
    const __m128i del = _mm_set1_epi16(0x7F);
    const __m128i belowC1End = _mm_set1_epi16(short((0x9F - 0x7F + 1) ^ 0x8000));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i separator = _mm_set1_epi16(0x2029);
    for (; end - c >= 8; c += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        const __m128i c0 = _mm_cmplt_epi16(_mm_xor_si128(v, bias), belowC0End);
        const __m128i c1 = _mm_cmplt_epi16(_mm_xor_si128(_mm_sub_epi16(v, del), bias), belowC1End);
        const __m128i separators = _mm_cmpeq_epi16(_mm_or_si128(v, one), separator);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(c0, c1), separators)) != 0)
            return true;
    }
#endif
    for (; c < end; ++c) {
        if (BreaksLine(*c))
            return true;
    }
    return false;
}

// `text` with each such character written as a space.
QString Blanked(QString text) {
    for (QChar& c : text) {
        if (BreaksLine(c.unicode()))
            c = QLatin1Char(' ');
    }
    return text;
}

// A stored value as one line of the file: the value itself when it holds no such character (not copied),
// else its blanked copy, kept in `scratch`.
const QString& OneLine(const QString& text, QString& scratch) {
    if (!HoldsLineBreak(text))
        return text;
    scratch = Blanked(text);
    return scratch;
}

QString OneLine(const QString& text) {
    return HoldsLineBreak(text) ? Blanked(text) : text;
}

// An M3U8 entry carries its row's extras: the attributes before group-title, the option lines before the
// URL. A row without extras comes out as an entry always has. `title`, `name` and `sources` are one line
// each already; the extras are made so here.
void EmitEntry(QStringList& lines, const ExportOptions& options, const QString& title, const QString& name,
               const QString& sources, const EntryExtras& extras) {
    // One allocation per line: these run once per exported source.
    if (options.text) {
        lines.append(name % QLatin1Char(',') % sources);
        return;
    }
    if (extras.attributes.isEmpty()) {
        lines.append(QLatin1String("#EXTINF:-1 group-title=\"") % title % QLatin1String("\",") % name);
    } else {
        QString scratch;
        lines.append(QLatin1String("#EXTINF:-1 ") % OneLine(extras.attributes, scratch) %
                     QLatin1String(" group-title=\"") % title % QLatin1String("\",") % name);
    }
    for (const QString& option : extras.options)
        lines.append(OneLine(option));
    lines.append(sources);
}

// A group as the quoted value of group-title: M3U has no escape for a double quote inside it, which would end
// the value early when the line is read, so it is written as "'".
QString GroupTitleValue(const QString& group) {
    return group.contains(QLatin1Char('"')) ? QString(group).replace(QLatin1Char('"'), QLatin1Char('\'')) : group;
}

// A group's part of a split page's caption names one file in the chosen folder, never a folder: its
// separators become the full-width forms, which no file system takes as separators.
QString GroupFileName(QString group) {
    group.replace(QLatin1Char('/'), QChar(0xFF0F));
    group.replace(QLatin1Char('\\'), QChar(0xFF3C));
    return group;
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

    // Pass of each row: the first list entry equal to its group, trimmed, without regard to letter case
    // (FoldCase); a group that no entry names (the store changed after the list was made) gets a pass of its own
    // after the list's, in the order of its first row; the last pass takes the rows whose group is empty or
    // blank. So every row is in exactly one pass.
    QHash<QString, int> passOfKey;
    passOfKey.reserve(groups.size());
    for (int i = int(groups.size()) - 1; i >= 0; --i)  // backwards, so the first of equal entries wins
        passOfKey.insert(FoldCase(Trim(groups.at(i))), i);
    QStringList captions = groups;
    QHash<QString, int> passOfGroup;  // the same answer by exact spelling, so each spelling is folded once
    std::vector<std::vector<int>> rowsOfPass(size_t(captions.size()));
    std::vector<int> ungroupedRows;
    int lastPass = -1;
    for (size_t r = 0; r < rows.size(); ++r) {
        const QString& group = rows[r].group;
        // Rows of one group usually come in runs: compare with the last group before hashing.
        if (r == 0 || group != rows[r - 1].group) {
            auto known = passOfGroup.constFind(group);
            if (known == passOfGroup.constEnd()) {
                const QString trimmed = Trim(group);
                int pass = -1;
                if (!trimmed.isEmpty()) {
                    const QString key = FoldCase(trimmed);
                    const auto found = passOfKey.constFind(key);
                    if (found != passOfKey.constEnd()) {
                        pass = found.value();
                    } else {
                        pass = int(captions.size());
                        passOfKey.insert(key, pass);
                        captions.append(trimmed);
                        rowsOfPass.emplace_back();
                    }
                }
                known = passOfGroup.insert(group, pass);
            }
            lastPass = known.value();
        }
        if (lastPass < 0)
            ungroupedRows.push_back(int(r));
        else
            rowsOfPass[size_t(lastPass)].push_back(int(r));
    }
    const int ungrouped = int(captions.size());
    const int passes = ungrouped + 1;
    rowsOfPass.push_back(std::move(ungroupedRows));

    const QString base = ExportBaseName(options);
    const QString extension = options.text ? QStringLiteral(".txt") : QStringLiteral(".m3u8");
    std::vector<ExportPage> pages;
    ExportPage* open = nullptr;
    // Scratch of the per-pass grouping, reused from pass to pass.
    QHash<QString, int> channelIndex;
    std::vector<int> channelOfRow;
    std::vector<int> firstRows;
    std::vector<int> start;
    std::vector<int> next;
    std::vector<int> ordered;
    for (int pass = 0; pass < passes; ++pass) {
        QString caption = pass < ungrouped ? captions.at(pass) : UngroupedCaption();
        if (options.text && options.suffix && !options.split)
            caption += QStringLiteral(",#genre#");
        if (options.split)
            open = nullptr;
        const std::vector<int>& passRows = rowsOfPass[size_t(pass)];
        if (passRows.empty())
            continue;
        if (!open) {
            pages.push_back({options.split ? base + QLatin1Char('\\') + GroupFileName(caption) + extension : base, {}});
            open = &pages.back();
            if (!options.text) {
                open->lines.append(source.listHeader().isEmpty()
                                       ? QStringLiteral("#EXTM3U")
                                       : QStringLiteral("#EXTM3U ") + OneLine(source.listHeader()));
            }
        }
        // The group line and the group-title show the group as one line; the caption above names the file by
        // the group as it is.
        const QString shown = OneLine(caption);
        if (options.text && !options.split)
            open->lines.append(shown);
        const QString title = options.text ? shown : GroupTitleValue(shown);

        // Channels in the order of their first row, each with its rows in view order: number the channels,
        // then place the rows by a counting sort, so nothing is allocated per channel.
        channelIndex.clear();
        channelOfRow.clear();
        firstRows.clear();
        for (int r : passRows) {
            const QString& channel = rows[size_t(r)].channel;
            auto found = channelIndex.constFind(channel);
            if (found == channelIndex.constEnd()) {
                found = channelIndex.insert(channel, int(firstRows.size()));
                firstRows.push_back(r);
            }
            channelOfRow.push_back(found.value());
        }
        const size_t channelCount = firstRows.size();
        start.assign(channelCount + 1, 0);
        for (int c : channelOfRow)
            ++start[size_t(c) + 1];
        for (size_t c = 0; c < channelCount; ++c)
            start[c + 1] += start[c];
        next.assign(start.begin(), start.end() - 1);
        ordered.resize(passRows.size());
        for (size_t i = 0; i < passRows.size(); ++i)
            ordered[size_t(next[size_t(channelOfRow[i])]++)] = passRows[i];

        for (size_t c = 0; c < channelCount; ++c) {
            QString nameScratch;
            const QString& name = OneLine(rows[size_t(firstRows[c])].channel, nameScratch);
            const int begin = start[c];
            const int end = start[c + 1];
            if (!options.oneLine) {
                for (int i = begin; i < end; ++i) {
                    const ExportRow& row = rows[size_t(ordered[size_t(i)])];
                    QString urlScratch;
                    EmitEntry(open->lines, options, title, name, OneLine(row.url, urlScratch), row.extras);
                }
                continue;
            }
            // Joined starts with the first non-empty source: empty sources before it leave no trace, later
            // ones an empty element; a channel without any non-empty source yields no entry.
            qsizetype length = 0;
            for (int i = begin; i < end; ++i)
                length += rows[size_t(ordered[size_t(i)])].url.size() + 1;
            QString joined;
            joined.reserve(length);
            const EntryExtras* extras = nullptr;  // the channel's entry carries its first row's extras that has any
            for (int i = begin; i < end; ++i) {
                const ExportRow& row = rows[size_t(ordered[size_t(i)])];
                if (!extras && !row.extras.isEmpty())
                    extras = &row.extras;
                const QString& url = row.url;
                if (joined.isEmpty()) {
                    joined += url;  // into the reserved buffer, not sharing the row's
                } else {
                    joined += QLatin1Char('#');
                    joined += url;
                }
            }
            if (HoldsLineBreak(joined))
                joined = Blanked(std::move(joined));
            if (!joined.isEmpty())
                EmitEntry(open->lines, options, title, name, joined, extras ? *extras : EntryExtras());
        }
    }
    source.removeTaken(std::vector<bool>(rows.size(), true));
    source.setFilterGroup(QString());
    return pages;
}

}  // namespace kestrova
