/*
 * Checks that kvupd::KVUPD can repair, update or freshly install a version within a budget of free
 * space worked out from the file sizes. init publishes two versions outside the small file system;
 * each test then mounts a disk, points an updater at the feed through useFeed and installs while a
 * FreeSpaceWatch samples the free space. The verdict is the result of installVersion followed by
 * checkFiles; the sampled figure is only printed. Where an installed version is the starting
 * point, the disk is filled after that first installation, since it would not fit in the budget.
 */
#include <QtTest>

#include <QStorageInfo>

#include <atomic>
#include <thread>

#include "capturedlog.h"
#include "fullfilesystem.h"
#include "kvupd.h"
#include "nginxserver.h"
#include "testfeed.h"
#include "testsupport.h"

using kvtest::CapturedLog;
using kvtest::randomBytes;

namespace {

constexpr qint64 mib = 1024 * 1024;
constexpr int fileCount = 24;
constexpr qint64 fileSize = 2 * mib;
// 24 files of 2 MiB make 48 MiB.
constexpr qint64 installedSize = fileCount * fileSize;
// state.json, the manifest, the catalogue and the file system's own pages.
constexpr qint64 bookkeeping = 512 * 1024;

// Random content: compressed chunks are as large as the files, the hardest case for space.
QMap<QString, QByteArray> versionFiles(int changed)
{
    QMap<QString, QByteArray> files;
    for (int i = 0; i < fileCount; ++i) {
        // The seed decides the content: file i gets seed i, or 100 + i if it counts as changed.
        // versionFiles(0) and versionFiles(2) therefore differ in part00 and part01 and share the
        // other 22 files. The two-digit number keeps the names in numeric order.
        files[QString("data/part%1.bin").arg(i, 2, 10, QChar('0'))]
            = randomBytes(fileSize, quint32(i < changed ? 100 + i : i));
    }
    return files;
}

// The lowest free space seen on a file system while it lives.
class FreeSpaceWatch
{
public:
    // Sampling starts with construction and runs in a thread of its own, because installVersion
    // blocks the test's thread. A dip shorter than the pause between two samples can be missed.
    explicit FreeSpaceWatch(const QString& path)
        : watcher([this, path] {
            while (!done) {
                // Made anew in each round, because a QStorageInfo keeps the figures it read when
                // it was made.
                QStorageInfo storage(path);
                lowest = std::min<qint64>(lowest, storage.bytesFree());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        })
    { }
    ~FreeSpaceWatch()
    {
        // The flag must be set before the join, or the loop would never end. The join itself is
        // needed because destroying a running std::thread terminates the program.
        done = true;
        watcher.join();
    }
    qint64 lowestFree() const { return lowest; }

private:
    std::atomic<bool> done{false};
    // Starts at the largest value so that the first sample replaces it; until then lowestFree
    // returns this maximum.
    std::atomic<qint64> lowest{std::numeric_limits<qint64>::max()};
    // Declared last, since members are initialised in this order and the thread uses done and
    // lowest from its first moment.
    std::thread watcher;
};

} // namespace

// The space an installation needs follows what changes. Each case runs on a small tmpfs (mounting needs root)
// that holds the data directory, with only the given space free.
class TestKvSpace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void repairOfOneFileNeedsAboutThatFile();
    void updateNeedsAboutTheChangedFiles();
    void freshInstallOverHttpNeedsLittleMoreThanItsSize();

private:
    // Needs disk, which each test makes for itself, so it must not be called before that.
    QString root() const { return disk->filePath("root"); }
    bool useFeed(const QJsonObject& extra = {});
    std::unique_ptr<kvupd::KVUPD> makeUpdater();
    void report(const char* what, qint64 needed, qint64 budget);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<testsupport::TestFeed> feed;
    std::unique_ptr<FullFileSystem> disk;
    std::unique_ptr<testsupport::NginxServer> server;
    CapturedLog log;
};

void TestKvSpace::initTestCase()
{
    // One trial mount decides for the whole class: a skip here skips every test.
    FullFileSystem probe;
    if (!probe.isMounted()) {
        QSKIP(qPrintable(probe.skipReason()));
    }
}

void TestKvSpace::init()
{
    dir = std::make_unique<QTemporaryDir>();
    // Each hexadecimal digit is one class of users: full access for the owner, reading and
    // entering for group and others. QTemporaryDir gives access to the owner alone, which would
    // shut out a server process under another account.
    QVERIFY(QFile::setPermissions(dir->path(), QFileDevice::Permissions(0x7755)));
    feed = std::make_unique<testsupport::TestFeed>(dir->filePath("publisher"));
    QVERIFY2(feed->addVersion("1.0.0", versionFiles(0)), qPrintable(feed->lastOutput()));
    QVERIFY2(feed->addVersion("1.1.0", versionFiles(2)), qPrintable(feed->lastOutput()));
    log.clear();
}

