// kvpublish verify against real feeds on disk, over file:// and over a real nginx: a whole feed passes, and each
// damage a sync, a cache or a disk can do is reported on standard error.

#include "feedinspection.h"
#include "minisign.h"
#include "nginxserver.h"
#include "testfeed.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace feedinspection;
using testsupport::NginxServer;
using testsupport::TestFeed;

namespace {

constexpr qsizetype KiB = 1024;

// exitCode stays -1 when kvpublish does not start, runs out of time or crashes. No row expects -1,
// so such a run fails the exit code check and cannot pass for a verdict.
struct VerifyRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until kvpublish has ended, for at most five minutes. It puts "verify" in front, so
// callers pass only what follows the command. Failures come back in the result, and the calling
// test decides with its own QVERIFY2.
VerifyRun runVerify(const QStringList& arguments)
{
    QProcess process;
    process.start(testsupport::programPath("kvpublish"), QStringList{"verify"} + arguments);
    VerifyRun run;
    if (!process.waitForStarted() || !process.waitForFinished(5 * 60 * 1000)) {
        // The second wait lets the killed process end before the QProcess is destroyed. The text
        // in err is what the caller's failure message then shows.
        process.kill();
        process.waitForFinished();
        run.err = "kvpublish did not finish";
        return run;
    }
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    // After a crash the exit code means nothing, so it is replaced by -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// Lists hashes in manifest order, file by file, and keeps duplicates: a chunk used by two files
// appears twice. A missing key reads as an empty array, so a manifest that could not be read gives
// an empty list and no error.
QStringList chunksOfManifest(const QJsonObject& manifest)
{
    QStringList hashes;
    for (const QJsonValue& file : manifest.value("files").toArray()) {
        for (const QJsonValue& chunk : file.toObject().value("chunks").toArray()) {
            hashes << chunk.toObject().value("sha256").toString();
        }
    }
    return hashes;
}

} // namespace

// Qt Test calls init before and cleanup after every test function and every data row, on this one
// object. Each row therefore damages a feed of its own, and no damage carries over to the next
// row.
class TestKvpublishVerify : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reportsEachFault_data();
    void reportsEachFault();
    void warnsOfACatalogueThatExpiresSoon();
    void refusesAUsageError_data();
    void refusesAUsageError();

private:
    QString feedFile(const QString& relative) const { return feed->feedDirectory() + "/" + relative; }
    // The first two digits of the hash name the subdirectory: a hash beginning ab12 lies in
    // chunks/ab/, in a file named by the whole hash and .zst.
    QString chunkFile(const QString& sha256) const
    {
        return feedFile("chunks/" + sha256.left(2) + "/" + sha256 + ".zst");
    }
    QString location(const QString& transport) const;
    void applyDamage(const QString& how);

    std::unique_ptr<QTemporaryDir> temporary;
    std::unique_ptr<TestFeed> feed;
    std::unique_ptr<NginxServer> nginx;
    QStringList currentChunks; // of 1.1.0, the version the current catalogue lists
    QStringList retainedOnlyChunks; // of 1.0.0, removed: only a retained catalogue names them
    QByteArray firstCatalogue; // and its signature, from the first publication
    QByteArray firstSignature;
};

