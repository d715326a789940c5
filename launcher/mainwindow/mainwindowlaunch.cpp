#include "mainwindow/mainwindow.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <optional>

#include "mainwindow/simulatorprocesshelper.h"
#include "ui_mainwindow.h"
#include "updater/updatergateway.h"
#include "updater/updaterpermit.h"

namespace {

QString fromFilesystemPath(const std::filesystem::path& path)
{
#ifdef _WIN32
    return QString::fromStdWString(path.wstring());
#else
    return QString::fromStdString(path.string());
#endif
}

void logAlreadyInProcess()
{
    qInfo("[runSimulatorBtnHandler] Already in process\n");
}

} // namespace

void MainWindow::runSimulatorBtnHandler()
{
    const QString selected = ui->versionsComboBox->currentData(Qt::UserRole).toString();
    UpdaterPermit permit = UpdaterPermit::tryTake();
    if (!permit) {
        return;
    }
    const std::optional<InstalledVersion> installed = findInstalledVersion();
    permit.release();

    const bool selectedIsInstalled = installed && installed->version == selected;
    if (!selectedIsInstalled && progressState == IDLE) {
        installVersion(selected);
        return;
    }
    if (!installed || installed->directory.isEmpty()) {
        if (progressState == IDLE) {
            showWarningWindow(QStringLiteral("Симулятор некорректно\nустановлен"));
        } else {
            logAlreadyInProcess();
        }
        return;
    }
    if (progressState != IDLE) {
        logAlreadyInProcess();
        return;
    }
    startSimulator(selected, installed->directory.absolutePath());
}

void MainWindow::startSimulator(const QString& version, const QString& workingDirectory)
{
    UpdaterPermit permit = UpdaterPermit::tryTake();
    if (!permit) {
        return;
    }
    const std::optional<std::filesystem::path> path
        = updater->getAppExecutablePath(version.toStdString(), "default_exec");
    permit.release();
    if (!path || path->empty()) {
        showWarningWindow(QStringLiteral("Нет данных об\nисполняемом файле"));
        return;
    }
    const QString executable = QDir(fromFilesystemPath(*path)).absolutePath();
    QFile::setPermissions(executable,
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::ExeUser
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                              | QFileDevice::ExeOther);
    auto* process = new SimulatorProcessHelper();
    process->setProgram(executable);
    process->setWorkingDirectory(workingDirectory);
    process->startDetached();
    delete process;
}
