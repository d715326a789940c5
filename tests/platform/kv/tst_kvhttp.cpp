#include <QtTest>

#include <QTcpServer>

#include <atomic>
#include <thread>

#include "capturedlog.h"
#include "kvupd.h"
#include "nginxserver.h"
#include "testfeed.h"
#include "testsupport.h"

using kvtest::CapturedLog;
using kvtest::randomBytes;

namespace {

QMap<QString, QByteArray> files(quint32 seed)
{
    QMap<QString, QByteArray> result{{"bin/korvane-sim", "sim " + QByteArray::number(seed)}};
    for (int i = 0; i < 4; ++i) {
        result[QString("data/part%1.bin").arg(i)] = randomBytes(1536 * 1024, i < 3 ? quint32(i) : seed);
    }
    return result;
}

int chunkFilesIn(const QString& directory)
{
    return QDir(directory).entryList({"*.zst"}, QDir::Files).size();
}

} // namespace

// The install pipeline over a real nginx: downloads into the cache, resumes partial chunks, drops the cache after.
class TestKvHttp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void installsAndUpdatesOverHttp();
    void resumesPartialDownloadsAfterACancel();
    void cancelWhileWaitingForBytesIsPrompt_data();
    void cancelWhileWaitingForBytesIsPrompt();
    void damagedPartialDownloadsAreFetchedAgainInTheSameRun();
    void reportedRateFollowsTheLimit_data();
    void reportedRateFollowsTheLimit();
    void unreachableFeedFallsBackToTheStoredCatalogue_data();
    void unreachableFeedFallsBackToTheStoredCatalogue();
    void failedFeedIsNotAskedAgainAtOnce();

private:
    QString root() const { return dir->filePath("root"); }
    QString cache() const { return QDir(root()).filePath("kvupd/cache/chunks"); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<testsupport::TestFeed> feed;
    CapturedLog log;
};

void TestKvHttp::init()
{
    if (testsupport::nginxPath().isEmpty() || !QFileInfo(testsupport::nginxPath()).isExecutable()) {
        QSKIP("nginx is not installed");
    }
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QFile::setPermissions(dir->path(), QFileDevice::Permissions(0x7755)));
    feed = std::make_unique<testsupport::TestFeed>(dir->filePath("publisher"));
    QVERIFY2(feed->addVersion("1.0.0", files(10)), qPrintable(feed->lastOutput()));
    QVERIFY2(feed->addVersion("1.1.0", files(11)), qPrintable(feed->lastOutput()));
    log.clear();
}

void TestKvHttp::cleanup()
{
    feed.reset();
    dir.reset();
}

