#pragma once

#include "common/Error.h"
#include "common/OutputFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace kestrova {

// The character encodings of a saved file, by the item the encoding control shows.
enum class ExportEncoding { Ansi = 0, Utf8 = 1, Utf16Le = 2 };

// Item 1 is UTF-8, 2 UTF-16LE; 0, no item (-1) and anything else the ANSI code page (936).
ExportEncoding ExportEncodingFor(int itemIndex);

// The bytes of `text`, without byte-order mark. In code page 936 a character without a form there is written
// as "?"; when `replaced` is given, the index in `text` of each such character is appended to it.
QByteArray EncodeExportText(const QString& text, ExportEncoding encoding, std::vector<qsizetype>* replaced = nullptr);

// A file's text: every line followed by CR LF, the last one included.
QString ExportFileText(const QStringList& lines);

// One file to write: its path relative to the program's directory ("\" or "/" separate directories) and text.
struct ExportFile {
    QString caption;
    QString text;
};

// The full path of a caption, with the platform's separators ("\" and "/" both separate folders): an absolute
// caption (the user's folder given as "/srv/iptv/out") as it stands, a relative one under `programDirectory`.
// A caption with a ".." component, a drive letter, naming no file (a folder alone, the root) or holding a control
// character (NUL, CR, LF, TAB, ESC, DEL, C1) raises "Invalid filename".
QString ExportTargetPath(const QString& programDirectory, const QString& caption);

// `caption` with each control character shown as a visible sign (NUL as U+2400, DEL as U+2421, C1 as "\u0085"),
// for messages: a caption is shown whole, never cut at a NUL or broken by a line feed.
QString VisibleCaption(const QString& caption);

// A save that failed at one page: `reason()` is the file operation's own message (FileErrorMessage's text,
// "Invalid filename", "Disk full"), and the error's text, the one its box shows, adds the page's caption and,
// when files were written before it, how many pages were saved and how many were not.
class ExportPageError : public Error {
public:
    ExportPageError(const QString& caption, const QString& reason, const QStringList& written = {}, int notWritten = 0);
    const QString& caption() const noexcept { return m_caption; }
    const QString& reason() const noexcept { return m_reason; }
    // The files written before the failure (full paths), and the pages not written (the failed one included).
    const QStringList& written() const noexcept { return m_written; }
    int notWritten() const noexcept { return m_notWritten; }
    // The system's error number behind the failure (a folder that could not be made rather than the file
    // open that failed after it); 0 when the failure was not the system's.
    int systemError() const noexcept { return m_systemError; }
    void setSystemError(int systemError) { m_systemError = systemError; }

private:
    QString m_caption;
    QString m_reason;
    QStringList m_written;
    int m_notWritten = 0;
    int m_systemError = 0;
};

// A save refused before any file was written: the pages whose names no file can take (ExportTargetPath refuses
// them, or a part of the path is longer than a file name may be). The error's text names every such page with
// its reason, and says that nothing was written.
class ExportPagesRefused : public Error {
public:
    struct Page {
        QString caption;
        QString reason;
    };
    explicit ExportPagesRefused(std::vector<Page> pages);
    const std::vector<Page>& pages() const noexcept { return m_pages; }

private:
    std::vector<Page> m_pages;
};

// The full paths of the files' targets (ExportTargetPath), checked all by the file door before anything is
// written: raises ExportPagesRefused naming every page refused.
QStringList CheckExportTargets(const QString& programDirectory, const std::vector<ExportFile>& files);

// The characters of one page that code page 936 has no form for, written as "?".
struct ExportReplacements {
    QString caption;
    int count = 0;
    QStringList channels;  // the first few channels (or group lines) holding them, each once, in file order
};

// What a save did: the files written in order (full paths) and, in code page 936, the pages that held
// characters written as "?".
struct ExportSaveResult {
    QStringList files;
    std::vector<ExportReplacements> replaced;
    QString lastFile() const { return files.isEmpty() ? QString() : files.last(); }
};

// The caption of a page built under the base name `builtBase` (ExportBaseName), as a save names it now that the
// base name is `currentBase`: a save writes under the "保存于" value in effect when it is pressed, also where the
// page's text was not rebuilt since that value changed. A caption that does not start with `builtBase` (the
// base changed under a page) is kept.
QString RebasedCaption(const QString& caption, const QString& builtBase, const QString& currentBase);

// The channels that the characters at `positions` of a page's `text` belong to, each once, at most `limit`: the
// name of a "name,url" line, of an "#EXTINF" line (the text after its first comma outside quotes) and of the
// option and address lines after it (in a text starting "#EXTM3U"); a group line is named by itself.
QStringList ExportChannelsAt(const QString& text, const std::vector<qsizetype>& positions, int limit);

// The notice after a save in code page 936 that wrote "?" for some characters: how many in which pages, the
// first channels that held them, and the way to keep them. "" when nothing was replaced.
QString ExportReplacementNotice(const std::vector<ExportReplacements>& replaced);

// The status bar's note after a save: how many files were written and into which folder.
QString ExportSavedNote(const ExportSaveResult& result, const QString& programDirectory);

// The status bar's note after a save refused before writing (nothing written), or stopped at a page (what was
// written, and how many pages were not).
QString ExportNotSavedNote(const ExportPagesRefused& refused);
QString ExportStoppedNote(const ExportPageError& stopped, const QString& programDirectory);

// Replaces the file at `path` with `bytes` through the file door (common/OutputFile.h): whole or not at all, a
// link's target written, never a store; its folder must exist. Raises FileError.
void ReplaceFileContents(const QString& path, const QByteArray& bytes);

// Writes the files in order under `programDirectory` through the file door, creating missing directories. Every
// target is checked first (CheckExportTargets): a page that no file can take refuses the whole save, nothing
// written. A failure while writing stops the save with an ExportPageError: the files before it are written (the
// error lists them), its own target and the ones after it are untouched.
ExportSaveResult WriteExportFiles(const QString& programDirectory, const std::vector<ExportFile>& files,
                                  ExportEncoding encoding);

}  // namespace kestrova