// Publishes three times: add 1.0.0 (serial 1), add 1.1.0 (serial 2), remove 1.0.0 (serial 3). The
// current catalogue then lists 1.1.0 alone, while the retained ones still need the manifest and
// chunks of 1.0.0. The serials and counts that reportsEachFault expects follow from these three
// steps, so another publication here changes them.
void TestKvpublishVerify::init()
{
    temporary = std::make_unique<QTemporaryDir>();
    QVERIFY(temporary->isValid());
    feed = std::make_unique<TestFeed>(temporary->path());
    // Both versions carry these bytes as bin/sim, so their manifests name the same chunk. That
    // leaves data/old.bin as the only content that 1.0.0 has to itself.
    const QByteArray shared = randomBytes(300 * KiB, 21);
    QVERIFY(feed->addVersion("1.0.0", {{"bin/sim", shared}, {"data/old.bin", randomBytes(280 * KiB, 22)}}));
    // Must be read before the next addVersion, because each publication replaces catalog.json and
    // its signature.
    firstCatalogue = readFile(feedFile("catalog.json"));
    firstSignature = readFile(feedFile("catalog.json.minisig"));
    const QJsonObject firstVersions = readJsonObject(feedFile("catalog.json")).value("versions").toObject();
    // The path of the 1.0.0 manifest has to be looked up now: once the version is removed,
    // catalog.json no longer lists it.
    const QStringList oldChunks = chunksOfManifest(
        readJsonObject(feedFile(firstVersions.value("1.0.0").toObject().value("manifest").toString())));
    QVERIFY(feed->addVersion("1.1.0", {{"bin/sim", shared}, {"data/new.bin", randomBytes(290 * KiB, 23)}}));
    QVERIFY(feed->removeVersion("1.0.0"));
    const QJsonObject versions = readJsonObject(feedFile("catalog.json")).value("versions").toObject();
    currentChunks
        = chunksOfManifest(readJsonObject(feedFile(versions.value("1.1.0").toObject().value("manifest").toString())));
    // The test object is reused, so without this the hash from the previous row's init would still
    // be here and the size check below would see two. currentChunks is assigned as a whole and
    // needs no clearing.
    retainedOnlyChunks.clear();
    for (const QString& sha : oldChunks) {
        if (!currentChunks.contains(sha)) {
            retainedOnlyChunks << sha;
        }
    }
    // Holds only while data/old.bin fits in one chunk. The row for a retained catalogue removes
    // this chunk and expects the message to name that file.
    QCOMPARE(retainedOnlyChunks.size(), 1);
    // Only constructed here. reportsEachFault starts it, and only for the rows that go over http.
    nginx = std::make_unique<NginxServer>(feed->feedDirectory());
}

// Releases in the reverse order of init, so the server and the feed are gone before the directory
// they work in is deleted.
void TestKvpublishVerify::cleanup()
{
    nginx.reset();
    feed.reset();
    temporary.reset();
}

// Any transport other than the two named means nginx, so the server has to be started before this
// is called for "http".
QString TestKvpublishVerify::location(const QString& transport) const
{
    if (transport == "directory") {
        return feed->feedDirectory();
    }
    if (transport == "file://") {
        return QUrl::fromLocalFile(feed->feedDirectory()).toString();
    }
    return nginx->baseUrl() + "/";
}

// The names must match the damage column of reportsEachFault_data exactly; a name that matches no
// branch leaves the feed as published. A QVERIFY that fails in here marks the test as failed but
// returns from this function alone.
void TestKvpublishVerify::applyDamage(const QString& how)
{
    if (how == "missing chunk") {
        QVERIFY(QFile::remove(chunkFile(currentChunks.last())));
    } else if (how == "damaged chunk") {
        // Same length, one byte changed: only decompressing and hashing finds it.
        QFile file(chunkFile(currentChunks.last()));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(file.size() / 2));
        char byte = 0;
        QVERIFY(file.getChar(&byte));
        // getChar moved the position on by one, so without this second seek the changed byte would
        // land on its neighbour.
        QVERIFY(file.seek(file.size() / 2));
        // XOR with a value other than zero changes whatever byte was there: 0x00 becomes 0x5a, and
        // 0x5a becomes 0x00.
        QVERIFY(file.putChar(static_cast<char>(byte ^ 0x5a)));
    } else if (how == "truncated chunk") {
        QFile file(chunkFile(currentChunks.last()));
        // One byte less contradicts the size recorded for the chunk, so this is found without
        // --deep.
        QVERIFY(file.resize(file.size() - 1));
    } else if (how == "missing chunk of a retained catalogue") {
        QVERIFY(QFile::remove(chunkFile(retainedOnlyChunks.first())));
    } else if (how == "catalogue from another publication") {
        // What a cache that kept catalog.json but not its signature serves.
        QVERIFY(writeFile(feedFile("catalog.json"), firstCatalogue));
    } else if (how == "signature names a missing catalogue") {
        // The retained copy is named by the SHA-256 of its bytes, so hashing catalog.json gives
        // the name of the copy to remove. catalog.json itself stays in place.
        QVERIFY(QFile::remove(feedFile("catalogs/" + sha256Hex(readFile(feedFile("catalog.json"))) + ".json")));
    } else if (how == "damaged manifest") {
        const QJsonObject versions = readJsonObject(feedFile("catalog.json")).value("versions").toObject();
        const QString manifest = feedFile(versions.value("1.1.0").toObject().value("manifest").toString());
        // Both names are seven bytes long, so the manifest keeps its size and only its hash gives
        // the change away.
        QVERIFY(writeFile(manifest, readFile(manifest).replace("bin/sim", "bin/sam")));
    } else if (how == "signed by hand") {
        const auto key = kvsig::parseSecretKey(readFile(feed->secretKeyPath()).toStdString());
        QVERIFY(key);
        // Signed with the feed's own key over the current bytes, so the signature itself is valid.
        // Its trusted comment names no catalogue, which earns a warning and not a fault.
        const std::string signature = kvsig::sign(*key, readFile(feedFile("catalog.json")).toStdString(), "by hand");
        QVERIFY(writeFile(feedFile("catalog.json.minisig"), QByteArray::fromStdString(signature)));
    } else if (how == "first signature with the current catalogue") {
        // The mirror image of "catalogue from another publication": here the signature is the old
        // half of the pair.
        QVERIFY(writeFile(feedFile("catalog.json.minisig"), firstSignature));
    }
}

