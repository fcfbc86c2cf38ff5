/*
 * Sends message boxes and the open-file dialog through one process-wide state that decides whether
 * they appear. The box methods all end in Show(), which translates the text unless console mode is
 * set, then tries scripted mode, console mode and a real box, in that order. openFileName() makes
 * the same choice for the file dialog. Scripted calls are recorded, and prepared answers and file
 * names are used up in the order they were queued.
 */
#include "app/Prompts.h"

#include "app/ErrorBox.h"
#include "common/TextUtil.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QPushButton>
#include <QQueue>

#include <cstdio>

namespace kestrova {

namespace {

// Both flags may be set at once; scripted is tested first. Answers for boxes and names for file
// dialogs wait in separate queues, so their relative order does not matter.
struct ScriptState {
    bool scripted = false;
    bool console = false;
    QQueue<QMessageBox::StandardButton> answers;
    QQueue<QString> fileNames;
    QList<Prompts::Shown> shown;
};

ScriptState& State() {
    static ScriptState state;
    return state;
}

QMessageBox::StandardButton Show(QWidget* parent, Prompts::Kind kind, QMessageBox::Icon icon, const QString& given,
                                 const QString& message, QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton defaultButton) {
    ScriptState& state = State();
    // The desktop's boxes speak the interface's Chinese; kestrova-cli's lines keep the core's English.
    const QString caption = state.console ? given : DesktopText(given);
    const QString text = state.console ? message : DesktopText(message);
    if (state.scripted) {
        // The record holds the text as the box would show it, after translation. A prepared answer
        // is returned without comparing it with the buttons, so queue one that the box offers.
        state.shown.append({kind, caption, text, buttons, defaultButton});
        if (!state.answers.isEmpty())
            return state.answers.dequeue();
        return defaultButton;
    }
    if (state.console) {
        std::fprintf(stderr, "%s: %s\n", caption.toLocal8Bit().constData(), text.toLocal8Bit().constData());
        std::fflush(stderr);
        return defaultButton;
    }
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // Esc answers Cancel where the box has it, otherwise the default button: a Yes/No box with No
    // as default gives No.
    box.setEscapeButton(buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel : defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// Icons and type names from a file's name alone. Qt's usual provider asks the MIME database, which reads the
// first bytes of every file whose name it does not know (a store's "-wal" and "-shm" among them).
class NameOnlyIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    // Needs only to know whether the entry is a folder; every file gets the same general icon.
    QIcon icon(const QFileInfo& info) const override { return icon(info.isDir() ? Folder : File); }
    QString type(const QFileInfo& info) const override {
        if (info.isDir())
            return QFileDialog::tr("Folder");
        // A name that matches no known pattern gives an empty list; "a.db-wal" is then described
        // by its suffix, as "db-wal File".
        const QList<QMimeType> types = m_mime.mimeTypesForFileName(info.fileName());
        if (!types.isEmpty())
            return types.first().comment();
        return info.suffix().isEmpty() ? QFileDialog::tr("File")
                                       : info.suffix() + QLatin1Char(' ') + QFileDialog::tr("File");
    }

private:
    QMimeDatabase m_mime;
};

}  // namespace

std::unique_ptr<QFileDialog> Prompts::OpenFileDialog(QWidget* parent, const QString& caption, const QString& directory,
                                                     const QString& filter) {
    // Static, so that it outlives the dialogs handed to callers.
    static NameOnlyIconProvider provider;  // the dialog does not own its provider
    auto dialog = std::make_unique<QFileDialog>(parent, caption, directory, filter);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setIconProvider(&provider);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return dialog;
}

QMessageBox::StandardButton Prompts::ask(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                         const QString& text, QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) {
    return Show(parent, Kind::Question, icon, caption, text, buttons, defaultButton);
}

void Prompts::inform(QWidget* parent, const QString& caption, const QString& text) {
    Show(parent, Kind::Information, QMessageBox::Information, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

void Prompts::warn(QWidget* parent, const QString& caption, const QString& text) {
    Show(parent, Kind::Warning, QMessageBox::Warning, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

void Prompts::error(QWidget* parent, const QString& text) {
    Show(parent, Kind::Error, QMessageBox::Critical, AppTitle(), text, QMessageBox::Ok, QMessageBox::Ok);
}

QString Prompts::openFileName(QWidget* parent, const QString& caption, const QString& filter) {
    ScriptState& state = State();
    if (state.scripted) {
        state.shown.append({Kind::OpenFile, caption, filter, QMessageBox::NoButton, QMessageBox::NoButton});
        // An empty queue answers like a cancelled dialog. Unlike in Show(), the caption and the
        // filter are recorded as given, without translation.
        return state.fileNames.isEmpty() ? QString() : state.fileNames.dequeue();
    }
    if (state.console)
        return QString();
    const std::unique_ptr<QFileDialog> dialog = OpenFileDialog(parent, caption, QString(), filter);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    return dialog->selectedFiles().first();
}

void Prompts::setScripted(bool scripted) {
    // Each call empties the queues and the record, even when the mode does not change, so prepare
    // answers after switching scripted mode on.
    ScriptState& state = State();
    state.scripted = scripted;
    state.answers.clear();
    state.fileNames.clear();
    state.shown.clear();
}

void Prompts::setConsole(bool console) {
    State().console = console;
}

bool Prompts::scripted() {
    return State().scripted;
}
void Prompts::setNextAnswer(QMessageBox::StandardButton answer) {
    State().answers.enqueue(answer);
}
void Prompts::setNextFileName(const QString& fileName) {
    State().fileNames.enqueue(fileName);
}
// The reference is to the live list: later prompts add to it and clearShown() empties it, so copy
// it to keep a snapshot.
const QList<Prompts::Shown>& Prompts::shown() {
    return State().shown;
}
void Prompts::clearShown() {
    State().shown.clear();
}

}  // namespace kestrova
