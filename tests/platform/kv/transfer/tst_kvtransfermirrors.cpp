/*
 * Runs real downloads against local nginx servers and checks how the transfer copes when a mirror
 * fails. initTestCase() fills the server folders once, and each test then builds a MirrorSet whose
 * first entry is the mirror meant to fail. download() passes that set to a new Downloader and
 * gathers what its callbacks report into a Run, which the tests compare with the servers' own
 * request and byte counts. The set-aside state lives in the MirrorSet, so it outlasts a single
 * Downloader.
 */
#include "nginxserver.h"
#include "testsupport.h"
#include "transfer.h"
#include "transfertestfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace kvtransfer;
using testsupport::NginxServer;
using namespace transfertest;

namespace {

// Refused and UntrustedTls fail while connecting, the two statuses fail the request, and WrongSize
// answers normally but with files one byte short.
enum class Fault { Refused, Status500, Status404, UntrustedTls, WrongSize };

struct Run
{
    Outcome outcome;
    uint64_t bytesReported = 0;
    // One entry per request, in request order: the index of the mirror that delivered the whole
    // file. It stays empty when the file was pieced together from several mirrors, and also when
    // its completion callback never ran.
    std::vector<std::optional<size_t>> wholeFrom;
    QStringList log;
};

} // namespace

// Lets Fault travel through a test data column and QFETCH. It specialises a Qt template, so it has
// to stand at global scope, after the enum and outside the namespace.
Q_DECLARE_METATYPE(Fault)

// Downloads over several mirrors: a failing mirror is set aside and the transfers go on from the next.
class TestKvTransferMirrors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void movesOnFromAFailingMirror_data();
    void movesOnFromAFailingMirror();
    void resumesFromTheNextMirror_data();
    void resumesFromTheNextMirror();
    void failsWhenEveryMirrorFails();

private:
    std::vector<Request> requests() const;
    Run download(MirrorSet& mirrors, const Settings& settings, const std::function<void(uint64_t)>& onBytes = {});
    void verifyFiles() const;

    QTemporaryDir www; // the good mirror
    QTemporaryDir wrongSizes; // the same files a byte shorter
    QTemporaryDir empty;
    QTemporaryDir work;
    // Keyed by the path below the server root. QMap iterates in key order, so f0 to f5 get request
    // indexes 0 to 5 on every call of requests().
    QMap<QString, QByteArray> files;
    uint64_t totalSize = 0;
};

void TestKvTransferMirrors::initTestCase()
{
    if (testsupport::nginxPath().isEmpty() || !QFileInfo(testsupport::nginxPath()).isExecutable()) {
        // A skip here, in initTestCase(), skips all the tests of the class instead of failing
        // them.
        QSKIP("nginx is not installed");
    }
    const QList<qint64> sizes = {300000, 1048576, 700000, 65536, 1500000, 420000};
    for (int i = 0; i < sizes.size(); ++i) {
        const QString name = QStringLiteral("chunks/f%1.bin").arg(i);
        files.insert(name, randomBytes(sizes[i], static_cast<unsigned>(i + 40)));
        QVERIFY(QDir(www.path()).mkpath("chunks") && QDir(wrongSizes.path()).mkpath("chunks"));
        QVERIFY(writeFile(www.filePath(name), files[name]));
        QVERIFY(writeFile(wrongSizes.filePath(name), files[name].left(sizes[i] - 1)));
        totalSize += static_cast<uint64_t>(sizes[i]);
    }
}

// Qt runs this before every test function and every data row. Without it, the .part files of one
// row would be found by the next, which could then pass without downloading them. The folder
// itself is removed too, hence the mkpath().
void TestKvTransferMirrors::init()
{
    QDir(work.path()).removeRecursively();
    QVERIFY(QDir().mkpath(work.path()));
}

std::vector<Request> TestKvTransferMirrors::requests() const
{
    std::vector<Request> list;
    for (auto it = files.begin(); it != files.end(); ++it) {
        // Only the file name is kept for the target, so chunks/f0.bin is written to f0.bin.part
        // directly in the work folder.
        list.push_back({it.key().toStdString(), fsPath(work.filePath(QFileInfo(it.key()).fileName() + ".part")),
                        static_cast<uint64_t>(it.value().size())});
    }
    return list;
}

