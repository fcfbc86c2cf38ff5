/*
 * Turns page texts into bytes, writes them to checked paths and words the messages about the
 * outcome. A save first resolves and checks every caption, so that a refused name stops it before
 * the first write. Then each text is encoded and handed to the file door in order. A failure at
 * one page is raised again with the list of files already written. Characters that GBK cannot hold
 * are traced from their text positions back to channel names for the notice.
 */
#include "export/ExportWriter.h"

#include "common/Error.h"
#include "common/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace {

// The pages of a save go into the program's folder and the scheme's folders below it, made where missing.
OutputRules ExportRules() {
    OutputRules rules;
    rules.standardOutput = false;
    rules.makeFolders = true;
    return rules;
}

}  // namespace

ExportEncoding ExportEncodingFor(int itemIndex) {
    switch (itemIndex) {
    case 1:
        return ExportEncoding::Utf8;
    case 2:
        return ExportEncoding::Utf16Le;
    default:
        return ExportEncoding::Ansi;
    }
}

QByteArray EncodeExportText(const QString& text, ExportEncoding encoding, std::vector<qsizetype>* replaced) {
    switch (encoding) {
    case ExportEncoding::Utf8:
        return text.toUtf8();
    case ExportEncoding::Utf16Le: {
        // Each UTF-16 unit takes two bytes, and a surrogate pair is copied as its two units. The
        // buffer may start uninitialized because the conversion fills all of it.
        QByteArray bytes(text.size() * 2, Qt::Uninitialized);
        qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data());
        return bytes;
    }
    // Leaves the switch for the GBK path below, the one path that reports replacements; the other
    // two leave `replaced` untouched.
    case ExportEncoding::Ansi:
        break;
    }
    // The encoder needs a list to append to, so a local one serves when the caller passed null.
    std::vector<qsizetype> ignored;
    return EncodeGbkReplacing(text, replaced ? *replaced : ignored);
}

QString ExportFileText(const QStringList& lines) {
    // Counted first so that the text is allocated once; the 2 is for CR LF. The lines "ab" and "c"
    // need 4 + 3 = 7 units.
    qsizetype length = 0;
    for (const QString& line : lines)
        length += line.size() + 2;
    QString text;
    text.reserve(length);
    for (const QString& line : lines) {
        text += line;
        text += QLatin1String("\r\n");
    }
    return text;
}

