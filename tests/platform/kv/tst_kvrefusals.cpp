/*
 * Damages a published feed in one way per row and checks that the updater refuses it with the
 * expected result and log text while the installed version stays as it was. init() publishes 1.0.0
 * and 1.1.0 and installs the first; a row's damage is stored as a function and run once that feed
 * exists. The helpers build on each other: a changed manifest gets its new size and hash entered
 * in the catalogue, which is then signed again, so that the check a row aims at is reached.
 * Unreadable files in the updater's own data directory are tried separately.
 */
#include <QtTest>

#include <functional>

#include <nlohmann/json.hpp>

#include "capturedlog.h"
#include "kvupd.h"
#include "minisign.h"
#include "sha256.h"
#include "testfeed.h"

using kvtest::CapturedLog;
using kvtest::randomBytes;
using kvtest::readWholeFile;
using kvtest::writeWholeFile;
using nlohmann::json;

namespace {

// Arrays nested this deep, as one JSON value: far under every size limit.
QByteArray nestedArrays(int depth)
{
    // Depth 3 gives [[[]]], so the text is valid JSON of twice depth bytes and depth is the one
    // thing to object to.
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// The document with the string "@deep@" replaced by arrays nested depth deep.
QByteArray withNestedArrays(const json& document, int depth)
{
    // The quotes are part of the text replaced, so an array takes the string's place. Splicing it
    // in after dump() means that no json value of that depth has to be built or written out by
    // recursion.
    return QByteArray::fromStdString(document.dump(1)).replace("\"@deep@\"", nestedArrays(depth));
}

} // namespace

// Feeds broken by hand after kvpublish made them: each must be refused with nothing installed or changed.
class TestKvRefusals : public QObject
{
    Q_OBJECT

public:
    // Breaks the published feed in one way.
    using Breakage = std::function<void()>;

private slots:
    void init();
    void cleanup();
    void refusesABrokenFeed_data();
    void refusesABrokenFeed();
    void malformedLocalFilesNeverCrash();

private:
    QString feedFile(const QString& relative) const { return QDir(feed->feedDirectory()).filePath(relative); }
    QString manifestFile(const QString& version) const;
    QString root() const { return dir->filePath("root"); }
    // Without a key, the feed's own secret key signs.
    void signCatalogue(const QByteArray& bytes, const kvsig::SecretKey* key = nullptr);
    // The serial is raised by default because changed bytes under a known serial are refused for
    // that reason alone, which would hide the fault a row is about.
    void editCatalogue(const std::function<void(json&)>& change, bool raiseSerial = true);
    void setManifest(const QString& version, const QByteArray& bytes);
    void editManifest(const QString& version, const std::function<void(json&)>& change);
    json manifest(const QString& version) const;
    // Gives -1 if the file is not listed; the caller has to check that before using the result as
    // an index.
    int newFileIndex() const;
    // The manifest entry of the file only the new version has (newIndex, found before each breakage).
    json& newFile(json& document) const { return document["files"][newIndex]; }
    QString newFileChunkPath() const;
    void addCopyOfNewFile(const std::string& path);

