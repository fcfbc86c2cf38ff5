#pragma once

#include <QStatusBar>

class QLabel;

namespace kestrova {

// A status bar of two text panels: panel 0 has a set width, panel 1 takes the rest of the bar, and never less
// than its text needs (panel 0 then shrinks). The panels are placed by hand, not by a layout, so a panel's
// width never becomes a minimum width of the window (the window sets panel 0 from its own width on every
// resize).
class StatusPanels : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusPanels(QWidget* parent = nullptr);

    QString panelText(int panel) const;
    void setPanelText(int panel, const QString& text);
    // The width the panel is shown at.
    int panelWidth(int panel) const;
    void setPanel0Width(int width);
    // A widget (the progress of a check run) that, while shown, takes the right end of panel 0, at most
    // `width` pixels and never more than half of the panel; the bar takes ownership. Shown or hidden with
    // showOverlay().
    void setOverlay(QWidget* overlay, int width);
    void showOverlay(bool on);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePanels();

    QLabel* m_panels[2];
    int m_panel0Width = 50;
    QWidget* m_overlay = nullptr;
    int m_overlayWidth = 0;
};

}  // namespace kestrova
