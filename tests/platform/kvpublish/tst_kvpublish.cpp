// kvpublish against the feed format: what it writes, what it reuses, what it refuses.

#include "feedinspection.h"
#include "korvaneversion.h"
#include "minisign.h"
#include "pseudoterminal.h"
#include "testfeed.h"
#include "testsupport.h"

#include <kvsys/progresstext.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#endif

using namespace feedinspection;
using testsupport::TestFeed;

namespace {

constexpr qsizetype KiB = 1024;
constexpr qsizetype MiB = 1024 * KiB;

QStringList chunkHashes(const QJsonObject& fileEntry)
{
    QStringList hashes;
    for (const QJsonValue& chunk : fileEntry.value("chunks").toArray()) {
        hashes << chunk.toObject().value("sha256").toString();
    }
    return hashes;
}

QJsonObject fileEntry(const QJsonObject& manifest, const QString& path)
{
    for (const QJsonValue& file : manifest.value("files").toArray()) {
        if (file.toObject().value("path").toString() == path) {
            return file.toObject();
        }
    }
    return {};
}

struct Summary
{
    int chunks = -1;
    int written = -1;
    QString writtenSize;
    int reused = -1;
    QString reusedSize;
};

// "added 1.0.0 (serial 1): 12 chunks, 10 new (9.8 MiB written), 2 reused (2.0 MiB)"
Summary summaryOf(const QString& output)
{
    static const QRegularExpression pattern(
        "^added \\S+ \\(serial \\d+\\): (\\d+) chunks, (\\d+) new \\(([^)]+) written\\), (\\d+) reused \\(([^)]+)\\)$",
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(output);
    if (!match.hasMatch()) {
        return {};
    }
    return {match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3), match.captured(4).toInt(),
            match.captured(5)};
}

QString sizeText(qint64 bytes)
{
    return QString::fromStdString(kvsys::formatBytes(static_cast<std::uint64_t>(bytes)));
}

} // namespace

class TestKvpublish : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writesTheFeedFormat();
    void raisesTheSerialOnEveryChange();
    void neverWritesAChunkTwice();
    void helpAndVersion_data();
    void helpAndVersion();
    void showsProgressOnATerminal();
    void editInsideALargeFileChangesFewChunks_data();
    void editInsideALargeFileChangesFewChunks();
    void keepsWhatCachedSignaturesNameThenDropsIt();
    void keepsACatalogueFromBeforeContentAddressing();
    void publishesAHugeFileInBoundedMemory();
    void aKilledRunLeavesAConsistentFeed();

private:
    QJsonObject catalogue() const { return readJsonObject(feed->feedDirectory() + "/catalog.json"); }
    QJsonObject versionEntry(const QString& version) const
    {
        return catalogue().value("versions").toObject().value(version).toObject();
    }
    QString manifestFile(const QString& version) const
    {
        return feed->feedDirectory() + "/" + versionEntry(version).value("manifest").toString();
    }
    QJsonObject manifest(const QString& version) const { return readJsonObject(manifestFile(version)); }
    QString chunkPath(const QString& sha256) const
    {
        return feed->feedDirectory() + "/chunks/" + sha256.left(2) + "/" + sha256 + ".zst";
    }
    void verifyCatalogueSignature() const;
    void verifyPointedCatalogue(const QString& expectedComment = QString()) const;
    void ageCatalogues(int days) const;
    void verifyChunksOf(const QJsonObject& entry, const QByteArray& content) const;
    void verifyFeedIsConsistent() const;

    std::unique_ptr<QTemporaryDir> temporary;
    std::unique_ptr<TestFeed> feed;
};

void TestKvpublish::init()
{
    temporary = std::make_unique<QTemporaryDir>();
    QVERIFY(temporary->isValid());
    feed = std::make_unique<TestFeed>(temporary->path());
    QVERIFY(feed->create());
}

void TestKvpublish::cleanup()
{
    feed.reset();
    temporary.reset();
}

