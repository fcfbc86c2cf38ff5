/*
 * Asks and tells the user things through message boxes and an open-file dialog, or stands in for
 * them when nobody is there to click. A prompt takes one of three routes, chosen from a single
 * process-wide state: scripted records it and answers from a queue, console answers without a
 * dialog, and otherwise a modal Qt dialog runs. Scripted is tested first, so it wins when both
 * flags are set. The state has no lock.
 */
#include "common/Prompts.h"

#include "common/TextUtil.h"

#include <QFileDialog>
#include <QPushButton>
#include <QQueue>

#include <cstdio>

namespace kestrova {

namespace {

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

// In scripted mode the notices use up queued answers too, although their callers drop the result:
// with No queued, an inform() before an ask() takes the No and the ask() gets its default. A
// queued answer is not checked against `buttons`.
QMessageBox::StandardButton Show(QWidget* parent, Prompts::Kind kind, QMessageBox::Icon icon, const QString& caption,
                                 const QString& text, QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton defaultButton) {
    ScriptState& state = State();
    if (state.scripted) {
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
    // Escape must map to a button the box has: Cancel if offered, else the default, so Yes|No with
    // default No gives No.
    box.setEscapeButton(buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel : defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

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
        // The filter is recorded in the text field.
        state.shown.append({Kind::OpenFile, caption, filter, QMessageBox::NoButton, QMessageBox::NoButton});
        return state.fileNames.isEmpty() ? QString() : state.fileNames.dequeue();
    }
    // An empty name is also what a cancelled dialog returns, so callers need one check.
    if (state.console)
        return QString();
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

// Clears the queues and the record whichever way it switches, so queue answers after this call.
void Prompts::setScripted(bool scripted) {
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
// Refers to the live list: later scripted prompts extend it and clearShown() empties it.
const QList<Prompts::Shown>& Prompts::shown() {
    return State().shown;
}
void Prompts::clearShown() {
    State().shown.clear();
}

}  // namespace kestrova
