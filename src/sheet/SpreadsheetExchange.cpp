/*
 * Copies a dataset's records into a new workbook and appends records from the active sheet of a
 * running spreadsheet application. Both directions take their application from the same provider:
 * export asks for a created one, import attaches to an existing one. They share one sheet layout:
 * row 1 holds the filter description, row 2 the captions, and records start at row 3 with field i
 * in column i + 1, so a change to one side must be matched in the other. A missing application
 * ends in a message box, while later failures reach the caller as exceptions.
 */
#include "sheet/SpreadsheetExchange.h"

#include "common/ErrorBox.h"
#include "common/Prompts.h"
#include "common/TextUtil.h"
#include "sheet/Automation.h"
#include "sheet/LibreOffice.h"
#include "store/Dataset.h"

#include <QApplication>

namespace kestrova {

namespace {

// Not owned: whoever installs a provider keeps it alive until another, or null, replaces it. Null
// selects the built-in LibreOffice provider.
AutomationProvider* g_installed = nullptr;

// Holds the dataset's attached controls suspended for as long as it lives.
class ControlsSuspended {
public:
    explicit ControlsSuspended(Dataset& dataset) : m_dataset(dataset) { m_dataset.disableControls(); }
    ~ControlsSuspended() { m_dataset.enableControls(); }
    ControlsSuspended(const ControlsSuspended&) = delete;
    ControlsSuspended& operator=(const ControlsSuspended&) = delete;

private:
    Dataset& m_dataset;
};

void ShowMessage(const QString& text) {
    Prompts::inform(QApplication::activeWindow(), AppTitle(), text);
}

}  // namespace

AutomationProvider& SpreadsheetAutomation() {
    if (g_installed)
        return *g_installed;
    // Built on the first call that finds nothing installed, then kept until the program exits.
    static LibreOfficeProvider standard;
    return standard;
}

void SetSpreadsheetAutomation(AutomationProvider* provider) {
    g_installed = provider;
}

QString SpreadsheetConnectFailedMessage() {
    return QStringLiteral("连接MS EXCEL/WPS ET软件失败！\r\n你必须先打开要处理的.xls文件");
}

QString WorkbookAddFailedMessage() {
    return QStringLiteral("EXCEL打开记录文件失败！");
}

// The first three labels appear even when their texts are empty; only the status part is left out
// with an empty caption.
QString FilterDescription(const QString& groupText, const QString& channelText, const QString& urlText,
                          const QString& resultCaption) {
    QString description = QStringLiteral("分组：") + groupText + QStringLiteral("频道：") + channelText +
                          QStringLiteral("链接：") + urlText;
    if (!resultCaption.isEmpty())
        description += QStringLiteral("状态：") + resultCaption;
    return description;
}

void ExportToSpreadsheet(const QString& description, Dataset& view) {
    if (!view.active() || view.isEmpty())
        return;
    AutoObject application = CreateSpreadsheetApplication(SpreadsheetAutomation());
    if (application.isNull()) {
        ShowMessage(SpreadsheetConnectFailedMessage());
        return;
    }
    application.put(QStringLiteral("Visible"), {}, true);
    AutoObject workbooks = application.callObject(QStringLiteral("WorkBooks"));
    AutoObject workbook = AutoObject::fromVariant(workbooks.call(QStringLiteral("Add")));
    if (workbook.isNull()) {
        ShowMessage(WorkbookAddFailedMessage());
        return;
    }
    AutoObject sheet = workbook.getObject(QStringLiteral("WorkSheets"), {1});
    const QString cells = QStringLiteral("Cells");
    if (!description.isEmpty())
        sheet.put(cells, {1, 1}, QStringLiteral("过滤="));
    sheet.put(cells, {1, 2}, description);
    for (int i = 0; i < view.fieldCount(); ++i)
        sheet.put(cells, {2, i + 1}, view.fieldDef(i).displayLabel());
    {
        // The inner block enables the controls again before the final release, and also when a put
        // raises midway.
        ControlsSuspended suspended(view);
        int row = 3;
        view.first();
        while (!view.eof()) {
            // The second record's third field (i = 2) goes to row 4, column 3.
            for (int i = 0; i < view.fieldCount(); ++i)
                sheet.put(cells, {row, i + 1}, Trim(view.displayText(view.currentIndex(), i)));
            ++row;
            view.next();
        }
    }
    // Cells still on their way to the sheet are written here; a failure raises like any failed call.
    sheet.release();
}

void ImportFromSpreadsheet(Dataset& view) {
    if (!view.active())
        return;
    AutoObject application = AttachSpreadsheetApplication(SpreadsheetAutomation());
    if (application.isNull()) {
        ShowMessage(SpreadsheetConnectFailedMessage());
        return;
    }
    application.put(QStringLiteral("Visible"), {}, true);
    AutoObject sheet = application.callObject(QStringLiteral("ActiveSheet"));
    const QString cells = QStringLiteral("Cells");

    ControlsSuspended suspended(view);
    int stored = 0;
    // Column 1 decides where the data ends: the first row with a blank there stops the import,
    // even if other columns or later rows are filled.
    for (int row = 3;; ++row) {
        if (Trim(AutomationValueText(sheet.get(cells, {row, 1}))).isEmpty())
            break;
        view.append();
        try {
            for (int i = 0; i < view.fieldCount(); ++i) {
                // A skipped field still occupies its column, so the fields after it stay aligned
                // with the exported layout. When it is field 0, its cell serves only as the end
                // marker.
                if (view.fieldDef(i).isAutoIncrement())
                    continue;
                const QString text = Trim(AutomationValueText(sheet.get(cells, {row, i + 1})));
                // A blank cell leaves the field as append() set it up.
                if (!text.isEmpty())
                    view.setAsString(i, text);
            }
        } catch (...) {
            // A row that could not be filled is not kept half-made.
            view.cancel();
            throw;
        }
        try {
            view.post();
            // Counts successful posts only: if row 3 is stored, row 4 is a duplicate and row 5 is
            // refused, the error reports 1.
            ++stored;
        } catch (const std::exception& e) {
            view.cancel();
            // A URL the store already holds: the row is dropped without a word. Any other refusal (busy,
            // read-only, I/O, full disk) stops the import: the rows before it are stored.
            if (!IsDuplicateRefusal(e))
                throw StoreError(ErrorText(e) +
                                 QStringLiteral("\n导入已停止：已存入 %1 行，之后的没有存入。").arg(stored));
        }
    }
}

}  // namespace kestrova
