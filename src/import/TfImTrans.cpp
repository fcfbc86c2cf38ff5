/*
 * Names and titles the import dialog, which a non-null parent widget deletes.
 */
#include "import/TfImTrans.h"

namespace kestrova {

TfImTrans::TfImTrans(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fImTrans"));
    setWindowTitle(QStringLiteral("导入格式化频道信息"));
}

}  // namespace kestrova
