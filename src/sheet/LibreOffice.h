#pragma once

#include "sheet/Automation.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace kestrova {

// Where LibreOffice lives and how it is reached.
struct LibreOfficeOptions {
    // LibreOffice's program folder (soffice, fundamentalrc, the type files).
    QString programDir;
    // The program's LibreOffice plugin (CalcBridge.h); without it no application answers.
    QString pluginPath;
    // The profile of the instance to drive, as a file URL; empty for LibreOffice's default one of this user.
    QString userInstallation;
    // Added to the command line when LibreOffice has to be started for a new object. Without "--headless" the
    // office is started with its window when it can show one (CanShowOfficeWindow).
    QStringList startArguments;
    // Cells puts and gets go to LibreOffice in blocks; false makes one round trip per cell.
    bool batchCells = true;
    // How long starting LibreOffice, or handing a running one its acceptor, may take.
    int startTimeoutMs = 60000;
    // How long one call may wait for LibreOffice's answer (connecting included; a connect that starts the
    // office gets startTimeoutMs more). Past it the program lets go of the connection and the call raises
    // NotAnsweringError: an office that shows a modal dialog, is stopped or deadlocked never holds it longer. The
    // workbooks that connection added are closed when the office answers later: the work given up on leaves
    // nothing behind.
    int answerTimeoutMs = 30000;
};

LibreOfficeOptions DefaultLibreOfficeOptions();

// The profile LibreOffice uses when none is given: $XDG_CONFIG_HOME (else ~/.config) + "/libreoffice/4".
QString DefaultUserInstallationUrl();
// The single-instance socket that a running LibreOffice of the profile listens on.
QString OfficeInstancePipePath(const QString& userInstallationUrl);
// True when something accepts a connection on the Unix socket at `path`: an office's pipe that is not left behind.
bool SocketAnswers(const QString& path);
// True when a LibreOffice instance of this user with that profile runs and answers on its socket.
bool IsOfficeRunning(const QString& userInstallationUrl);
// Process id of that running instance (soffice.bin), 0 when none runs.
qint64 OfficeProcessId(const QString& userInstallationUrl);
// The socket file behind a UNO pipe acceptor of that name, for this user.
QString AcceptorPipePath(const QString& pipeName);
// True when the environment names a display and the LibreOffice in `programDir` has a windowing plugin (a
// build without one, such as Debian's -nogui packages, aborts when asked to show a window).
bool CanShowOfficeWindow(const QString& programDir);

// Answers "Excel.Application" with LibreOffice Calc, driven over UNO (through the plugin, CalcBridge.h) by a
// private pipe acceptor that only this user can reach (never TCP). The other automation names find no
// application. Creating starts LibreOffice when no instance of the profile runs, with its window where a
// display can show it; attaching never starts one. An office the user started as usual (menu, `soffice
// --calc`, a document opened) is handed the acceptor at run time through its own single-instance pipe
// (`soffice --accept=...`), and the acceptor is taken back (`--unaccept`) when the provider ends.
//
// Objects: the application (Visible, WorkBooks, ActiveSheet), the workbooks collection (Add, Count: the open
// spreadsheet documents), a workbook
// (WorkSheets(index or name)), a worksheet (Cells(row, column), 1-based; a put takes text or a number, a get
// answers a text, a number, or nothing for an empty cell).
//
// Threads: the provider and its objects are used from the GUI thread, but no call into LibreOffice is made
// there. Each object made by createObject/getActiveObject owns a thread that makes every call of that
// connection; the GUI thread waits for each answer within answerTimeoutMs while running pending events other
// than user input (so the windows paint and take no input meanwhile). A call that outlives its deadline
// raises NotAnsweringError without waiting on the thread still stuck in it; the workbooks that connection added
// are closed once the office answers the stuck call.
class LibreOfficeProvider : public AutomationProvider {
public:
    explicit LibreOfficeProvider(LibreOfficeOptions options = DefaultLibreOfficeOptions());
    // Takes back the acceptor it gave the office; the office itself keeps running.
    ~LibreOfficeProvider() override;
    LibreOfficeProvider(const LibreOfficeProvider&) = delete;
    LibreOfficeProvider& operator=(const LibreOfficeProvider&) = delete;

    std::shared_ptr<Dispatch> createObject(const QString& name) override;
    std::shared_ptr<Dispatch> getActiveObject(const QString& name) override;

    const LibreOfficeOptions& options() const;
    // Name of this provider's acceptor pipe: random, fixed for the provider's life.
    const QString& pipeName() const;
    // Process id of the LibreOffice this provider started, 0 when it started none.
    qint64 startedProcessId() const;
    // The deadline of the calls made from now on, in every connection of this provider (at first the options'
    // answerTimeoutMs).
    void setAnswerTimeout(int ms);

private:
    struct Shared;
    std::shared_ptr<Dispatch> connect(bool mayStart);

    std::shared_ptr<Shared> m_shared;
};

}  // namespace kestrova
