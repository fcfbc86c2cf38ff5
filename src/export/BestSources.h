#pragma once

// The sources a maintainer publishes: the N best working sources of each channel, channels matched by name
// the way lists write one channel differently.

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kestrova {

class Dataset;
class ExportSource;

// The key a channel name is matched by: full-width letters and digits as their ASCII forms, letter case folded,
// blanks and "-" between a letter and a digit (either way round) removed, and a trailing quality suffix ("HD",
// "FHD", "高清", "超清", after a blank, "-" or directly) dropped; blanks at both ends trimmed and inner runs of
// blanks made one. So "CCTV-1", "CCTV1", "cctv 1" and "ＣＣＴＶ－１ 高清" are one channel; "CCTV-1" and
// "CCTV-10" are not.
QString ChannelKey(const QString& name);

// Names that one channel goes by, which no rule can know ("CCTV-1" is also "中央一台"): each line of an alias
// file is a channel's name and then its other names, comma-separated; blank lines and lines starting with "#"
// say nothing. Keys map to the key of the line's first name.
class ChannelAliases {
public:
    // Reads the file; raises naming the file and line when it cannot be read or a line names no channel.
    static ChannelAliases FromFile(const QString& path);
    static ChannelAliases FromLines(const QStringList& lines, const QString& source = QString());

    // The key `name` is matched by: ChannelKey, then the alias table.
    QString keyOf(const QString& name) const;

private:
    QHash<QString, QString> m_keys;
};

// What the choice reads of one source: its row's figures (NULL as nullopt) and its record of checks.
struct SourceFigures {
    bool ok = false;  // its stored result is OK
    std::optional<int> width;
    std::optional<int> height;
    std::optional<int> speedKBps;
    std::optional<int> connectMs;
    int checks = 0;    // kept checks
    int okChecks = 0;  // of them OK
};

struct BestChoice {
    int perChannel = 1;               // N
    std::optional<int> minHeight;     // --min-height
    std::optional<int> minSpeedKBps;  // --min-speed
};

// The indexes of the sources to publish, in publishing order: channels (by `keys`, one per source) in the order
// of their first source, each with its best OK sources first, at most N: larger picture (height, then width)
// first, then higher speed, then shorter connect time, then the better record (the share of OK checks, then
// more checks). A source below the minimum height or speed, or without the figure asked for, is left out.
// Sources that compare equal keep their order.
std::vector<int> ChooseBestSources(const std::vector<SourceFigures>& sources, const QStringList& keys,
                                   const BestChoice& choice);

// The same over the rows of a view (by row index, in publishing order): each row's result and figures, its
// record from the view's store, its channel by `aliases`.
std::vector<int> ChooseBestViewRows(const Dataset& view, const BestChoice& choice, const ChannelAliases& aliases);

// The export source narrowed to ChooseBestViewRows of `view`, whose rows it holds in the same order.
void KeepBestSources(ExportSource& source, const Dataset& view, const BestChoice& choice,
                     const ChannelAliases& aliases);

}  // namespace kestrova
