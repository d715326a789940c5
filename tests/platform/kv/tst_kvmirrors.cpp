/*
 * Points the updater at lists of mirrors of one feed and checks which of them delivers the
 * catalogue, what is logged and what can then be installed. A temporary directory holds both the
 * published feed and the updater's data directory. A test derives late, damaged, mute or
 * unreachable mirrors from that feed, writes them into the configuration, and constructs a KVUPD
 * afterwards. The versions returned, the install result and the shared log then show which mirror
 * served and why another was dropped. Where HTTP behaviour matters, nginx instances serve the
 * feed.
 */
#include <QtTest>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "capturedlog.h"
#include "kvupd.h"
#include "nginxserver.h"
#include "testfeed.h"
#include "testsupport.h"

using kvtest::CapturedLog;
using kvtest::readWholeFile;
using kvtest::writeWholeFile;

namespace {

// A publisher directory whose name a file:// URL must escape.
const QString publisherName = QStringLiteral("pub lisher %41 \u00e9");

// Walks the files below from and rebuilds each relative path below to: from/chunks/ab/x becomes
// to/chunks/ab/x. Directories are made only on the way to a file, so empty ones are not carried
// over. The first failure ends the walk and leaves the files copied so far in place.
bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(file));
        // mkpath() also succeeds for a directory that already exists, so files sharing one pass.
        // QFile::copy() does not overwrite, so the target tree has to be new.
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target)) {
            return false;
        }
    }
    return true;
}

// The tests that start a server ask this first and skip themselves. The skip has to stand in the
// test function, because QSKIP returns only from the function it is written in.
bool nginxMissing()
{
    return testsupport::nginxPath().isEmpty() || !QFileInfo(testsupport::nginxPath()).isExecutable();
}

// Blocks in a local event loop until the reply has finished. Errors are not reported: a failed
// request just yields whatever body arrived, so callers compare the result with bytes they know.
// The server has to be running, not paused, when this is called.
QByteArray httpGet(const QString& url)
{
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

// For failure messages: a null result prints as null and so can be told from an empty object,
// which prints as {}.
QString versionsText(const nlohmann::json& versions)
{
    return QString::fromStdString(versions.dump());
}

} // namespace

// The feed's mirrors as kvupd.json names them, and the catalogue taken from the first that delivers.
class TestKvMirrors : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() before and cleanup() after every test function, and around each row of a
    // data-driven one, so no row sees the feed, the stored catalogue or the log of another.
    void init();
    void cleanup();
    void feedEntries_data();
    void feedEntries();
    void laggingMirrorIsPassedOver_data();
    void laggingMirrorIsPassedOver();
    void refusedOnEveryMirrorFails();
    void firstMirrorAtAClosedPort();
    void silentMirrorIsJoinedByTheNext();
    void untrustedCertificateIsSetAsideAtOnce();
    void cacheNeverTearsACatalogue_data();
    void cacheNeverTearsACatalogue();
    void silentFeedWithAStoredCatalogue();
    void destroyingStopsTheBackgroundFetch();

private:
    // The data directory handed to each KVUPD, apart from the one named earlier in
    // cacheNeverTearsACatalogue(). Two updaters built over it one after the other share the stored
    // catalogue, which several tests rely on.
    QString root() const { return dir->filePath("root"); }
    QString feedFile(const QString& relative) const { return QDir(feed->feedDirectory()).filePath(relative); }
    // The feed as it was before the last publication, in a directory of its own (a mirror not synced yet).
    QString laggingCopy();

    // Holds everything the test writes, the feed included; it is declared before feed so that it
    // is also destroyed after it.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<testsupport::TestFeed> feed;
    CapturedLog log;
};

void TestKvMirrors::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The %41 in the publisher's name tells whether URLs are escaped properly: left as it is in a
    // URL, it would decode to the letter A and lead to a directory that does not exist.
    feed = std::make_unique<testsupport::TestFeed>(dir->filePath(publisherName));
    QVERIFY2(feed->addVersion("1.0.0", {{"bin/korvane-sim", "sim"}}), qPrintable(feed->lastOutput()));
    QVERIFY(QDir().mkpath(root()));
    log.clear();
}

void TestKvMirrors::cleanup()
{
    // The feed goes first, since its files lie inside the temporary directory removed next.
    feed.reset();
    dir.reset();
}

