// A second copy of the program's store work, run by the sharing tests as a process of its own so that they can
// kill it (-9) at a point they choose and see what the store kept.
//
//   store_worker merge <executable path> <rows> [dialog]
//       Opens the store as the main window does; with "dialog", shows the import window's open dialog on the
//       store's folder first and waits until it has listed it. Then merges <rows> new sources in lists of 1,000,
//       printing "stored <n>" (n = rows counted as appended so far) after each list, then "done", and waits
//       until its standard input closes.
//   store_worker bootstrap <executable path> <statement prefix>
//       Opens the store as the main window does, and stops for good (printing "paused") right after the first
//       statement starting with the prefix has been issued: the test then kills it.
#include "app/Prompts.h"
#include "app/TfImTrans.h"
#include "import/PlaylistMerge.h"
#include "store/Command.h"
#include "store/Dataset.h"
#include "store/StatementLog.h"
#include "store/StoreBootstrap.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace kestrova;

namespace {

void Say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The dialog stays open: what it does while shown is what the store must survive.
std::unique_ptr<QFileDialog> ShowDialogOn(const QString& folder) {
    std::unique_ptr<QFileDialog> dialog = Prompts::OpenFileDialog(nullptr, QString(), folder, TfImTrans::OpenFilter());
    auto* model = dialog->findChild<QFileSystemModel*>();
    QEventLoop loop;
    QObject::connect(model, &QFileSystemModel::directoryLoaded, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    dialog->show();
    loop.exec();
    Say(QStringLiteral("dialog shown"));
    return dialog;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4)
        return 2;
    const QString mode = args.at(1);
    const QString exePath = args.at(2);
    Connection connection;
    Command command(connection);
    Dataset view(connection);

    if (mode == QLatin1String("bootstrap")) {
        const QString prefix = args.at(3);
        SetStatementObserver([&](const QString& statement) {
            if (!statement.startsWith(prefix))
                return;
            Say(QStringLiteral("paused"));
            for (;;)
                ::pause();
        });
        OpenStore(connection, command, view, exePath);
        return 0;
    }

    OpenStore(connection, command, view, exePath);
    const int rows = args.at(3).toInt();
    std::unique_ptr<QFileDialog> dialog;
    if (args.size() > 4 && args.at(4) == QLatin1String("dialog"))
        dialog = ShowDialogOn(QFileInfo(exePath).absolutePath());
    int stored = 0;
    for (int first = 0; first < rows; first += 1000) {
        QStringList lines{QStringLiteral("Worker,#genre#")};
        for (int i = first; i < qMin(rows, first + 1000); ++i)
            lines.append(QStringLiteral("C%1,http://worker/%1").arg(i));
        stored += MergePlaylist(lines, view, 250).appended;
        Say(QStringLiteral("stored %1").arg(stored));
        QCoreApplication::processEvents();
    }
    Say(QStringLiteral("done"));
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
