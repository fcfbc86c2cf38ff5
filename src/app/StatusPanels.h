#pragma once

#include <QStatusBar>

class QLabel;

namespace kestrova {

// A status bar of two text panels: panel 0 has a set width, panel 1 takes the rest of the bar.
class StatusPanels : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusPanels(QWidget* parent = nullptr);

    QString panelText(int panel) const;
    void setPanelText(int panel, const QString& text);
    int panelWidth(int panel) const;
    void setPanel0Width(int width);

private:
    QLabel* m_panels[2];
};

}  // namespace kestrova