void TestKvHttp::installsAndUpdatesOverHttp()
{
    testsupport::NginxServer server(feed->feedDirectory());
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", server.baseUrl()}}));
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    QVERIFY(updater.getAvailableVersions().contains("1.0.0"));
    uint64_t firstTotal = 0;
    QCOMPARE(updater.installVersion(
                 "1.0.0",
                 [&](uint64_t, uint64_t, uint64_t total) {
                     firstTotal = total;
                     return true;
                 },
                 nullptr),
             kvupd::OK);
    QCOMPARE(updater.checkFiles("1.0.0", std::nullopt), kvupd::OK);
    QCOMPARE(chunkFilesIn(cache()), 0);

    const qint64 sentBefore = server.bytesSent();
    uint64_t updateTotal = 0;
    QCOMPARE(updater.installVersion(
                 "1.1.0",
                 [&](uint64_t, uint64_t, uint64_t total) {
                     updateTotal = total;
                     return true;
                 },
                 nullptr),
             kvupd::OK);
    QCOMPARE(updater.checkFiles("1.1.0", std::nullopt), kvupd::OK);
    // One of four large files changed.
    QVERIFY2(updateTotal * 3 < firstTotal, qPrintable(QString("%1 of %2").arg(updateTotal).arg(firstTotal)));
    QVERIFY(server.bytesSent() - sentBefore < qint64(firstTotal) / 2);
    // Gone after the commit: the downloaded chunks and the replaced installation with its manifest.
    QCOMPARE(chunkFilesIn(cache()), 0);
    QCOMPARE(QDir(root() + "/versions").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    QCOMPARE(QDir(root() + "/kvupd/manifests").entryList(QDir::Files).size(), 1);
}

void TestKvHttp::resumesPartialDownloadsAfterACancel()
{
    // nginx sends a second's worth at the start of each request: slow enough that the first half takes over a
    // second, after which a rate is shown.
    testsupport::NginxServer::Options options;
    options.limitRate = 512 * 1024;
    testsupport::NginxServer server(feed->feedDirectory(), options);
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", server.baseUrl()}, {"connections", 2}}));
    kvupd::KVUPD updater(root().toStdString(), false, &log);

    uint64_t fullTotal = 0;
    uint64_t highestRate = 0;
    const auto cancelHalfway = [&](uint64_t rate, uint64_t done, uint64_t total) {
        fullTotal = total;
        highestRate = std::max(highestRate, rate);
        return done < total / 2;
    };
    QCOMPARE(updater.installVersion("1.0.0", cancelHalfway, nullptr), kvupd::UNKNOWN_ERROR);
    QVERIFY(updater.getInstalledVersions().empty());
    QVERIFY(highestRate > 0);
    // What arrived stays in the cache, also across a clean-up, for the next attempt.
    QVERIFY(updater.cleanDownloads(std::chrono::minutes(0)));
    QVERIFY(!QDir(cache()).isEmpty());

    uint64_t resumedTotal = 0;
    const auto record = [&](uint64_t, uint64_t, uint64_t total) {
        resumedTotal = total;
        return true;
    };
    QCOMPARE(updater.installVersion("1.0.0", record, nullptr), kvupd::OK);
    QCOMPARE(updater.checkFiles("1.0.0", std::nullopt), kvupd::OK);
    QVERIFY2(resumedTotal < fullTotal * 3 / 5, qPrintable(QString("%1 of %2").arg(resumedTotal).arg(fullTotal)));
    QVERIFY(server.bytesSent() < qint64(fullTotal) * 3 / 2);
    QCOMPARE(chunkFilesIn(cache()), 0);
}

void TestKvHttp::cancelWhileWaitingForBytesIsPrompt_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::newRow("32 KiB/s") << qint64(32 * 1024);
    QTest::newRow("2 KiB/s, long pauses between bytes") << qint64(2 * 1024);
}