void TestKvpublish::verifyCatalogueSignature() const
{
    const auto key = kvsig::parsePublicKey(feed->publicKey().toStdString());
    QVERIFY(key);
    const QByteArray text = readFile(feed->feedDirectory() + "/catalog.json");
    const QByteArray signature = readFile(feed->feedDirectory() + "/catalog.json.minisig");
    std::string error;
    QVERIFY2(kvsig::verify(*key, text.toStdString(), signature.toStdString(), &error), error.c_str());
}

// What a client that reads the signature first sees: its trusted comment names catalogs/<sha256>.json, which is
// there, has that hash, verifies with the signature and pins manifests that are all there.
void TestKvpublish::verifyPointedCatalogue(const QString& expectedComment) const
{
    const QByteArray signature = readFile(feed->feedDirectory() + "/catalog.json.minisig");
    const QRegularExpression pointer(
        "^trusted comment: catalogue:(catalogs/([0-9a-f]{64})\\.json) serial:([1-9][0-9]*)$",
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pointer.match(QString::fromUtf8(signature));
    QVERIFY2(match.hasMatch(), signature.constData());
    const QByteArray bytes = readFile(feed->feedDirectory() + "/" + match.captured(1));
    QCOMPARE(sha256Hex(bytes), match.captured(2));
    const auto key = kvsig::parsePublicKey(feed->publicKey().toStdString());
    QVERIFY(key);
    std::string error;
    const auto verified = kvsig::verify(*key, bytes.toStdString(), signature.toStdString(), &error);
    QVERIFY2(verified, error.c_str());
    if (!expectedComment.isEmpty()) {
        QCOMPARE(QString::fromStdString(verified->trustedComment), expectedComment);
    }
    const QJsonObject pointed = QJsonDocument::fromJson(bytes).object();
    QCOMPARE(pointed.value("serial").toInteger(), match.captured(3).toLongLong());
    QVERIFY(kvsig::verify(*key, bytes.toStdString(),
                          readFile(feed->feedDirectory() + "/" + match.captured(1) + ".minisig").toStdString()));
    const QJsonObject versions = pointed.value("versions").toObject();
    for (auto it = versions.begin(); it != versions.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QByteArray manifestBytes = readFile(feed->feedDirectory() + "/" + entry.value("manifest").toString());
        QCOMPARE(sha256Hex(manifestBytes), entry.value("manifest_sha256").toString());
    }
}

// Makes every content-addressed catalogue look as if it was published days ago.
void TestKvpublish::ageCatalogues(int days) const
{
    const QDateTime then = QDateTime::currentDateTimeUtc().addDays(-days);
    QDir catalogues(feed->feedDirectory() + "/catalogs");
    for (const QString& name : catalogues.entryList({"*.json"}, QDir::Files)) {
        QFile file(catalogues.filePath(name));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(then, QFileDevice::FileModificationTime));
    }
}

// Each chunk: content-addressed, exactly zsize bytes, one zstd frame of the right size and hash; together the file.
void TestKvpublish::verifyChunksOf(const QJsonObject& entry, const QByteArray& content) const
{
    QByteArray assembled;
    const QJsonArray chunks = entry.value("chunks").toArray();
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const QJsonObject chunk = chunks.at(i).toObject();
        const QString sha = chunk.value("sha256").toString();
        const QString file = chunkPath(sha);
        QVERIFY2(QFile::exists(file), qPrintable(file));
        QCOMPARE(QFileInfo(file).size(), chunk.value("zsize").toInteger());
        const ChunkFile decoded = decompressChunk(file);
        QVERIFY(decoded.valid);
        QCOMPARE(decoded.frames, 1);
        QCOMPARE(decoded.content.size(), chunk.value("size").toInteger());
        QCOMPARE(sha256Hex(decoded.content), sha);
        QVERIFY(decoded.content.size() <= 4 * MiB);
        if (i + 1 < chunks.size()) {
            QVERIFY(decoded.content.size() >= 256 * KiB);
        }
        assembled += decoded.content;
    }
    QCOMPARE(entry.value("size").toInteger(), content.size());
    QCOMPARE(entry.value("sha256").toString(), sha256Hex(content));
    QVERIFY(assembled == content);
}

