#pragma once

#include <QApplication>

#include <memory>

// Start-up before the main window: installs the log, then creates the application object with the "windows"
// widget style, and starts decoding the main window's background meanwhile. argc and argv must outlive the returned
// application.
std::unique_ptr<QApplication> startLauncherApplication(int& argc, char** argv);
