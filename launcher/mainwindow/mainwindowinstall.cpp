#include "mainwindow/mainwindow.h"

#include <QDir>

#include <optional>

#include "app/filesystemutility.h"
#include "app/launchersettings.h"
#include "app/settingskeys.h"
#include "mainwindow/progresstexts.h"
#include "menudialog/menudialog.h"
#include "ui_mainwindow.h"
#include "updater/installationhelper.h"
#include "updater/updatergateway.h"
#include "updater/updaterpermit.h"

namespace {

QString stateDescription(ProgressState state)
{
    switch (state) {
    case DOWNLOADING:
        return QStringLiteral("Скачивание новых файлов");
    case UNPACKING:
        return QStringLiteral("Распаковка архивов");
    case APPLYING_CHANGES:
        return QStringLiteral("Применение изменений");
    default:
        return QStringLiteral("Нет активных загрузок");
    }
}

ProgressState stateOfStage(kvupd::UPD_INSTALLATION_STAGE stage)
{
    switch (static_cast<int32_t>(stage)) {
    case 0:
    case 1:
        return DOWNLOADING;
    case 2:
        return UNPACKING;
    case 3:
        return APPLYING_CHANGES;
    default:
        return UNRECOGNISED_STAGE;
    }
}

} // namespace

void MainWindow::stageText(ProgressState state)
{
    progressState = state;
    const bool busy = state != IDLE;
    if (!busy) {
        ui->progressBar->setValue(0);
        ui->progressSizeText->setText(QString());
        ui->progressTimeText->setText(QString());
    }
    ui->progressBar->setVisible(busy);
    ui->progressSizeText->setVisible(busy);
    ui->progressTimeText->setVisible(busy);
    ui->progressText->setText(stateDescription(state));
}

void MainWindow::installVersion(const QString& version)
{
    auto* worker = new InstallationHelper(this);
    stageText(DOWNLOADING);
    ui->progressBar->setRange(0, 100);

    connect(worker, &InstallationHelper::onDownloadFinished, this, &MainWindow::onInstallationFinished);
    // Deleted only once run() has returned: onDownloadFinished is emitted from inside it.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &InstallationHelper::setDownloadProgressText, this, &MainWindow::onProgressUnitPassed);
    connect(worker, &InstallationHelper::setInstallationStage, this, &MainWindow::onInstallationStage);

    worker->setVersionToInstall(version);
    worker->setProgressCallback(progressRelay(worker));
    worker->setStageCallback(stageRelay(worker));
    worker->start();
}

void MainWindow::onInstallationStage(kvupd::UPD_INSTALLATION_STAGE stage)
{
    stageText(stateOfStage(stage));
}

void MainWindow::onProgressUnitPassed(uint64_t bytesPerSecond, uint64_t bytesDownloaded, uint64_t totalBytes)
{
    sizeText = progresstexts::sizeText(bytesDownloaded, totalBytes);
    timeLeftText = progresstexts::timeLeftText(bytesPerSecond, bytesDownloaded, totalBytes);
    percentDone = progresstexts::percentDone(bytesDownloaded, totalBytes);
    ui->progressSizeText->setText(sizeText);
    ui->progressTimeText->setText(timeLeftText);
    ui->progressBar->setValue(static_cast<int>(percentDone));
}

void MainWindow::onInstallationFinished(const QString& installedVersion, kvupd::UPD_RESULT result)
{
    // A file check shown on the settings page was of the installation before this one.
    if (menuDialog) {
        menuDialog->hideSettingsStatus();
    }
    if (result != kvupd::OK) {
        stageText(IDLE);
        showWarningWindow(QStringLiteral("Произошла ошибка\nпри установке симулятора"));
        return;
    }
    ui->currentInstalledVersionLabel->setText(QStringLiteral("v. ") + installedVersion);
    storeInstallationSize();
    stageText(IDLE);
    showWarningWindow(QStringLiteral("Загружено!"));
}

void MainWindow::storeInstallationSize()
{
    // Without a free permit only the measurement is skipped; the window must still return to idle.
    UpdaterPermit permit = UpdaterPermit::tryTake();
    if (!permit) {
        return;
    }
    const std::optional<InstalledVersion> installed = findInstalledVersion();
    permit.release();
    if (!installed) {
        return;
    }
    const qint64 size = FileSystemUtility::instance().directorySize(installed->directory.absolutePath());
    if (size < 0) {
        return;
    }
    LauncherSettings::instance().writeSetting(settingskeys::filesystemGroup, settingskeys::installationSize,
                                              static_cast<qulonglong>(size));
}