// Whatever the catalogue lists is there: manifests of the pinned size and hash, chunk files of their zsize.
void TestKvpublish::verifyFeedIsConsistent() const
{
    verifyCatalogueSignature();
    verifyPointedCatalogue();
    const QJsonObject versions = catalogue().value("versions").toObject();
    for (auto it = versions.begin(); it != versions.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QByteArray bytes = readFile(feed->feedDirectory() + "/" + entry.value("manifest").toString());
        QCOMPARE(bytes.size(), entry.value("manifest_size").toInteger());
        QCOMPARE(sha256Hex(bytes), entry.value("manifest_sha256").toString());
        for (const QJsonValue& file : QJsonDocument::fromJson(bytes).object().value("files").toArray()) {
            for (const QJsonValue& chunk : file.toObject().value("chunks").toArray()) {
                const QString path = chunkPath(chunk.toObject().value("sha256").toString());
                QCOMPARE(QFileInfo(path).size(), chunk.toObject().value("zsize").toInteger());
            }
        }
    }
}

void TestKvpublish::writesTheFeedFormat()
{
    const QByteArray program = randomBytes(200 * KiB, 1);
    const QByteArray big = randomBytes(6 * MiB + 123, 2);
    const QByteArray notes = QStringLiteral("Заметки пилота\n").toUtf8();
    const QMap<QString, QByteArray> files{{"bin/korvane-sim", program},
                                          {"data/big.bin", big},
                                          {"data/empty.cfg", QByteArray()},
                                          {"data/копия", program},
                                          {"data/заметки.txt", notes}};
    const QJsonObject changelog{{"features", QJsonArray{"Новая кабина"}},
                                {"changes", QJsonArray{"Быстрее загрузка", "Другое меню"}},
                                {"fixes", QJsonArray()}};
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QVERIFY(feed->addVersion("1.2.0", files, "Демо", "2024-03-05", changelog, {{"default_exec", "bin/korvane-sim"}}));

    const QJsonObject cat = catalogue();
    QCOMPARE(cat.value("format").toInteger(), 1);
    QCOMPARE(cat.value("serial").toInteger(), 1);
    const QDateTime expires = QDateTime::fromString(cat.value("expires").toString(), Qt::ISODate);
    QVERIFY(expires.isValid());
    QCOMPARE(expires.timeSpec(), Qt::UTC);
    QVERIFY(before.addDays(365).secsTo(expires) >= -2);
    QVERIFY(expires.secsTo(before.addDays(365)) <= 120);
    const QJsonObject versions = cat.value("versions").toObject();
    QCOMPARE(versions.keys(), QStringList{"1.2.0"});
    const QJsonObject entry = versions.value("1.2.0").toObject();
    QCOMPARE(entry.value("name").toString(), QStringLiteral("Демо"));
    QCOMPARE(entry.value("date").toString(), QStringLiteral("2024-03-05"));
    QCOMPARE(entry.value("changelog").toObject(), changelog);
    const QByteArray manifestBytes = readFile(manifestFile("1.2.0"));
    const QString manifestPath = "manifests/1.2.0-" + sha256Hex(manifestBytes).left(16) + ".json";
    QCOMPARE(entry.value("manifest").toString(), manifestPath);
    QCOMPARE(entry.value("manifest_size").toInteger(), manifestBytes.size());
    QCOMPARE(entry.value("manifest_sha256").toString(), sha256Hex(manifestBytes));
    verifyCatalogueSignature();
    // catalog.json under its own hash, with the signature beside it, which names it; and the index of those kept.
    const QByteArray catalogueBytes = readFile(feed->feedDirectory() + "/catalog.json");
    const QString pointedPath = "catalogs/" + sha256Hex(catalogueBytes) + ".json";
    QVERIFY(readFile(feed->feedDirectory() + "/" + pointedPath) == catalogueBytes);
    QVERIFY(readFile(feed->feedDirectory() + "/" + pointedPath + ".minisig")
            == readFile(feed->feedDirectory() + "/catalog.json.minisig"));
    verifyPointedCatalogue("catalogue:" + pointedPath + " serial:1");
    QCOMPARE(readJsonObject(feed->feedDirectory() + "/catalogs/index.json").value("catalogues").toArray(),
             QJsonArray{pointedPath});

    const QJsonObject man = manifest("1.2.0");
    QCOMPARE(man.value("format").toInteger(), 1);
    QCOMPARE(man.value("version").toString(), QStringLiteral("1.2.0"));
    QCOMPARE(man.value("executables").toObject(), (QJsonObject{{"default_exec", "bin/korvane-sim"}}));
    QStringList listed;
    for (const QJsonValue& file : man.value("files").toArray()) {
        const QJsonObject object = file.toObject();
        listed << object.value("path").toString();
        QCOMPARE(object.value("executable").toBool(), object.value("path") == "bin/korvane-sim");
        verifyChunksOf(object, files.value(object.value("path").toString()));
    }
    QCOMPARE(QSet<QString>(listed.begin(), listed.end()), QSet<QString>(files.keyBegin(), files.keyEnd()));
    QCOMPARE(fileEntry(man, "data/empty.cfg").value("chunks").toArray().size(), 0);
    QVERIFY(chunkHashes(fileEntry(man, "data/big.bin")).size() >= 2);
    QCOMPARE(chunkHashes(fileEntry(man, "data/копия")), chunkHashes(fileEntry(man, "bin/korvane-sim")));

    // Only the format's files and the publisher's lock: no temporary file is left behind.
    for (const QString& path : snapshot(feed->feedDirectory()).keys()) {
        QVERIFY2(path == "catalog.json" || path == "catalog.json.minisig" || path == manifestPath || path == pointedPath
                     || path == pointedPath + ".minisig" || path == "catalogs/index.json" || path == ".kvpublish.lock"
                     || QRegularExpression("^chunks/([0-9a-f]{2})/\\1[0-9a-f]{62}\\.zst$").match(path).hasMatch(),
                 qPrintable(path));
    }
}

