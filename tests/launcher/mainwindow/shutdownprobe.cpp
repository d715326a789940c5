// The launcher's start-up on a given data directory that ends while an installation runs, for the shutdown test.
//   mainwindowshutdownprobe DATA_DIR VERSION button|window
// Installs VERSION through the run button; once download progress shows, "button" presses the window's close
// button and "window" closes the window as the window system does.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "app/filesystemutility.h"
#include "app/startup.h"
#include "mainwindow/mainwindow.h"

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fputs("usage: mainwindowshutdownprobe DATA_DIR VERSION button|window\n", stderr);
        return 64;
    }
    FileSystemUtility::setApplicationDirForTesting(QString::fromLocal8Bit(argv[1]));
    const QString version = QString::fromLocal8Bit(argv[2]);
    const bool byButton = qstrcmp(argv[3], "button") == 0;
    const std::unique_ptr<QApplication> application = startLauncherApplication(argc, argv);

    MainWindow window;
    window.show();
    auto* versions = window.findChild<QComboBox*>("versionsComboBox");
    auto* sizeText = window.findChild<QLabel*>("progressSizeText");
    const int index = versions->findData(version);
    if (index < 0) {
        std::fputs("the version is not offered\n", stderr);
        return 2;
    }
    versions->setCurrentIndex(index);

    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &window, [&] {
        if (!sizeText->text().contains(QStringLiteral("\t/\t"))) {
            return;
        }
        watch.stop();
        qDebug("shutdown probe: closing during the installation");
        if (byButton) {
            window.findChild<QAbstractButton*>("closeButton")->click();
            std::fputs("the close button returned\n", stderr);
            std::_Exit(3);
        }
        window.close();
    });
    QTimer::singleShot(0, &window, [&] {
        window.findChild<QAbstractButton*>("runSimulatorButton")->click();
        watch.start(10);
    });
    QTimer::singleShot(60000, &window, [] {
        std::fputs("no download progress within a minute\n", stderr);
        std::_Exit(4);
    });
    const int result = application->exec();
    qDebug("shutdown probe: event loop ended");
    return result;
}
