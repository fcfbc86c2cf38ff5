#include "app/SpreadsheetExchange.h"

#include "app/Prompts.h"
#include "common/Error.h"
#include "common/TextUtil.h"
#include "sheet/Automation.h"
#include "sheet/LibreOffice.h"
#include "store/Dataset.h"

#include <QApplication>

namespace kestrova {

namespace {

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

// The user sees the fixed message; what went wrong goes to the log.
void ShowFailure(const QString& text, const std::exception& cause) {
    qWarning("kestrova: spreadsheet exchange: %s", qPrintable(ErrorText(cause)));
    ShowMessage(text);
}

// The application stopped answering: its own message, the status bar's account, the reason in the log.
SheetTransfer NotAnswered(const NotAnsweringError& cause, SheetTransfer transfer, bool exporting) {
    ShowFailure(SpreadsheetNotAnsweringMessage(cause.seconds(), exporting), cause);
    transfer.failure = exporting
                           ? QStringLiteral("XLS导出：电子表格软件 %1 秒内没有响应，导出已放弃").arg(cause.seconds())
                           : QStringLiteral("XLS导入：电子表格软件 %1 秒内没有响应，导入已停止，新增 %2 行")
                                 .arg(cause.seconds())
                                 .arg(transfer.stored);
    return transfer;
}

void Export(const QString& description, Dataset& view, SheetTransfer& transfer);
void Import(Dataset& view, SheetTransfer& transfer);

}  // namespace

AutomationProvider& SpreadsheetAutomation() {
    if (g_installed)
        return *g_installed;
    // Lives to the end of the process: its destructor takes back the acceptor it gave the user's office.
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

QString SpreadsheetNotAnsweringMessage(int seconds, bool exporting) {
    return exporting ? QStringLiteral("电子表格软件在 %1 秒内没有响应，本次导出已放弃。\r\n"
                                      "它恢复响应后，本次导出新建的工作簿会被关闭。")
                           .arg(seconds)
                     : QStringLiteral("电子表格软件在 %1 秒内没有响应，本次导入已停止。\r\n"
                                      "此前读到的行已经存入。")
                           .arg(seconds);
}

QString FilterDescription(const QString& groupText, const QString& channelText, const QString& urlText,
                          const QString& resultCaption) {
    QString description = QStringLiteral("分组：") + groupText + QStringLiteral("频道：") + channelText +
                          QStringLiteral("链接：") + urlText;
    if (!resultCaption.isEmpty())
        description += QStringLiteral("状态：") + resultCaption;
    return description;
}

SheetTransfer ExportToSpreadsheet(const QString& description, Dataset& view) {
    SheetTransfer transfer;
    try {
        Export(description, view, transfer);
    } catch (const NotAnsweringError& e) {
        return NotAnswered(e, SheetTransfer(), true);
    }
    return transfer;
}

SheetTransfer ImportFromSpreadsheet(Dataset& view) {
    SheetTransfer transfer;
    try {
        Import(view, transfer);
    } catch (const NotAnsweringError& e) {
        SheetTransfer stopped;
        stopped.stored = transfer.stored;
        return NotAnswered(e, stopped, false);
    }
    return transfer;
}

namespace {

void Export(const QString& description, Dataset& view, SheetTransfer& transfer) {
    if (!view.active() || view.isEmpty())
        return;
    AutoObject application = CreateSpreadsheetApplication(SpreadsheetAutomation());
    if (application.isNull()) {
        ShowMessage(SpreadsheetConnectFailedMessage());
        return;
    }
    AutoObject workbook;
    try {
        application.put(QStringLiteral("Visible"), {}, true);
        AutoObject workbooks = application.callObject(QStringLiteral("WorkBooks"));
        workbook = AutoObject::fromVariant(workbooks.call(QStringLiteral("Add")));
    } catch (const NotAnsweringError&) {
        throw;
    } catch (const std::exception& e) {
        ShowFailure(WorkbookAddFailedMessage(), e);
        return;
    }
    if (workbook.isNull()) {
        ShowMessage(WorkbookAddFailedMessage());
        return;
    }
    transfer.reached = true;
    AutoObject sheet = workbook.getObject(QStringLiteral("WorkSheets"), {1});
    const QString cells = QStringLiteral("Cells");
    if (!description.isEmpty())
        sheet.put(cells, {1, 1}, QStringLiteral("过滤="));
    sheet.put(cells, {1, 2}, description);
    for (int i = 0; i < view.fieldCount(); ++i)
        sheet.put(cells, {2, i + 1}, view.fieldDef(i).displayLabel());
    {
        ControlsSuspended suspended(view);
        // The rows are read by position, not by moving the current row: a put may wait for the application,
        // and the events run meanwhile (a check run storing a result) may move it.
        const int rows = view.recordCount();
        for (int index = 0; index < rows; ++index)
            for (int i = 0; i < view.fieldCount(); ++i)
                sheet.put(cells, {index + 3, i + 1}, Trim(view.displayText(index, i)));
        view.last();
        transfer.rows = rows;
    }
    // Cells still on their way to the sheet are written here; a failure raises like any failed call.
    sheet.release();
}

void Import(Dataset& view, SheetTransfer& transfer) {
    if (!view.active())
        return;
    AutoObject application = AttachSpreadsheetApplication(SpreadsheetAutomation());
    if (application.isNull()) {
        ShowMessage(SpreadsheetConnectFailedMessage());
        return;
    }
    transfer.reached = true;
    application.put(QStringLiteral("Visible"), {}, true);
    AutoObject sheet = application.callObject(QStringLiteral("ActiveSheet"));
    const QString cells = QStringLiteral("Cells");

    ControlsSuspended suspended(view);
    for (int row = 3;; ++row) {
        if (Trim(AutomationValueText(sheet.get(cells, {row, 1}))).isEmpty())
            break;
        ++transfer.rows;
        // The row's cells are read before the row is appended: a read may wait for the application, and the
        // events run meanwhile (a check run storing a result) must not meet a half-made row.
        QStringList texts;
        for (int i = 0; i < view.fieldCount(); ++i)
            texts << (view.fieldDef(i).isAutoIncrement() ? QString()
                                                         : Trim(AutomationValueText(sheet.get(cells, {row, i + 1}))));
        view.append();
        try {
            for (int i = 0; i < view.fieldCount(); ++i)
                if (!texts.at(i).isEmpty())
                    view.setAsString(i, texts.at(i));
        } catch (...) {
            // A row that could not be filled is not kept half-made.
            view.cancel();
            throw;
        }
        try {
            view.post();
            ++transfer.stored;
        } catch (const std::exception& e) {
            view.cancel();
            // A URL the store already holds: the row is dropped without a word. Any other refusal (busy,
            // read-only, I/O, full disk) stops the import: the rows before it are stored.
            if (!IsDuplicateRefusal(e))
                throw StoreError(ErrorText(e) +
                                 QStringLiteral("\n导入已停止：已存入 %1 行，之后的没有存入。").arg(transfer.stored));
        }
    }
}

}  // namespace

QString ExportStatusText(const SheetTransfer& transfer) {
    return QStringLiteral("XLS导出：%1 行").arg(transfer.rows);
}

QString ImportStatusText(const SheetTransfer& transfer) {
    return QStringLiteral("XLS导入：读取 %1 行，新增 %2 行").arg(transfer.rows).arg(transfer.stored);
}

}  // namespace kestrova