void TestKvpublish::raisesTheSerialOnEveryChange()
{
    const QMap<QString, QByteArray> first{{"a.bin", randomBytes(300 * KiB, 3)}};
    const QMap<QString, QByteArray> second{{"a.bin", randomBytes(300 * KiB, 4)}};
    QVERIFY(feed->addVersion("1.0.0", first));
    QCOMPARE(catalogue().value("serial").toInteger(), 1);
    QVERIFY(feed->addVersion("1.1.0-beta.1", first));
    QCOMPARE(catalogue().value("serial").toInteger(), 2);
    const QString oldHash = versionEntry("1.0.0").value("manifest_sha256").toString();
    const QString oldManifest = manifestFile("1.0.0");

    // Replacing a version's content writes a manifest of a new name: the earlier one, which the earlier catalogues
    // pin, is never rewritten.
    QVERIFY(feed->addVersion("1.0.0", second, "Повтор", "2024-05-01"));
    QCOMPARE(catalogue().value("serial").toInteger(), 3);
    QVERIFY(manifestFile("1.0.0") != oldManifest);
    QCOMPARE(sha256Hex(readFile(oldManifest)), oldHash);
    const QJsonObject replaced = versionEntry("1.0.0");
    QCOMPARE(replaced.value("name").toString(), QStringLiteral("Повтор"));
    QVERIFY(replaced.value("manifest_sha256").toString() != oldHash);
    QCOMPARE(catalogue().value("versions").toObject().size(), 2);
    verifyChunksOf(fileEntry(manifest("1.0.0"), "a.bin"), second.value("a.bin"));

    // The same content again changes only the entry's texts.
    QVERIFY(feed->addVersion("1.0.0", second, "Снова", "2024-05-02"));
    QCOMPARE(catalogue().value("serial").toInteger(), 4);
    QCOMPARE(versionEntry("1.0.0").value("manifest_sha256").toString(), replaced.value("manifest_sha256").toString());

    const QByteArray beforeSign = readFile(feed->feedDirectory() + "/catalog.json");
    QVERIFY(feed->resign());
    QCOMPARE(catalogue().value("serial").toInteger(), 5);
    QCOMPARE(catalogue().value("versions"), QJsonDocument::fromJson(beforeSign).object().value("versions"));
    verifyCatalogueSignature();

    QVERIFY(feed->removeVersion("1.1.0-beta.1"));
    QCOMPARE(catalogue().value("serial").toInteger(), 6);
    QCOMPARE(catalogue().value("versions").toObject().keys(), QStringList{"1.0.0"});
    verifyCatalogueSignature();
}

