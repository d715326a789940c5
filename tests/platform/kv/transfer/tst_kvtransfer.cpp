#include "nginxserver.h"
#include "ratelimiter.h"
#include "stallingserver.h"
#include "testsupport.h"
#include "transfer.h"
#include "transfertestfiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace kvtransfer;
using testsupport::NginxServer;
using namespace transfertest;

namespace {

struct RunResult
{
    Outcome outcome;
    uint64_t bytesReported = 0;
    QList<size_t> done;
};

RunResult download(const Settings& settings, const std::vector<Request>& requests,
                   const std::function<bool(uint64_t)>& extraOnBytes = {})
{
    RunResult result;
    Downloader downloader(settings, [](const std::string& line) { qDebug("%s", line.c_str()); });
    result.outcome = downloader.run(
        requests,
        [&](uint64_t bytes) {
            result.bytesReported += bytes;
            return !extraOnBytes || extraOnBytes(bytes);
        },
        [&](size_t index) {
            result.done.append(index);
            return Outcome{};
        });
    return result;
}

// Tables that run a case over each protocol and connection count: their columns, and from a row's values the
// server's options and the downloader's settings.
void addProtocolColumns()
{
    QTest::addColumn<bool>("http2");
    QTest::addColumn<unsigned>("connections");
}

NginxServer::Options serverOptions(bool http2)
{
    NginxServer::Options options;
    options.http2 = http2;
    return options;
}

Settings settingsWithConnections(unsigned connections)
{
    Settings settings = quickSettings();
    settings.connections = connections;
    return settings;
}

} // namespace

class TestKvTransfer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void downloadsEveryRequest_data();
    void downloadsEveryRequest();
    void resumesPartialFiles_data();
    void resumesPartialFiles();
    void cancelledDownloadResumesLater();
    void refusesMoreBytesThanAnnounced_data();
    void refusesMoreBytesThanAnnounced();
    void rateLimitHoldsAcrossTransfers_data();
    void rateLimitHoldsAcrossTransfers();
    void stalledServerFails();
    void cancelDuringAStallIsPrompt();
    void unreachableOrMissingFails_data();
    void unreachableOrMissingFails();
    void failingDoneCallbackStopsEverything();
    void unwritablePartialFails();

private:
    std::vector<Request> requestsFor(const QStringList& names, const QString& baseUrl) const;

    QTemporaryDir www;
    QTemporaryDir work;
    QMap<QString, QByteArray> files;
};

void TestKvTransfer::initTestCase()
{
    QVERIFY(www.isValid());
    const QList<qint64> sizes = {1, 1000, 65536, 300000, 1048576, 2500000, 17, 777777};
    for (int i = 0; i < sizes.size(); ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i);
        files.insert(name, randomBytes(sizes[i], static_cast<unsigned>(i + 1)));
        QVERIFY(writeFile(www.filePath(name), files[name]));
    }
    files.insert(QStringLiteral("empty.bin"), QByteArray());
    QVERIFY(writeFile(www.filePath(QStringLiteral("empty.bin")), QByteArray()));
}

void TestKvTransfer::init()
{
    QDir(work.path()).removeRecursively();
    QVERIFY(QDir().mkpath(work.path()));
}

std::vector<Request> TestKvTransfer::requestsFor(const QStringList& names, const QString& baseUrl) const
{
    std::vector<Request> requests;
    for (const QString& name : names) {
        requests.push_back({(baseUrl + QLatin1Char('/') + name).toStdString(),
                            fsPath(work.filePath(QStringLiteral("partial/") + name + QStringLiteral(".part"))),
                            static_cast<uint64_t>(files.value(name).size())});
    }
    return requests;
}

void TestKvTransfer::downloadsEveryRequest_data()
{
    addProtocolColumns();
    QTest::newRow("HTTP/1.1, four connections") << false << 4u;
    QTest::newRow("HTTP/1.1, one connection") << false << 1u;
    QTest::newRow("HTTP/1.1, nine connections over four lanes") << false << 9u;
    QTest::newRow("HTTP/2 only server") << true << 4u;
}

void TestKvTransfer::downloadsEveryRequest()
{
    QFETCH(bool, http2);
    QFETCH(unsigned, connections);
    NginxServer server(www.path(), serverOptions(http2));
    QVERIFY2(server.start(), qPrintable(server.errorText()));

    const QStringList names = files.keys();
    const std::vector<Request> requests = requestsFor(names, server.baseUrl());
    Settings settings = settingsWithConnections(connections);
    const uint64_t expectedBytes = remainingBytes(requests);
    const RunResult result = download(settings, requests);

    QVERIFY2(result.outcome, result.outcome.message.c_str());
    QCOMPARE(result.bytesReported, expectedBytes);
    QCOMPARE(result.done.size(), names.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        QVERIFY(result.done.contains(i));
        QCOMPARE(readFile(qtPath(requests[i].partialFile)), files.value(names[static_cast<int>(i)]));
    }
}

