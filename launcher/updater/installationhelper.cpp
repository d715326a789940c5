#include "updater/installationhelper.h"

#include <QDebug>

#include <string>
#include <utility>

#include "updater/updatergateway.h"
#include "updater/updaterpermit.h"

namespace {

void registerLibraryTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<kvupd::UPD_RESULT>("kvupd::UPD_RESULT");
        qRegisterMetaType<kvupd::UPD_INSTALLATION_STAGE>("kvupd::UPD_INSTALLATION_STAGE");
        qRegisterMetaType<uint64_t>("uint64_t");
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

InstallationHelper::InstallationHelper(QObject* parent)
    : QThread(parent)
    , updater(updaterInstance())
{
    registerLibraryTypes();
}

InstallationHelper::~InstallationHelper()
{
    if (isRunning()) {
        requestCancellation();
        wait();
    }
}

void InstallationHelper::setVersionToInstall(const QString& version)
{
    versionToInstall = version;
}

void InstallationHelper::setProgressCallback(std::function<bool(uint64_t, uint64_t, uint64_t)> callback)
{
    progressCallback = std::move(callback);
}

void InstallationHelper::setStageCallback(std::function<void(kvupd::UPD_INSTALLATION_STAGE)> callback)
{
    stageCallback = std::move(callback);
}

void InstallationHelper::requestCancellation()
{
    cancellationRequested = true;
}

void InstallationHelper::run()
{
    // A worker that cannot start still reports, so that the window does not wait for it for ever.
    UpdaterPermit permit = UpdaterPermit::tryTake();
    if (!permit) {
        emit onDownloadFinished(versionToInstall, kvupd::UNKNOWN_ERROR);
        return;
    }
    updater->setLogBuf(&logBuffer);
    if (versionToInstall.isEmpty()) {
        qDebug("Version to install is empty! Aborting...");
        permit.release();
        emit onDownloadFinished(versionToInstall, kvupd::NOT_FOUND);
        return;
    }

    auto progress = [this, callback = progressCallback](uint64_t rate, uint64_t downloaded, uint64_t total) {
        const bool goOn = callback ? callback(rate, downloaded, total) : true;
        return goOn && !cancellationRequested;
    };
    auto stage = [callback = stageCallback](kvupd::UPD_INSTALLATION_STAGE reached) {
        if (callback) {
            callback(reached);
        }
    };
    const kvupd::UPD_RESULT result = updater->installVersion(versionToInstall.toStdString(), progress, stage);
    // Given back before the report, so that the window's handling of the end finds it free.
    permit.release();
    emit onDownloadFinished(versionToInstall, result);
}

std::function<bool(uint64_t, uint64_t, uint64_t)> progressRelay(InstallationHelper* helper)
{
    return [helper](uint64_t bytesPerSecond, uint64_t bytesDownloaded, uint64_t totalBytes) {
        emit helper->setDownloadProgressText(bytesPerSecond, bytesDownloaded, totalBytes);
        return true;
    };
}

std::function<void(kvupd::UPD_INSTALLATION_STAGE)> stageRelay(InstallationHelper* helper)
{
    return [helper](kvupd::UPD_INSTALLATION_STAGE stage) { emit helper->setInstallationStage(stage); };
}
