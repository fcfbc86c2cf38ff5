#pragma once

// Editing a grid's cell as a user does. Header only: the tests that use it link Qt Widgets.

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QtTest>

namespace kestrova::test {

// Opens the cell editor (F2), replaces its text and ends the edit with `key` (Return confirms, Tab goes on to the
// next cell, Escape abandons).
inline void TypeIntoCell(QAbstractItemView* grid, int row, int column, const QString& text,
                         Qt::Key key = Qt::Key_Return) {
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(row, column));
    QTest::keyClick(grid, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY2(editor, "no cell editor opened");
    editor->selectAll();
    editor->insert(text);  // as an input method delivers it; keyClicks knows only ASCII
    QPointer<QLineEdit> open(editor);
    QTest::keyClick(editor, key);
    QTRY_VERIFY(!open);  // the delegate commits and closes the editor from the event loop
}

}  // namespace kestrova::test
