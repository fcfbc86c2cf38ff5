#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace kestrova {

// The character encodings of a saved file, by the item the encoding control shows.
enum class ExportEncoding { Ansi = 0, Utf8 = 1, Utf16Le = 2 };

// Item 1 is UTF-8, 2 UTF-16LE; 0, no item (-1) and anything else the ANSI code page (936).
ExportEncoding ExportEncodingFor(int itemIndex);

// The bytes of `text`, without byte-order mark. Code page 936 raises, naming the character, when a character
// has no form there: nothing is replaced by "?" silently.
QByteArray EncodeExportText(const QString& text, ExportEncoding encoding);

// A file's text: every line followed by CR LF, the last one included.
QString ExportFileText(const QStringList& lines);

// One file to write: its path relative to the program's directory ("\" or "/" separate directories) and text.
struct ExportFile {
    QString caption;
    QString text;
};

// The full path of a caption under `programDirectory`, with the platform's separators. A caption that could
// address anything outside the directory (a ".." component, an absolute path, a drive letter) raises
// "Invalid filename".
QString ExportTargetPath(const QString& programDirectory, const QString& caption);

// The message of a failed file operation, by the system's error number: "File not found", "Invalid filename",
// "Too many open files", "File access denied", "Disk full" or "I/O error <number>".
QString FileErrorMessage(int systemError);

// Replaces the file at `path` with `bytes`: they are written to a new file beside it, which is renamed over the
// target only when complete, so a failure leaves an existing file whole. The replaced file's permission bits
// are kept. A target that is read-only (no write permission for the user, or none for anyone) is refused
// with "File access denied". Failures raise with FileErrorMessage's text; the new file is then removed.
void ReplaceFileContents(const QString& path, const QByteArray& bytes);

// Writes the files in order under `programDirectory`, creating missing directories, and returns the full path
// of the last one ("" when there is none). The first failure stops the save: the files before it are written,
// its own target and the ones after it are untouched.
QString WriteExportFiles(const QString& programDirectory, const std::vector<ExportFile>& files,
                         ExportEncoding encoding);

}  // namespace kestrova
