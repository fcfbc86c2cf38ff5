#pragma once

#include <QString>

namespace kestrova {

class Dataset;

// The two fixed messages of the spreadsheet exchange.
QString SpreadsheetConnectFailedMessage();  // no spreadsheet application could be reached
QString WorkbookAddFailedMessage();         // the application gave no new workbook
// The application did not answer within `seconds`: the export was given up (its workbook is closed when the
// application answers later), or the import stopped (the rows read before stay stored).
QString SpreadsheetNotAnsweringMessage(int seconds, bool exporting);

// The line describing the filter that produced the view: "分组：" group, "频道：" channel, "链接：" URL, and,
// only when a result item is selected (resultCaption not empty), "状态：" and its caption. The texts are
// taken as they stand, untrimmed.
QString FilterDescription(const QString& groupText, const QString& channelText, const QString& urlText,
                          const QString& resultCaption);

// What an export or import moved. `reached` is false when no spreadsheet application took part: a message
// was shown instead (or the view was not open).
struct SheetTransfer {
    bool reached = false;
    int rows = 0;    // sheet rows written (export) or read (import)
    int stored = 0;  // import: rows the store took
    // The status bar's account when the application stopped answering (its message was shown too).
    QString failure;
};

// Writes every row of `view` into a new workbook of a spreadsheet application, started when none runs:
// row 1 "过滤=" (only for a non-empty description) and the description, row 2 the fields' display labels,
// from row 3 the display texts, trimmed, all as text. An unopened or empty view starts nothing. Leaves the
// view on its last row. Failing to reach the application, or to get a new workbook from it, shows its fixed
// message (the cause goes to the log, stderr); other errors raise (the cells written so far stay). An
// application that stops answering at any step gives SpreadsheetNotAnsweringMessage and the account in
// `failure`; the export is given up.
SheetTransfer ExportToSpreadsheet(const QString& description, Dataset& view);

// Appends to `view` the rows of the active sheet of a running spreadsheet application, from row 3 until the
// first row whose column 1 is empty after trimming; column i feeds the view's i-th field, except
// auto-increment fields. Empty cells leave their field without value. Rows the store refuses (a URL it
// already holds) are dropped silently; a cell text its field cannot take raises and ends the import at that
// row, the rows posted before staying stored. No running application: the connect message. An application
// that stops answering stops the import as for the export (`stored` counts the rows stored before).
SheetTransfer ImportFromSpreadsheet(Dataset& view);

// The status bar's account of a finished export or import.
QString ExportStatusText(const SheetTransfer& transfer);
QString ImportStatusText(const SheetTransfer& transfer);

}  // namespace kestrova
