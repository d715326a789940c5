// The descriptions file: its content built from the catalogue, and reading it back.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include "app/filesystemutility.h"
#include "descriptions/descriptionsfile.h"
#include "updater/updatergateway.h"

// Feeds catalogues and raw file contents to the descriptions code and compares what comes back.
// Catalogue tests assign the updater's version cache and call requestDescriptions(), file tests
// put bytes at the path that descriptionsFile() gives and query it, and one test chains both ways.
// The cache and the descriptions file are global state, so init() gives each test or data row a
// new temporary directory and resets both before anything is read.
class TestDescriptionsFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void contentFromCatalogue();
    void nothingToStore_data();
    void nothingToStore();
    void pathInDataDirectory();
    void writtenFileReadsBack();
    void versionsRereadsFileAndDescriptionKeepsLoadedContent();
    void missingFile();
    void invalidJson_data();
    void invalidJson();

private:
    void writeFile(const QByteArray& content);
    // Held by pointer because a QTemporaryDir creates its directory on construction, so each
    // init() can make a new one.
    std::unique_ptr<QTemporaryDir> dataDir;
};

void TestDescriptionsFile::init()
{
    dataDir = std::make_unique<QTemporaryDir>();
    // A failure here makes Qt Test skip the test function, so nothing is written outside a valid
    // directory.
    QVERIFY(dataDir->isValid());
    FileSystemUtility::setApplicationDirForTesting(dataDir->path());
    resetUpdaterForTesting();
    resetDescriptionsFileForTesting();
}

// Qt Test also runs this after a failed test. The application directory is changed before
// dataDir.reset() deletes the directory, so the setting does not keep naming a deleted path.
void TestDescriptionsFile::cleanup()
{
    resetUpdaterForTesting();
    FileSystemUtility::setApplicationDirForTesting(QString());
    dataDir.reset();
}

// QVERIFY returns only from this helper, so a failed open marks the test as failed but the caller
// goes on. The QFile destructor flushes and closes, so the content is on disk once the call
// returns.
void TestDescriptionsFile::writeFile(const QByteArray& content)
{
    QFile file(descriptionsFile().descriptionsFilePath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// The catalogue is put into the gateway's cache: a real feed cannot carry members that are not objects.
void TestDescriptionsFile::contentFromCatalogue()
{
    availableVersionsCache = nlohmann::json::parse(R"({
        "1.0.0": {"name": "", "changelog": {"features": ["f1", "f2"], "fixes": ["x"], "other": [1]}},
        "1.1.0": {"date": "2024-01-01"},
        "1.2.0": {"changelog": {"changes": "one text"}},
        "1.3.0": {"changelog": ["not", "an", "object"]},
        "2.0.0": {"name": "Demo", "changelog": {"features": ["special"]}},
        "3.0.0": "a string",
        "4.0.0": ["an", "array"]})");
    const std::optional<QJsonDocument> document = requestDescriptions();
    QVERIFY(document);
    const QJsonObject content = document->object();
    // "2.0.0" is left out for its non-empty name, while the empty name of "1.0.0" does not count.
    // "1.1.0" has no changelog and "1.3.0" has an array for one, yet both stay as empty objects.
    QCOMPARE(content.keys(), (QStringList{"1.0.0", "1.1.0", "1.2.0", "1.3.0"}));
    const QJsonObject first = content["1.0.0"].toObject();
    // The "other" section of the changelog is dropped.
    QCOMPARE(first.keys(), (QStringList{"features", "fixes"}));
    QCOMPARE(first["features"].toArray(), (QJsonArray{"f1", "f2"}));
    QCOMPARE(first["fixes"].toArray(), QJsonArray{"x"});
    QCOMPARE(content["1.1.0"].toObject(), QJsonObject());
    QCOMPARE(content["1.2.0"].toObject()["changes"].toString(), QString("one text"));
    QCOMPARE(content["1.3.0"].toObject(), QJsonObject());
}

void TestDescriptionsFile::nothingToStore_data()
{
    QTest::addColumn<QByteArray>("catalogue");
    QTest::newRow("no catalogue") << QByteArray();
    QTest::newRow("empty catalogue") << QByteArray("{}");
    QTest::newRow("no value is an object") << QByteArray(R"({"1.0.0": "text", "1.1.0": 5})");
    QTest::newRow("only special versions") << QByteArray(R"({"1.0.0": {"name": "A"}})");
}

void TestDescriptionsFile::nothingToStore()
{
    QFETCH(QByteArray, catalogue);
    // Parsing empty text would throw, so the row without a catalogue gets a null JSON value
    // instead.
    availableVersionsCache = catalogue.isEmpty() ? nlohmann::json() : nlohmann::json::parse(catalogue.toStdString());
    // With no version left to describe, the result is an empty optional, not a document holding an
    // empty object.
    QVERIFY(!requestDescriptions());
}

void TestDescriptionsFile::pathInDataDirectory()
{
    QCOMPARE(descriptionsFile().descriptionsFilePath,
             QDir(dataDir->path()).absolutePath() + QDir::separator() + "descriptions.json");
}

void TestDescriptionsFile::writtenFileReadsBack()
{
    availableVersionsCache = nlohmann::json::parse(R"({"1.9.0": {"changelog": {"fixes": ["a"]}},
        "1.10.0": {"changelog": {"features": ["b"]}}})");
    const std::optional<QJsonDocument> document = requestDescriptions();
    QVERIFY(document);
    QVERIFY(FileSystemUtility::instance().writeToFile(document->toJson(QJsonDocument::Indented),
                                                      descriptionsFile().descriptionsFilePath));
    const std::optional<QStringList> versions = descriptionsFile().versions();
    QVERIFY(versions);
    // Keys come back in string order, not version order: "1.10.0" precedes "1.9.0" because '1'
    // sorts before '9' at the third character.
    QCOMPARE(*versions, (QStringList{"1.10.0", "1.9.0"}));
    const std::optional<QJsonValue> entry = descriptionsFile().description("1.9.0");
    QVERIFY(entry);
    QCOMPARE(entry->toObject()["fixes"].toArray(), QJsonArray{"a"});
    // A version is matched as a whole key, so the prefix "1.9" does not find "1.9.0".
    QVERIFY(!descriptionsFile().description("1.9"));
}

