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
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// The document with the string "@deep@" replaced by arrays nested depth deep.
QByteArray withNestedArrays(const json& document, int depth)
{
    return QByteArray::fromStdString(document.dump(1)).replace("\"@deep@\"", nestedArrays(depth));
}

} // namespace

// Feeds broken by hand after kvpublish made them: each must be refused with nothing installed or changed.
class TestKvRefusals : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void refusesABrokenFeed_data();
    void refusesABrokenFeed();
    void malformedLocalFilesNeverCrash();

private:
    QString feedFile(const QString& relative) const { return QDir(feed->feedDirectory()).filePath(relative); }
    QString root() const { return dir->filePath("root"); }
    void signCatalogue(const QByteArray& bytes, const kvsig::SecretKey* key = nullptr);
    void editCatalogue(const std::function<void(json&)>& change, bool raiseSerial = true);
    void setManifest(const QString& version, const QByteArray& bytes);
    void editManifest(const QString& version, const std::function<void(json&)>& change);
    json manifest(const QString& version) const;
    void breakFeed(const QString& how);
    int newFileIndex() const;

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<testsupport::TestFeed> feed;
    QByteArray oldCatalogue;
    QByteArray oldSignature;
    QString installedDirectory;
    CapturedLog log;
};

void TestKvRefusals::init()
{
    dir = std::make_unique<QTemporaryDir>();
    feed = std::make_unique<testsupport::TestFeed>(dir->filePath("publisher"));
    const QMap<QString, QByteArray> first{{"bin/korvane-sim", "sim 1.0.0"}, {"data/a.bin", randomBytes(700000, 1)}};
    QVERIFY2(feed->addVersion("1.0.0", first, QString(), "2024-01-01", {}, {{"default_exec", "bin/korvane-sim"}}),
             qPrintable(feed->lastOutput()));
    oldCatalogue = readWholeFile(feedFile("catalog.json"));
    oldSignature = readWholeFile(feedFile("catalog.json.minisig"));
    auto second = first;
    second["bin/korvane-sim"] = "sim 1.1.0";
    second["data/only-new.bin"] = randomBytes(900000, 2);
    QVERIFY2(feed->addVersion("1.1.0", second, QString(), "2024-02-01", {}, {{"default_exec", "bin/korvane-sim"}}),
             qPrintable(feed->lastOutput()));
    QVERIFY(QDir().mkpath(root()));
    QVERIFY(feed->writeUpdaterConfig(root()));
    kvupd::KVUPD updater(root().toStdString(), false, &log);
    QCOMPARE(updater.installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    installedDirectory = QString::fromStdString(updater.getInstalledVersions().at("1.0.0").installationDirectory);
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
    const std::string signature = kvsig::sign(key ? *key : *own, bytes.toStdString(), "timestamp:0");
    QVERIFY(writeWholeFile(feedFile("catalog.json"), bytes));
    QVERIFY(writeWholeFile(feedFile("catalog.json.minisig"), QByteArray::fromStdString(signature)));
}

void TestKvRefusals::editCatalogue(const std::function<void(json&)>& change, bool raiseSerial)
{
    json catalogue = json::parse(readWholeFile(feedFile("catalog.json")).toStdString());
    change(catalogue);
    if (raiseSerial)
        catalogue["serial"] = catalogue["serial"].get<uint64_t>() + 1;
    signCatalogue(QByteArray::fromStdString(catalogue.dump(1)));
}

json TestKvRefusals::manifest(const QString& version) const
{
    return json::parse(readWholeFile(feedFile("manifests/" + version + ".json")).toStdString());
}

void TestKvRefusals::setManifest(const QString& version, const QByteArray& bytes)
{
    QVERIFY(writeWholeFile(feedFile("manifests/" + version + ".json"), bytes));
    editCatalogue([&](json& catalogue) {
        catalogue["versions"][version.toStdString()]["manifest_size"] = bytes.size();
        catalogue["versions"][version.toStdString()]["manifest_sha256"] = kvfeed::sha256Hex(bytes.toStdString());
    });
}

void TestKvRefusals::editManifest(const QString& version, const std::function<void(json&)>& change)
{
    json document = manifest(version);
    change(document);
    setManifest(version, QByteArray::fromStdString(document.dump(1)));
}

int TestKvRefusals::newFileIndex() const
{
    const json files = manifest("1.1.0")["files"];
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i]["path"] == "data/only-new.bin")
            return static_cast<int>(i);
    }
    return -1;
}

