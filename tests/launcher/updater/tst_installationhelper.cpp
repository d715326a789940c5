// The installation worker: what it reports when it cannot start, and the relays that turn the library's
// callbacks into its signals.

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#include "app/filesystemutility.h"
#include "updater/installationhelper.h"
#include "updater/updatergateway.h"

class TestInstallationHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void emptyVersionReportsNotFound();
    void noFreePermitReportsFailure();
    void progressReportArrivesUnchanged();
    void stageReportArrivesUnchanged();

private:
    QTemporaryDir dataDir;
};

void TestInstallationHelper::initTestCase()
{
    QVERIFY(dataDir.isValid());
    FileSystemUtility::setApplicationDirForTesting(dataDir.path());
    resetUpdaterForTesting();
}

void TestInstallationHelper::cleanupTestCase()
{
    resetUpdaterForTesting();
    FileSystemUtility::setApplicationDirForTesting(QString());
}

void TestInstallationHelper::emptyVersionReportsNotFound()
{
    const int permits = updaterSemaphore.available();
    InstallationHelper worker(nullptr);
    QSignalSpy finished(&worker, &InstallationHelper::onDownloadFinished);
    QTest::ignoreMessage(QtDebugMsg, "Version to install is empty! Aborting...");
    worker.start();
    QVERIFY(worker.wait(10000));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QString());
    QCOMPARE(finished.at(0).at(1).value<kvupd::UPD_RESULT>(), kvupd::NOT_FOUND);
    QCOMPARE(updaterSemaphore.available(), permits);
}

void TestInstallationHelper::noFreePermitReportsFailure()
{
    InstallationHelper worker(nullptr);
    worker.setVersionToInstall("1.0.0");
    QSignalSpy finished(&worker, &InstallationHelper::onDownloadFinished);
    const int permits = updaterSemaphore.available();
    QVERIFY(updaterSemaphore.tryAcquire(permits));
    worker.start();
    QVERIFY(worker.wait(10000));
    updaterSemaphore.release(permits);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QString("1.0.0"));
    QCOMPARE(finished.at(0).at(1).value<kvupd::UPD_RESULT>(), kvupd::UNKNOWN_ERROR);
}

void TestInstallationHelper::progressReportArrivesUnchanged()
{
    InstallationHelper worker(nullptr);
    QObject receiver;
    uint64_t rate = 0, downloaded = 0, total = 0;
    connect(&worker, &InstallationHelper::setDownloadProgressText, &receiver,
            [&](uint64_t bytesPerSecond, uint64_t bytesDownloaded, uint64_t totalBytes) {
                rate = bytesPerSecond;
                downloaded = bytesDownloaded;
                total = totalBytes;
            });
    const auto relay = progressRelay(&worker);
    bool answer = false;
    // The library calls back on its own thread, so the report crosses to the receiver's thread queued.
    std::thread library([&] { answer = relay(10, 20, 30); });
    library.join();
    QVERIFY(answer);
    QTRY_COMPARE(rate, uint64_t(10));
    QCOMPARE(downloaded, uint64_t(20));
    QCOMPARE(total, uint64_t(30));
}

void TestInstallationHelper::stageReportArrivesUnchanged()
{
    InstallationHelper worker(nullptr);
    QList<int> stages;
    QObject receiver;
    connect(&worker, &InstallationHelper::setInstallationStage, &receiver,
            [&](kvupd::UPD_INSTALLATION_STAGE stage) { stages.append(stage); });
    const auto relay = stageRelay(&worker);
    std::thread library([&] {
        relay(kvupd::STAGE_DOWNLOADING);
        relay(static_cast<kvupd::UPD_INSTALLATION_STAGE>(7));
    });
    library.join();
    QTRY_COMPARE(stages, (QList<int>{1, 7}));
}

QTEST_GUILESS_MAIN(TestInstallationHelper)
#include "tst_installationhelper.moc"
