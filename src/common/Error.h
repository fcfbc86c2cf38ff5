#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>

namespace kestrova {

// A raised error of the program. Its text is what the standard error box shows.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

QString ErrorText(const std::exception& e);

// Where the errors go that no caller is left to catch: those an event handler of the core raised (a probe's, at
// an engine event or tick). The desktop shows them in its standard error box (app/ErrorBox.h); without a report of
// its own, a program writes each to stderr as one line, "<application title>: <text>". GUI thread only.
using ErrorReport = std::function<void(const QString& text)>;
// Installs `report` (an empty one puts the stderr line back) and answers the one it replaces.
ErrorReport SetErrorReport(ErrorReport report);
void ReportError(const QString& text);

// Runs an event handler the way the toolkit's message loop would: an error that the handler does not catch itself
// ends the handler (its clean-up ran during unwinding) and is reported (ReportError). Returns false when the handler
// ended with an error.
template <class Handler> bool RunReported(Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
        return true;
    } catch (const std::exception& e) {
        ReportError(ErrorText(e));
        return false;
    }
}

}  // namespace kestrova