// Qt Test builds this table before init() runs, when there is no feed to ask for its directory or
// URL. The rows therefore carry placeholders, which feedEntries() fills in.
void TestKvMirrors::feedEntries_data()
{
    QTest::addColumn<QJsonValue>("entries"); // "FEED" stands for the feed's directory, "URL" for its file:// URL
    QTest::addColumn<QString>("logged");
    QTest::addColumn<bool>("installs"); // from the first mirror, for now
    // Counted from the data directory: root/../<publisher>/feed is the feed beside root. Resolved
    // against the working directory of the process, the same text would miss it.
    const QString relative = "../" + publisherName + "/feed";
    QTest::newRow("a directory relative to the data directory") << QJsonValue(relative) << QString() << true;
    QTest::newRow("an absolute directory") << QJsonValue("FEED") << QString() << true;
    QTest::newRow("a URL with trailing slashes") << QJsonValue("URL//") << QString() << true;
    QTest::newRow("a list, an unknown scheme left out")
        << QJsonValue(QJsonArray{"ftp://127.0.0.1/feed", relative}) << QString("ftp://127.0.0.1/feed") << true;
    QTest::newRow("a list, an entry that is no text left out")
        << QJsonValue(QJsonArray{17, "URL"}) << QString("is not a string") << true;
    // The first entry delivers nothing here, so the catalogue has to come from the second. The row
    // asks for no install, because that column covers installs from the first mirror only.
    QTest::newRow("a list, the first a missing directory")
        << QJsonValue(QJsonArray{"no-such-feed", relative}) << QString("no-such-feed") << false;
}

