/*
 * Turns the application's mouse enter and leave events into hint texts for one sink. Hints are
 * stored as a property on the widgets, and HintFor() walks up from a widget to the first non-empty
 * one. An empty result is sent too, so it replaces the previous hint.
 */
#include "app/HintRouter.h"

#include <QApplication>
#include <QEvent>
#include <QVariant>
#include <QWidget>

namespace kestrova {

namespace {
const char kHintProperty[] = "hint";
}

HintRouter::HintRouter(Sink sink, QObject* parent) : QObject(parent), m_sink(std::move(sink)) {
    qApp->installEventFilter(this);
}

HintRouter::~HintRouter() {
    // The application object may already be gone when the router is destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
}

void HintRouter::SetHint(QWidget* widget, const QString& hint) {
    widget->setProperty(kHintProperty, hint);
}

QString HintRouter::OwnHint(const QWidget* widget) {
    return widget->property(kHintProperty).toString();
}

QString HintRouter::HintFor(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QString hint = OwnHint(w);
        if (!hint.isEmpty())
            return hint;
        // Tested after the window's own hint was read: a dialog can supply a hint but never takes
        // one from its parent window.
        if (w->isWindow())
            break;
    }
    return QString();
}

bool HintRouter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ToolTip:
    case QEvent::WhatsThis:
        return true;
    case QEvent::Enter:
        if (watched->isWidgetType())
            m_sink(HintFor(static_cast<QWidget*>(watched)));
        break;
    case QEvent::Leave:
        // Leaving a child into its parent sends no Enter to the parent, so the parent's chain decides now.
        if (watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (!widget->isWindow() && widget->parentWidget())
                m_sink(HintFor(widget->parentWidget()));
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace kestrova
