// The launcher's start-up on a given data directory, reporting the warnings it shows, for the data directory test.
//   mainwindowstartprobe DATA_DIR
// Shows the main window, prints "warning TEXT" for each warning window that comes (line breaks as "|") and
// closes it, hides the window and shows it again, and ends with status 0 after a quiet moment.

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdio>

#include "app/filesystemutility.h"
#include "app/startup.h"
#include "mainwindow/mainwindow.h"

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: mainwindowstartprobe DATA_DIR\n", stderr);
        return 64;
    }
    FileSystemUtility::setApplicationDirForTesting(QString::fromLocal8Bit(argv[1]));
    const std::unique_ptr<QApplication> application = startLauncherApplication(argc, argv);

    MainWindow window;
    window.show();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &window, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->inherits("WarningWindow")) {
            return;
        }
        const auto* text = modal->findChild<QLabel*>("errorLabel");
        std::printf("warning %s\n", text ? qPrintable(text->text().replace('\n', '|')) : "");
        std::fflush(stdout);
        modal->close();
    });
    watch.start(10);
    QTimer::singleShot(700, &window, [&window] {
        window.hide();
        window.show();
    });
    QTimer::singleShot(1500, &window, [&application] { application->quit(); });
    return application->exec();
}
