/*
 * Turns exceptions and failed file calls into text for the user.
 */
#include "common/ErrorBox.h"

#include "common/Prompts.h"
#include "fileguard/FileGuard.h"

#include <QFile>

namespace kestrova {

QString ErrorText(const std::exception& e) {
    // An Error keeps its QString, so no conversion is needed; the what() text of other exceptions
    // is read as UTF-8.
    if (const auto* own = dynamic_cast<const Error*>(&e))
        return own->message();
    return QString::fromUtf8(e.what());
}

QString FileFailureText(const QString& systemText) {
    const std::string refused = fileguard::RefusedFile();
    if (refused.empty())
        return systemText;
    return QFile::decodeName(QByteArray::fromStdString(fileguard::RefusalText(refused)));
}

void ShowErrorBox(QWidget* parent, const std::exception& e) {
    Prompts::error(parent, ErrorText(e));
}

}  // namespace kestrova