void TestKvpublish::neverWritesAChunkTwice()
{
    const QByteArray shared = randomBytes(5 * MiB, 5);
    QVERIFY(feed->addVersion("1.0.0", {{"shared.bin", shared}, {"again.bin", shared}}));
    const QStringList firstChunks = chunkHashes(fileEntry(manifest("1.0.0"), "shared.bin"));
    QCOMPARE(chunkHashes(fileEntry(manifest("1.0.0"), "again.bin")), firstChunks);
    QCOMPARE(snapshot(feed->feedDirectory() + "/chunks").size(),
             QSet<QString>(firstChunks.begin(), firstChunks.end()).size());
    qint64 sharedBytes = 0;
    for (const QString& sha : firstChunks) {
        sharedBytes += QFileInfo(chunkPath(sha)).size();
    }
    // The summary: the second copy is met again in the same run, so reused, not written.
    Summary summary = summaryOf(feed->lastOutput());
    QCOMPARE(summary.chunks, 2 * firstChunks.size());
    QCOMPARE(summary.written, firstChunks.size());
    QCOMPARE(summary.writtenSize, sizeText(sharedBytes));
    QCOMPARE(summary.reused, firstChunks.size());
    QCOMPARE(summary.reusedSize, sizeText(sharedBytes));

    // A rewrite would give a chunk file a new modification time.
    const QDateTime old = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    for (const QString& sha : firstChunks) {
        QFile file(chunkPath(sha));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    const QByteArray extra = randomBytes(400 * KiB, 6);
    QVERIFY(feed->addVersion("1.1.0", {{"shared.bin", shared}, {"extra.bin", extra}}));
    QCOMPARE(chunkHashes(fileEntry(manifest("1.1.0"), "shared.bin")), firstChunks);
    for (const QString& sha : firstChunks) {
        QCOMPARE(QFileInfo(chunkPath(sha)).lastModified().toUTC(), old);
    }
    summary = summaryOf(feed->lastOutput());
    const QStringList extraChunks = chunkHashes(fileEntry(manifest("1.1.0"), "extra.bin"));
    QCOMPARE(extraChunks.size(), 1);
    QCOMPARE(summary.chunks, firstChunks.size() + 1);
    QCOMPARE(summary.written, 1);
    QCOMPARE(summary.writtenSize, sizeText(QFileInfo(chunkPath(extraChunks[0])).size()));
    QCOMPARE(summary.reused, firstChunks.size()); // from the feed this time
    QCOMPARE(summary.reusedSize, sizeText(sharedBytes));
}

void TestKvpublish::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // standard output begins with it
    QTest::addColumn<QByteArray>("err"); // standard error holds it; empty: standard error is empty
    const QByteArray usage = "usage:\n  kvpublish keygen";
    const QByteArray version = QByteArray("kvpublish ") + korvane::projectVersion + "\n";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QByteArray();
    QTest::newRow("help") << QStringList{"help"} << 0 << usage << QByteArray();
    QTest::newRow("--help after a command")
        << QStringList{"add", "%FEED%", "--version", "9.9.9", "--key", "%KEY%", "%SOURCE%", "--help"} << 0 << usage
        << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--verbose"} << 64 << QByteArray() << usage;
    QTest::newRow("unknown option of a command")
        << QStringList{"sign", "%FEED%", "--key", "%KEY%", "--verbose"} << 64 << QByteArray() << usage;
}

