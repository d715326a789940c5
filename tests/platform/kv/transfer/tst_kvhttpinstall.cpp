#include "nginxserver.h"
#include "ratelimiter.h"
#include "stallingserver.h"
#include "testfeed.h"
#include "testsupport.h"
#include "transfertestfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using testsupport::NginxServer;
using testsupport::TestFeed;
using transfertest::randomBytes;

namespace {

qint64 treeSize(const QString& dir)
{
    qint64 total = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

struct KvctlRun
{
    int exitCode = -1;
    QString output;
    QString errorOutput;
    qint64 elapsedMs = 0;
};

// The progress lines of kvctl install: "progress: DONE/TOTAL bytes, RATE bytes/s".
QList<QPair<quint64, quint64>> progressOf(const QString& output)
{
    QList<QPair<quint64, quint64>> progress;
    static const QRegularExpression line(QStringLiteral("^progress: (\\d+)/(\\d+) bytes"),
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(output);
    while (it.hasNext()) {
        const auto match = it.next();
        progress.append({match.captured(1).toULongLong(), match.captured(2).toULongLong()});
    }
    return progress;
}

} // namespace

class TestKvHttpInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void installsOverHttp_data();
    void installsOverHttp();
    void killedInstallResumes();
    void rateLimitedInstallTakesItsTime();
    void stalledServerFailsInstall();

private:
    KvctlRun kvctl(const QStringList& arguments, int timeoutMs = 120000) const;
    bool configure(const QString& feedUrl, const QJsonObject& extra = QJsonObject()) const;

    QTemporaryDir feedDir;
    std::unique_ptr<TestFeed> feed;
    QMap<QString, QByteArray> files;
    qint64 chunkBytes = 0;
    std::unique_ptr<QTemporaryDir> data;
};

void TestKvHttpInstall::initTestCase()
{
    QVERIFY(QFileInfo(testsupport::programPath(QStringLiteral("kvctl"))).isExecutable());
    feed = std::make_unique<TestFeed>(feedDir.path());
    // Random content: compressed chunks are as large as the files, so transfer sizes are easy to reason about.
    files.insert(QStringLiteral("bin/korvane-sim"), randomBytes(3 * 1024 * 1024, 1));
    files.insert(QStringLiteral("data/terrain.pak"), randomBytes(6 * 1024 * 1024, 2));
    files.insert(QStringLiteral("data/small.cfg"), QByteArrayLiteral("speed=1\n"));
    files.insert(QStringLiteral("data/audio.pak"), randomBytes(1536 * 1024, 3));
    QVERIFY2(feed->addVersion(QStringLiteral("1.0.0"), files, QString(), QStringLiteral("2024-01-01"), {},
                              {{QStringLiteral("default_exec"), QStringLiteral("bin/korvane-sim")}}),
             qPrintable(feed->lastOutput()));
    chunkBytes = treeSize(feed->feedDirectory() + QStringLiteral("/chunks"));
    QVERIFY(chunkBytes > 10 * 1024 * 1024);
}

void TestKvHttpInstall::init()
{
    data = std::make_unique<QTemporaryDir>();
    QVERIFY(data->isValid());
}

KvctlRun TestKvHttpInstall::kvctl(const QStringList& arguments, int timeoutMs) const
{
    KvctlRun run;
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(testsupport::programPath(QStringLiteral("kvctl")),
                  QStringList{QStringLiteral("--root"), data->path()} + arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.errorOutput = QStringLiteral("kvctl did not finish in time\n");
    }
    run.elapsedMs = timer.elapsed();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errorOutput += QString::fromUtf8(process.readAllStandardError());
    return run;
}

bool TestKvHttpInstall::configure(const QString& feedUrl, const QJsonObject& extra) const
{
    QJsonObject settings = extra;
    settings.insert(QStringLiteral("feed"), feedUrl);
    return feed->writeUpdaterConfig(data->path(), settings);
}

void TestKvHttpInstall::installsOverHttp_data()
{
    QTest::addColumn<bool>("http2");
    QTest::addColumn<int>("connections");
    QTest::newRow("HTTP/1.1, 4 connections") << false << 4;
    QTest::newRow("HTTP/1.1, 1 connection") << false << 1;
    QTest::newRow("HTTP/2 only server") << true << 4;
}

void TestKvHttpInstall::installsOverHttp()
{
    QFETCH(bool, http2);
    QFETCH(int, connections);
    NginxServer::Options options;
    options.http2 = http2;
    NginxServer server(feed->feedDirectory(), options);
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY(configure(server.baseUrl(), {{QStringLiteral("connections"), connections}}));

    const KvctlRun install = kvctl({QStringLiteral("install"), QStringLiteral("1.0.0")});
    QVERIFY2(install.exitCode == 0, qPrintable(install.errorOutput));
    QCOMPARE(kvctl({QStringLiteral("check"), QStringLiteral("1.0.0")}).exitCode, 0);

    const QList<QPair<quint64, quint64>> progress = progressOf(install.errorOutput);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().first, quint64(chunkBytes));
    for (qsizetype i = 1; i < progress.size(); ++i) {
        QVERIFY(progress[i].first >= progress[i - 1].first);
        QVERIFY(progress[i].first <= progress[i].second);
    }
    // Every chunk crossed the wire once.
    QTRY_VERIFY(server.bytesSent() >= chunkBytes);
    QVERIFY2(server.bytesSent() < chunkBytes + 256 * 1024, qPrintable(QString::number(server.bytesSent())));
}