void TestKvTransfer::resumesPartialFiles_data()
{
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<qint64>("partialLength");
    QTest::addColumn<bool>("partialIsGarbage");
    QTest::addColumn<qint64>("maxBytesSent");
    const qint64 size = 2500000;
    const qint64 headers = 1024;
    QTest::newRow("first half present") << true << size / 2 << false << size / 2 + headers;
    QTest::newRow("all but one byte present") << true << size - 1 << false << 1 + headers;
    QTest::newRow("whole file present: no request") << true << size << false << qint64(0);
    QTest::newRow("longer than its size: fetched again") << true << size + 100 << true << size + headers;
    QTest::newRow("server ignores ranges: fetched again") << false << size / 2 << false << size + headers;
}

void TestKvTransfer::resumesPartialFiles()
{
    QFETCH(bool, ranges);
    QFETCH(qint64, partialLength);
    QFETCH(bool, partialIsGarbage);
    QFETCH(qint64, maxBytesSent);
    NginxServer::Options options;
    options.ranges = ranges;
    NginxServer server(www.path(), options);
    QVERIFY2(server.start(), qPrintable(server.errorText()));

    const QString name = QStringLiteral("f5.bin");
    const QByteArray content = files.value(name);
    const std::vector<Request> requests = requestsFor({name}, server.baseUrl());
    const QString partial = qtPath(requests[0].partialFile);
    QVERIFY(QDir().mkpath(QFileInfo(partial).path()));
    QVERIFY(writeFile(partial, partialIsGarbage ? randomBytes(partialLength, 99) : content.left(partialLength)));

    const uint64_t expectedBytes = remainingBytes(requests);
    const RunResult result = download(quickSettings(), requests);

    QVERIFY2(result.outcome, result.outcome.message.c_str());
    QCOMPARE(result.done, QList<size_t>{0});
    QCOMPARE(result.bytesReported, expectedBytes);
    QCOMPARE(readFile(partial), content);
    if (maxBytesSent == 0) {
        QCOMPARE(server.requestCount(), 0);
    } else {
        QTRY_COMPARE(server.requestCount(), 1);
    }
    QVERIFY2(server.bytesSent() <= maxBytesSent, qPrintable(QString::number(server.bytesSent())));
}

void TestKvTransfer::cancelledDownloadResumesLater()
{
    NginxServer::Options options;
    options.limitRate = 2 * 1024 * 1024;
    NginxServer server(www.path(), options);
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    const QStringList names = {QStringLiteral("f4.bin"), QStringLiteral("f5.bin"), QStringLiteral("f7.bin")};
    const std::vector<Request> requests = requestsFor(names, server.baseUrl());
    qint64 total = 0;
    for (const QString& name : names) {
        total += files.value(name).size();
    }

    uint64_t seen = 0;
    const RunResult cut = download(quickSettings(), requests, [&](uint64_t bytes) {
        seen += bytes;
        return seen < static_cast<uint64_t>(total / 2);
    });
    QCOMPARE(cut.outcome.code, TransferCode::Cancelled);
    const uint64_t left = remainingBytes(requests);
    QVERIFY(left > 0 && left < static_cast<uint64_t>(total));

    const RunResult resumed = download(quickSettings(), requests);
    QVERIFY2(resumed.outcome, resumed.outcome.message.c_str());
    QCOMPARE(resumed.bytesReported, left);
    for (size_t i = 0; i < requests.size(); ++i) {
        QCOMPARE(readFile(qtPath(requests[i].partialFile)), files.value(names[static_cast<int>(i)]));
    }
    // The second run asks only for the rest; nginx also counts what sat in socket buffers when the first was cut.
    QTRY_VERIFY(server.accessLog().filter(QRegularExpression(QStringLiteral("^206 "))).size() >= 1);
    QVERIFY2(server.bytesSent() < 2 * total, qPrintable(QString::number(server.bytesSent())));
}

