#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include <memory>

class QFileDialog;

namespace kestrova {

// Every modal box and file dialog of the program goes through here, so tests can pre-answer them and
// nothing in a headless run ever blocks. In scripted mode nothing is shown: each call is recorded and
// answered from the queue of prepared answers, or with the box's default button when the queue is empty.
class Prompts {
public:
    enum class Kind { Question, Information, Warning, Error, OpenFile };

    struct Shown {
        Kind kind;
        QString caption;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
    };

    static QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                           const QString& text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton);
    static void inform(QWidget* parent, const QString& caption, const QString& text);
    static void warn(QWidget* parent, const QString& caption, const QString& text);
    // The standard error box: the error's own text, the application title as caption, an OK button.
    static void error(QWidget* parent, const QString& text);
    // Empty when the user cancels. The dialog is the one OpenFileDialog() makes.
    static QString openFileName(QWidget* parent, const QString& caption, const QString& filter);
    // The open dialog of the program: Qt's own (a desktop's native dialog reads files to guess their types), with
    // icons and types taken from file names alone: the program's folder may hold large lists, and a native
    // dialog reading each of them shows nothing for seconds.
    static std::unique_ptr<QFileDialog> OpenFileDialog(QWidget* parent, const QString& caption,
                                                       const QString& directory, const QString& filter);

    // For a program without a display: nothing is shown; each box's caption and text go to stderr as one line
    // and its default button answers; a file dialog answers as cancelled. Scripted mode takes precedence.
    static void setConsole(bool console);

    // Test control.
    static void setScripted(bool scripted);
    static bool scripted();
    static void setNextAnswer(QMessageBox::StandardButton answer);
    static void setNextFileName(const QString& fileName);
    static const QList<Shown>& shown();
    static void clearShown();
};

}  // namespace kestrova