void TestKvHttpInstall::killedInstallResumes()
{
    NginxServer::Options options;
    // Per connection, after a first second's worth: the installation takes several seconds.
    options.limitRate = 256 * 1024;
    NginxServer server(feed->feedDirectory(), options);
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY(configure(server.baseUrl()));

    QProcess first;
    first.start(testsupport::programPath(QStringLiteral("kvctl")),
                {QStringLiteral("--root"), data->path(), QStringLiteral("install"), QStringLiteral("1.0.0")});
    QVERIFY(first.waitForStarted());
    QString output;
    quint64 reached = 0;
    QElapsedTimer timer;
    timer.start();
    while (reached < quint64(chunkBytes) * 2 / 5 && timer.elapsed() < 60000 && first.state() == QProcess::Running) {
        first.waitForReadyRead(100);
        output += QString::fromUtf8(first.readAllStandardError());
        const auto progress = progressOf(output);
        reached = progress.isEmpty() ? 0 : progress.last().first;
    }
    QVERIFY2(first.state() == QProcess::Running,
             qPrintable(QStringLiteral("the installation ended before it could be cut: ") + output
                        + QString::fromUtf8(first.readAllStandardError())));
    first.kill();
    QVERIFY(first.waitForFinished());
    QVERIFY(!kvctl({QStringLiteral("installed")}).output.contains(QStringLiteral("1.0.0")));

    const KvctlRun second = kvctl({QStringLiteral("install"), QStringLiteral("1.0.0")});
    QVERIFY2(second.exitCode == 0, qPrintable(second.errorOutput));
    QCOMPARE(kvctl({QStringLiteral("check"), QStringLiteral("1.0.0")}).exitCode, 0);
    const auto progress = progressOf(second.errorOutput);
    QVERIFY(!progress.isEmpty());
    // The second run asks only for what the first did not finish.
    QVERIFY2(progress.last().second < quint64(chunkBytes) - reached / 2,
             qPrintable(QStringLiteral("%1 of %2").arg(progress.last().second).arg(chunkBytes)));
    // Chunks cut mid-way were resumed with range requests.
    QTRY_VERIFY(!server.accessLog().filter(QRegularExpression(QStringLiteral("^206 "))).isEmpty());
    // Well under twice the feed: a cut costs at most what sat in socket buffers, not the chunks in flight.
    QVERIFY2(server.bytesSent() < chunkBytes + chunkBytes / 4,
             qPrintable(QStringLiteral("%1 bytes sent for a feed of %2").arg(server.bytesSent()).arg(chunkBytes)));
}

void TestKvHttpInstall::rateLimitedInstallTakesItsTime()
{
    NginxServer server(feed->feedDirectory());
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    const qint64 rate = 4 * 1024 * 1024;
    QVERIFY(configure(server.baseUrl(), {{QStringLiteral("max_download_rate"), rate}}));

    const KvctlRun install = kvctl({QStringLiteral("install"), QStringLiteral("1.0.0")});
    QVERIFY2(install.exitCode == 0, qPrintable(install.errorOutput));

    // Shared by all connections: the whole feed at that rate, less what the limiter lets through beyond the rate
    // (the catalogue and the manifest are not limited), and a millisecond for rounding.
    const qint64 allowance = static_cast<qint64>(kvtransfer::RateLimiter::burstAllowance());
    const qint64 leastMs = (chunkBytes - allowance) * 1000 / rate - 1;
    QVERIFY2(install.elapsedMs >= leastMs,
             qPrintable(QStringLiteral("%1 ms < %2 ms").arg(install.elapsedMs).arg(leastMs)));
    // Progress comes at most ten times a second, plus the first and the final call.
    const qsizetype calls = progressOf(install.errorOutput).size();
    QVERIFY2(calls <= 10 * install.elapsedMs / 1000 + 2, qPrintable(QString::number(calls)));
    QVERIFY(calls >= 3);
}

void TestKvHttpInstall::stalledServerFailsInstall()
{
    StallingServer stalling(feed->feedDirectory(), QStringLiteral("/chunks/"));
    QVERIFY(stalling.listen() != 0);
    QVERIFY(configure(stalling.baseUrl(), {{QStringLiteral("retries"), 1}, {QStringLiteral("low_speed_seconds"), 1}}));

    const KvctlRun install = kvctl({QStringLiteral("install"), QStringLiteral("1.0.0")}, 60000);

    QVERIFY2(install.exitCode == 3, qPrintable(install.errorOutput)); // RSYNC_ERROR
    QVERIFY(stalling.stalledRequests() >= 2);
    const KvctlRun installed = kvctl({QStringLiteral("installed")});
    QCOMPARE(installed.exitCode, 0);
    QVERIFY(installed.output.trimmed().isEmpty());
    QCOMPARE(kvctl({QStringLiteral("check"), QStringLiteral("1.0.0")}).exitCode, 4); // nothing was installed
}

QTEST_GUILESS_MAIN(TestKvHttpInstall)
#include "tst_kvhttpinstall.moc"