Run TestKvTransferMirrors::download(MirrorSet& mirrors, const Settings& settings,
                                    const std::function<void(uint64_t)>& onBytes)
{
    Run run;
    Downloader downloader(settings, mirrors,
                          [&](const std::string& line) { run.log.append(QString::fromStdString(line)); });
    const std::vector<Request> list = requests();
    run.wholeFrom.resize(list.size());
    run.outcome = downloader.run(
        list,
        [&](uint64_t bytes) {
            // The callback delivers increments; onBytes is given the running total instead.
            // Calling an empty std::function would throw, so the default argument has to be tested
            // first.
            run.bytesReported += bytes;
            if (onBytes) {
                onBytes(run.bytesReported);
            }
            return true;
        },
        [&](size_t index) {
            run.wholeFrom[index] = downloader.deliveredWholeBy(index);
            return Outcome{};
        });
    return run;
}

// A failing check returns from this function only: Qt records the failure, but the calling test
// carries on.
void TestKvTransferMirrors::verifyFiles() const
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        QVERIFY2(readFile(work.filePath(QFileInfo(it.key()).fileName() + ".part")) == it.value(), qPrintable(it.key()));
    }
}

void TestKvTransferMirrors::movesOnFromAFailingMirror_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("atOnce"); // set aside without a retry
    QTest::newRow("connection refused") << Fault::Refused << false;
    QTest::newRow("HTTP 500 for every file") << Fault::Status500 << false;
    QTest::newRow("HTTP 404: the mirror lacks the files") << Fault::Status404 << true;
    QTest::newRow("https with an untrusted certificate") << Fault::UntrustedTls << true;
    QTest::newRow("files of another size") << Fault::WrongSize << true;
}

void TestKvTransferMirrors::movesOnFromAFailingMirror()
{
    QFETCH(Fault, fault);
    QFETCH(bool, atOnce);
    NginxServer::Options options;
    options.tls = fault == Fault::UntrustedTls;
    options.chunkStatus = fault == Fault::Status500 ? 500 : 0;
    // For Status500 and UntrustedTls the right files are served, so the status or the certificate
    // alone causes the failure. For Refused this server is built but never started.
    NginxServer bad(fault == Fault::Status404       ? empty.path()
                        : fault == Fault::WrongSize ? wrongSizes.path()
                                                    : www.path(),
                    options);
    // Stands for the Refused case, where nothing is started on this port; the other faults replace
    // it with the server's address.
    QString badBase = QStringLiteral("http://127.0.0.1:%1").arg(testsupport::freeLoopbackPort());
    if (fault != Fault::Refused) {
        QVERIFY2(bad.start(), qPrintable(bad.errorText()));
        badBase = bad.baseUrl();
    }
    NginxServer good(www.path());
    QVERIFY2(good.start(), qPrintable(good.errorText()));
    MirrorSet mirrors({badBase.toStdString(), good.baseUrl().toStdString()});
    Settings settings = quickSettings();
    settings.retries = 2;

    const Run run = download(mirrors, settings);
    QVERIFY2(run.outcome, run.outcome.message.c_str());
    verifyFiles();
    QCOMPARE(run.bytesReported, totalSize);
    QVERIFY(mirrors.isSetAside(0));
    QCOMPARE(mirrors.preferred(), std::optional<size_t>(1));
    // Six files may run into the bad mirror, yet it must be set aside, and logged, exactly once.
    QCOMPARE(run.log.filter("Setting the mirror " + badBase + " aside").size(), 1);
    // Checked one way only: the rows with false do not demand that a retry took place.
    if (atOnce) {
        QVERIFY2(run.log.filter("retrying").isEmpty(), qPrintable(run.log.join('\n')));
    }
    for (const auto& from : run.wholeFrom) {
        QCOMPARE(from, std::optional<size_t>(1));
    }
    // Each file came once from the good mirror.
    QCOMPARE(good.requestCount(), int(files.size()));
    // The files add up to 4034112 bytes, and 4096 more are left for the response headers. Sending
    // even the smallest file (65536 bytes) twice would exceed this.
    QVERIFY(good.bytesSent() < qint64(totalSize) + 4096);
}

