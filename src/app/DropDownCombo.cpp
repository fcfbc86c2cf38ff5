/*
 * Refills a combo box's list or sets its text without telling listeners; the combo and its line
 * edit are both blocked, because each has change signals of its own.
 */
#include "app/DropDownCombo.h"

#include <QLineEdit>
#include <QSignalBlocker>

namespace kestrova {

DropDownCombo::DropDownCombo(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    setDuplicatesEnabled(true);
}

// A directly connected slot refills the list before the base class shows it.
void DropDownCombo::showPopup() {
    emit dropDown();
    QComboBox::showPopup();
}

void DropDownCombo::replaceItems(const QStringList& items) {
    const QString typed = currentText();
    const int cursor = lineEdit()->cursorPosition();
    const QSignalBlocker blockCombo(this);
    const QSignalBlocker blockEdit(lineEdit());
    clear();
    addItems(items);
    // Adding to an emptied combo selects its first item, which would replace the typed text.
    setCurrentIndex(-1);
    setEditText(typed);
    lineEdit()->setCursorPosition(cursor);
}

void DropDownCombo::setTextSilently(const QString& text) {
    const QSignalBlocker blockCombo(this);
    const QSignalBlocker blockEdit(lineEdit());
    setCurrentIndex(-1);
    setEditText(text);
}

}  // namespace kestrova
