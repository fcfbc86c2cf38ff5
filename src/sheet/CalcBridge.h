#pragma once

#include "sheet/Automation.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

// The seam between the program and its LibreOffice plugin (kestrova_sheet_libreoffice.so), which alone links
// LibreOffice's UNO libraries. Only these abstract classes, Qt value types and kestrova::Error cross it; the
// plugin raises every failure as kestrova::Error carrying LibreOffice's message. Each object is used by one
// thread at a time (the thread that owns the program's calls into that office); CalcOffice::disconnect() alone
// may be called from any thread while another one waits in a call.

namespace kestrova {

// One sheet of a Calc document. Rows and columns are 1-based.
class CalcSheet {
public:
    virtual ~CalcSheet() = default;
    // The sheet's size: the last row and column a cell may have.
    virtual int lastRow() const = 0;
    virtual int lastColumn() const = 0;
    // Texts, numbers and booleans go in as such; an invalid value writes an empty text.
    virtual void write(const CellBlock& block) = 0;
    // rows * columns values, row by row: a text, a number (double), or an invalid QVariant for an empty cell.
    virtual std::vector<QVariant> read(int row, int column, int rows, int columns) = 0;
};

class CalcDocument {
public:
    virtual ~CalcDocument() = default;
    virtual int sheetCount() = 0;
    virtual std::unique_ptr<CalcSheet> sheetAt(int index) = 0;               // 1-based
    virtual std::unique_ptr<CalcSheet> sheetNamed(const QString& name) = 0;  // nullptr when there is none
    // Closes the document without asking, its changes discarded.
    virtual void close() = 0;
};

// The desktop of one connected office.
class CalcOffice {
public:
    virtual ~CalcOffice() = default;
    // Shows or hides the window of the office's current frame (nothing when it has none).
    virtual void setCurrentWindowVisible(bool visible) = 0;
    // A new Calc document, made the active one; nullptr when the office gave no spreadsheet.
    virtual std::unique_ptr<CalcDocument> addDocument(bool hidden) = 0;
    // The active sheet of the active document; raises when there is none or it is not a spreadsheet.
    virtual std::unique_ptr<CalcSheet> activeSheet() = 0;
    // How many spreadsheet documents the office has open.
    virtual int spreadsheetCount() = 0;
    // Ends the connection without waiting for the office: a call waiting for its answer, now or later, raises
    // at once. Any thread; the documents stay open in the office. Destroying the object does not end it: UNO maps
    // an object of the office to one proxy in this process whichever connection reached it first, so the objects
    // a newer connection works with may travel over this one.
    virtual void disconnect() = 0;
};

class CalcBridge {
public:
    virtual ~CalcBridge() = default;
    // Connects over the UNO pipe acceptor of that name, without waiting for an answer from the office: the
    // first round trip is the first call on the office object. nullptr when nobody accepts on it (yet); other
    // failures raise. `programDir` is LibreOffice's program folder, which the local UNO runtime boots from.
    virtual std::unique_ptr<CalcOffice> connect(const QString& programDir, const QString& pipeName) = 0;
};

// The plugin's one entry point: extern "C", answers its bridge (owned by the plugin, alive until the process
// ends) when the caller's interface version is the plugin's, else nullptr.
constexpr int kCalcBridgeVersion = 3;
constexpr const char* kCalcBridgeEntry = "kestrova_calc_bridge";
using CalcBridgeEntry = CalcBridge* (*)(int version);

// The plugin's file name. The program looks for it beside its executable (the build tree, a portable copy),
// then in the installed tree's private library folder (bin/../lib/kestrova/); with neither, the path beside.
constexpr const char* kCalcPluginFileName = "kestrova_sheet_libreoffice.so";
QString CalcPluginPathFor(const QString& executableFolder);
// CalcPluginPathFor the running executable's folder.
QString DefaultCalcPluginPath();

// Any thread. Opens the plugin at `path` once per path (it stays loaded) and answers its bridge; raises with the
// loader's reason when the file is missing, a library it needs (LibreOffice's) cannot be found, or it is not the
// plugin of this program version. The UNO libraries the plugin links are opened first from LibreOffice's
// program folder `officeProgram`, where their own dependencies are found (the links to them on the system's
// library path are not enough); the plugin carries no library search path of its own.
CalcBridge& LoadCalcBridge(const QString& path, const QString& officeProgram);

}  // namespace kestrova