void TestKvTransferMirrors::resumesFromTheNextMirror_data()
{
    QTest::addColumn<bool>("ranges");
    QTest::newRow("the next mirror answers ranges") << true;
    QTest::newRow("the next mirror answers a range with the whole file") << false;
}

// The preferred mirror stops part way: the partial files go on by range from the next one (or again from their
// start, where it ignores ranges).
void TestKvTransferMirrors::resumesFromTheNextMirror()
{
    QFETCH(bool, ranges);
    NginxServer::Options slow;
    slow.limitRate = 256 * 1024;
    NginxServer preferred(www.path(), slow);
    QVERIFY2(preferred.start(), qPrintable(preferred.errorText()));
    NginxServer::Options nextOptions;
    nextOptions.ranges = ranges;
    NginxServer next(www.path(), nextOptions);
    QVERIFY2(next.start(), qPrintable(next.errorText()));
    MirrorSet mirrors({preferred.baseUrl().toStdString(), next.baseUrl().toStdString()});

    const Run run = download(mirrors, quickSettings(), [&](uint64_t reported) {
        // A third is 1344704 bytes. Every later report passes this test again, so stop() is called
        // repeatedly and has to tolerate that.
        if (reported > totalSize / 3) {
            preferred.stop();
        }
    });
    QVERIFY2(run.outcome, run.outcome.message.c_str());
    verifyFiles();
    // Holds for both rows: bytes fetched again after a restart from the beginning must not raise
    // the reported total.
    QCOMPARE(run.bytesReported, totalSize);
    QVERIFY(mirrors.isSetAside(0));
    const qint64 fromBoth = preferred.bytesSent() + next.bytesSent();
    if (ranges) {
        // Allows 4437523 bytes, about 400 kB over the files, for headers and for data sent but
        // lost when the first server stopped. Without ranges, restarted files are sent again, so
        // no limit is set there.
        QVERIFY2(fromBoth < qint64(totalSize) * 11 / 10, qPrintable(QString::number(fromBoth)));
        QVERIFY(!run.log.filter("retrying").isEmpty());
    }
    // A file begun on the preferred mirror and finished by range on the next came from no one mirror.
    const bool someResumed
        = std::any_of(run.wholeFrom.begin(), run.wholeFrom.end(), [](const auto& from) { return !from.has_value(); });
    // With ranges at least one file must be split between the mirrors; without them a restarted
    // file counts as whole from the next one.
    QCOMPARE(someResumed, ranges);
}

// One mirror refuses the connection and the other answers 404, so two different kinds of failure
// together leave no mirror to prefer.
void TestKvTransferMirrors::failsWhenEveryMirrorFails()
{
    NginxServer missing(empty.path());
    QVERIFY2(missing.start(), qPrintable(missing.errorText()));
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(testsupport::freeLoopbackPort());
    MirrorSet mirrors({closed.toStdString(), missing.baseUrl().toStdString()});
    const Run run = download(mirrors, quickSettings());
    QCOMPARE(run.outcome.code, TransferCode::Failed);
    QVERIFY2(QString::fromStdString(run.outcome.message).contains("every mirror has failed"),
             run.outcome.message.c_str());
    QVERIFY(!mirrors.preferred());
    // Set aside for the rest of the installation: a later run does not ask again.
    const int asked = missing.requestCount();
    // A new Downloader with the same MirrorSet: only the set can carry over that the mirrors have
    // failed.
    QCOMPARE(download(mirrors, quickSettings()).outcome.code, TransferCode::Failed);
    QCOMPARE(missing.requestCount(), asked);
}

QTEST_GUILESS_MAIN(TestKvTransferMirrors)
#include "tst_kvtransfermirrors.moc"
