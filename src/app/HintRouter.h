#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace kestrova {

// Hints are never shown as pop-ups. This application-wide event filter swallows tool-tip events and, when
// the mouse pointer enters a widget of any window, hands the hint of that widget (or of its nearest enclosing
// widget within the same window that has one, or an empty text) to the sink, which is the main window's
// status bar. Install one per application; it removes itself when destroyed.
class HintRouter : public QObject {
public:
    using Sink = std::function<void(const QString&)>;

    HintRouter(Sink sink, QObject* parent);
    ~HintRouter() override;

    static void SetHint(QWidget* widget, const QString& hint);
    static QString OwnHint(const QWidget* widget);
    static QString HintFor(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Sink m_sink;
};

}  // namespace kestrova