void TestKvpublishVerify::reportsEachFault_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("deep");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected"); // on standard error

    const auto row = [](const char* name, const char* transport, const char* damage, bool deep, int exitCode,
                        const char* expected) {
        QTest::newRow(name) << QString(transport) << QString(damage) << deep << exitCode << QString(expected);
    };
    row("whole, directory", "directory", "", false, 0, "");
    row("whole, file://, deep", "file://", "", true, 0, "");
    row("whole, nginx, deep", "http", "", true, 0, "");
    row("missing chunk, file://", "file://", "missing chunk", false, 1, "is missing");
    row("missing chunk, nginx", "http", "missing chunk", false, 1, "is missing");
    row("missing chunk, directory", "directory", "missing chunk", false, 1, "is missing");
    // Pins down the limit of a plain run: the chunk is there with the right length, so the feed
    // passes. The next rows find the same damage with --deep.
    row("damaged chunk unseen without deep, nginx", "http", "damaged chunk", false, 0, "");
    row("damaged chunk, deep, file://", "file://", "damaged chunk", true, 1, "does not have its hash");
    row("damaged chunk, deep, nginx", "http", "damaged chunk", true, 1, "does not have its hash");
    row("damaged chunk, deep, directory", "directory", "damaged chunk", true, 1, "does not have its hash");
    row("truncated chunk, nginx", "http", "truncated chunk", false, 1, "not its zsize");
    row("missing chunk of a retained catalogue, nginx", "http", "missing chunk of a retained catalogue", false, 1,
        "(1.0.0 data/old.bin)");
    row("catalogue from another publication, nginx", "http", "catalogue from another publication", false, 1,
        "catalog.json with catalog.json.minisig");
    row("signature names a missing catalogue, nginx", "http", "signature names a missing catalogue", false, 1,
        "cannot be read");
    row("damaged manifest, file://", "file://", "damaged manifest", false, 1, "does not have the size and hash");
    row("earlier signature resolves, catalog.json torn", "http", "first signature with the current catalogue", false, 1,
        "catalog.json with catalog.json.minisig");
    row("signed by hand: warned, whole", "file://", "signed by hand", false, 0,
        "warning: catalog.json.minisig names no");
}