void TestKvSpace::cleanup()
{
    // The server stops before the feed whose directory it serves, and the directory that holds the
    // publisher's files goes last.
    server.reset();
    disk.reset();
    feed.reset();
    dir.reset();
}

bool TestKvSpace::useFeed(const QJsonObject& extra)
{
    QJsonObject settings = extra;
    // "http" is a switch for this function and not an updater setting, so it is taken out before
    // the rest is written. With it, the feed is served by nginx and its address becomes "feed".
    if (settings.contains("http")) {
        settings.remove("http");
        server = std::make_unique<testsupport::NginxServer>(feed->feedDirectory());
        if (!server->start()) {
            qWarning("%s", qPrintable(server->errorText()));
            return false;
        }
        settings["feed"] = server->baseUrl();
    }
    return QDir().mkpath(root()) && feed->writeUpdaterConfig(root(), settings);
}

std::unique_ptr<kvupd::KVUPD> TestKvSpace::makeUpdater()
{
    return std::make_unique<kvupd::KVUPD>(std::filesystem::path(root().toStdString()), false, &log);
}

void TestKvSpace::report(const char* what, qint64 needed, qint64 budget)
{
    qInfo("%s: %.1f MiB of free space used at most (allowed %.1f MiB; installed size %.1f MiB)", what,
          double(needed) / mib, double(budget) / mib, double(installedSize) / mib);
}

void TestKvSpace::repairOfOneFileNeedsAboutThatFile()
{
    disk = std::make_unique<FullFileSystem>(QString("size=%1").arg(installedSize * 2));
    QVERIFY(disk->isMounted());
    QVERIFY(useFeed());
    auto updater = makeUpdater();
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    const QString directory = QString::fromStdString(updater->getInstalledVersions().at("1.0.0").installationDirectory);
    QFile damaged(QDir(directory).filePath("data/part05.bin"));
    QVERIFY(damaged.open(QIODevice::ReadWrite));
    // Six bytes in the middle are overwritten and the size stays 2 MiB, so the damage shows only
    // in the content.
    QVERIFY(damaged.seek(fileSize / 2) && damaged.write("damage") == 6);
    damaged.close();

    // 2 MiB and a tenth is 2.2 MiB, and with the bookkeeping 2.7 MiB. Multiplying before dividing
    // keeps the tenth in whole numbers; 11 / 10 alone would be 1.
    const qint64 budget = fileSize * 11 / 10 + bookkeeping;
    QVERIFY(disk->fill(budget));
    log.clear();
    {
        // The inner scope stops the watch before checkFiles runs.
        FreeSpaceWatch watch(disk->path());
        QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
        report("repair of one file", budget - watch.lowestFree(), budget);
    }
    QCOMPARE(updater->checkFiles("1.0.0", std::nullopt), kvupd::OK);
}

void TestKvSpace::updateNeedsAboutTheChangedFiles()
{
    disk = std::make_unique<FullFileSystem>(QString("size=%1").arg(installedSize * 2));
    QVERIFY(disk->isMounted());
    QVERIFY(useFeed({{"http", true}, {"connections", 2}}));
    auto updater = makeUpdater();
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);

    // Two changed files, and the chunks in flight.
    const qint64 budget = 2 * fileSize + fileSize + bookkeeping;
    QVERIFY(disk->fill(budget));
    {
        FreeSpaceWatch watch(disk->path());
        QCOMPARE(updater->installVersion("1.1.0", nullptr, nullptr), kvupd::OK);
        report("update of 2 files over HTTP", budget - watch.lowestFree(), budget);
    }
    QCOMPARE(updater->checkFiles("1.1.0", std::nullopt), kvupd::OK);
}

void TestKvSpace::freshInstallOverHttpNeedsLittleMoreThanItsSize()
{
    // About 53.3 MiB, which is the size of the whole disk, so no filling is needed. Compressed
    // copies of all files would not fit beside the installed ones.
    const qint64 budget = installedSize * 11 / 10 + bookkeeping;
    disk = std::make_unique<FullFileSystem>(QString("size=%1").arg(budget));
    QVERIFY(disk->isMounted());
    QVERIFY(useFeed({{"http", true}}));
    auto updater = makeUpdater();
    {
        FreeSpaceWatch watch(disk->path());
        QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
        report("fresh install over HTTP", budget - watch.lowestFree(), budget);
    }
    QCOMPARE(updater->checkFiles("1.0.0", std::nullopt), kvupd::OK);
}

QTEST_GUILESS_MAIN(TestKvSpace)
#include "tst_kvspace.moc"
