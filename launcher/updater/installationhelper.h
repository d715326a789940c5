#pragma once

#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>

#include "app/windowbuf.h"
#include "updater/kvupd.h"

Q_DECLARE_METATYPE(kvupd::UPD_RESULT)
Q_DECLARE_METATYPE(kvupd::UPD_INSTALLATION_STAGE)

// Runs one installation of a version on its own thread and reports through queued signals.
class InstallationHelper : public QThread
{
    Q_OBJECT

public:
    explicit InstallationHelper(QObject* parent);
    // Cancels a running installation and waits for it: a running thread must not be destroyed.
    ~InstallationHelper() override;

    void setVersionToInstall(const QString& version);
    void setProgressCallback(std::function<bool(uint64_t, uint64_t, uint64_t)> callback);
    void setStageCallback(std::function<void(kvupd::UPD_INSTALLATION_STAGE)> callback);

    // From now on the progress callback answers false, which makes the library stop and clean up.
    void requestCancellation();

signals:
    void onDownloadFinished(QString installedVersion, kvupd::UPD_RESULT result);
    void setDownloadProgressText(uint64_t bytesPerSecond, uint64_t bytesDownloaded, uint64_t totalBytes);
    void setInstallationStage(kvupd::UPD_INSTALLATION_STAGE stage);

protected:
    void run() override;

private:
    kvupd::KVUPD* updater;
    std::function<bool(uint64_t, uint64_t, uint64_t)> progressCallback;
    std::function<void(kvupd::UPD_INSTALLATION_STAGE)> stageCallback;
    QString versionToInstall;
    windowbuf logBuffer;
    std::atomic_bool cancellationRequested = false;
};

// The callbacks the main window hands to a worker: they only re-emit the library's reports as the worker's signals.
std::function<bool(uint64_t, uint64_t, uint64_t)> progressRelay(InstallationHelper* helper);
std::function<void(kvupd::UPD_INSTALLATION_STAGE)> stageRelay(InstallationHelper* helper);
