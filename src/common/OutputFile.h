#pragma once

// The one door for every file either program writes: export pages, playlists and results of kestrova-cli,
// anything else. One set of rules, checked before any work starts and again when the file is written:
//
// - "-" is standard output (where the caller allows it).
// - A symbolic link is followed (to the system's own depth) and its target is written; the link stays.
// - Only regular files are replaced, whole or not at all: the bytes go to a new file in the target's folder
//   (unnamed while it is written where the file system allows, else a short hidden ".kst…" name), which then
//   takes the target's name. A write that fails or is stopped leaves no file behind; a hidden one left by a
//   killed process is removed by the next write into that folder. The replaced file's permission bits are kept.
// - A character device or FIFO (/dev/null, /dev/stdout, a pipe) is written as a shell redirection writes it:
//   opened and written, never replaced or removed. A folder, socket or block device is refused.
// - A store is never written, by any name or link: a file holding an SQLite database, a store open in this
//   process, or a companion of one ("-wal", "-shm", "-journal", there or not) is refused as "<file> is a store".
// - A missing folder is not made unless the caller says so (OutputRules::makeFolders); the error names it.
// - A read-only target (no write permission for the user, or none for anyone) is refused with
//   "File access denied". Where the folder takes no new file but the target may be written, it is rewritten in
//   place.
//
// Errors are FileError: for a refusal the message names the file and why ("<file> is a store", "<folder>: no such
// folder"); for the system's failures, FileErrorMessage's text, the system's error number beside it.

#include "common/Error.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace kestrova {

// Why the door refused a target. Its message names the file first and the reason after it (FileRefusalMessage).
enum class FileRefusal { None, Folder, NotAFolder, NoSuchFolder, Socket, BlockDevice, Store, Changed };

// The door's message for refusing `file` ("<file> is a store", "<folder>: no such folder", "<file> changed while
// it was written"); with an empty `file`, the reason's own words after the name.
QString FileRefusalMessage(FileRefusal reason, const QString& file);
// The same refusal in the desktop's words (Chinese), the file's name first as in FileRefusalMessage.
QString DesktopFileRefusalMessage(FileRefusal reason, const QString& file);
// Every reason the door gives for a refusal.
inline constexpr FileRefusal kFileRefusals[] = {
    FileRefusal::Folder,      FileRefusal::NotAFolder, FileRefusal::NoSuchFolder, FileRefusal::Socket,
    FileRefusal::BlockDevice, FileRefusal::Store,      FileRefusal::Changed};

// A file operation the system refused, or a target the door refuses. `systemError()`: the system's error number
// (0 for the door's own refusals), for callers that name the cause in the system's words (kestrova-cli).
class FileError : public Error {
public:
    FileError(const QString& message, int systemError) : Error(message), m_systemError(systemError) {}
    FileError(FileRefusal reason, const QString& file) : Error(FileRefusalMessage(reason, file)), m_reason(reason) {}
    int systemError() const noexcept { return m_systemError; }
    // The door refused the target by its rules; the message names it.
    bool refusal() const noexcept { return m_reason != FileRefusal::None; }
    FileRefusal refusalReason() const noexcept { return m_reason; }

private:
    int m_systemError = 0;
    FileRefusal m_reason = FileRefusal::None;
};

// The message of a failed file operation, by the system's error number: "File not found", "Invalid filename",
// "Too many open files", "File access denied", "Disk full" or "I/O error <number>".
QString FileErrorMessage(int systemError);

struct OutputRules {
    bool standardOutput = true;  // "-" is standard output; else it is a file named "-"
    bool makeFolders = false;    // missing folders of the target are made (when written, not when checked)
};

// A target that passed the door's check.
struct OutputTarget {
    enum class Kind { StandardOutput, File, Stream };
    Kind kind = Kind::File;
    QString named;     // as the caller named it
    QString resolved;  // the file written: absolute, links followed; empty for standard output
    OutputRules rules;
};

// Checks `path` by the rules above without writing anything (a missing folder with makeFolders passes when
// the nearest existing folder above it can take one). Raises FileError.
OutputTarget CheckOutput(const QString& path, const OutputRules& rules = {});

// Checks that `folder` exists (or, with makeFolders, can be made) and can be entered, for outputs whose names
// come later (a page per group); whether each file can be written is CheckOutput's question. Returns it absolute, links
// resolved (as given when it is still to be made). Raises FileError.
QString CheckOutputFolder(const QString& folder, const OutputRules& rules = {});

// Writes `bytes` to the target, checking it again first. Raises FileError; a file it replaces stays whole then.
void WriteOutput(const OutputTarget& target, const QByteArray& bytes);
inline void WriteOutput(const QString& path, const QByteArray& bytes, const OutputRules& rules = {}) {
    WriteOutput(CheckOutput(path, rules), bytes);
}

// A file written piece by piece and put in place by commit() (a results file that grows while a run goes). A
// stream that is destroyed without commit() leaves the target as it was. Not thread-safe.
class OutputStream {
public:
    // Checks the target and opens the new file. Raises FileError.
    explicit OutputStream(const OutputTarget& target);
    ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    void write(const QByteArray& bytes);
    // The file takes the target's name (checked again); later writes raise.
    void commit();
    const OutputTarget& target() const { return m_target; }

private:
    struct Pending;
    OutputTarget m_target;
    Pending* m_pending = nullptr;
};

}  // namespace kestrova
