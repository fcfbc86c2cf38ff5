#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace kestrova {

class ExportSource;

// What the scheme controls show at the start of a rebuild.
struct ExportOptions {
    bool text = true;      // TEXT channel-list text; false: M3U8
    bool suffix = false;   // group lines end in ",#genre#" (TEXT without split only)
    bool oneLine = false;  // one entry per channel, its sources joined with "#"
    bool split = false;    // one page per group
    QString dir;           // file name, or with split the directory of the group files; "" stands for "TV"
};

// One preview page: the output file's path relative to the program's directory ("\" separates directories),
// and its lines.
struct ExportPage {
    QString caption;
    QStringList lines;
};

// The caption of the rows without a group.
QString UngroupedCaption();

// The name a page caption starts with: Dir or "TV"; without split, its extension replaced by the format's.
QString ExportBaseName(const ExportOptions& options);
// Replaces the part from the last "." on, when that dot follows every "\", "/" and ":", by `extension`.
QString ReplaceExtension(const QString& name, const QString& extension);

// The pages of one rebuild. One pass per entry of `groups`, in order, then one per group of a row that no entry
// names, then one for the rows without a group (empty or blanks only); a row is taken by the first pass whose
// group equals its own, both trimmed, without regard to letter case (FoldCase), and written under the list's
// spelling. Every row of `source` is in exactly one pass, and `source` is left empty. Within a pass, channels
// (compared exactly) come in the order of their first row, each channel's sources in view order.
// With split, the group part of a page's caption shows "/" and "\" as "／" and "＼", so that each group names
// one file in the folder (the group lines and group titles keep the group as it is). An M3U8 group-title shows
// a double quote as "'", so that the value reads back whole; the "#EXTM3U" line carries source.listHeader().
// Each stored row is exactly one entry of its page: a character that would end or hide a line where the file is
// read (C0 with CR, LF and TAB, DEL, C1 with NEL, U+2028, U+2029) is written as a space, one for each, in group
// lines, group titles, channel names, URLs, attributes, option lines and the list header. A caption keeps the
// group as it is (the writer refuses a file name holding such a character). A row without them is written as
// it is stored.
// Linear in the number of rows (hash lookups), whatever the number of groups and channels.
std::vector<ExportPage> BuildExportPages(ExportSource& source, const QStringList& groups, const ExportOptions& options);

}  // namespace kestrova
