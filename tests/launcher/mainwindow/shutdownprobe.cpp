// The launcher's start-up on a given data directory that ends while an installation runs, for the shutdown test.
//   mainwindowshutdownprobe DATA_DIR VERSION button|window|signal|early-signal
// Starts as the launcher's main does and installs VERSION through the run button; once download progress shows,
// "button" presses the window's close button, "window" closes the window as the window system does and "signal"
// prints "downloading" on standard output for the test to send a signal. "early-signal" raises SIGTERM before the
// main window is built and installs nothing.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QLabel>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/filesystemutility.h"
#include "app/startup.h"
#include "mainwindow/mainwindow.h"

namespace {

// Presses the run button with the version selected and calls whenDownloading once download progress shows.
bool startInstallation(MainWindow& window, const QString& version, std::function<void()> whenDownloading)
{
    auto* versions = window.findChild<QComboBox*>("versionsComboBox");
    auto* sizeText = window.findChild<QLabel*>("progressSizeText");
    const int index = versions->findData(version);
    if (index < 0) {
        return false;
    }
    versions->setCurrentIndex(index);
    auto* watch = new QTimer(&window);
    QObject::connect(watch, &QTimer::timeout, &window, [watch, sizeText, whenDownloading] {
        if (sizeText->text().contains(QStringLiteral("\t/\t"))) {
            watch->stop();
            whenDownloading();
        }
    });
    QTimer::singleShot(0, &window, [&window, watch] {
        window.findChild<QAbstractButton*>("runSimulatorButton")->click();
        watch->start(10);
    });
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fputs("usage: mainwindowshutdownprobe DATA_DIR VERSION button|window|signal|early-signal\n", stderr);
        return 64;
    }
    FileSystemUtility::setApplicationDirForTesting(QString::fromLocal8Bit(argv[1]));
    const QString version = QString::fromLocal8Bit(argv[2]);
    const QByteArray mode = argv[3];
    const std::unique_ptr<QApplication> application = startLauncherApplication(argc, argv);
    closeOnTerminationRequests();
    if (mode == "early-signal") {
        std::raise(SIGTERM);
    }

    MainWindow window;
    window.show();
    qDebug("shutdown probe: window built");
    const auto whenDownloading = [&window, &mode] {
        if (mode == "signal") {
            std::fputs("downloading\n", stdout);
            std::fflush(stdout);
            return;
        }
        qDebug("shutdown probe: closing during the installation");
        if (mode == "button") {
            window.findChild<QAbstractButton*>("closeButton")->click();
            std::fputs("the close button returned\n", stderr);
            std::_Exit(3);
        }
        window.close();
    };
    if (mode != "early-signal" && !startInstallation(window, version, whenDownloading)) {
        std::fputs("the version is not offered\n", stderr);
        return 2;
    }
    QTimer::singleShot(60000, &window, [] {
        std::fputs("no end within a minute\n", stderr);
        std::_Exit(4);
    });
    const int result = application->exec();
    qDebug("shutdown probe: event loop ended");
    return result;
}