    // The table of refusals: how the feed is broken, the result, a part of the log line, the version installed.
    void addRow(const char* name, int result, const char* logged, const Breakage& breakage);
    void addCatalogueRows();
    void addManifestRows();
    void addChunkRows();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<testsupport::TestFeed> feed;
    // Where init() installed 1.0.0, compared with what the updater reports after the refusal.
    QString installedDirectory;
    // A position and not a path, because some rows rename the very entry it refers to.
    size_t newIndex = 0;
    CapturedLog log;
};

// Lets the test table hold a std::function in a column. It has to follow the complete class and
// come before the first addColumn() with this type, and it needs Breakage to be public.
Q_DECLARE_METATYPE(TestKvRefusals::Breakage)

void TestKvRefusals::init()
{
    dir = std::make_unique<QTemporaryDir>();
    feed = std::make_unique<testsupport::TestFeed>(dir->filePath("publisher"));
    const QMap<QString, QByteArray> first{{"bin/korvane-sim", "sim 1.0.0"}, {"data/a.bin", randomBytes(700000, 1)}};
    QVERIFY2(feed->addVersion("1.0.0", first, QString(), "2024-01-01", {}, {{"default_exec", "bin/korvane-sim"}}),
             qPrintable(feed->lastOutput()));
    auto second = first;
    second["bin/korvane-sim"] = "sim 1.1.0";
    // Not part of 1.0.0, so installing 1.1.0 has to fetch its chunks from the feed. That is why
    // the chunk rows damage this file and no other.
    second["data/only-new.bin"] = randomBytes(900000, 2);
    QVERIFY2(feed->addVersion("1.1.0", second, QString(), "2024-02-01", {}, {{"default_exec", "bin/korvane-sim"}}),
             qPrintable(feed->lastOutput()));
    QVERIFY(QDir().mkpath(root()));
    QVERIFY(feed->writeUpdaterConfig(root()));
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    // Besides the files, this leaves a verified catalogue and a state record in root, the state
    // that every refusal is measured against.
    QCOMPARE(updater.installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    installedDirectory = QString::fromStdString(updater.getInstalledVersions().at("1.0.0").installationDirectory);
    // Drops the lines of the successful install, so that a row's expected text can come only from
    // the broken feed.
    log.clear();
}

void TestKvRefusals::cleanup()
{
    feed.reset();
    dir.reset();
}

void TestKvRefusals::signCatalogue(const QByteArray& bytes, const kvsig::SecretKey* key)
{
    const auto own = kvsig::parseSecretKey(readWholeFile(feed->secretKeyPath()).toStdString());
    QVERIFY(own);
    // The comment signed along with the bytes names no catalogue file. The updater then checks
    // catalog.json itself and not a content-addressed copy, so rewriting catalog.json is enough
    // for the edits that pass through here.
    const std::string signature = kvsig::sign(key ? *key : *own, bytes.toStdString(), "timestamp:0");
    QVERIFY(writeWholeFile(feedFile("catalog.json"), bytes));
    QVERIFY(writeWholeFile(feedFile("catalog.json.minisig"), QByteArray::fromStdString(signature)));
}

void TestKvRefusals::editCatalogue(const std::function<void(json&)>& change, bool raiseSerial)
{
    json catalogue = json::parse(readWholeFile(feedFile("catalog.json")).toStdString());
    change(catalogue);
    // init() has left the updater with a catalogue under the published serial n, so the edited one
    // goes out as n + 1.
    if (raiseSerial) {
        catalogue["serial"] = catalogue["serial"].get<uint64_t>() + 1;
    }
    signCatalogue(QByteArray::fromStdString(catalogue.dump(1)));
}

// The manifest's file as the catalogue names it (content-addressed).
QString TestKvRefusals::manifestFile(const QString& version) const
{
    const json catalogue = json::parse(readWholeFile(feedFile("catalog.json")).toStdString());
    return feedFile(
        QString::fromStdString(catalogue["versions"][version.toStdString()]["manifest"].get<std::string>()));
}

json TestKvRefusals::manifest(const QString& version) const
{
    return json::parse(readWholeFile(manifestFile(version)).toStdString());
}

void TestKvRefusals::setManifest(const QString& version, const QByteArray& bytes)
{
    // The file keeps its name although that was derived from the old content. The catalogue still
    // points to it, and the size and hash entered next describe the new bytes.
    QVERIFY(writeWholeFile(manifestFile(version), bytes));
    editCatalogue([&](json& catalogue) {
        catalogue["versions"][version.toStdString()]["manifest_size"] = bytes.size();
        catalogue["versions"][version.toStdString()]["manifest_sha256"] = kvfeed::sha256Hex(bytes.toStdString());
    });
}

void TestKvRefusals::editManifest(const QString& version, const std::function<void(json&)>& change)
{
    // Reads the current manifest, so several edits in a row add up.
    json document = manifest(version);
    change(document);
    setManifest(version, QByteArray::fromStdString(document.dump(1)));
}

int TestKvRefusals::newFileIndex() const
{
    const json files = manifest("1.1.0")["files"];
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i]["path"] == "data/only-new.bin") {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TestKvRefusals::addRow(const char* name, int result, const char* logged, const Breakage& breakage)
{
    // The breakage is stored here, not run: the table is built before init() has created the feed
    // that it is going to damage.
    QTest::newRow(name) << breakage << result << QString(logged) << QString("1.1.0");
}

void TestKvRefusals::refusesABrokenFeed_data()
{
    // The columns have to come before the rows, in the order in which addRow() streams its values.
    // QFETCH asks for exactly these types, hence the cast of NOT_FOUND to int below.
    QTest::addColumn<Breakage>("breakage");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("version");
    addCatalogueRows();
    addManifestRows();
    addChunkRows();
    // The feed is left intact here and the version asked for is the fault, so addRow(), which
    // fills in 1.1.0, does not fit.
    QTest::newRow("unknown version") << Breakage([] {}) << int(kvupd::NOT_FOUND) << QString("7.7.7")
                                     << QString("7.7.7");
}

void TestKvRefusals::addCatalogueRows()
{
    const int data = kvupd::UPDATER_DATA_ERROR;
    // The signature names the content-addressed catalogue: that is what a client reads and checks.
    addRow("catalogue altered after signing", data, "signature", [this] {
        const QString signature = QString::fromUtf8(readWholeFile(feedFile("catalog.json.minisig")));
        const auto named = QRegularExpression("catalogue:(catalogs/[0-9a-f]{64}\\.json)").match(signature);
        QVERIFY(named.hasMatch());
        QByteArray bytes = readWholeFile(feedFile(named.captured(1)));
        // The new date has the same length as the old one, so the size is unchanged and the
        // content alone contradicts the signature.
        bytes.replace("2024-02-01", "2024-02-02");
        QVERIFY(writeWholeFile(feedFile(named.captured(1)), bytes));
    });
    addRow("catalogue altered after signing, signed without a pointer", data, "signature", [this] {
        // Signing again first replaces the signature that points to the content-addressed file.
        // From then on catalog.json is what gets checked, so altering it afterwards is noticed.
        signCatalogue(readWholeFile(feedFile("catalog.json")));
        QByteArray bytes = readWholeFile(feedFile("catalog.json"));
        bytes.replace("2024-02-01", "2024-02-02");
        QVERIFY(writeWholeFile(feedFile("catalog.json"), bytes));
    });
    addRow("signed by another key", data, "signature", [this] {
        const auto other = kvsig::generateKeyPair();
        json catalogue = json::parse(readWholeFile(feedFile("catalog.json")).toStdString());
        // A changed serial keeps the same-serial check out of play, leaving the key as the fault.
        catalogue["serial"] = 50;
        signCatalogue(QByteArray::fromStdString(catalogue.dump()), &other.secretKey);
    });
    addRow("same serial, other bytes", data, "same serial",
           [this] { editCatalogue([](json& c) { c["note"] = "changed"; }, false); });
    addRow("expired", data, "expired",
           [this] { editCatalogue([](json& c) { c["expires"] = "2020-01-01T00:00:00Z"; }); });
    addRow("expiry not a time", data, "RFC 3339",
           [this] { editCatalogue([](json& c) { c["expires"] = "tomorrow"; }); });
    // Well formed, but no real time: refused rather than read as some other day.
    addRow("expiry on an impossible date", data, "RFC 3339",
           [this] { editCatalogue([](json& c) { c["expires"] = "2999-02-31T00:00:00Z"; }); });
    // The year 2999 matters in both rows. Read leniently, 31 February would become 3 March and an
    // offset of 99 hours would move the time by about four days; both would still lie in the
    // future and pass as not expired.
    addRow("expiry with an offset beyond a day", data, "RFC 3339",
           [this] { editCatalogue([](json& c) { c["expires"] = "2999-01-01T00:00:00+99:00"; }); });
    addRow("format 2", data, "format", [this] { editCatalogue([](json& c) { c["format"] = 2; }); });
    addRow("catalogue not JSON", data, "JSON",
           [this] { signCatalogue("{\"format\": 1, \"serial\": 9, \"versions\": {"); });
    // 16,777,217 blanks, one byte over the limit. They are signed correctly, so the signature
    // gives no ground for refusal.
    addRow("catalogue over 16 MiB", data, "catalogue",
           [this] { signCatalogue(QByteArray(16 * 1024 * 1024 + 1, ' ')); });
    addRow("catalogue nested 100,000 deep", data, "deeper than 64", [this] {
        json catalogue = json::parse(readWholeFile(feedFile("catalog.json")).toStdString());
        // Raised by hand, because the spliced text goes directly to signCatalogue() and bypasses
        // editCatalogue().
        catalogue["serial"] = catalogue["serial"].get<uint64_t>() + 1;
        catalogue["versions"]["1.1.0"]["changelog"]["features"] = "@deep@";
        signCatalogue(withNestedArrays(catalogue, 100000));
    });
}

void TestKvRefusals::addManifestRows()
{
    const int data = kvupd::UPDATER_DATA_ERROR;
    addRow("manifest hash wrong", data, "hash", [this] {
        QByteArray bytes = readWholeFile(manifestFile("1.1.0"));
        // Both names are equally long, so the announced size still fits and the hash is what
        // fails.
        bytes.replace("korvane-sim", "korvane-sam");
        QVERIFY(writeWholeFile(manifestFile("1.1.0"), bytes));
    });
    addRow("manifest longer than announced", data, "longer",
           [this] { QVERIFY(writeWholeFile(manifestFile("1.1.0"), readWholeFile(manifestFile("1.1.0")) + " ")); });
    addRow("manifest shorter than announced", data, "size", [this] {
        editCatalogue([](json& c) {
            c["versions"]["1.1.0"]["manifest_size"] = c["versions"]["1.1.0"]["manifest_size"].get<int>() + 10;
        });
    });
    addRow("manifest version differs", data, "version",
           [this] { editManifest("1.1.0", [](json& m) { m["version"] = "1.0.0"; }); });
    addRow("manifest not JSON", data, "JSON", [this] { setManifest("1.1.0", "{\"format\": 1, \"files\": ["); });
    addRow("manifest an array", data, "object", [this] { setManifest("1.1.0", "[]"); });
    // The document, its files array and the first entry make three levels; the 62 arrays inside
    // bring it to 65, one more than the limit.
    addRow("manifest nested 65 deep", data, "deeper than 64", [this] {
        json document = manifest("1.1.0");
        document["files"][0]["note"] = "@deep@";
        setManifest("1.1.0", withNestedArrays(document, 62));
    });
    addRow("chunk sizes do not add up", data, "add up", [this] {
        // Only the file's size grows, so the sum of its chunk sizes falls one byte short of it.
        editManifest("1.1.0", [&](json& m) { newFile(m)["size"] = newFile(m)["size"].get<uint64_t>() + 1; });
    });
    addRow("executable not listed", data, "executable",
           [this] { editManifest("1.1.0", [](json& m) { m["executables"]["default_exec"] = "bin/missing"; }); });
    addRow("zsize zero", data, "zsize",
           [this] { editManifest("1.1.0", [&](json& m) { newFile(m)["chunks"][0]["zsize"] = 0; }); });
    // Paths that climb out, such as a/../../b, which amounts to ../b; absolute ones; forms with
    // redundant parts; and names that Windows treats specially: a drive and backslash, the devices
    // CON and AUX even with an extension, and a trailing dot.
    for (const char* path : {"../x", "/abs/x", "a/../../b", "./a", "a//b", "C:\\x", "CON", "aux.txt", "x."}) {
        addRow(qPrintable(QString("path %1").arg(path)), data, "path",
               [this, path] { editManifest("1.1.0", [&](json& m) { newFile(m)["path"] = path; }); });
    }
    // On a file system that ignores case, DATA/only-new.bin and data/only-new.bin are one file, so
    // the second would overwrite the first.
    addRow("paths differ only in case", data, "twice", [this] { addCopyOfNewFile("DATA/only-new.bin"); });
    // bin would have to be a file and also the directory that holds bin/korvane-sim.
    addRow("file is a directory of another", data, "directory", [this] { addCopyOfNewFile("bin"); });
}

void TestKvRefusals::addChunkRows()
{
    addRow("chunk content corrupt", kvupd::BROKEN_OR_MISSING, "only-new.bin", [this] {
        const QString chunk = newFileChunkPath();
        QByteArray bytes = readWholeFile(chunk);
        QVERIFY(bytes.size() > 100);
        for (int i = 40; i < 60; ++i) {
            // XOR with a value other than zero changes each byte it touches, while the chunk keeps
            // its length; the result is therefore broken content and not a length error.
            bytes[bytes.size() / 2 + i] = static_cast<char>(bytes[bytes.size() / 2 + i] ^ 0x5a);
        }
        QVERIFY(writeWholeFile(chunk, bytes));
    });
    addRow("file hash wrong", kvupd::BROKEN_OR_MISSING, "hash", [this] {
        editManifest("1.1.0", [&](json& m) { newFile(m)["sha256"] = kvfeed::sha256Hex("something else"); });
    });
    // Raising the file's size and its chunk's size together keeps the sum right, so the manifest
    // is accepted and the mismatch shows only against the chunk's real content.
    addRow("chunk size wrong", kvupd::CONTENT_LEN_ERROR, "size", [this] {
        editManifest("1.1.0", [&](json& m) {
            newFile(m)["size"] = newFile(m)["size"].get<uint64_t>() + 1;
            newFile(m)["chunks"][0]["size"] = newFile(m)["chunks"][0]["size"].get<uint64_t>() + 1;
        });
    });
    addRow("chunk zsize wrong", kvupd::CONTENT_LEN_ERROR, "zsize", [this] {
        editManifest("1.1.0", [&](json& m) {
            newFile(m)["chunks"][0]["zsize"] = newFile(m)["chunks"][0]["zsize"].get<uint64_t>() + 1;
        });
    });
    addRow("chunk missing", kvupd::RSYNC_ERROR, "chunk", [this] { QVERIFY(QFile::remove(newFileChunkPath())); });
}

void TestKvRefusals::addCopyOfNewFile(const std::string& path)
{
    editManifest("1.1.0", [&](json& m) {
        // Copied by value, since newFile() returns a reference into the array that push_back() is
        // about to grow. Apart from its path the copy is a correct entry.
        json copy = newFile(m);
        copy["path"] = path;
        m["files"].push_back(copy);
    });
}

QString TestKvRefusals::newFileChunkPath() const
{
    const std::string sha = manifest("1.1.0")["files"][newIndex]["chunks"][0]["sha256"];
    // Chunks are grouped by the first two hex digits of their hash: ab12... lies at
    // chunks/ab/ab12....zst. This is the first chunk of the file.
    return feedFile(QString::fromStdString("chunks/" + sha.substr(0, 2) + "/" + sha + ".zst"));
}

void TestKvRefusals::refusesABrokenFeed()
{
    QFETCH(Breakage, breakage);
    QFETCH(int, result);
    QFETCH(QString, logged);
    QFETCH(QString, version);
    // Looked up while the manifest is still intact; after the breakage it may be unreadable or
    // list the file under another path.
    const int index = newFileIndex();
    QVERIFY(index >= 0);
    newIndex = static_cast<size_t>(index);
    breakage();
    // A QVERIFY that fails inside a breakage returns from that function only. Without this check
    // the test would go on with a feed that was not broken as intended.
    if (QTest::currentTestFailed()) {
        return;
    }
    const auto installedRecord = [&] {
        return json::parse(readWholeFile(QDir(root()).filePath("kvupd/state.json")).toStdString())["installed"];
    };
    // Taken from state.json before the updater runs and read from disk again afterwards, so the
    // comparison does not depend on what the updater reports about itself.
    const json before = installedRecord();

    kvupd::KVUPD updater(root().toStdString(), false, &log);
    QCOMPARE(int(updater.installVersion(version.toStdString(), nullptr, nullptr)), result);
    QVERIFY2(log.contains(logged.toStdString()), log.joined());

    QVERIFY(installedRecord() == before);
    const auto installed = updater.getInstalledVersions();
    QCOMPARE(installed.size(), size_t(1));
    QCOMPARE(QString::fromStdString(installed.at("1.0.0").installationDirectory), installedDirectory);
    QCOMPARE(updater.checkFiles("1.0.0", std::nullopt), kvupd::OK);
    // A refused catalogue leaves the last verified one serving.
    QVERIFY(updater.getAvailableVersions().contains("1.0.0"));
    // One version directory and one stored manifest, both belonging to 1.0.0, and an empty staging
    // directory: the refused install has left no partial files behind.
    QCOMPARE(QDir(QDir(root()).filePath("versions")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    QCOMPARE(QDir(QDir(root()).filePath("kvupd/manifests")).entryList(QDir::Files).size(), 1);
    QVERIFY(QDir(QDir(root()).filePath("kvupd/staging")).isEmpty());
    // Where the row with the path ../x would have put its file, had it been written: beside the
    // version directories.
    QVERIFY(!QFileInfo::exists(QDir(installedDirectory).filePath("../x")));
}

void TestKvRefusals::malformedLocalFilesNeverCrash()
{
    const QString kvupdJson = QDir(root()).filePath("kvupd.json");
    const QString state = QDir(root()).filePath("kvupd/state.json");
    const QString stored = QDir(root()).filePath("kvupd/catalog.json");
    const QByteArray deep = "{\"installed\": " + nestedArrays(100000) + "}";
    // Truncated JSON, valid JSON of the wrong type, bytes that are not UTF-8, a record of the
    // wrong shape, an empty file, and nesting that a recursive parser would have to follow 100,000
    // levels down.
    for (const QByteArray& garbage : {QByteArray("{"), QByteArray("[1,2]"), QByteArray("\xff\xfe"),
                                      QByteArray("{\"installed\": {\"version\": 5}}"), QByteArray(), deep}) {
        QVERIFY(writeWholeFile(state, garbage));
        QVERIFY(writeWholeFile(stored, garbage));
        kvupd::KVUPD offline(root().toStdString(), true, &log);
        // The feed is intact, yet no versions are returned: with true as the second argument the
        // updater does not turn to it, and the stored catalogue is unreadable.
        QVERIFY(offline.getAvailableVersions().is_null());
        QVERIFY(offline.getInstalledVersions().empty());
        // The files of 1.0.0 are still on disk, but without a readable record the version counts
        // as not installed.
        QCOMPARE(offline.checkFiles("1.0.0", std::nullopt), kvupd::NOT_FOUND);
    }
    QVERIFY2(log.contains("state.json is refused: it nests arrays and objects deeper than 64"), log.joined());
    // A state.json that cannot be read no longer names an installation; installing again repairs it.
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    QCOMPARE(updater.installVersion("1.1.0", nullptr, nullptr), kvupd::OK);
    QCOMPARE(updater.checkFiles("1.1.0", std::nullopt), kvupd::OK);
    // A malformed kvupd.json falls back to the built-in settings, with a log line.
    const std::pair<QByteArray, std::string> settings[]
        = {{"{\"feed\": 12, \"connections\": -1", "kvupd.json is refused: it is not valid JSON"},
           {"{\"feed\": " + nestedArrays(100000) + "}", "kvupd.json is refused: it nests arrays and objects deeper"}};
    for (const auto& [text, logged] : settings) {
        // Cleared in each round, so that the message has to come from the text just written. It is
        // looked for right after construction, which is when kvupd.json is read.
        log.clear();
        QVERIFY(writeWholeFile(kvupdJson, text));
        kvupd::KVUPD defaults(root().toStdString(), true, &log);
        QVERIFY2(log.contains(logged), log.joined());
        // The one version is 1.1.0: the record of 1.0.0 was lost with the overwritten state.json,
        // and the installation above wrote a new one. A refused kvupd.json leaves that record
        // readable.
        QCOMPARE(defaults.getInstalledVersions().size(), size_t(1));
    }
}

QTEST_GUILESS_MAIN(TestKvRefusals)
#include "tst_kvrefusals.moc"