// Help and version change nothing, wherever they stand.
void TestKvpublish::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const QString source = temporary->filePath("source");
    QVERIFY(writeFile(source + "/data.bin", "data"));
    arguments.replaceInStrings("%FEED%", feed->feedDirectory());
    arguments.replaceInStrings("%KEY%", feed->secretKeyPath());
    arguments.replaceInStrings("%SOURCE%", source);
    const auto before = snapshot(temporary->path());
    QProcess process;
    process.start(testsupport::programPath("kvpublish"), arguments);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), exitCode);
    const QByteArray stdOut = process.readAllStandardOutput();
    const QByteArray stdErr = process.readAllStandardError();
    QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), stdOut);
    QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), stdErr);
    QCOMPARE(snapshot(temporary->path()), before);
}

// On a terminal, add shows files and bytes as it goes, in the terminal's width, and clears the line for the
// summary, which goes to standard output as everywhere.
void TestKvpublish::showsProgressOnATerminal()
{
    constexpr int columns = 60;
    testsupport::PseudoTerminal terminal(columns);
    if (!terminal.isOpen()) {
        QSKIP(qPrintable(terminal.errorText()));
    }
    const QString source = temporary->filePath("source");
    for (int i = 0; i < 24; ++i) {
        QVERIFY(writeFile(QString("%1/pack%2.bin").arg(source).arg(i), randomBytes(2 * MiB, 20 + quint64(i))));
    }
    const auto run
        = terminal.run(testsupport::programPath("kvpublish"),
                       {"add", feed->feedDirectory(), "--version", "1.0.0", "--key", feed->secretKeyPath(), source});
    QCOMPARE(run.exitCode, 0);
    const Summary summary = summaryOf(QString::fromUtf8(run.out));
    QVERIFY2(summary.chunks > 24 && summary.written == summary.chunks && summary.reused == 0, run.out);

    QVERIFY2(run.terminal.startsWith("\radding 1.0.0: 0/24 files  0 B / 48.0 MiB"), run.terminal);
    QVERIFY2(!run.terminal.contains('\n'), run.terminal);
    for (const QByteArray& drawing : run.terminal.split('\r')) {
        QVERIFY2(drawing.size() < columns, drawing);
        QVERIFY2(drawing.trimmed().isEmpty()
                     || QString::fromUtf8(drawing).contains(
                         QRegularExpression("^adding 1\\.0\\.0: \\d+/24 files  [0-9.]+ [KM]?i?B / 48\\.0 MiB")),
                 drawing);
    }
    const QStringList screen = testsupport::PseudoTerminal::screenLines(run.terminal);
    QCOMPARE(screen.size(), 1);
    QVERIFY2(screen[0].trimmed().isEmpty(), qPrintable(screen[0]));
}

void TestKvpublish::editInsideALargeFileChangesFewChunks_data()
{
    QTest::addColumn<qsizetype>("removed");
    QTest::addColumn<QByteArray>("inserted");
    QTest::newRow("100 bytes overwritten") << qsizetype(100) << QByteArray(100, 'x');
    QTest::newRow("10 bytes inserted") << qsizetype(0) << QByteArray(10, 'y');
    QTest::newRow("5000 bytes removed") << qsizetype(5000) << QByteArray();
}

void TestKvpublish::editInsideALargeFileChangesFewChunks()
{
    QFETCH(qsizetype, removed);
    QFETCH(QByteArray, inserted);
    const QByteArray original = randomBytes(32 * MiB, 7);
    QByteArray edited = original;
    edited.replace(original.size() / 2, removed, inserted);
    QVERIFY(feed->addVersion("1.0.0", {{"world.dat", original}}));
    QVERIFY(feed->addVersion("1.0.1", {{"world.dat", edited}}));

    const QStringList before = chunkHashes(fileEntry(manifest("1.0.0"), "world.dat"));
    const QStringList after = chunkHashes(fileEntry(manifest("1.0.1"), "world.dat"));
    // About 1 MiB on average.
    QVERIFY2(before.size() >= 16 && before.size() <= 64, qPrintable(QString::number(before.size())));
    const QSet<QString> known(before.begin(), before.end());
    int changed = 0;
    for (const QString& sha : after) {
        changed += known.contains(sha) ? 0 : 1;
    }
    QVERIFY2(changed >= 1 && changed <= 2, qPrintable(QString::number(changed)));
    verifyChunksOf(fileEntry(manifest("1.0.1"), "world.dat"), edited);
}

