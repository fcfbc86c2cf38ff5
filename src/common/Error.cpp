/*
 * Gets the text out of exceptions and passes uncaught errors to one replaceable, process-wide
 * report, or to stderr while none is set.
 */
#include "common/Error.h"

#include "common/TextUtil.h"

#include <cstdio>

namespace kestrova {

namespace {

// Built on first use, so it is ready whatever the order of static initialisation.
ErrorReport& CurrentReport() {
    static ErrorReport report;
    return report;
}

}  // namespace

QString ErrorText(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Error*>(&e))
        return own->message();
    return QString::fromUtf8(e.what());
}

ErrorReport SetErrorReport(ErrorReport report) {
    return std::exchange(CurrentReport(), std::move(report));
}

void ReportError(const QString& text) {
    if (const ErrorReport& report = CurrentReport()) {
        report(text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", AppTitle().toLocal8Bit().constData(), text.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace kestrova
