#pragma once

#include <QComboBox>

namespace kestrova {

// An editable combo box that announces when its list is about to drop down (so the list can be refilled
// first), never completes typed text from its list, and can have its list replaced without touching the
// typed text or raising any change.
class DropDownCombo : public QComboBox {
    Q_OBJECT
public:
    explicit DropDownCombo(QWidget* parent = nullptr);

    void showPopup() override;
    // Replaces the list; the edit text stays as typed and no signal is raised.
    void replaceItems(const QStringList& items);
    // Sets the edit text without raising any signal.
    void setTextSilently(const QString& text);

signals:
    void dropDown();
};

}  // namespace kestrova
