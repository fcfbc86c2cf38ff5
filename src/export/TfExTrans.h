#pragma once

#include <QDialog>

namespace kestrova {

// The export window: lives from start-up to the end of the program and is shown modally on demand.
class TfExTrans : public QDialog {
    Q_OBJECT
public:
    explicit TfExTrans(QWidget* parent = nullptr);
};

}  // namespace kestrova