// A cache may still hold an earlier signature: what it names stays for the last ten publications and all of the
// last seven days, also after its version is removed, and goes once out of both.
void TestKvpublish::keepsWhatCachedSignaturesNameThenDropsIt()
{
    const QByteArray common = randomBytes(300 * KiB, 8);
    const QByteArray onlyOld = randomBytes(300 * KiB, 9);
    const QByteArray onlyNew = randomBytes(300 * KiB, 10);
    QVERIFY(feed->addVersion("1.0.0", {{"common", common}, {"old", onlyOld}}));
    QVERIFY(feed->addVersion("2.0.0", {{"common", common}, {"new", onlyNew}}));
    const QString oldManifest = manifestFile("1.0.0");
    const QString oldChunk = chunkHashes(fileEntry(manifest("1.0.0"), "old")).value(0);
    const QString firstCatalogue = "catalogs/" + sha256Hex(readFile(feed->feedDirectory() + "/catalog.json")) + ".json";
    QVERIFY(feed->removeVersion("1.0.0"));

    // Within seven days everything stays, however many publications follow.
    for (int i = 0; i < 12; ++i) {
        QVERIFY(feed->resign());
    }
    QVERIFY(QFile::exists(oldManifest));
    QVERIFY(QFile::exists(chunkPath(oldChunk)));
    QVERIFY(QFile::exists(feed->feedDirectory() + "/" + firstCatalogue));
    const QJsonArray listed
        = readJsonObject(feed->feedDirectory() + "/catalogs/index.json").value("catalogues").toArray();
    QCOMPARE(listed.size(), 15);
    QVERIFY(listed.contains(firstCatalogue));

    // Older than seven days, only the last ten publications stay.
    ageCatalogues(8);
    QVERIFY(feed->resign());
    QDir catalogues(feed->feedDirectory() + "/catalogs");
    QCOMPARE(catalogues.entryList({"*.json"}, QDir::Files).size(), 10 + 1); // with index.json
    QCOMPARE(catalogues.entryList({"*.json.minisig"}, QDir::Files).size(), 10);
    QCOMPARE(readJsonObject(catalogues.filePath("index.json")).value("catalogues").toArray().size(), 10);
    QVERIFY(!QFile::exists(feed->feedDirectory() + "/" + firstCatalogue));
    QVERIFY(!QFile::exists(oldManifest));
    QVERIFY(!QFile::exists(chunkPath(oldChunk)));
    const QJsonObject kept = manifest("2.0.0");
    verifyChunksOf(fileEntry(kept, "common"), common);
    verifyChunksOf(fileEntry(kept, "new"), onlyNew);
    verifyFeedIsConsistent();
}

// A feed published before: its catalog.json and signature (which names no catalogue) may still be cached, so the
// next publication keeps them under their hash, with what they name, like any other.
void TestKvpublish::keepsACatalogueFromBeforeContentAddressing()
{
    QVERIFY(feed->addVersion("1.0.0", {{"old", randomBytes(300 * KiB, 16)}}));
    QVERIFY(feed->addVersion("2.0.0", {{"new", randomBytes(300 * KiB, 17)}}));
    QVERIFY(QDir(feed->feedDirectory() + "/catalogs").removeRecursively());
    const QByteArray earlier = readFile(feed->feedDirectory() + "/catalog.json");
    const auto key = kvsig::parseSecretKey(readFile(feed->secretKeyPath()).toStdString());
    QVERIFY(key);
    const QByteArray signature
        = QByteArray::fromStdString(kvsig::sign(*key, earlier.toStdString(), "timestamp:0\tfile:catalog.json"));
    QVERIFY(writeFile(feed->feedDirectory() + "/catalog.json.minisig", signature));
    const QString oldManifest = manifestFile("1.0.0");
    const QString oldChunk = chunkHashes(fileEntry(manifest("1.0.0"), "old")).value(0);

    QVERIFY(feed->removeVersion("1.0.0"));
    const QString adopted = "catalogs/" + sha256Hex(earlier) + ".json";
    QVERIFY(readFile(feed->feedDirectory() + "/" + adopted) == earlier);
    QVERIFY(readFile(feed->feedDirectory() + "/" + adopted + ".minisig") == signature);
    QVERIFY(
        readJsonObject(feed->feedDirectory() + "/catalogs/index.json").value("catalogues").toArray().contains(adopted));
    QVERIFY(QFile::exists(oldManifest));
    QVERIFY(QFile::exists(chunkPath(oldChunk)));
    verifyFeedIsConsistent();
}

