#pragma once

#include <QDialog>

namespace kestrova {

// The import window: lives from start-up to the end of the program and is shown modally on demand.
class TfImTrans : public QDialog {
    Q_OBJECT
public:
    explicit TfImTrans(QWidget* parent = nullptr);
};

}  // namespace kestrova
