/*
 * Shows an exception in the error prompt, using an Error's own message and reading any other
 * what() as UTF-8.
 */
#include "common/ErrorBox.h"

#include "common/Prompts.h"

namespace kestrova {

QString ErrorText(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Error*>(&e))
        return own->message();
    return QString::fromUtf8(e.what());
}

void ShowErrorBox(QWidget* parent, const std::exception& e) {
    Prompts::error(parent, ErrorText(e));
}

}  // namespace kestrova