void TestKvMirrors::feedEntries()
{
    QFETCH(QJsonValue, entries);
    QFETCH(QString, logged);
    QFETCH(bool, installs);
    const auto substitute = [&](QString entry) {
        entry.replace("FEED", feed->feedDirectory());
        return entry.replace("URL", feed->url());
    };
    QJsonValue value = entries.isString() ? QJsonValue(substitute(entries.toString())) : entries;
    if (entries.isArray()) {
        QJsonArray list;
        for (const auto& entry : entries.toArray()) {
            // Entries that are not strings, such as 17, go through unchanged: the updater itself
            // has to meet and report them.
            list.append(entry.isString() ? QJsonValue(substitute(entry.toString())) : entry);
        }
        value = list;
    }
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", value}}));
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    const auto versions = updater.getAvailableVersions();
    QVERIFY2(versions.contains("1.0.0"), log.joined().constData());
    if (installs) {
        QCOMPARE(updater.installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    }
    // An empty text means that the row makes no claim about the log.
    if (!logged.isEmpty()) {
        QVERIFY2(log.contains(logged.toStdString()), log.joined().constData());
    }
}

QString TestKvMirrors::laggingCopy()
{
    // Immutable files first, the catalogue and its signature last: a mirror caught between the two holds the new
    // publication's chunks and manifests under the old signature.
    const QString lagging = dir->filePath("lagging");
    // Both files are read before addVersion(), which replaces them. The publication moves the feed
    // itself on to 1.1.0, so after this call the feed is the up-to-date mirror and the copy the
    // late one.
    const QByteArray oldCatalogue = readWholeFile(feedFile("catalog.json"));
    const QByteArray oldSignature = readWholeFile(feedFile("catalog.json.minisig"));
    if (!feed->addVersion("1.1.0", {{"bin/korvane-sim", "sim 1.1.0"}}) || !copyTree(feed->feedDirectory(), lagging)
        || !writeWholeFile(QDir(lagging).filePath("catalog.json"), oldCatalogue)
        || !writeWholeFile(QDir(lagging).filePath("catalog.json.minisig"), oldSignature)) {
        // The caller takes an empty string as failure and prints the publisher's last output.
        return QString();
    }
    return QUrl::fromLocalFile(lagging).toString(QUrl::FullyEncoded);
}

void TestKvMirrors::laggingMirrorIsPassedOver_data()
{
    QTest::addColumn<bool>("upToDateMirror");
    QTest::newRow("first of two") << true;
    QTest::newRow("the only one: the stored catalogue serves") << false;
}

void TestKvMirrors::laggingMirrorIsPassedOver()
{
    QFETCH(bool, upToDateMirror);
    const QString lagging = laggingCopy();
    QVERIFY2(!lagging.isEmpty(), qPrintable(feed->lastOutput()));
    QVERIFY(feed->writeUpdaterConfig(root()));
    // This run stores the 1.1.0 catalogue in root. Without it the late mirror's older catalogue,
    // which still matches its own signature, would have nothing newer to be measured against and
    // would count as valid.
    QVERIFY(kvupd::KVUPD(root().toStdString(), false, &log).getAvailableVersions().contains("1.1.0"));

    const QJsonValue mirrors = upToDateMirror ? QJsonValue(QJsonArray{lagging, feed->url()}) : QJsonValue(lagging);
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", mirrors}}));
    // Cleared so that the word rollback can come only from the run that follows.
    log.clear();
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    const auto versions = updater.getAvailableVersions();
    QVERIFY2(versions.contains("1.1.0"), qPrintable(versionsText(versions)));
    QVERIFY2(log.contains("rollback"), log.joined().constData());
    // Works even with the late mirror alone: it was copied after 1.1.0 was published, so it has
    // that version's manifest and chunks, and the stored catalogue leads to them.
    QCOMPARE(updater.installVersion("1.1.0", nullptr, nullptr), kvupd::OK);
    QCOMPARE(updater.checkFiles("1.1.0", std::nullopt), kvupd::OK);
}

void TestKvMirrors::refusedOnEveryMirrorFails()
{
    // A mirror whose catalogue does not match its signature: passed over while another serves, fatal alone.
    const QString broken = dir->filePath("broken");
    QVERIFY(copyTree(feed->feedDirectory(), broken));
    // The signature file names the catalogue it covers, as in catalogue:catalogs/<64 hex
    // digits>.json. That path is captured, since changing catalog.json would not touch the file
    // the updater reads.
    const auto named = QRegularExpression("catalogue:(catalogs/[0-9a-f]{64}\\.json)")
                           .match(QString::fromUtf8(readWholeFile(feedFile("catalog.json.minisig"))));
    QVERIFY(named.hasMatch());
    QByteArray bytes = readWholeFile(QDir(broken).filePath(named.captured(1)));
    // If the date were absent, the replacement would change nothing and the mirror would not be
    // broken at all.
    QVERIFY(bytes.contains("2024-01-01"));
    QVERIFY(writeWholeFile(QDir(broken).filePath(named.captured(1)), bytes.replace("2024-01-01", "2024-01-02")));
    const QString brokenUrl = QUrl::fromLocalFile(broken).toString(QUrl::FullyEncoded);

    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", QJsonArray{brokenUrl, feed->url()}}}));
    QVERIFY(kvupd::KVUPD(root().toStdString(), false, &log).getAvailableVersions().contains("1.0.0"));
    QVERIFY2(log.contains("signature"), log.joined().constData());

    // The added slash makes the second entry a different text that leads to the same damaged
    // directory, so no mirror is left to fall back on. The run above has stored a good catalogue
    // in root, yet the install still has to fail.
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", QJsonArray{brokenUrl, brokenUrl + "/"}}}));
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    QCOMPARE(updater.installVersion("1.0.0", nullptr, nullptr), kvupd::UPDATER_DATA_ERROR);
}

void TestKvMirrors::firstMirrorAtAClosedPort()
{
    if (nginxMissing()) {
        QSKIP("nginx is not installed");
    }
    testsupport::NginxServer server(feed->feedDirectory());
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    // Nothing listens on this port, so the connection is refused at once instead of running into a
    // timeout.
    const QString closed = QString("http://127.0.0.1:%1").arg(testsupport::freeLoopbackPort());
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", QJsonArray{closed, server.baseUrl()}}}));
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    const auto versions = updater.getAvailableVersions();
    QVERIFY2(versions.contains("1.0.0"), log.joined().constData());
    // Refused once and passed over at once, not retried while another mirror remains.
    QVERIFY2(!log.contains("retrying"), log.joined().constData());
    // The signature first, which a cache must not answer from its store; then the immutable catalogue it names.
    QTRY_COMPARE(server.cacheControlLog().size(), 2);
    const QStringList requests = server.cacheControlLog();
    QCOMPARE(requests.at(0), QString("/catalog.json.minisig no-cache"));
    // nginx logs an absent header as a dash: the second request carries no Cache-Control. A cache
    // may answer it, because the name in the path changes with the content.
    QVERIFY2(QRegularExpression("^/catalogs/[0-9a-f]{64}\\.json -$").match(requests.at(1)).hasMatch(),
             qPrintable(requests.at(1)));
}

void TestKvMirrors::silentMirrorIsJoinedByTheNext()
{
    if (nginxMissing()) {
        QSKIP("nginx is not installed");
    }
    testsupport::NginxServer silent(feed->feedDirectory());
    QVERIFY2(silent.start(), qPrintable(silent.errorText()));
    testsupport::NginxServer answering(feed->feedDirectory());
    QVERIFY2(answering.start(), qPrintable(answering.errorText()));
    // A stopped process keeps its listening socket, so the system still completes connections
    // while no answer comes. To the updater that is silence, unlike the refusal at a closed port.
    if (!silent.pause()) {
        QSKIP("stops nginx with SIGSTOP, which this platform lacks");
    }
    // Nothing stored: the whole budget is there, yet the second mirror joins after a second and answers.
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", QJsonArray{silent.baseUrl(), answering.baseUrl()}}}));
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(updater.getAvailableVersions().contains("1.0.0"), log.joined().constData());
    // The silent server stays stopped until resume() below, so an updater that waited for it would
    // not get through. Four seconds leave room for a slow machine on top of the one second before
    // the second mirror joins.
    QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(silent.resume());
}

// Trying again would meet the same certificate, so the mirror has to be dropped without a retry.
// The handshake fails before any HTTP is spoken, which is why the server's access log stays empty.
void TestKvMirrors::untrustedCertificateIsSetAsideAtOnce()
{
    if (nginxMissing()) {
        QSKIP("nginx is not installed");
    }
    testsupport::NginxServer::Options tls;
    tls.tls = true;
    testsupport::NginxServer untrusted(feed->feedDirectory(), tls);
    QVERIFY2(untrusted.start(), qPrintable(untrusted.errorText()));
    testsupport::NginxServer plain(feed->feedDirectory());
    QVERIFY2(plain.start(), qPrintable(plain.errorText()));
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", QJsonArray{untrusted.baseUrl(), plain.baseUrl()}}}));
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    const auto versions = updater.getAvailableVersions();
    QVERIFY2(versions.contains("1.0.0"), log.joined().constData());
    QVERIFY2(log.contains(untrusted.baseUrl().toStdString()), log.joined().constData());
    QVERIFY2(!log.contains("retrying"), log.joined().constData());
    QVERIFY(untrusted.accessLog().isEmpty()); // no request ever went over the untrusted connection
    // At least the signature and the catalogue it names come from the plain mirror.
    QVERIFY(plain.requestCount() >= 2);
}

// The two ways to tear a pair: an old catalogue beside a new signature, and the reverse. The first
// pattern is anchored at both ends, so it matches neither /catalog.json.minisig nor anything below
// /catalogs/.
void TestKvMirrors::cacheNeverTearsACatalogue_data()
{
    QTest::addColumn<QString>("cachedUris");
    QTest::addColumn<QString>("cachedFile");
    QTest::newRow("the proxy keeps catalog.json, not the signature")
        << QString("^/catalog\\.json$") << QString("catalog.json");
    QTest::newRow("the proxy keeps the signature, not catalog.json")
        << QString("\\.minisig$") << QString("catalog.json.minisig");
}

void TestKvMirrors::cacheNeverTearsACatalogue()
{
    if (nginxMissing()) {
        QSKIP("nginx is not installed");
    }
    QFETCH(QString, cachedUris);
    QFETCH(QString, cachedFile);
    testsupport::NginxServer origin(feed->feedDirectory());
    QVERIFY2(origin.start(), qPrintable(origin.errorText()));
    testsupport::NginxServer::Options caching;
    caching.proxyTo = origin.baseUrl();
    caching.cachedUris = cachedUris;
    testsupport::NginxServer proxy(dir->path(), caching);
    QVERIFY2(proxy.start(), qPrintable(proxy.errorText()));
    // Earlier players (one from before catalogues were content-addressed) fill the cache; then a publication;
    // then a player with nothing stored.
    const QString earlier = dir->filePath("earlier");
    QVERIFY(feed->writeUpdaterConfig(earlier, QJsonObject{{"feed", proxy.baseUrl()}}));
    QVERIFY(kvupd::KVUPD(earlier.toStdString(), false, &log).getAvailableVersions().contains("1.0.0"));
    // The updater reads the signature and the catalogue named in it, not catalog.json, so it is
    // this plain request that brings catalog.json into the cache. The comparison also shows that
    // the proxy hands on the origin's bytes.
    QCOMPARE(httpGet(proxy.baseUrl() + "/" + cachedFile), readWholeFile(feedFile(cachedFile)));
    QVERIFY2(feed->addVersion("1.1.0", {{"bin/korvane-sim", "sim 1.1.0"}}), qPrintable(feed->lastOutput()));
    // The cache holds the older publication's file, which a plain reader would pair with the other's.
    QVERIFY(httpGet(proxy.baseUrl() + "/" + cachedFile) != readWholeFile(feedFile(cachedFile)));

    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", proxy.baseUrl()}}));
    log.clear();
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    const auto versions = updater.getAvailableVersions();
    QVERIFY2(versions.is_object() && versions.contains("1.0.0"), log.joined().constData());
    QVERIFY2(!log.contains("refused"), log.joined().constData());
    // Either publication is acceptable: an old signature leads to the catalogue with 1.0.0, a new
    // one to that with 1.1.0. What counts is that the two files belong together and that the
    // newest version they list installs.
    const std::string newest = versions.contains("1.1.0") ? "1.1.0" : "1.0.0";
    QCOMPARE(updater.installVersion(newest, nullptr, nullptr), kvupd::OK);
}

// Keeps one updater throughout, because the fetch that outlasts the call belongs to that instance.
// The first listing fills the store, and the publication after it makes store and server differ,
// so each later answer reveals its source.
void TestKvMirrors::silentFeedWithAStoredCatalogue()
{
    if (nginxMissing()) {
        QSKIP("nginx is not installed");
    }
    testsupport::NginxServer server(feed->feedDirectory());
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", server.baseUrl()}}));
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    QVERIFY(updater.getAvailableVersions().contains("1.0.0"));
    QVERIFY2(feed->addVersion("1.1.0", {{"bin/korvane-sim", "sim 1.1.0"}}), qPrintable(feed->lastOutput()));

    if (!server.pause()) {
        QSKIP("stops nginx with SIGSTOP, which this platform lacks");
    }
    QElapsedTimer timer;
    timer.start();
    const auto stored = updater.getAvailableVersions();
    // The stored catalogue, well before the 5 s budget (the figure is the benchmark's).
    QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
    // 1.1.0 was published before the pause, so its absence shows that the answer came from the
    // store.
    QVERIFY(stored.contains("1.0.0") && !stored.contains("1.1.0"));

    // The fetch goes on and records what the server sends once it answers.
    QVERIFY(server.resume());
    const QString kept = QDir(root()).filePath("kvupd/catalog.json");
    QTRY_VERIFY_WITH_TIMEOUT(readWholeFile(kept).contains("1.1.0"), 10000);
    // Stopped again, the server cannot supply the next answer; 1.1.0 must come from what the
    // background fetch recorded.
    QVERIFY(server.pause());
    QVERIFY(updater.getAvailableVersions().contains("1.1.0"));
    QVERIFY(server.resume());
}

void TestKvMirrors::destroyingStopsTheBackgroundFetch()
{
    if (nginxMissing()) {
        QSKIP("nginx is not installed");
    }
    testsupport::NginxServer server(feed->feedDirectory());
    QVERIFY2(server.start(), qPrintable(server.errorText()));
    QVERIFY(feed->writeUpdaterConfig(root(), QJsonObject{{"feed", server.baseUrl()}}));
    // Fills the store, so that the updater below can answer from it while its own fetch still
    // waits for the stopped server.
    QVERIFY(kvupd::KVUPD(root().toStdString(), false, &log).getAvailableVersions().contains("1.0.0"));
    if (!server.pause()) {
        QSKIP("stops nginx with SIGSTOP, which this platform lacks");
    }
    QElapsedTimer timer;
    {
        kvupd::KVUPD updater(root().toStdString(), false, &log);
        QVERIFY(updater.getAvailableVersions().contains("1.0.0"));
        // Started as the last statement of the block, so that the time measured is that of the
        // destructor alone.
        timer.start();
    }
    // The fetch had seconds of its budget left; the instance did not wait for them.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(server.resume());
}

// Runs the tests under a QCoreApplication, which supplies the event handling that network access
// needs without requiring a display. The .moc file is included below because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestKvMirrors)
#include "tst_kvmirrors.moc"