// As the launcher closes: another thread asks for the cancel while the transfers wait for bytes, and the progress
// callback passes it on. The call returns soon after (it used to wait for the next bytes, over a second), the
// installed version intact, and whatever it wrote waits in the cache for the next installation, which removes it.
void TestKvHttp::cancelWhileWaitingForBytesIsPrompt()
{
    QFETCH(qint64, rate);
    testsupport::NginxServer fast(feed->feedDirectory());
    QVERIFY2(fast.start(), qPrintable(fast.errorText()));
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", fast.baseUrl()}}));
    QCOMPARE(kvupd::KVUPD(root().toStdString(), false, &log).installVersion("1.0.0", nullptr, nullptr), kvupd::OK);

    testsupport::NginxServer::Options options;
    options.limitRate = rate;
    testsupport::NginxServer slow(feed->feedDirectory(), options);
    QVERIFY2(slow.start(), qPrintable(slow.errorText()));
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", slow.baseUrl()}, {"connections", 2}}));
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    QElapsedTimer clock;
    clock.start();
    std::atomic<bool> downloading{false};
    std::atomic<bool> cancel{false};
    std::atomic<bool> returned{false};
    std::atomic<qint64> cancelledAtNs{-1};
    std::thread closer([&] {
        while (!downloading && !returned) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        cancelledAtNs = clock.nsecsElapsed();
        cancel = true;
    });
    const auto progress = [&](uint64_t, uint64_t done, uint64_t) {
        downloading = downloading || done > 0;
        return !cancel;
    };
    const kvupd::UPD_RESULT result = updater.installVersion("1.1.0", progress, nullptr);
    const qint64 returnedAtNs = clock.nsecsElapsed();
    returned = true;
    closer.join();

    QCOMPARE(result, kvupd::UNKNOWN_ERROR);
    QVERIFY2(downloading && cancelledAtNs > 0 && returnedAtNs > cancelledAtNs, "the download ended before the cancel");
    const qint64 cancelMs = (returnedAtNs - cancelledAtNs) / 1000000;
    QVERIFY2(cancelMs < 1000, qPrintable(QString("returned %1 ms after the cancel").arg(cancelMs)));
    QCOMPARE(updater.checkFiles("1.0.0", std::nullopt), kvupd::OK);
    QCOMPARE(updater.getInstalledVersions().size(), size_t(1));
    const QDir staging(root() + "/kvupd/staging");
    const QDir cache(root() + "/kvupd/cache");
    QCOMPARE(staging.entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", fast.baseUrl()}}));
    QCOMPARE(kvupd::KVUPD(root().toStdString(), false, &log).installVersion("1.1.0", nullptr, nullptr), kvupd::OK);
    QCOMPARE(cache.entryList({"*.staged"}, QDir::Dirs), QStringList());
}

// Partial downloads holding wrong bytes, as a transfer cut off by a faulty proxy leaves them: one complete, one
// half long. Each fails its check after the resume and is fetched again from its first byte in the same run.
void TestKvHttp::damagedPartialDownloadsAreFetchedAgainInTheSameRun()
{
    const QDir manifests(feed->feedDirectory() + "/manifests");
    const QStringList names = manifests.entryList({"1.0.0*.json"}, QDir::Files);
    QCOMPARE(names.size(), 1);
    QFile manifestFile(manifests.filePath(names.first()));
    QVERIFY(manifestFile.open(QIODevice::ReadOnly));
    QJsonArray planted;
    for (const auto file : QJsonDocument::fromJson(manifestFile.readAll())["files"].toArray()) {
        for (const auto chunk : file.toObject()["chunks"].toArray()) {
            planted.append(chunk);
        }
    }
    QVERIFY(planted.size() >= 2);
    QVERIFY(QDir().mkpath(cache()));
    for (int i = 0; i < 2; ++i) {
        const QJsonObject chunk = planted[i].toObject();
        const qint64 length = i == 0 ? chunk["zsize"].toInteger() : chunk["zsize"].toInteger() / 2;
        QVERIFY(kvtest::writeWholeFile(cache() + "/" + chunk["sha256"].toString() + ".zst.part",
                                       randomBytes(length, 40 + i)));
    }
    testsupport::NginxServer server(feed->feedDirectory());
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", server.baseUrl()}}));
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    QCOMPARE(updater.installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    QCOMPARE(updater.checkFiles("1.0.0", std::nullopt), kvupd::OK);
    const auto messages = log.messages();
    QCOMPARE(std::count_if(messages.begin(), messages.end(),
                           [](const std::string& line) { return line.find("fetching it again") != std::string::npos; }),
             2);
    QCOMPARE(QDir(cache()).entryList(QDir::Files).size(), 0);
}

void TestKvHttp::reportedRateFollowsTheLimit_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::newRow("300 kB/s") << qint64(300000);
    QTest::newRow("2 MiB/s") << qint64(2 * 1024 * 1024);
}

void TestKvHttp::reportedRateFollowsTheLimit()
{
    QFETCH(qint64, rate);
    // Random content of three seconds at the limit: compressed chunks are as large as the files.
    QVERIFY2(feed->addVersion("2.0.0", {{"data/payload.bin", randomBytes(rate * 3, 20)}}),
             qPrintable(feed->lastOutput()));
    testsupport::NginxServer server(feed->feedDirectory());
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", server.baseUrl()}, {"max_download_rate", rate}}));
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    struct Call
    {
        uint64_t rate, done, total;
    };
    std::vector<Call> calls;
    const auto record = [&](uint64_t bytesPerSecond, uint64_t done, uint64_t total) {
        calls.push_back({bytesPerSecond, done, total});
        return true;
    };
    QCOMPARE(updater.installVersion("2.0.0", record, nullptr), kvupd::OK);

    // No rate (no estimate) rather than a wrong one: every rate shown while bytes arrive is near the limit, from
    // the first on, and the second half of the download shows one.
    const uint64_t total = calls.back().total;
    const uint64_t limit = uint64_t(rate);
    QVERIFY(total >= limit * 3);
    QStringList shown;
    bool outOfBand = false;
    bool missingInSecondHalf = false;
    for (const Call& call : calls) {
        if (call.done >= total) {
            continue;
        }
        shown.append(QString("%1@%2").arg(call.rate).arg(call.done));
        outOfBand = outOfBand || (call.rate > 0 && (call.rate < limit * 7 / 10 || call.rate > limit * 13 / 10));
        missingInSecondHalf = missingInSecondHalf || (call.rate == 0 && call.done >= total / 2);
    }
    QVERIFY2(!outOfBand, qPrintable(shown.join(' ')));
    QVERIFY2(!missingInSecondHalf, qPrintable(shown.join(' ')));
}

void TestKvHttp::unreachableFeedFallsBackToTheStoredCatalogue_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("mostRetries");
    QTest::newRow("accepts and never answers") << true << 5;
    QTest::newRow("refuses the connection") << false << 1;
}