void TestKvTransfer::refusesMoreBytesThanAnnounced_data()
{
    QTest::addColumn<bool>("ranges");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<qint64>("partialLength");
    QTest::addColumn<qint64>("actual");
    QTest::newRow("server file larger") << true << qint64(1000000) << qint64(0) << qint64(1048576);
    QTest::newRow("larger, resumed") << true << qint64(1000000) << qint64(500000) << qint64(1048576);
    QTest::newRow("larger, range ignored") << false << qint64(1000000) << qint64(500000) << qint64(1048576);
    QTest::newRow("server file shorter") << true << qint64(1048600) << qint64(0) << qint64(1048576);
    QTest::newRow("shorter than the partial (416)") << true << qint64(2000000) << qint64(1500000) << qint64(1048576);
}

void TestKvTransfer::refusesMoreBytesThanAnnounced()
{
    QFETCH(bool, ranges);
    QFETCH(qint64, announced);
    QFETCH(qint64, partialLength);
    QFETCH(qint64, actual);
    NginxServer::Options options;
    options.ranges = ranges;
    NginxServer server(www.path(), options);
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    const QString name = QStringLiteral("f4.bin");
    QCOMPARE(files.value(name).size(), actual);
    std::vector<Request> requests = requestsFor({name}, server.baseUrl());
    requests[0].size = static_cast<uint64_t>(announced);
    const QString partial = qtPath(requests[0].partialFile);
    QVERIFY(QDir().mkpath(QFileInfo(partial).path()));
    QVERIFY(writeFile(partial, files.value(name).left(partialLength)));

    const RunResult result = download(quickSettings(), requests);

    QCOMPARE(result.outcome.code, TransferCode::TooLarge);
    QVERIFY(result.done.isEmpty());
    QVERIFY(QFileInfo(partial).size() <= announced);
    QVERIFY(result.bytesReported <= static_cast<uint64_t>(announced - partialLength));
}

void TestKvTransfer::rateLimitHoldsAcrossTransfers_data()
{
    addProtocolColumns();
    QTest::newRow("HTTP/1.1") << false << 4u;
    QTest::newRow("HTTP/1.1, eight connections over four lanes") << false << 8u;
    QTest::newRow("HTTP/2 only server") << true << 4u;
}

void TestKvTransfer::rateLimitHoldsAcrossTransfers()
{
    QFETCH(bool, http2);
    QFETCH(unsigned, connections);
    NginxServer server(www.path(), serverOptions(http2));
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QStringList names = files.keys();
    names.removeOne(QStringLiteral("f5.bin")); // about two seconds' worth is left
    const std::vector<Request> requests = requestsFor(names, server.baseUrl());
    Settings settings = settingsWithConnections(connections);
    settings.maxBytesPerSecond = 1024 * 1024;
    settings.lowSpeedSeconds = 5;
    const uint64_t total = remainingBytes(requests);

    QElapsedTimer timer;
    timer.start();
    const RunResult result = download(settings, requests);
    const qint64 elapsedMs = timer.elapsed();

    QVERIFY2(result.outcome, result.outcome.message.c_str());
    QCOMPARE(result.bytesReported, total);
    // What the limiter guarantees: at most rate * t plus its burst allowance in t seconds, t counted from after
    // the timer started. The timer counts whole milliseconds (rounding down keeps the comparison true); one
    // millisecond more covers the limiter's floating-point sums.
    const uint64_t allowance = RateLimiter::burstAllowance();
    const qint64 leastMs = static_cast<qint64>((total - allowance) * 1000 / settings.maxBytesPerSecond) - 1;
    QVERIFY2(elapsedMs >= leastMs, qPrintable(QStringLiteral("%1 ms < %2 ms").arg(elapsedMs).arg(leastMs)));
}

void TestKvTransfer::stalledServerFails()
{
    StallingServer stalling(www.path(), QStringLiteral("/f4"));
    QVERIFY(stalling.listen() != 0);
    const std::vector<Request> requests = requestsFor({QStringLiteral("f4.bin")}, stalling.baseUrl());

    const RunResult result = download(quickSettings(), requests);

    QCOMPARE(result.outcome.code, TransferCode::Failed);
    QCOMPARE(stalling.stalledRequests(), 2); // the first attempt and its one retry
    QVERIFY(result.done.isEmpty());
}