void TestKvpublishVerify::reportsEachFault()
{
    QFETCH(QString, transport);
    QFETCH(QString, damage);
    QFETCH(bool, deep);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    applyDamage(damage);
    if (transport == "http") {
        // Has to come before location(), which asks the server for its address.
        QVERIFY2(nginx->start(), qPrintable(nginx->errorText()));
    }
    QStringList arguments{location(transport), "--public-key", feed->publicKeyPath()};
    if (deep) {
        arguments << "--deep";
    }
    const VerifyRun run = runVerify(arguments);
    const QString all = run.out + run.err;
    QVERIFY2(run.exitCode == exitCode, qPrintable(all));
    // An earlier signature still resolves to the catalogue it names, which is kept for that.
    const bool earlier = damage == "first signature with the current catalogue";
    // The serial printed is that of the catalogue the signature names, not of whatever
    // catalog.json holds. With the first catalogue put beside the latest signature it is therefore
    // still 3.
    QVERIFY2(run.out.contains(earlier ? ": serial 1" : ": serial 3"), qPrintable(all));
    if (exitCode == 0) {
        QVERIFY2(run.out.contains("whole"), qPrintable(all));
        // Looks for the word and not for an empty standard error, since the feed signed by hand
        // exits with 0 and still prints a warning.
        QVERIFY2(!run.err.contains("fault"), qPrintable(all));
        // The three catalogues kept, both manifests and the three chunks (four files, one content shared).
        QVERIFY2(run.out.contains("checked 3 catalogues, 2 manifests, 3 chunks"), qPrintable(all));
    } else {
        QVERIFY2(run.err.contains("fault: "), qPrintable(all));
    }
    QVERIFY2(run.err.contains(expected), qPrintable(all));
    // Compares both ways, for whole and faulty feeds alike: the phrase must appear with --deep and
    // must be absent without it.
    QCOMPARE(run.out.contains("decompressed and hashed"), deep);
}

void TestKvpublishVerify::warnsOfACatalogueThatExpiresSoon()
{
    const QString soon = QDateTime::currentDateTimeUtc().addDays(10).toString(Qt::ISODate);
    // Set before addVersion, so that the catalogue this publication writes carries the date. Ten
    // days ahead lies inside the 30 that the warning speaks of.
    feed->setExpires(soon);
    QVERIFY(feed->addVersion("1.2.0", {{"bin/sim", "x"}}));
    // Passes the key itself, where the other tests pass the path of the key file, so both forms of
    // --public-key are covered.
    const VerifyRun run = runVerify({feed->feedDirectory(), "--public-key", feed->publicKey()});
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QVERIFY2(run.err.contains("warning: the catalogue expires at " + soon + ", within 30 days"), qPrintable(run.err));
    QVERIFY2(run.out.contains("whole, 1 warning"), qPrintable(run.out));
}

// Exit code 64 means the command line itself was refused; 1 means it was well formed but named a
// feed or key that cannot be used. The placeholders are needed because Qt Test calls this function
// before init, when there is no feed yet.
void TestKvpublishVerify::refusesAUsageError_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no key") << QStringList{"%FEED%"} << 64;
    QTest::newRow("no feed") << QStringList{"--public-key", "%KEY%"} << 64;
    QTest::newRow("a value for --deep") << QStringList{"%FEED%", "--public-key", "%KEY%", "--deep=yes"} << 64;
    QTest::newRow("an option of another command") << QStringList{"%FEED%", "--public-key", "%KEY%", "--key", "x"} << 64;
    QTest::newRow("a scheme the library cannot read")
        << QStringList{"ftp://example.invalid/feed", "--public-key", "%KEY%"} << 1;
    QTest::newRow("not a key") << QStringList{"%FEED%", "--public-key", "no-such-key.pub"} << 1;
}

void TestKvpublishVerify::refusesAUsageError()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    // Replaces inside each argument of the local copy; rows without a placeholder pass through
    // unchanged.
    arguments.replaceInStrings("%FEED%", feed->feedDirectory());
    arguments.replaceInStrings("%KEY%", feed->publicKeyPath());
    const VerifyRun run = runVerify(arguments);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
    // A refusal must print nothing on standard output and give its reason on standard error.
    QVERIFY(run.out.isEmpty());
    QVERIFY(!run.err.isEmpty());
}

QTEST_GUILESS_MAIN(TestKvpublishVerify)
#include "tst_kvpublishverify.moc"