void TestKvHttp::unreachableFeedFallsBackToTheStoredCatalogue()
{
    QFETCH(bool, silent);
    QFETCH(int, mostRetries);
    QVERIFY(feed->writeUpdaterConfig(root()));
    const auto stored = kvupd::KVUPD(root().toStdString(), false, &log).getAvailableVersions();
    QVERIFY(stored.is_object());

    // A silent server accepts connections (the kernel does, without an event loop) and never answers.
    QTcpServer server;
    quint16 feedPort = testsupport::freeLoopbackPort();
    if (silent) {
        QVERIFY(server.listen(QHostAddress::LocalHost));
        feedPort = server.serverPort();
    }
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", QString("http://127.0.0.1:%1").arg(feedPort)}}));
    log.clear();
    QElapsedTimer timer;
    timer.start();
    const auto versions = kvupd::KVUPD(root().toStdString(), false, &log).getAvailableVersions();
    QCOMPARE(versions, stored);
    QVERIFY2(log.contains("last verified"), log.joined());
    QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    const auto messages = log.messages();
    const auto retries = std::count_if(messages.begin(), messages.end(), [](const std::string& line) {
        return line.find("retrying") != std::string::npos;
    });
    QVERIFY2(retries <= mostRetries, log.joined());
}

// A start asks for the catalogue twice in a row: a feed that just failed is not asked (and waited for) again.
void TestKvHttp::failedFeedIsNotAskedAgainAtOnce()
{
    QVERIFY(QDir().mkpath(root() + "/empty-feed"));
    testsupport::NginxServer server(root() + "/empty-feed");
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", server.baseUrl()}}));
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    QVERIFY(updater.getAvailableVersions().is_null());
    QTRY_COMPARE(server.requestCount(), 1); // nginx logs a request just after answering it
    QVERIFY(updater.getAvailableVersions().is_null());
    QTest::qWait(300);
    QCOMPARE(server.requestCount(), 1);
}

QTEST_GUILESS_MAIN(TestKvHttp)
#include "tst_kvhttp.moc"
