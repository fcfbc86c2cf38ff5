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
        m_panels[i]->setMinimumWidth(0);
    }
    m_panels[0]->setFixedWidth(50);
    addWidget(m_panels[0], 0);
    addWidget(m_panels[1], 1);
}

QString StatusPanels::panelText(int panel) const {
    return m_panels[panel]->text();
}

void StatusPanels::setPanelText(int panel, const QString& text) {
    m_panels[panel]->setText(text);
}

int StatusPanels::panelWidth(int panel) const {
    return panel == 0 ? m_panels[0]->maximumWidth() : m_panels[1]->width();
}

void StatusPanels::setPanel0Width(int width) {
    m_panels[0]->setFixedWidth(qMax(0, width));
}

}  // namespace kestrova
