#include "FuzzInput.h"
#include "import/PlaylistParser.h"
#include "import/PlaylistText.h"

// Playlist bytes all the way through loading and parsing: every source handed out has a URL that is
// trimmed, does not start with "#" and holds no "#" at which the list would split (one that a URL, another "#"
// or the end follows), and nothing it carries holds a control character other than tab.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QStringList lines = kestrova::SplitLines(kestrova::DecodePlaylistBytes(FuzzBytes(data, size)));
    kestrova::RemoveLeadingQuestionMarks(lines);
    kestrova::PlaylistParser parser([&](const kestrova::PlaylistSource& source) {
        if (source.url.isEmpty() || source.url.front() == u'#')
            __builtin_trap();
        for (qsizetype at = source.url.indexOf(u'#'); at >= 0; at = source.url.indexOf(u'#', at + 1)) {
            QStringView after = QStringView(source.url).mid(at + 1);
            while (!after.isEmpty() && after.front().unicode() <= 32)
                after = after.mid(1);
            if (after.isEmpty() || after.front() == u'#' || kestrova::StartsWithUrl(after))
                __builtin_trap();
        }
        if (source.url.at(0).unicode() <= 32 || source.url.back().unicode() <= 32)
            __builtin_trap();
        const auto clean = [](const QString& text) {
            for (const QChar c : text) {
                if ((c.unicode() < 0x20 && c != u'\t') || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
                    return false;
            }
            return true;
        };
        if (!clean(source.group) || !clean(source.channel) || !clean(source.url) || !clean(source.extras.attributes) ||
            !clean(source.extras.options.join(QString())))
            __builtin_trap();
    });
    parser.parseLines(lines);
    return 0;
}
