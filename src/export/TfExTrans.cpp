#include "export/TfExTrans.h"

namespace kestrova {

TfExTrans::TfExTrans(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fExTrans"));
    setWindowTitle(QStringLiteral("格式化导出频道信息"));
}

}  // namespace kestrova
