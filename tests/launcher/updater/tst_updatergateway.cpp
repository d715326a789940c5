// The gateway over the real library and a feed made by kvpublish: the instance, the catalogue cache and its
// filter, the permits, the installed version and the two look-ups.

#include <QDate>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "app/filesystemutility.h"
#include "testfeed.h"
#include "updater/updatergateway.h"
#include "updater/updaterpermit.h"

class TestUpdaterGateway : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void queriesNeedAnInstance();
    void catalogueFilteredAndCached();
    void noFreePermitCachesNothing();
    void permitGoesBackExactlyOnce();
    void installedVersionAndDirectory();
    void lookUps();
    void lookUpOfMalformedDate();

private:
    bool install(const QString& version);
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<testsupport::TestFeed> feed;
};

void TestUpdaterGateway::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    QVERIFY(QDir().mkpath(root->filePath("data")));
    FileSystemUtility::setApplicationDirForTesting(root->filePath("data"));
    resetUpdaterForTesting();
    feed = std::make_unique<testsupport::TestFeed>(root->filePath("publisher"));
    QVERIFY(
        feed->addVersion("1.0.0", {{"a.txt", "one"}}, QString(), "2024-03-05", {{"features", QJsonArray{"first"}}}));
    QVERIFY(feed->addVersion("1.5.0", {{"a.txt", "one and a half"}}, QString(), "2024-06-01"));
    QVERIFY(feed->addVersion("2.0.0", {{"a.txt", "two"}}, "Demo", "2024-09-10"));
    QVERIFY(feed->writeUpdaterConfig(root->filePath("data")));
}

void TestUpdaterGateway::cleanup()
{
    resetUpdaterForTesting();
    feed.reset();
    root.reset();
}

bool TestUpdaterGateway::install(const QString& version)
{
    return updaterInstance()->installVersion(
               version.toStdString(), [](uint64_t, uint64_t, uint64_t) { return true; },
               [](kvupd::UPD_INSTALLATION_STAGE) {})
        == kvupd::OK;
}

void TestUpdaterGateway::queriesNeedAnInstance()
{
    QVERIFY(!fetchAvailableVersions(true, true));
    QVERIFY(!findInstalledVersion());
    QVERIFY(!versionDisplayName("1.0.0"));
    // Nothing above made the instance: the first updaterInstance does, and then the catalogue is there.
    QVERIFY(!QDir(root->filePath("data/kvupd")).exists());
    QVERIFY(updaterInstance());
    QVERIFY(fetchAvailableVersions(true, true));
}

void TestUpdaterGateway::catalogueFilteredAndCached()
{
    updaterInstance();
    const std::optional<QJsonDocument> all = fetchAvailableVersions(true, true);
    QVERIFY(all);
    QCOMPARE(all->object().keys(), (QStringList{"1.0.0", "1.5.0", "2.0.0"}));
    const std::optional<QJsonDocument> ordinary = fetchAvailableVersions(true, false);
    QVERIFY(ordinary);
    QCOMPARE(ordinary->object().keys(), (QStringList{"1.0.0", "1.5.0"}));
    QCOMPARE(ordinary->object()["1.0.0"].toObject()["changelog"].toObject()["features"].toArray(), QJsonArray{"first"});

    // Served from the cache from now on: a feed gone away changes nothing, and no permit is taken.
    QVERIFY(QDir(feed->feedDirectory()).removeRecursively());
    QVERIFY(updaterSemaphore.tryAcquire(3));
    const std::optional<QJsonDocument> cached = fetchAvailableVersions(true, true);
    updaterSemaphore.release(3);
    QVERIFY(cached);
    QCOMPARE(cached->object().keys(), (QStringList{"1.0.0", "1.5.0", "2.0.0"}));
}

void TestUpdaterGateway::noFreePermitCachesNothing()
{
    updaterInstance();
    QVERIFY(updaterSemaphore.tryAcquire(3));
    QVERIFY(!fetchAvailableVersions(true, true));
    QVERIFY(!findInstalledVersion());
    updaterSemaphore.release(3);
    QVERIFY(availableVersionsCache.is_null());
    QVERIFY(fetchAvailableVersions(true, true));
    QCOMPARE(updaterSemaphore.available(), 3);
}

void TestUpdaterGateway::permitGoesBackExactlyOnce()
{
    {
        const UpdaterPermit permit = UpdaterPermit::tryTake();
        QVERIFY(permit);
        QCOMPARE(updaterSemaphore.available(), updaterPermitCount - 1);
    }
    QCOMPARE(updaterSemaphore.available(), updaterPermitCount);

    UpdaterPermit early = UpdaterPermit::take();
    early.release();
    QVERIFY(!early);
    early.release();
    QCOMPARE(updaterSemaphore.available(), updaterPermitCount);

    {
        UpdaterPermit first = UpdaterPermit::tryTake();
        const UpdaterPermit second(std::move(first));
        QVERIFY(second);
        QCOMPARE(updaterSemaphore.available(), updaterPermitCount - 1);
    }
    QCOMPARE(updaterSemaphore.available(), updaterPermitCount);

    // A holder that got nothing gives nothing back.
    QVERIFY(updaterSemaphore.tryAcquire(updaterPermitCount));
    {
        const UpdaterPermit none = UpdaterPermit::tryTake();
        QVERIFY(!none);
    }
    QCOMPARE(updaterSemaphore.available(), 0);
    updaterSemaphore.release(updaterPermitCount);
}

void TestUpdaterGateway::installedVersionAndDirectory()
{
    QVERIFY(!findInstalledVersion());
    QVERIFY(install("1.5.0"));
    std::optional<InstalledVersion> installed = findInstalledVersion();
    QVERIFY(installed);
    QCOMPARE(installed->version, QString("1.5.0"));
    QVERIFY(installed->directory.exists("a.txt"));

    // A directory that is gone counts as nothing installed.
    QVERIFY(QDir(installed->directory.absolutePath()).removeRecursively());
    QVERIFY(!findInstalledVersion());
}

void TestUpdaterGateway::lookUps()
{
    updaterInstance();
    QCOMPARE(versionReleaseDate("1.0.0"), std::optional<QDate>(QDate(2024, 3, 5)));
    QCOMPARE(versionReleaseDate("2.0.0"), std::optional<QDate>(QDate(2024, 9, 10)));
    QCOMPARE(versionDisplayName("2.0.0"), std::optional<QString>("Demo"));
    QCOMPARE(versionDisplayName("1.0.0"), std::optional<QString>(QString()));
    QVERIFY(!versionDisplayName("3.0.0"));
    QVERIFY(!versionReleaseDate("1.0"));
}

// kvpublish refuses such a date, so the catalogue is put into the cache by hand.
void TestUpdaterGateway::lookUpOfMalformedDate()
{
    updaterInstance();
    availableVersionsCache = nlohmann::json::parse(R"({"1.0.0": {"date": "05.03.2024", "name": 7},
        "1.1.0": {"date": 20240305}, "1.2.0": "text"})");
    const std::optional<QDate> date = versionReleaseDate("1.0.0");
    QVERIFY(date);
    QVERIFY(!date->isValid());
    QVERIFY(!versionDisplayName("1.0.0"));
    QVERIFY(!versionReleaseDate("1.1.0"));
    QVERIFY(!versionReleaseDate("1.2.0"));
}

QTEST_GUILESS_MAIN(TestUpdaterGateway)
#include "tst_updatergateway.moc"
