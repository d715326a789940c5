/*
 * Runs real installations against two nginx mirrors of one feed, the first of which is broken,
 * stopped part way or serving a damaged chunk. In each test the configuration lists the bad mirror
 * first, the installation must still end in OK with intact files, and the captured log must show
 * that mirror set aside exactly once. Byte and request counters of the servers then show who
 * served and how much was fetched twice. A fresh root, feed and log are set up before each run,
 * and the tests are skipped where nginx is missing.
 */
#include <QtTest>

#include "capturedlog.h"
#include "kvupd.h"
#include "nginxserver.h"
#include "testfeed.h"
#include "testsupport.h"

using kvtest::CapturedLog;
using kvtest::randomBytes;
using testsupport::NginxServer;

namespace {

enum class Fault { Refused, ChunksAnswer500, ChunksAnswer404, UntrustedTls };

QMap<QString, QByteArray> versionFiles()
{
    QMap<QString, QByteArray> files{{"bin/korvane-sim", "sim"}};
    // Four random parts of 1.5 MiB, 6 MiB together, each with its own seed (70 to 73) so that the
    // parts differ. The byte limits in the tests below are measured against this size.
    for (int i = 0; i < 4; ++i) {
        files[QString("data/part%1.bin").arg(i)] = randomBytes(1536 * 1024, quint32(i + 70));
    }
    return files;
}

int linesWith(const CapturedLog& log, const QString& first, const QString& second = QString())
{
    int count = 0;
    for (const auto& line : log.messages()) {
        const QString text = QString::fromStdString(line);
        // With an empty second text the first alone decides. Otherwise both must be in the same
        // line, which ties a word such as "retrying" to one mirror.
        count += text.contains(first) && (second.isEmpty() || text.contains(second)) ? 1 : 0;
    }
    return count;
}

// A copy of the feed whose largest chunk has one byte changed, its size kept.
bool copyWithADamagedChunk(const QString& from, const QString& to)
{
    QString largest;
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // The rest of the path keeps its leading slash, so the target needs no separator:
        // "/feed/chunks/x" becomes to + "/chunks/x".
        const QString target = to + source.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target)) {
            return false;
        }
        if (source.endsWith(".zst") && (largest.isEmpty() || QFileInfo(target).size() > QFileInfo(largest).size())) {
            largest = target;
        }
    }
    QByteArray bytes = kvtest::readWholeFile(largest);
    if (bytes.size() < 64) {
        return false;
    }
    // XOR with a value other than zero changes the byte whatever it was: 0x00 becomes 0x5a, and
    // 0x5a becomes 0x00. With the size kept, only the hash of the chunk can tell.
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
    return kvtest::writeWholeFile(largest, bytes);
}

} // namespace

// Lets Fault be a column type of the test table. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace and ahead of its first use.
Q_DECLARE_METATYPE(Fault)

// Installations over several mirrors: a mirror that fails is set aside and the next one serves.
class TestKvFailover : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around each data row as well, so no row finds chunks that an
    // earlier one downloaded.
    void init();
    void cleanup();
    void installsPastAFailingPreferredMirror_data();
    void installsPastAFailingPreferredMirror();
    void completesWhenThePreferredMirrorStops();
    void damagedChunkSetsItsMirrorAside();

private:
    // Reads dir, so it can be called only between init and cleanup.
    QString root() const { return dir->filePath("root"); }
    bool useMirrors(const QStringList& urls);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<testsupport::TestFeed> feed;
    CapturedLog log;
};

void TestKvFailover::init()
{
    if (testsupport::nginxPath().isEmpty() || !QFileInfo(testsupport::nginxPath()).isExecutable()) {
        QSKIP("nginx is not installed");
    }
    dir = std::make_unique<QTemporaryDir>();
    // QTemporaryDir makes a folder that only its owner can enter. This adds reading and entering
    // for group and others, which a server process under another account needs to reach the feed.
    QVERIFY(QFile::setPermissions(dir->path(), QFileDevice::Permissions(0x7755)));
    feed = std::make_unique<testsupport::TestFeed>(dir->filePath("publisher"));
    QVERIFY2(feed->addVersion("1.0.0", versionFiles()), qPrintable(feed->lastOutput()));
    QVERIFY(QDir().mkpath(root()));
    log.clear();
}

void TestKvFailover::cleanup()
{
    // The feed lives inside the temporary directory, so it goes first.
    feed.reset();
    dir.reset();
}

bool TestKvFailover::useMirrors(const QStringList& urls)
{
    // The order of the addresses is the order of preference, so callers put the failing mirror
    // first.
    return feed->writeUpdaterConfig(root(), QJsonObject{{"feed", QJsonArray::fromStringList(urls)}, {"retries", 2}});
}

void TestKvFailover::installsPastAFailingPreferredMirror_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("atOnce"); // set aside without a retry
    QTest::newRow("the first mirror at a closed port") << Fault::Refused << true;
    QTest::newRow("a mirror answering 500 for chunks") << Fault::ChunksAnswer500 << false;
    QTest::newRow("a mirror answering 404 for chunks") << Fault::ChunksAnswer404 << true;
    // The good mirror speaks plain http, so in this row the certificate of the first mirror is the
    // only obstacle.
    QTest::newRow("https with an untrusted self-signed certificate") << Fault::UntrustedTls << true;
}

