#pragma once

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

namespace kestrova {

// A captioned group of radio items laid out in columns, with "no item selected" as a valid state (-1).
// itemClicked is raised only by the user's clicks; setItemIndex changes the selection silently.
class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent = nullptr);

    int itemIndex() const;
    void setItemIndex(int index);
    QRadioButton* item(int index) const { return m_items.value(index); }
    int count() const { return int(m_items.size()); }

signals:
    void itemClicked(int index);

private:
    QButtonGroup* m_group;
    QList<QRadioButton*> m_items;
};

}  // namespace kestrova
