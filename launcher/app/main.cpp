#include <QApplication>

#include <memory>

#include "app/startup.h"
#include "mainwindow/mainwindow.h"

int main(int argc, char* argv[])
{
    const std::unique_ptr<QApplication> application = startLauncherApplication(argc, argv);
    // Before the window: building it checks the catalogue, which may take seconds.
    closeOnTerminationRequests();
    MainWindow window;
    window.show();
    return application->exec();
}
