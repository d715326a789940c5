#include <QApplication>

#include <memory>

#include "app/startup.h"
#include "mainwindow/mainwindow.h"

int main(int argc, char* argv[])
{
    const std::unique_ptr<QApplication> application = startLauncherApplication(argc, argv);
    MainWindow window;
    window.show();
    return application->exec();
}