void TestKvRefusals::refusesABrokenFeed_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("logged");
    const int data = kvupd::UPDATER_DATA_ERROR;
    QTest::newRow("catalogue altered after signing") << "alter catalogue" << data << "signature";
    QTest::newRow("signed by another key") << "other key" << data << "signature";
    QTest::newRow("lower serial (rollback)") << "rollback" << data << "rollback";
    QTest::newRow("same serial, other bytes") << "same serial" << data << "same serial";
    QTest::newRow("expired") << "expired" << data << "expired";
    QTest::newRow("expiry not a time") << "bad expiry" << data << "RFC 3339";
    QTest::newRow("format 2") << "format 2" << data << "format";
    QTest::newRow("catalogue not JSON") << "catalogue not json" << data << "JSON";
    QTest::newRow("catalogue over 16 MiB") << "huge catalogue" << data << "catalogue";
    QTest::newRow("catalogue nested 100,000 deep") << "deep catalogue" << data << "deeper than 64";
    QTest::newRow("manifest hash wrong") << "manifest hash" << data << "hash";
    QTest::newRow("manifest longer than announced") << "manifest longer" << data << "longer";
    QTest::newRow("manifest shorter than announced") << "manifest shorter" << data << "size";
    QTest::newRow("manifest version differs") << "manifest version" << data << "version";
    QTest::newRow("manifest not JSON") << "manifest not json" << data << "JSON";
    QTest::newRow("manifest an array") << "manifest array" << data << "object";
    QTest::newRow("manifest nested 65 deep") << "deep manifest" << data << "deeper than 64";
    QTest::newRow("chunk sizes do not add up") << "sizes do not add up" << data << "add up";
    QTest::newRow("executable not listed") << "executable not listed" << data << "executable";
    QTest::newRow("zsize zero") << "zsize zero" << data << "zsize";
    for (const char* path : {"../x", "/abs/x", "a/../../b", "./a", "a//b", "C:\\x", "CON", "aux.txt", "x."})
        QTest::newRow(qPrintable(QString("path %1").arg(path))) << QString("path:") + path << data << "path";
    QTest::newRow("paths differ only in case") << "case duplicate" << data << "twice";
    QTest::newRow("file is a directory of another") << "file as directory" << data << "directory";
    QTest::newRow("chunk content corrupt") << "corrupt chunk" << int(kvupd::BROKEN_OR_MISSING) << "only-new.bin";
    QTest::newRow("file hash wrong") << "file hash" << int(kvupd::BROKEN_OR_MISSING) << "hash";
    QTest::newRow("chunk size wrong") << "chunk size" << int(kvupd::CONTENT_LEN_ERROR) << "size";
    QTest::newRow("chunk zsize wrong") << "chunk zsize" << int(kvupd::CONTENT_LEN_ERROR) << "zsize";
    QTest::newRow("chunk missing") << "chunk missing" << int(kvupd::RSYNC_ERROR) << "chunk";
    QTest::newRow("unknown version") << "unknown version" << int(kvupd::NOT_FOUND) << "7.7.7";
}