QString ExportTargetPath(const QString& programDirectory, const QString& caption) {
    static const QRegularExpression driveLetter(QStringLiteral("^[A-Za-z]:"));
    const auto invalid = [] { return Error(QStringLiteral("Invalid filename")); };
    // The pattern is one letter and a colon at the very start: "C:out.txt" is refused, while
    // "News:1.txt" passes this test.
    if (caption.isEmpty() || driveLetter.match(caption).hasMatch())
        throw invalid();
    // The file calls take a C string: a NUL would end the name early, and no file name of a list holds a
    // control character.
    if (std::any_of(caption.cbegin(), caption.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        throw invalid();
    QString relative = caption;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Looked for before cleanPath, which would resolve the ".." and hide it: "a/../b" would become
    // "b". Whole components are compared, so a name such as "a..b" is allowed.
    for (const QString& component : relative.split(QLatin1Char('/'))) {
        if (component == QLatin1String(".."))
            throw invalid();
    }
    // A folder the user gave as an absolute path is taken as it stands: a maintainer's web or sync folder.
    if (relative.startsWith(QLatin1Char('/'))) {
        const QString full = QDir::cleanPath(relative);
        if (full == QLatin1String("/"))
            throw invalid();
        return QDir::toNativeSeparators(full);
    }
    const QString root = QDir::cleanPath(programDirectory);
    // The test below compares against the root plus a slash. With the root "/opt/app", neither
    // "/opt/app" itself nor "/opt/app2/x" counts as inside.
    const QString full = QDir::cleanPath(root + QLatin1Char('/') + relative);
    // A caption that names the directory itself, or that cleaning took elsewhere, addresses no file inside it.
    if (!full.startsWith(root + QLatin1Char('/')) || full.size() <= root.size() + 1)
        throw invalid();
    return QDir::toNativeSeparators(full);
}

QString RebasedCaption(const QString& caption, const QString& builtBase, const QString& currentBase) {
    // With `builtBase` "TV" and `currentBase` "Out", "TV\Sport.txt" becomes "Out\Sport.txt"; the
    // part after the base is not touched.
    if (!caption.startsWith(builtBase))
        return caption;
    return currentBase + caption.mid(builtBase.size());
}

QString VisibleCaption(const QString& caption) {
    QString shown;
    shown.reserve(caption.size());
    for (const QChar c : caption) {
        // Unicode's control pictures follow the order of the C0 codes from U+2400, so a line feed
        // (0x0A) shows as U+240A. DEL has its picture outside that run and needs its own branch.
        if (c.unicode() < 0x20)
            shown += QChar(0x2400 + c.unicode());
        else if (c.unicode() == 0x7F)
            shown += QChar(0x2421);
        else if (c.category() == QChar::Other_Control)
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

namespace {

QString PageErrorText(const QString& caption, const QString& reason, const QStringList& written, int notWritten) {
    QString text = reason + QStringLiteral("\n页面：") + VisibleCaption(caption);
    // When the first page fails, nothing was saved before it, and the reason and caption are the
    // whole message.
    if (!written.isEmpty()) {
        text += QStringLiteral("\n保存已停止：之前的 %1 个页面已保存，此页面及之后的 %2 个页面没有保存。")
                    .arg(written.size())
                    .arg(notWritten);
    }
    return text;
}

QString RefusedPagesText(const std::vector<ExportPagesRefused::Page>& pages) {
    QString text = QStringLiteral("没有保存任何文件：%1 个页面的文件名不可用。").arg(pages.size());
    for (const ExportPagesRefused::Page& page : pages)
        text += QStringLiteral("\n页面：%1（%2）").arg(VisibleCaption(page.caption), page.reason);
    return text;
}

}  // namespace

ExportPageError::ExportPageError(const QString& caption, const QString& reason, const QStringList& written,
                                 int notWritten)
    : Error(PageErrorText(caption, reason, written, notWritten)), m_caption(caption), m_reason(reason),
      m_written(written), m_notWritten(notWritten) {}

// The base class is constructed before m_pages, so the text is composed while `pages` still holds
// its entries; the move comes after.
ExportPagesRefused::ExportPagesRefused(std::vector<Page> pages)
    : Error(RefusedPagesText(pages)), m_pages(std::move(pages)) {}

// Refusals are collected instead of stopping at the first, so the user sees all of them at once.
// Since one refusal makes the call raise, a returned list has exactly one path per file in the
// same order, and WriteExportFiles relies on that to pair them by index.
QStringList CheckExportTargets(const QString& programDirectory, const std::vector<ExportFile>& files) {
    QStringList paths;
    std::vector<ExportPagesRefused::Page> refused;
    for (const ExportFile& file : files) {
        try {
            const QString path = ExportTargetPath(programDirectory, file.caption);
            // The file system refuses a name longer than NAME_MAX bytes, and a path longer than PATH_MAX.
            const QByteArray encoded = QFile::encodeName(path);
            // PATH_MAX counts the terminating NUL and NAME_MAX does not, hence "<" here and "<="
            // below. Sizes are in encoded bytes: with a NAME_MAX of 255 and UTF-8 names, 100
            // Chinese characters take 300 bytes and do not fit.
            bool fits = encoded.size() < PATH_MAX;
            for (const QByteArray& part : encoded.split('/'))
                fits = fits && part.size() <= NAME_MAX;
            if (!fits)
                throw Error(FileErrorMessage(ENAMETOOLONG));
            try {
                CheckOutput(path, ExportRules());
            } catch (const FileError& e) {
                // A target the system refuses (a read-only file) stops the save at its page, as a failed write
                // does; one the door refuses (a store, a folder) refuses the whole save.
                if (e.refusal())
                    throw;
            }
            paths.append(path);
        } catch (const Error& e) {
            // Invalid captions, names that are too long and the refusals rethrown above all end
            // here, each kept with its own reason.
            refused.push_back({file.caption, e.message()});
        }
    }
    if (!refused.empty())
        throw ExportPagesRefused(std::move(refused));
    return paths;
}

QStringList ExportChannelsAt(const QString& text, const std::vector<qsizetype>& positions, int limit) {
    QStringList channels;
    const bool m3u = text.startsWith(QLatin1String("#EXTM3U"));
    qsizetype lineStart = -1;  // of the line last looked at
    for (const qsizetype position : positions) {
        if (channels.size() >= limit)
            break;
        const qsizetype start = text.lastIndexOf(QLatin1Char('\n'), position - 1) + 1;
        // Several replaced characters in one line come one after another, so the line is parsed
        // once for all of them.
        if (start == lineStart)
            continue;
        lineStart = start;
        qsizetype end = text.indexOf(QLatin1Char('\n'), position);
        if (end < 0)
            end = text.size();
        QStringView line = QStringView(text).mid(start, end - start);
        if (line.endsWith(u'\r'))
            line.chop(1);
        // An M3U entry's option and address lines belong to the "#EXTINF" line before them.
        if (m3u && !line.startsWith(u"#EXTINF", Qt::CaseInsensitive)) {
            const qsizetype entry = text.lastIndexOf(QLatin1String("\n#EXTINF"), start - 1, Qt::CaseInsensitive);
            if (entry >= 0) {
                // `entry` is the index of the line feed before "#EXTINF", so the line itself
                // begins one further on; trimming drops its CR.
                const qsizetype entryEnd = text.indexOf(QLatin1Char('\n'), entry + 1);
                line = QStringView(text).mid(entry + 1, entryEnd - entry - 1).trimmed();
            }
        }
        QString name;
        if (line.startsWith(u"#EXTINF", Qt::CaseInsensitive)) {
            // Commas inside quoted attributes do not end the header: #EXTINF:-1
            // group-title="A,B",News yields "News".
            bool quoted = false;
            for (qsizetype i = 0; i < line.size(); ++i) {
                if (line.at(i) == u'"')
                    quoted = !quoted;
                else if (line.at(i) == u',' && !quoted) {
                    name = line.mid(i + 1).toString();
                    break;
                }
            }
        } else {
            // "News,url" gives "News". "Sport,#genre#" is a group line and stays whole, as does a
            // line without a comma.
            const qsizetype comma = line.indexOf(u',');
            const QStringView after = comma < 0 ? QStringView() : line.mid(comma + 1);
            name = (comma < 0 || after == u"#genre#") ? line.toString() : line.left(comma).toString();
        }
        // A channel may have a line for each of its sources; skipping known names makes `limit`
        // count different channels, not lines.
        if (!channels.contains(name))
            channels.append(name);
    }
    return channels;
}

QString ExportReplacementNotice(const std::vector<ExportReplacements>& replaced) {
    if (replaced.empty())
        return QString();
    const int pagesShown = 10;
    // The total covers every page, also those the list below leaves out: of 12 pages, 10 are
    // listed and the last line mentions the other 2.
    int total = 0;
    for (const ExportReplacements& page : replaced)
        total += page.count;
    QString notice = QStringLiteral("文件已保存，但有 %1 个字符在 GBK 编码中没有对应的字符，已写为“?”：").arg(total);
    for (size_t i = 0; i < replaced.size() && i < size_t(pagesShown); ++i) {
        const ExportReplacements& page = replaced[i];
        notice += QStringLiteral("\n%1：%2 个").arg(VisibleCaption(page.caption)).arg(page.count);
        if (!page.channels.isEmpty())
            notice += QStringLiteral("，见 ") + page.channels.join(QStringLiteral("、"));
    }
    if (replaced.size() > size_t(pagesShown))
        notice += QStringLiteral("\n……另有 %1 个页面").arg(replaced.size() - size_t(pagesShown));
    notice += QStringLiteral("\n如需保留这些字符，请改用“UTF-8”或“UNICODE”编码再保存。");
    return notice;
}

QString ExportSavedNote(const ExportSaveResult& result, const QString& programDirectory) {
    // The folder is that of the last file written, which may lie below the program's directory or,
    // for an absolute caption, elsewhere.
    const QString folder =
        result.files.isEmpty() ? QDir::cleanPath(programDirectory) : QFileInfo(result.lastFile()).absolutePath();
    return QStringLiteral("已保存 %1 个文件于 %2").arg(result.files.size()).arg(QDir::toNativeSeparators(folder));
}

QString ExportNotSavedNote(const ExportPagesRefused& refused) {
    return QStringLiteral("没有保存任何文件：%1 个页面的文件名不可用").arg(refused.pages().size());
}

QString ExportStoppedNote(const ExportPageError& stopped, const QString& programDirectory) {
    // Wrapped as a save result so that a stopped save shares the wording of a finished one; the
    // note reads nothing but `files`.
    ExportSaveResult written;
    written.files = stopped.written();
    return ExportSavedNote(written, programDirectory) + QStringLiteral("，%1 个页面没有保存").arg(stopped.notWritten());
}

void ReplaceFileContents(const QString& path, const QByteArray& bytes) {
    // makeFolders is not switched on here, in contrast to ExportRules.
    OutputRules rules;
    rules.standardOutput = false;
    WriteOutput(path, bytes, rules);
}

ExportSaveResult WriteExportFiles(const QString& programDirectory, const std::vector<ExportFile>& files,
                                  ExportEncoding encoding) {
    const QStringList paths = CheckExportTargets(programDirectory, files);
    ExportSaveResult result;
    std::vector<qsizetype> replaced;
    for (size_t i = 0; i < files.size(); ++i) {
        const ExportFile& file = files[i];
        try {
            const QString& path = paths.at(qsizetype(i));
            // EncodeExportText appends to the list, so without this the positions of earlier pages
            // would be counted again for this one.
            replaced.clear();
            const QByteArray bytes = EncodeExportText(file.text, encoding, &replaced);
            WriteOutput(path, bytes, ExportRules());
            result.files.append(path);
        } catch (const Error& e) {
            // The count includes the failing page: with 5 files and a failure at i = 2, two are
            // listed as written and 3 as not written.
            ExportPageError error(file.caption, e.message(), result.files, int(files.size() - i));
            // The new error replaces the caught one, so a system error number has to be copied
            // over; errors of other types carry none and give 0.
            const auto* fileError = dynamic_cast<const FileError*>(&e);
            error.setSystemError(fileError ? fileError->systemError() : 0);
            throw error;
        }
        if (!replaced.empty()) {
            const int channelsShown = 3;
            // The positions are indexes into the text, not into the encoded bytes, so the channels
            // are looked up in file.text.
            result.replaced.push_back(
                {file.caption, int(replaced.size()), ExportChannelsAt(file.text, replaced, channelsShown)});
        }
    }
    return result;
}

}  // namespace kestrova