// The caller is asked whether to go on also while no bytes come, and the lanes' waits end at its answer: a cancel
// during a stall returns at once, not when bytes come or the stall times out.
void TestKvTransfer::cancelDuringAStallIsPrompt()
{
    StallingServer stalling(www.path(), QStringLiteral("/f4"));
    QVERIFY(stalling.listen() != 0);
    const std::vector<Request> requests = requestsFor({QStringLiteral("f4.bin")}, stalling.baseUrl());
    Settings settings = quickSettings();
    settings.lowSpeedSeconds = 30;

    QElapsedTimer clock;
    clock.start();
    uint64_t seen = 0;
    qint64 firstBytesAtMs = -1;
    qint64 cancelledAtMs = -1;
    const RunResult result = download(settings, requests, [&](uint64_t bytes) {
        seen += bytes;
        if (seen > 0 && firstBytesAtMs < 0) {
            firstBytesAtMs = clock.elapsed();
        }
        if (firstBytesAtMs >= 0 && clock.elapsed() - firstBytesAtMs >= 300) {
            cancelledAtMs = clock.elapsed();
        }
        return cancelledAtMs < 0;
    });
    const qint64 returnedAtMs = clock.elapsed();

    QCOMPARE(result.outcome.code, TransferCode::Cancelled);
    QCOMPARE(stalling.stalledRequests(), 1);
    QVERIFY(cancelledAtMs >= 0);
    QVERIFY2(returnedAtMs - cancelledAtMs < 1000, qPrintable(QString::number(returnedAtMs - cancelledAtMs)));
    QVERIFY(result.done.isEmpty());
    QVERIFY(remainingBytes(requests) < static_cast<uint64_t>(files.value(QStringLiteral("f4.bin")).size()));
}

void TestKvTransfer::unreachableOrMissingFails_data()
{
    QTest::addColumn<bool>("serverRuns");
    QTest::addColumn<int>("expectedRequests");
    QTest::addColumn<int>("expectedRetries");
    // During an installation a refused connection may be a server restarting: chunks keep their retries.
    QTest::newRow("nothing listens") << false << 0 << 2;
    QTest::newRow("404 is not retried") << true << 1 << 0;
}

void TestKvTransfer::unreachableOrMissingFails()
{
    QFETCH(bool, serverRuns);
    QFETCH(int, expectedRequests);
    QFETCH(int, expectedRetries);
    NginxServer server(www.path());
    QString baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(testsupport::freeLoopbackPort());
    if (serverRuns) {
        QVERIFY2(server.start(), qPrintable(server.errorText()));
        baseUrl = server.baseUrl();
    }
    const std::vector<Request> requests = {{(baseUrl + QStringLiteral("/missing.bin")).toStdString(),
                                            fsPath(work.filePath(QStringLiteral("missing.part"))), 10}};
    Settings settings = quickSettings();
    settings.retries = 2;
    QStringList retries;
    Downloader downloader(settings, [&](const std::string& line) {
        if (line.find("retrying") != std::string::npos) {
            retries.append(QString::fromStdString(line));
        }
    });

    const Outcome outcome = downloader.run(
        requests, [](uint64_t) { return true; }, [](size_t) { return Outcome{}; });

    QCOMPARE(outcome.code, TransferCode::Failed);
    QVERIFY(!outcome.message.empty());
    QCOMPARE(retries.size(), expectedRetries);
    if (serverRuns) {
        QTRY_COMPARE(server.requestCount(), expectedRequests);
        QTest::qWait(200);
        QCOMPARE(server.requestCount(), expectedRequests);
    }
}

void TestKvTransfer::failingDoneCallbackStopsEverything()
{
    NginxServer server(www.path());
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    const std::vector<Request> requests = requestsFor(files.keys(), server.baseUrl());
    Settings settings = quickSettings();
    settings.connections = 1;
    int calls = 0;
    Downloader downloader(settings, {});
    const Outcome outcome = downloader.run(
        requests, [](uint64_t) { return true; },
        [&](size_t) {
            ++calls;
            return Outcome{TransferCode::WriteFailed, "disk full"};
        });
    QCOMPARE(outcome.code, TransferCode::WriteFailed);
    QCOMPARE(outcome.message, std::string("disk full"));
    QCOMPARE(calls, 1);
}

void TestKvTransfer::unwritablePartialFails()
{
    NginxServer server(www.path());
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    const QString blocker = work.filePath(QStringLiteral("not-a-directory"));
    QVERIFY(writeFile(blocker, "x"));
    const std::vector<Request> requests = {{(server.baseUrl() + QStringLiteral("/f1.bin")).toStdString(),
                                            fsPath(blocker + QStringLiteral("/f1.part")), 1000}};
    const RunResult result = download(quickSettings(), requests);
    QCOMPARE(result.outcome.code, TransferCode::WriteFailed);
}

QTEST_GUILESS_MAIN(TestKvTransfer)
#include "tst_kvtransfer.moc"
