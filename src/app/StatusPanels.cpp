/*
 * Places two labels and an optional overlay widget in a status bar by direct geometry. The setters
 * store the wanted widths or text, and placePanels() works out the geometry from them, so a change
 * that affects the widths has to end with a call to it.
 */
#include "app/StatusPanels.h"

#include <QLabel>

namespace kestrova {

StatusPanels::StatusPanels(QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(false);
    for (int i = 0; i < 2; ++i) {
        m_panels[i] = new QLabel(this);
        m_panels[i]->setObjectName(QStringLiteral("panel%1").arg(i));
        m_panels[i]->setFrameShape(QFrame::Panel);
        m_panels[i]->setFrameShadow(QFrame::Sunken);
    }
    placePanels();
}

QString StatusPanels::panelText(int panel) const {
    return m_panels[panel]->text();
}

void StatusPanels::setPanelText(int panel, const QString& text) {
    m_panels[panel]->setText(text);
    if (panel == 1)
        placePanels();  // a longer position may need more room
}

int StatusPanels::panelWidth(int panel) const {
    return m_panels[panel]->width();
}

void StatusPanels::setPanel0Width(int width) {
    // Apart from a negative raised to 0, the wish is kept as given, so panel 0 grows back once the
    // bar is wide enough.
    m_panel0Width = qMax(0, width);
    placePanels();
}

void StatusPanels::setOverlay(QWidget* overlay, int width) {
    m_overlay = overlay;
    m_overlayWidth = width;
    overlay->setParent(this);
    overlay->hide();
    placePanels();
}

void StatusPanels::showOverlay(bool on) {
    if (!m_overlay)
        return;
    m_overlay->setVisible(on);
    placePanels();
}

void StatusPanels::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    placePanels();
}

// Panel 1 (the row position) is never cut: when the rest of the bar is too narrow for its text, panel 0
// gives up the difference.
void StatusPanels::placePanels() {
    const int needed1 = m_panels[1]->sizeHint().width();
    // With 380 wanted, a bar 400 wide and 60 needed by panel 1, panel 0 gets 340; an overlay of
    // 320 is then cut to 170 and starts at x 170.
    const int shown0 = qMax(0, qMin(m_panel0Width, width() - needed1));
    int overlay = 0;
    if (m_overlay && !m_overlay->isHidden()) {
        overlay = qMin(m_overlayWidth, shown0 / 2);
        m_overlay->setGeometry(shown0 - overlay, 0, overlay, height());
    }
    m_panels[0]->setGeometry(0, 0, shown0 - overlay, height());
    m_panels[1]->setGeometry(shown0, 0, qMax(0, width() - shown0), height());
}

}  // namespace kestrova