void TestKvRefusals::breakFeed(const QString& how)
{
    const int index = newFileIndex();
    QVERIFY(index >= 0);
    const auto newFile = [&](json& m) -> json& { return m["files"][static_cast<size_t>(index)]; };
    if (how == "alter catalogue") {
        QByteArray bytes = readWholeFile(feedFile("catalog.json"));
        bytes.replace("2024-02-01", "2024-02-02");
        QVERIFY(writeWholeFile(feedFile("catalog.json"), bytes));
    } else if (how == "other key") {
        const auto other = kvsig::generateKeyPair();
        json catalogue = json::parse(readWholeFile(feedFile("catalog.json")).toStdString());
        catalogue["serial"] = 50;
        signCatalogue(QByteArray::fromStdString(catalogue.dump()), &other.secretKey);
    } else if (how == "rollback") {
        QVERIFY(writeWholeFile(feedFile("catalog.json"), oldCatalogue));
        QVERIFY(writeWholeFile(feedFile("catalog.json.minisig"), oldSignature));
    } else if (how == "same serial") {
        editCatalogue([](json& c) { c["note"] = "changed"; }, false);
    } else if (how == "expired") {
        editCatalogue([](json& c) { c["expires"] = "2020-01-01T00:00:00Z"; });
    } else if (how == "bad expiry") {
        editCatalogue([](json& c) { c["expires"] = "tomorrow"; });
    } else if (how == "format 2") {
        editCatalogue([](json& c) { c["format"] = 2; });
    } else if (how == "catalogue not json") {
        signCatalogue("{\"format\": 1, \"serial\": 9, \"versions\": {");
    } else if (how == "huge catalogue") {
        signCatalogue(QByteArray(16 * 1024 * 1024 + 1, ' '));
    } else if (how == "deep catalogue") {
        json catalogue = json::parse(readWholeFile(feedFile("catalog.json")).toStdString());
        catalogue["serial"] = catalogue["serial"].get<uint64_t>() + 1;
        catalogue["versions"]["1.1.0"]["changelog"]["features"] = "@deep@";
        signCatalogue(withNestedArrays(catalogue, 100000));
    } else if (how == "manifest hash") {
        QByteArray bytes = readWholeFile(feedFile("manifests/1.1.0.json"));
        bytes.replace("korvane-sim", "korvane-sam");
        QVERIFY(writeWholeFile(feedFile("manifests/1.1.0.json"), bytes));
    } else if (how == "manifest longer") {
        QVERIFY(
            writeWholeFile(feedFile("manifests/1.1.0.json"), readWholeFile(feedFile("manifests/1.1.0.json")) + " "));
    } else if (how == "manifest shorter") {
        editCatalogue([](json& c) {
            c["versions"]["1.1.0"]["manifest_size"] = c["versions"]["1.1.0"]["manifest_size"].get<int>() + 10;
        });
    } else if (how == "manifest version") {
        editManifest("1.1.0", [](json& m) { m["version"] = "1.0.0"; });
    } else if (how == "manifest not json") {
        setManifest("1.1.0", "{\"format\": 1, \"files\": [");
    } else if (how == "manifest array") {
        setManifest("1.1.0", "[]");
    } else if (how == "deep manifest") {
        json document = manifest("1.1.0");
        document["files"][0]["note"] = "@deep@";
        setManifest("1.1.0", withNestedArrays(document, 62));
    } else if (how == "sizes do not add up") {
        editManifest("1.1.0", [&](json& m) { newFile(m)["size"] = newFile(m)["size"].get<uint64_t>() + 1; });
    } else if (how == "executable not listed") {
        editManifest("1.1.0", [](json& m) { m["executables"]["default_exec"] = "bin/missing"; });
    } else if (how == "zsize zero") {
        editManifest("1.1.0", [&](json& m) { newFile(m)["chunks"][0]["zsize"] = 0; });
    } else if (how.startsWith("path:")) {
        const std::string path = how.mid(5).toStdString();
        editManifest("1.1.0", [&](json& m) { newFile(m)["path"] = path; });
    } else if (how == "case duplicate") {
        editManifest("1.1.0", [&](json& m) {
            json copy = newFile(m);
            copy["path"] = "DATA/only-new.bin";
            m["files"].push_back(copy);
        });
    } else if (how == "file as directory") {
        editManifest("1.1.0", [&](json& m) {
            json copy = newFile(m);
            copy["path"] = "bin";
            m["files"].push_back(copy);
        });
    } else if (how == "corrupt chunk") {
        const std::string sha = manifest("1.1.0")["files"][static_cast<size_t>(index)]["chunks"][0]["sha256"];
        const QString chunk = feedFile(QString::fromStdString("chunks/" + sha.substr(0, 2) + "/" + sha + ".zst"));
        QByteArray bytes = readWholeFile(chunk);
        QVERIFY(bytes.size() > 100);
        for (int i = 40; i < 60; ++i)
            bytes[bytes.size() / 2 + i] = static_cast<char>(bytes[bytes.size() / 2 + i] ^ 0x5a);
        QVERIFY(writeWholeFile(chunk, bytes));
    } else if (how == "file hash") {
        editManifest("1.1.0", [&](json& m) { newFile(m)["sha256"] = kvfeed::sha256Hex("something else"); });
    } else if (how == "chunk size") {
        editManifest("1.1.0", [&](json& m) {
            newFile(m)["size"] = newFile(m)["size"].get<uint64_t>() + 1;
            newFile(m)["chunks"][0]["size"] = newFile(m)["chunks"][0]["size"].get<uint64_t>() + 1;
        });
    } else if (how == "chunk zsize") {
        editManifest("1.1.0", [&](json& m) {
            newFile(m)["chunks"][0]["zsize"] = newFile(m)["chunks"][0]["zsize"].get<uint64_t>() + 1;
        });
    } else if (how == "chunk missing") {
        const std::string sha = manifest("1.1.0")["files"][static_cast<size_t>(index)]["chunks"][0]["sha256"];
        QVERIFY(QFile::remove(feedFile(QString::fromStdString("chunks/" + sha.substr(0, 2) + "/" + sha + ".zst"))));
    }
}

