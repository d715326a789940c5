#pragma once

#include <QApplication>

#include <memory>

// Start-up before the main window: installs the log, then creates the application object with the "windows"
// widget style, and starts decoding the main window's background meanwhile. argc and argv must outlive the returned
// application.
std::unique_ptr<QApplication> startLauncherApplication(int& argc, char** argv);

// The launcher's end on SIGTERM, SIGINT and SIGHUP and, on Windows, at the end of the desktop session: the main
// window ends the process as its close button does, once the event loop runs. Call before the main window is built,
// so that a request during its start-up is kept.
void closeOnTerminationRequests();
