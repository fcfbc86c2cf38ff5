/*
 * Sets the export dialog's object name and title and keeps the connection it is given.
 */
#include "export/TfExTrans.h"

namespace kestrova {

TfExTrans::TfExTrans(Connection& connection, QWidget* parent) : QDialog(parent), m_connection(connection) {
    setObjectName(QStringLiteral("fExTrans"));
    setWindowTitle(QStringLiteral("格式化导出频道信息"));
}

}  // namespace kestrova
