#include "app/startup.h"

#include <QDebug>
#if defined(Q_OS_WIN) && QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include <cstdlib>

#include "app/logging.h"
#include "mainwindow/backgroundcache.h"
#include "mainwindow/mainwindow.h"
#include "terminationsignals.h"

namespace {

void closeLauncher(const QString& request)
{
    qDebug("Closing the launcher on %s.", qPrintable(request));
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (auto* mainWindow = qobject_cast<MainWindow*>(window)) {
            mainWindow->exitApplication();
        }
    }
    // No main window yet: nothing to cancel, and the exit handlers keep the log and the settings.
    std::exit(0);
}

} // namespace

std::unique_ptr<QApplication> startLauncherApplication(int& argc, char** argv)
{
    installLogMessageHandler();
    auto application = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle(QStringLiteral("windows"));
    backgroundcache::startDecoding();
    return application;
}

void closeOnTerminationRequests()
{
    endOnTerminationRequests(&closeLauncher);
#if defined(Q_OS_WIN) && QT_CONFIG(sessionmanager)
    // Windows asks with WM_QUERYENDSESSION and may end the process right after it: act while it waits.
    QObject::connect(
        qApp, &QGuiApplication::commitDataRequest, qApp,
        [](QSessionManager&) { requestTermination(QStringLiteral("the end of the session")); }, Qt::DirectConnection);
#endif
}
