#include "app/startup.h"

#include "app/logging.h"
#include "mainwindow/backgroundcache.h"

std::unique_ptr<QApplication> startLauncherApplication(int& argc, char** argv)
{
    installLogMessageHandler();
    auto application = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle(QStringLiteral("windows"));
    backgroundcache::startDecoding();
    return application;
}