// A publisher that held whole files would need gigabytes here.
void TestKvpublish::publishesAHugeFileInBoundedMemory()
{
#if defined(Q_OS_LINUX)
    const qint64 size = qint64(2) * 1024 * MiB + 12345;
    const QString source = temporary->filePath("huge");
    QVERIFY(QDir().mkpath(source));
    QFile huge(source + "/world.bin");
    QVERIFY(huge.open(QIODevice::WriteOnly));
    QVERIFY(huge.resize(size)); // sparse: no disk space taken
    QVERIFY(huge.seek(size / 2));
    QVERIFY(huge.write(randomBytes(MiB, 11)) == MiB);
    huge.close();

    const int exitCode = feed->runKvpublish(
        {"add", feed->feedDirectory(), "--version", "1.0.0", "--key", feed->secretKeyPath(), source});
    QVERIFY2(exitCode == 0, qPrintable(feed->lastOutput()));
    rusage usage{};
    QCOMPARE(getrusage(RUSAGE_CHILDREN, &usage), 0);
    const qint64 peakBytes = qint64(usage.ru_maxrss) * 1024;
    QVERIFY2(peakBytes < 512 * MiB, qPrintable(QString("peak %1 MiB").arg(peakBytes / MiB)));

    const QJsonObject entry = fileEntry(manifest("1.0.0"), "world.bin");
    QCOMPARE(entry.value("size").toInteger(), size);
    qint64 total = 0;
    for (const QJsonValue& chunk : entry.value("chunks").toArray()) {
        total += chunk.toObject().value("size").toInteger();
    }
    QCOMPARE(total, size);
#else
    QSKIP("measures the child's peak memory with getrusage");
#endif
}

void TestKvpublish::aKilledRunLeavesAConsistentFeed()
{
    QVERIFY(feed->addVersion("1.0.0", {{"world.dat", randomBytes(3 * MiB, 12)}}));
    QVERIFY(feed->addVersion("2.0.0", {{"world.dat", randomBytes(3 * MiB, 13)}}));
    const QString oldManifest = versionEntry("2.0.0").value("manifest_sha256").toString();
    const QString source = temporary->filePath("large");
    QVERIFY(writeFile(source + "/world.dat", randomBytes(96 * MiB, 14)));
    QVERIFY(writeFile(source + "/more.dat", randomBytes(32 * MiB, 15)));
    bool sawOld = false;
    for (const int delay : {5, 20, 40, 80, 120, 160, 200}) {
        // Each run replaces 2.0.0 with new content; it is killed at a different moment.
        QProcess publisher;
        publisher.start(testsupport::programPath("kvpublish"),
                        {"add", feed->feedDirectory(), "--version", "2.0.0", "--key", feed->secretKeyPath(), source});
        QVERIFY(publisher.waitForStarted());
        QTest::qWait(delay);
        publisher.kill();
        publisher.waitForFinished();
        verifyFeedIsConsistent();
        QVERIFY(catalogue().value("versions").toObject().contains("1.0.0"));
        sawOld = sawOld || versionEntry("2.0.0").value("manifest_sha256").toString() == oldManifest;
    }
    QVERIFY(sawOld); // at least one run was killed before it changed the catalogue
    QVERIFY(feed->addVersion("2.0.1", {{"small.dat", "x"}}));
    verifyFeedIsConsistent();
    for (const QString& path : snapshot(feed->feedDirectory()).keys()) {
        QVERIFY2(!path.contains(".tmp-"), qPrintable(path));
    }
}

QTEST_GUILESS_MAIN(TestKvpublish)
#include "tst_kvpublish.moc"
