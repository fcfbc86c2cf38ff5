#include "app/FileManager.h"
#include "app/QtTranslations.h"
#include "app/TfExTrans.h"
#include "app/TfImTrans.h"
#include "app/Tfmain.h"
#include "check/MpvEngine.h"
#include "common/TextUtil.h"

#include <QApplication>
#include <QIcon>
#include <QScreen>
#include <QTranslator>

#include <memory>

int main(int argc, char* argv[]) {
    kestrova::TuneHeapForEngines();  // before any thread starts
    kestrova::LeaveSessionBusUnstarted();
    QApplication app(argc, argv);
    QApplication::setApplicationName(kestrova::AppTitle());
    // The menu entry's name, by which desktops match the program's windows to it.
    QApplication::setDesktopFileName(QStringLiteral("org.kestrova.Kestrova"));
    QIcon icon;
    for (const int size : {48, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/org.kestrova.Kestrova.png").arg(size));
    QApplication::setWindowIcon(icon);
    // Qt's own dialogs and buttons in the user's language, else in the program's Chinese.
    QTranslator qtTexts;
    kestrova::InstallQtTranslations(qtTexts);
    // Load the media engine off the GUI thread now, so the first check does not wait for it.
    kestrova::PreloadEngineLibrary();

    auto fmain = std::make_unique<kestrova::Tfmain>();
    auto fImTrans = std::make_unique<kestrova::TfImTrans>(fmain.get());
    auto fExTrans = std::make_unique<kestrova::TfExTrans>(fmain->connection(), fmain.get());
    fmain->setSubWindows(fImTrans.get(), fExTrans.get());

    if (const QScreen* screen = QApplication::primaryScreen()) {
        QRect frame = fmain->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        fmain->move(frame.topLeft());
    }
    fmain->show();
    const int code = QApplication::exec();
    fExTrans.reset();
    fImTrans.reset();
    fmain.reset();
    return code;
}