void TestKvRefusals::refusesABrokenFeed()
{
    QFETCH(QString, how);
    QFETCH(int, result);
    QFETCH(QString, logged);
    breakFeed(how);
    if (QTest::currentTestFailed())
        return;
    const auto installedRecord = [&] {
        return json::parse(readWholeFile(QDir(root()).filePath("kvupd/state.json")).toStdString())["installed"];
    };
    const json before = installedRecord();

    kvupd::KVUPD updater(root().toStdString(), false, &log);
    const std::string version = how == "unknown version" ? "7.7.7" : "1.1.0";
    QCOMPARE(int(updater.installVersion(version, nullptr, nullptr)), result);
    QVERIFY2(log.contains(logged.toStdString()), log.joined());

    QVERIFY(installedRecord() == before);
    const auto installed = updater.getInstalledVersions();
    QCOMPARE(installed.size(), size_t(1));
    QCOMPARE(QString::fromStdString(installed.at("1.0.0").installationDirectory), installedDirectory);
    QCOMPARE(updater.checkFiles("1.0.0", std::nullopt), kvupd::OK);
    // A refused catalogue leaves the last verified one serving.
    QVERIFY(updater.getAvailableVersions().contains("1.0.0"));
    QCOMPARE(QDir(QDir(root()).filePath("versions")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    QCOMPARE(QDir(QDir(root()).filePath("kvupd/manifests")).entryList(QDir::Files).size(), 1);
    QVERIFY(QDir(QDir(root()).filePath("kvupd/staging")).isEmpty());
    QVERIFY(!QFileInfo::exists(QDir(installedDirectory).filePath("../x")));
}

void TestKvRefusals::malformedLocalFilesNeverCrash()
{
    const QString kvupdJson = QDir(root()).filePath("kvupd.json");
    const QString state = QDir(root()).filePath("kvupd/state.json");
    const QString stored = QDir(root()).filePath("kvupd/catalog.json");
    const QByteArray deep = "{\"installed\": " + nestedArrays(100000) + "}";
    for (const QByteArray& garbage : {QByteArray("{"), QByteArray("[1,2]"), QByteArray("\xff\xfe"),
                                      QByteArray("{\"installed\": {\"version\": 5}}"), QByteArray(), deep}) {
        QVERIFY(writeWholeFile(state, garbage));
        QVERIFY(writeWholeFile(stored, garbage));
        kvupd::KVUPD offline(root().toStdString(), true, &log);
        QVERIFY(offline.getAvailableVersions().is_null());
        QVERIFY(offline.getInstalledVersions().empty());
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
        log.clear();
        QVERIFY(writeWholeFile(kvupdJson, text));
        kvupd::KVUPD defaults(root().toStdString(), true, &log);
        QVERIFY2(log.contains(logged), log.joined());
        QCOMPARE(defaults.getInstalledVersions().size(), size_t(1));
    }
}

QTEST_GUILESS_MAIN(TestKvRefusals)
#include "tst_kvrefusals.moc"