void TestDescriptionsFile::versionsRereadsFileAndDescriptionKeepsLoadedContent()
{
    writeFile(R"({"1.0.0": {"features": ["old"]}})");
    QCOMPARE(descriptionsFile().versions(), QStringList{"1.0.0"});
    writeFile(R"({"2.0.0": {}})");
    QCOMPARE(descriptionsFile().versions(), QStringList{"2.0.0"});

    QVERIFY(QFile::remove(descriptionsFile().descriptionsFilePath));
    // Expected messages must be registered before the call that prints them, and the test fails if
    // one of them never arrives.
    QTest::ignoreMessage(QtDebugMsg, "Descriptions file is corrupted or not exists!");
    QTest::ignoreMessage(QtDebugMsg, "Failed to load descriptions JSON file!");
    QVERIFY(!descriptionsFile().versions());
    // Loaded before: answered from memory.
    QVERIFY(descriptionsFile().description("2.0.0"));
}

void TestDescriptionsFile::missingFile()
{
    QTest::ignoreMessage(QtDebugMsg, "Descriptions file is corrupted or not exists!");
    QTest::ignoreMessage(QtDebugMsg, "Failed to load descriptions JSON file!");
    QVERIFY(!descriptionsFile().description("1.0.0"));
    // Each registration covers one message, so the pair is repeated. The second call prints both
    // again because a failed load is not remembered as an answer.
    QTest::ignoreMessage(QtDebugMsg, "Descriptions file is corrupted or not exists!");
    QTest::ignoreMessage(QtDebugMsg, "Failed to load descriptions JSON file!");
    QVERIFY(!descriptionsFile().versions());
}

void TestDescriptionsFile::invalidJson_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("{ not json");
    // Qt refuses nesting past 1,024 levels; the deeper file must not crash the reader.
    const QByteArray version = R"({"1.0.0": {"features": )";
    // The outer object and the version object take two levels, and 1,023 arrays bring the total to
    // 1,025, one past the limit.
    QTest::newRow("nested 1,025 deep") << version + QByteArray(1023, '[') + QByteArray(1023, ']') + "}}";
    QTest::newRow("nested 100,000 deep") << version + QByteArray(100000, '[') + QByteArray(100000, ']') + "}}";
}

void TestDescriptionsFile::invalidJson()
{
    QFETCH(QByteArray, content);
    writeFile(content);
    // Unlike a missing file, a file that opens but does not parse counts as loaded: versions()
    // then gives an empty list rather than no value.
    QVERIFY(descriptionsFile().load());
    QCOMPARE(descriptionsFile().versions(), QStringList());
    QVERIFY(!descriptionsFile().description("1.0.0"));
}

// The guiless main creates no GUI application, so the test needs no display. The moc include below
// is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDescriptionsFile)
#include "tst_descriptionsfile.moc"
