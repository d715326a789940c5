// The demo feed the build publishes, and the demo simulator taken out of it.

#include "feedinspection.h"
#include "minisign.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace feedinspection;

namespace {

const QString feedDirectory = QStringLiteral(KV_DEMO_FEED_DIR);

QJsonObject demoCatalogue()
{
    return readJsonObject(feedDirectory + "/catalog.json");
}

QJsonObject demoManifest(const QString& version)
{
    const QJsonObject entry = demoCatalogue().value("versions").toObject().value(version).toObject();
    return readJsonObject(feedDirectory + "/" + entry.value("manifest").toString());
}

// Chunk hash to size, over all files of a version.
QMap<QString, qint64> chunksOf(const QJsonObject& manifest)
{
    QMap<QString, qint64> chunks;
    for (const QJsonValue& file : manifest.value("files").toArray()) {
        for (const QJsonValue& chunk : file.toObject().value("chunks").toArray()) {
            chunks.insert(chunk.toObject().value("sha256").toString(), chunk.toObject().value("size").toInteger());
        }
    }
    return chunks;
}

// Puts a version's files together from the feed's chunks, as an installation would.
bool assemble(const QJsonObject& manifest, const QString& target)
{
    for (const QJsonValue& value : manifest.value("files").toArray()) {
        const QJsonObject file = value.toObject();
        QByteArray content;
        for (const QJsonValue& chunk : file.value("chunks").toArray()) {
            const QString sha = chunk.toObject().value("sha256").toString();
            const ChunkFile decoded = decompressChunk(feedDirectory + "/chunks/" + sha.left(2) + "/" + sha + ".zst");
            if (!decoded.valid || sha256Hex(decoded.content) != sha) {
                return false;
            }
            content += decoded.content;
        }
        const QString path = target + "/" + file.value("path").toString();
        if (sha256Hex(content) != file.value("sha256").toString() || !writeFile(path, content)) {
            return false;
        }
        if (file.value("executable").toBool()) {
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ReadOwner);
        }
    }
    return true;
}

} // namespace

class TestDemoFeed : public QObject
{
    Q_OBJECT

private slots:
    void catalogueIsSignedByTheDemoKey();
    void hasTheDemoVersionsWithRussianChangeLists();
    void updatesReuseMostChunks();
    void demoSimulatorReportsItsLaunch();
};

void TestDemoFeed::catalogueIsSignedByTheDemoKey()
{
    const auto key = kvsig::parsePublicKey(readFile(QStringLiteral(KV_DEMO_PUBLIC_KEY_FILE)).toStdString());
    QVERIFY(key);
    std::string error;
    QVERIFY2(kvsig::verify(*key, readFile(feedDirectory + "/catalog.json").toStdString(),
                           readFile(feedDirectory + "/catalog.json.minisig").toStdString(), &error),
             error.c_str());
    QVERIFY(demoCatalogue().value("serial").toInteger() >= 4);
}

void TestDemoFeed::hasTheDemoVersionsWithRussianChangeLists()
{
    const QJsonObject versions = demoCatalogue().value("versions").toObject();
    for (const char* version : {"1.0.0", "1.1.0", "1.2.0"}) {
        QVERIFY2(versions.contains(version), qPrintable(version));
    }
    QStringList named;
    const QRegularExpression cyrillic("[А-Яа-яЁё]");
    for (auto it = versions.begin(); it != versions.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        if (entry.value("name").toString() == "Demo") {
            named << it.key();
        }
        QVERIFY(QDate::fromString(entry.value("date").toString(), Qt::ISODate).isValid());
        const QJsonObject changelog = entry.value("changelog").toObject();
        int lines = 0;
        for (const char* list : {"features", "changes", "fixes"}) {
            QVERIFY2(changelog.value(list).isArray(), list);
            for (const QJsonValue& line : changelog.value(list).toArray()) {
                QVERIFY(line.toString().contains(cyrillic));
                ++lines;
            }
        }
        QVERIFY(lines >= 2);
        const QJsonObject manifest = demoManifest(it.key());
        QCOMPARE(manifest.value("version").toString(), it.key());
        QVERIFY(manifest.value("executables").toObject().contains("default_exec"));
    }
    QCOMPARE(named.size(), 1);
}

void TestDemoFeed::updatesReuseMostChunks()
{
    const QMap<QString, qint64> older = chunksOf(demoManifest("1.1.0"));
    const QMap<QString, qint64> newer = chunksOf(demoManifest("1.2.0"));
    qint64 total = 0;
    qint64 reused = 0;
    for (auto it = newer.begin(); it != newer.end(); ++it) {
        total += it.value();
        reused += older.contains(it.key()) ? it.value() : 0;
    }
    QVERIFY(total > 2 * 1024 * 1024);
    QVERIFY2(reused * 2 > total, qPrintable(QString("%1 of %2 bytes reused").arg(reused).arg(total)));
}

void TestDemoFeed::demoSimulatorReportsItsLaunch()
{
    QTemporaryDir installation;
    QVERIFY(assemble(demoManifest("1.2.0"), installation.path()));
    const QString executable
        = installation.filePath(demoManifest("1.2.0").value("executables").toObject().value("default_exec").toString());
    QTemporaryDir workingDirectory;
    QProcess simulator;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KORVANE_SIM_DEMO_EXIT", "1");
    simulator.setProcessEnvironment(environment);
    simulator.setWorkingDirectory(workingDirectory.path());
    simulator.start(executable, {"--mission", "Ночной полёт"});
    QVERIFY(simulator.waitForFinished(30000));
    QCOMPARE(simulator.exitCode(), 0);

    const QJsonObject launched = readJsonObject(workingDirectory.filePath("launched.json"));
    QCOMPARE(launched.value("version").toString(), QStringLiteral("1.2.0"));
    QCOMPARE(QDir(launched.value("working_directory").toString()).canonicalPath(),
             QDir(workingDirectory.path()).canonicalPath());
    QCOMPARE(launched.value("arguments").toArray(), (QJsonArray{"--mission", "Ночной полёт"}));
}

QTEST_GUILESS_MAIN(TestDemoFeed)
#include "tst_demofeed.moc"