void TestKvFailover::installsPastAFailingPreferredMirror()
{
    QFETCH(Fault, fault);
    QFETCH(bool, atOnce);
    NginxServer good(feed->feedDirectory());
    QVERIFY2(good.start(), qPrintable(good.errorText()));
    NginxServer::Options options;
    options.tls = fault == Fault::UntrustedTls;
    // Just the two chunk faults force a status. Catalogue and manifest still come from the bad
    // mirror in those rows, so the fault shows only once chunks are asked for.
    options.chunkStatus = fault == Fault::ChunksAnswer500 ? 500 : fault == Fault::ChunksAnswer404 ? 404 : 0;
    NginxServer bad(feed->feedDirectory(), options);
    // For Refused the address keeps this port, at which no server is started. The other rows
    // replace it with the address of the running bad server.
    QString badUrl = QString("http://127.0.0.1:%1").arg(testsupport::freeLoopbackPort());
    if (fault != Fault::Refused) {
        QVERIFY2(bad.start(), qPrintable(bad.errorText()));
        badUrl = bad.baseUrl();
    }
    QVERIFY(useMirrors({badUrl, good.baseUrl()}));

    kvupd::KVUPD updater(root().toStdString(), false, &log);
    uint64_t total = 0;
    const auto progress = [&](uint64_t, uint64_t, uint64_t all) {
        total = all;
        return true;
    };
    QCOMPARE(updater.installVersion("1.0.0", progress, nullptr), kvupd::OK);
    QCOMPARE(updater.checkFiles("1.0.0", std::nullopt), kvupd::OK);
    // Exactly one such line: none would mean that the mirror was not noticed, and two that it was
    // taken up again during the same installation.
    QVERIFY2(linesWith(log, "Setting the mirror " + badUrl + " aside") == 1, log.joined().constData());
    if (atOnce) {
        QVERIFY2(linesWith(log, "retrying", badUrl) == 0, log.joined().constData());
    }
    // The good mirror sent each chunk once (and the catalogue and manifest, for the faults found before the chunks).
    QVERIFY(total > 0);
    // Allows a tenth above the download size: for a total of 6,000,000 bytes the good mirror may
    // send just under 6,600,000. Fetching many chunks twice would exceed that.
    QVERIFY2(good.bytesSent() < qint64(total) * 11 / 10, qPrintable(QString::number(good.bytesSent())));
}

// The preferred mirror, slowed so that the test can stop it part way, goes away mid-installation: the
// installation completes from the other, resuming the chunks begun, so the bytes fetched stay near the size.
void TestKvFailover::completesWhenThePreferredMirrorStops()
{
    NginxServer::Options slow;
    // Slow enough that the download is still running when the callback sees a third of it done.
    slow.limitRate = 512 * 1024;
    slow.sendBuffer = 32 * 1024;
    NginxServer preferred(feed->feedDirectory(), slow);
    QVERIFY2(preferred.start(), qPrintable(preferred.errorText()));
    NginxServer other(feed->feedDirectory());
    QVERIFY2(other.start(), qPrintable(other.errorText()));
    QVERIFY(useMirrors({preferred.baseUrl(), other.baseUrl()}));

    kvupd::KVUPD updater(root().toStdString(), false, &log);
    uint64_t total = 0;
    bool stopped = false;
    const auto stopPartWay = [&](uint64_t, uint64_t done, uint64_t all) {
        total = all;
        // The callback runs during installVersion, so the server goes away with chunks still to
        // come. For a total of 6 MiB that is just after 2 MiB, and the flag keeps later calls from
        // stopping it again.
        if (!stopped && done > all / 3) {
            preferred.stop();
            stopped = true;
        }
        return true;
    };
    QCOMPARE(updater.installVersion("1.0.0", stopPartWay, nullptr), kvupd::OK);
    // Without this the test would also pass if the callback had never stopped the mirror.
    QVERIFY(stopped);
    QCOMPARE(updater.checkFiles("1.0.0", std::nullopt), kvupd::OK);
    QVERIFY2(linesWith(log, "Setting the mirror " + preferred.baseUrl() + " aside") == 1, log.joined().constData());
    QVERIFY(other.bytesSent() > 0);
    const qint64 fetched = preferred.bytesSent() + other.bytesSent();
    // Shows that begun chunks are resumed. With 6 MiB in total the limit is 7.8 MiB, while
    // dropping the first 2 MiB and fetching everything again would come to 8 MiB.
    QVERIFY2(fetched < qint64(total) * 13 / 10, qPrintable(QString("%1 of %2").arg(fetched).arg(total)));
}

// A chunk that a mirror sent whole and that fails its hash sets that mirror aside; the next one serves it.
void TestKvFailover::damagedChunkSetsItsMirrorAside()
{
    const QString damagedFeed = dir->filePath("damaged-feed");
    // The manifest in the copy is unchanged and still names the hash of the original chunk, so the
    // damage comes to light only when that chunk is checked.
    QVERIFY(copyWithADamagedChunk(feed->feedDirectory(), damagedFeed));
    NginxServer damaged(damagedFeed);
    QVERIFY2(damaged.start(), qPrintable(damaged.errorText()));
    NginxServer good(feed->feedDirectory());
    QVERIFY2(good.start(), qPrintable(good.errorText()));
    QVERIFY(useMirrors({damaged.baseUrl(), good.baseUrl()}));

    kvupd::KVUPD updater(root().toStdString(), false, &log);
    QCOMPARE(updater.installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    QCOMPARE(updater.checkFiles("1.0.0", std::nullopt), kvupd::OK);
    QVERIFY2(linesWith(log, "Setting the mirror " + damaged.baseUrl() + " aside") == 1, log.joined().constData());
    // The good mirror must have been asked: the intact chunk exists nowhere else.
    QVERIFY(good.requestCount() > 0);
}

QTEST_GUILESS_MAIN(TestKvFailover)
#include "tst_kvfailover.moc"
