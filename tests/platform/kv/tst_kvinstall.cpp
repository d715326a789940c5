/*
 * Drives the updater through installing, checking, repairing, updating, cancelling and removing,
 * with a feed read straight from a local directory instead of a server. Before each test init
 * publishes 1.0.0 and 1.1.0, which share most of their content, and writes the configuration into
 * an empty root. A test then damages, plants or removes files on disk between calls and compares
 * the result codes, the folder contents and the log. How much was fetched is read from the log
 * line that ends an installation, so tests clear the log before the installation they measure.
 */
#include <QtTest>

#include "capturedlog.h"
#include "kvupd.h"
#include "testfeed.h"

using kvtest::CapturedLog;
using kvtest::randomBytes;
using kvtest::readWholeFile;
using kvtest::writeWholeFile;

namespace {

// What checkFiles returns when a listed file is changed or missing, and also when the manifest of
// an installed version is gone.
constexpr auto damagedResult = static_cast<kvupd::UPD_RESULT>(12);

QMap<QString, QByteArray> firstVersionFiles()
{
    // The mix covers a file of several chunks, a middling one, tiny ones and one of no bytes at
    // all. Tests call this again to compare with the disk, so the random content must come out the
    // same for the same seed.
    return {{"bin/korvane-sim", "#!/bin/sh\necho 1.0.0\n"},
            {"data/world.bin", randomBytes(6 * 1024 * 1024, 1)},
            {"data/textures.bin", randomBytes(3 * 1024 * 1024, 2)},
            {"data/empty.cfg", QByteArray()},
            {"readme.txt", "Korvane 1.0.0\n"}};
}

// About 5% changed: bytes inserted in the middle of the large file, one small file replaced.
QMap<QString, QByteArray> secondVersionFiles()
{
    auto files = firstVersionFiles();
    QByteArray world = files["data/world.bin"];
    // Everything behind the insertion moves by 65536 bytes. The second half can be reused only if
    // the chunk borders follow the content; with borders at fixed offsets each chunk from the
    // middle on would be new.
    world.insert(3 * 1024 * 1024, randomBytes(64 * 1024, 3));
    files["data/world.bin"] = world;
    files["bin/korvane-sim"] = "#!/bin/sh\necho 1.1.0\n";
    files["data/new.cfg"] = "new=1\n";
    // A file the first version had and the second lacks: an update must drop it, not carry it over
    // as if the user had made it.
    files.remove("readme.txt");
    return files;
}

struct Statistics
{
    // -1 stands for "no such line in the log", which a test can tell from an installation that
    // fetched 0.
    int chunks = -1;
    int fetched = -1;
    qint64 fetchedBytes = -1;
};

Statistics lastInstallStatistics(const CapturedLog& log)
{
    Statistics statistics;
    // Depends on the wording of the updater's message. "Installed 1.1.0: 12 chunks, 3 fetched
    // (70000 bytes)" gives 12, 3 and 70000, and a changed wording leaves the -1 values.
    const QRegularExpression pattern("Installed \\S+: (\\d+) chunks, (\\d+) fetched \\((\\d+) bytes\\)");
    for (const auto& line : log.messages()) {
        const auto match = pattern.match(QString::fromStdString(line));
        if (match.hasMatch()) {
            // A later line overwrites an earlier one, so the result belongs to the last
            // installation in the log.
            statistics = {match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toLongLong()};
        }
    }
    return statistics;
}

} // namespace

class TestKvInstall : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void installsChecksAndRemoves();
    void checkFindsDamage_data();
    void checkFindsDamage();
    void repairFetchesOnlyWhatIsDamaged();
    void updateFetchesOnlyChangedChunksAndKeepsSaves();
    void savesSurviveAnUpdateWhenTheOldManifestIsLost();
    void unknownVersionIsNotFound();
    void servesTheLastVerifiedCatalogueWhenTheFeedIsAway();
    void cancellationLeavesThePreviousInstallation();
    void leftoversServeAndAreRemovedByTheNextInstall();
    void leftoverThatCannotBeRemovedFailsNothing();
    void unchangedFilesShareTheirDataAndKeepTheirMode();
    void sharedFileWrittenDuringTheInstallIsAssembledAgain();

private:
    QString root() const { return dir->filePath("root"); }
    std::unique_ptr<kvupd::KVUPD> makeUpdater(bool offline = false);
    QString installedDirectory(kvupd::KVUPD& updater, const std::string& version);
    QStringList filesUnder(const QString& directory) const;

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<testsupport::TestFeed> feed;
    CapturedLog log;
};

void TestKvInstall::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    feed = std::make_unique<testsupport::TestFeed>(dir->filePath("publisher"));
    // Both versions are published before a test starts, so the catalogue lists both from the first
    // request on. The default_exec entry is the name that getAppExecutablePath is asked for later.
    QVERIFY2(feed->addVersion("1.0.0", firstVersionFiles(), QString(), "2024-01-01", {},
                              {{"default_exec", "bin/korvane-sim"}}),
             qPrintable(feed->lastOutput()));
    QVERIFY2(feed->addVersion("1.1.0", secondVersionFiles(), QString(), "2024-02-01", {},
                              {{"default_exec", "bin/korvane-sim"}}),
             qPrintable(feed->lastOutput()));
    QVERIFY(QDir().mkpath(root()));
    QVERIFY(feed->writeUpdaterConfig(root()));
    log.clear();
}

void TestKvInstall::cleanup()
{
    // Runs after each test and so covers whatever the updater logged since the last clear: a
    // message must have text and must not bring its own line end.
    for (const auto& message : log.messages()) {
        QVERIFY2(!message.empty() && message.back() != '\n', message.c_str());
    }
    feed.reset();
    dir.reset();
}

std::unique_ptr<kvupd::KVUPD> TestKvInstall::makeUpdater(bool offline)
{
    // Each updater works on the same root, so what a second one knows about the first can come
    // only from the disk. It gets a plain pointer to the log, which as a member of the test object
    // outlives it.
    return std::make_unique<kvupd::KVUPD>(std::filesystem::path(root().toStdString()), offline, &log);
}

QString TestKvInstall::installedDirectory(kvupd::KVUPD& updater, const std::string& version)
{
    const auto installed = updater.getInstalledVersions();
    const auto it = installed.find(version);
    // Empty for a version that is not installed. The folder name is not fixed by the version, so
    // tests ask for it again after each installation.
    return it == installed.end() ? QString() : QString::fromStdString(it->second.installationDirectory);
}

QStringList TestKvInstall::filesUnder(const QString& directory) const
{
    QStringList files;
    // Hidden files are listed too, so that nothing the updater leaves behind escapes the
    // comparisons with an exact list.
    QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << QDir(directory).relativeFilePath(it.next());
    }
    // Directory order is arbitrary, while the keys of the QMap the list is compared with are
    // sorted.
    files.sort();
    return files;
}

void TestKvInstall::installsChecksAndRemoves()
{
    auto updater = makeUpdater();
    QVERIFY(updater->getAvailableVersions().contains("1.1.0"));
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);

    const QString directory = installedDirectory(*updater, "1.0.0");
    QVERIFY(QFileInfo(directory).isDir());
    QVERIFY(QFileInfo(directory).isAbsolute());
    QCOMPARE(updater->getInstalledVersions().size(), size_t(1));
    const auto files = firstVersionFiles();
    // The lists must be equal, so a file too many in the folder fails as well as a missing one.
    QCOMPARE(filesUnder(directory), QStringList(files.keys()));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QCOMPARE(readWholeFile(QDir(directory).filePath(it.key())), it.value());
    }

    const auto executable = updater->getAppExecutablePath("1.0.0", "default_exec");
    QVERIFY(executable);
    QCOMPARE(QString::fromStdString(executable->string()), QDir(directory).filePath("bin/korvane-sim"));
    QVERIFY(QFileInfo(QString::fromStdString(executable->string())).isExecutable());
    // No path comes back for a name the version does not define, nor for a version that is
    // published but not installed.
    QVERIFY(!updater->getAppExecutablePath("1.0.0", "editor"));
    QVERIFY(!updater->getAppExecutablePath("1.1.0", "default_exec"));

    QCOMPARE(updater->checkFiles("1.0.0", std::nullopt), kvupd::OK);
    QCOMPARE(updater->checkFiles("1.0.0", std::string("data/world.bin")), kvupd::OK);
    // A path the manifest does not list is NOT_FOUND rather than damaged, and so is a version that
    // is not installed, as the next line shows.
    QCOMPARE(updater->checkFiles("1.0.0", std::string("no/such/file")), kvupd::NOT_FOUND);
    QCOMPARE(updater->checkFiles("1.1.0", std::nullopt), kvupd::NOT_FOUND);

    // A read-only file (the launcher makes the executable read-only) does not stop the removal.
    QFile::setPermissions(QString::fromStdString(executable->string()), QFile::ReadOwner | QFile::ExeOwner);
    // Asking for a version that is not installed must leave the installed one alone, which the
    // next removal relies on.
    QCOMPARE(updater->removeVersion("1.1.0"), kvupd::NOT_FOUND);
    QCOMPARE(updater->removeVersion("1.0.0"), kvupd::OK);
    QVERIFY(updater->getInstalledVersions().empty());
    QVERIFY(!QFileInfo::exists(directory));
    QCOMPARE(updater->checkFiles("1.0.0", std::nullopt), kvupd::NOT_FOUND);
    // A second removal finds nothing: the first one took the version out of the recorded state as
    // well as off the disk.
    QCOMPARE(updater->removeVersion("1.0.0"), kvupd::NOT_FOUND);
    QVERIFY(!updater->getAppExecutablePath("1.0.0", "default_exec"));

    // A fresh instance sees the same committed state.
    QVERIFY(makeUpdater()->getInstalledVersions().empty());
}

void TestKvInstall::checkFindsDamage_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("damage"); // truncate, flip, delete, append
    // The rows differ in what gives the damage away: a changed size, content of the same size, a
    // missing file, and a file that should have no bytes.
    QTest::newRow("truncated") << "data/world.bin"
                               << "truncate";
    QTest::newRow("one byte changed") << "data/textures.bin"
                                      << "flip";
    QTest::newRow("deleted") << "bin/korvane-sim"
                             << "delete";
    QTest::newRow("empty file grown") << "data/empty.cfg"
                                      << "append";
}

void TestKvInstall::checkFindsDamage()
{
    QFETCH(QString, path);
    QFETCH(QString, damage);
    auto updater = makeUpdater();
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    const QString directory = installedDirectory(*updater, "1.0.0");
    // Files the manifest does not list are no damage.
    QVERIFY(writeWholeFile(QDir(directory).filePath("saves/slot1.sav"), "progress"));
    QCOMPARE(updater->checkFiles("1.0.0", std::nullopt), kvupd::OK);

    const QString file = QDir(directory).filePath(path);
    QByteArray content = readWholeFile(file);
    if (damage == "truncate") {
        content.chop(1);
    } else if (damage == "flip") {
        // Flips the lowest bit of the middle byte. The size stays as it was, so only a check of
        // the content finds it.
        content[content.size() / 2] = static_cast<char>(content[content.size() / 2] ^ 0x01);
    } else if (damage == "append") {
        content += "x";
    }
    if (damage == "delete") {
        QVERIFY(QFile::remove(file));
    } else {
        QVERIFY(writeWholeFile(file, content));
    }

    // Cleared so that the path found in the log below comes from the check and not from the
    // installation.
    log.clear();
    QCOMPARE(updater->checkFiles("1.0.0", std::nullopt), damagedResult);
    QVERIFY2(log.contains(path.toStdString()), log.joined());
    QCOMPARE(updater->checkFiles("1.0.0", path.toStdString()), damagedResult);
    // A check of one path looks at that file alone and passes although the version as a whole is
    // damaged.
    QCOMPARE(updater->checkFiles("1.0.0", std::string("readme.txt")), kvupd::OK);
}

void TestKvInstall::repairFetchesOnlyWhatIsDamaged()
{
    auto updater = makeUpdater();
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    const Statistics full = lastInstallStatistics(log);
    // Enough chunks for the limits below to mean something: with 8, a repair may fetch from 2 to
    // 4.
    QVERIFY(full.chunks >= 8);
    // The root was empty, so there was nothing on disk to take a chunk from.
    QCOMPARE(full.fetched, full.chunks);

    const QString directory = installedDirectory(*updater, "1.0.0");
    QVERIFY(QFile::remove(QDir(directory).filePath("data/textures.bin")));
    QByteArray world = readWholeFile(QDir(directory).filePath("data/world.bin"));
    // Byte 10 lies in the first chunk of world.bin, so the other chunks of the file stay usable.
    world[10] = static_cast<char>(world[10] ^ 0xff);
    QVERIFY(writeWholeFile(QDir(directory).filePath("data/world.bin"), world));
    QCOMPARE(updater->checkFiles("1.0.0", std::nullopt), damagedResult);

    log.clear();
    // Installing the version that is already installed is the repair: intact chunks are read from
    // the old folder and the rest is fetched.
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    QCOMPARE(updater->checkFiles("1.0.0", std::nullopt), kvupd::OK);
    const Statistics repair = lastInstallStatistics(log);
    QCOMPARE(repair.chunks, full.chunks);
    // The deleted file's chunks and the one damaged chunk of world.bin; everything else comes from disk.
    QVERIFY2(repair.fetched >= 2 && repair.fetched <= full.chunks / 2, log.joined());
    QVERIFY(repair.fetchedBytes < full.fetchedBytes / 2);
}

void TestKvInstall::updateFetchesOnlyChangedChunksAndKeepsSaves()
{
    auto updater = makeUpdater();
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    const Statistics full = lastInstallStatistics(log);
    const QString oldDirectory = installedDirectory(*updater, "1.0.0");
    // Three places a user's file can be in: a folder of its own, the top of the installation, and
    // a folder that the version itself fills.
    QVERIFY(writeWholeFile(QDir(oldDirectory).filePath("saves/slot1.sav"), "level 7"));
    QVERIFY(writeWholeFile(QDir(oldDirectory).filePath("settings.ini"), "[video]\nfullscreen=1\n"));
    QVERIFY(writeWholeFile(QDir(oldDirectory).filePath("data/user.cfg"), "volume=3"));
    // Where the new version has a file of its own, or its file is the directory of a carried path, the new one wins.
    QVERIFY(writeWholeFile(QDir(oldDirectory).filePath("data/new.cfg"), "old"));
    // The name begins like the published data/new.cfg but is a different path, so this one is
    // carried over while the file above gives way.
    QVERIFY(writeWholeFile(QDir(oldDirectory).filePath("data/new.cfg.bak"), "backup"));

    log.clear();
    QCOMPARE(updater->installVersion("1.1.0", nullptr, nullptr), kvupd::OK);
    const Statistics update = lastInstallStatistics(log);
    // The insertion touches the chunks around it; the new small files are one chunk each.
    QVERIFY2(update.fetched >= 1 && update.fetched <= 5, log.joined());
    // Less than a quarter of the full download. That one holds about 9 MiB of random data, so the
    // update must stay below about 2.25 MiB.
    QVERIFY2(update.fetchedBytes * 4 < full.fetchedBytes, log.joined());

    const auto installed = updater->getInstalledVersions();
    QCOMPARE(installed.size(), size_t(1));
    const QString directory = installedDirectory(*updater, "1.1.0");
    // The old folder goes once the new version is in place, so a save that was not carried over
    // would be lost with it.
    QVERIFY(!QFileInfo::exists(oldDirectory));
    QCOMPARE(readWholeFile(QDir(directory).filePath("saves/slot1.sav")), QByteArray("level 7"));
    QCOMPARE(readWholeFile(QDir(directory).filePath("settings.ini")), QByteArray("[video]\nfullscreen=1\n"));
    // The old manifest listed readme.txt, which marks it as part of the old version and not as a
    // user's file.
    QVERIFY(!QFileInfo::exists(QDir(directory).filePath("readme.txt")));
    QCOMPARE(readWholeFile(QDir(directory).filePath("data/user.cfg")), QByteArray("volume=3"));
    QCOMPARE(readWholeFile(QDir(directory).filePath("data/new.cfg.bak")), QByteArray("backup"));
    const auto files = secondVersionFiles();
    // Covers data/new.cfg too: its content must be the published "new=1" and not the "old" planted
    // above.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QCOMPARE(readWholeFile(QDir(directory).filePath(it.key())), it.value());
    }
    QCOMPARE(updater->checkFiles("1.1.0", std::nullopt), kvupd::OK);

    // Going back works like any other installation and keeps the saves as well.
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    const QString back = installedDirectory(*updater, "1.0.0");
    QCOMPARE(readWholeFile(QDir(back).filePath("saves/slot1.sav")), QByteArray("level 7"));
    // The update dropped this file, so going back has to bring it in again.
    QCOMPARE(readWholeFile(QDir(back).filePath("readme.txt")), firstVersionFiles()["readme.txt"]);
    QCOMPARE(updater->checkFiles("1.0.0", std::nullopt), kvupd::OK);
}

void TestKvInstall::savesSurviveAnUpdateWhenTheOldManifestIsLost()
{
    auto updater = makeUpdater();
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    const QString oldDirectory = installedDirectory(*updater, "1.0.0");
    QVERIFY(writeWholeFile(QDir(oldDirectory).filePath("saves/slot1.sav"), "level 7"));
    const QDir manifests(QDir(root()).filePath("kvupd/manifests"));
    // Only the installed version has a manifest here. Without it nothing on disk tells the
    // version's own files from the user's.
    for (const QString& name : manifests.entryList(QDir::Files)) {
        QVERIFY(QFile::remove(manifests.filePath(name)));
    }
    // The version still counts as installed, so the answer is damage and not NOT_FOUND.
    QCOMPARE(updater->checkFiles("1.0.0", std::nullopt), damagedResult);
    // The executable is looked up through the manifest, so without one there is no path to give.
    QVERIFY(!updater->getAppExecutablePath("1.0.0", "default_exec"));

    QCOMPARE(updater->installVersion("1.1.0", nullptr, nullptr), kvupd::OK);
    const QString directory = installedDirectory(*updater, "1.1.0");
    // With no list to go by, a file in doubt must be kept rather than dropped.
    QCOMPARE(readWholeFile(QDir(directory).filePath("saves/slot1.sav")), QByteArray("level 7"));
    QVERIFY(!QFileInfo::exists(oldDirectory));
    QCOMPARE(updater->checkFiles("1.1.0", std::nullopt), kvupd::OK);
}

void TestKvInstall::unknownVersionIsNotFound()
{
    auto updater = makeUpdater();
    QCOMPARE(updater->installVersion("9.9.9", nullptr, nullptr), kvupd::NOT_FOUND);
    QVERIFY2(log.contains("9.9.9"), log.joined());
    QVERIFY(updater->getInstalledVersions().empty());
    // A version missing from the catalogue is turned down before a file is written. The iterator
    // also yields nothing if the folder does not exist.
    QVERIFY(filesUnder(QDir(root()).filePath("versions")).isEmpty());
}

void TestKvInstall::servesTheLastVerifiedCatalogueWhenTheFeedIsAway()
{
    // An online request stores the catalogue in the root, which is the copy served once the feed
    // is gone.
    QVERIFY(makeUpdater()->getAvailableVersions().is_null() == false);
    const auto online = makeUpdater()->getAvailableVersions();
    QVERIFY(online.is_object());

    // Renamed rather than deleted: the configured address stays the same but leads nowhere.
    QVERIFY(QDir().rename(feed->feedDirectory(), feed->feedDirectory() + "-away"));
    log.clear();
    QCOMPARE(makeUpdater()->getAvailableVersions(), online);
    QVERIFY2(log.contains("last verified"), log.joined());
    // An updater made offline serves the same stored copy.
    QCOMPARE(makeUpdater(true)->getAvailableVersions(), online);

    // The stored copy is checked again on load: altered, it is not served.
    const QString stored = QDir(root()).filePath("kvupd/catalog.json");
    QByteArray bytes = readWholeFile(stored);
    // The new text is as long as the old and leaves the JSON well formed, so parsing cannot catch
    // the change; the check on load must.
    bytes.replace("2024-01-01", "2024-01-02");
    QVERIFY(writeWholeFile(stored, bytes));
    QVERIFY(makeUpdater(true)->getAvailableVersions().is_null());
    // The feed is still away, so the online updater has no fresh catalogue to put in place of the
    // rejected copy.
    QVERIFY(makeUpdater()->getAvailableVersions().is_null());
}

void TestKvInstall::cancellationLeavesThePreviousInstallation()
{
    auto updater = makeUpdater();
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    const QString directory = installedDirectory(*updater, "1.0.0");

    // A cancel moves its staging folder aside in one rename rather than wait for its removal: the files it wrote
    // wait in the cache for the next installation, which takes from them and removes them.
    const QDir staging(QDir(root()).filePath("kvupd/staging"));
    const QDir cache(QDir(root()).filePath("kvupd/cache"));
    // With 0 the first progress call already cancels. With 1 the first call returns true (0 < 1)
    // and the second cancels (1 < 1 is false), so the installation is further along.
    for (int callsBeforeCancel : {0, 1}) {
        int calls = 0;
        const auto cancel = [&](uint64_t, uint64_t, uint64_t) { return calls++ < callsBeforeCancel; };
        QCOMPARE(updater->installVersion("1.1.0", cancel, nullptr), kvupd::UNKNOWN_ERROR);
        QVERIFY(log.contains("cancelled"));
        // The same folder as before, not merely the same version: a cancelled update must not have
        // rebuilt or moved it.
        QCOMPARE(installedDirectory(*updater, "1.0.0"), directory);
        QCOMPARE(updater->getInstalledVersions().size(), size_t(1));
        QCOMPARE(updater->checkFiles("1.0.0", std::nullopt), kvupd::OK);
        QCOMPARE(staging.entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
        // Only the folder of 1.0.0: the cancelled version must not leave one here.
        QCOMPARE(QDir(QDir(root()).filePath("versions")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    }
    QCOMPARE(updater->installVersion("1.1.0", nullptr, nullptr), kvupd::OK);
    QCOMPARE(updater->checkFiles("1.1.0", std::nullopt), kvupd::OK);
    QCOMPARE(filesUnder(staging.path()), QStringList());
    // The folders the cancels moved into the cache are gone after an installation that completes.
    QCOMPARE(cache.entryList({"*.staged"}, QDir::Dirs), QStringList());
}

// What killed runs leave: staging and version folders and a manifest that state.json does not name. The next
// install takes the files it can use from them (checked: a damaged copy is not taken) and removes them all.
void TestKvInstall::leftoversServeAndAreRemovedByTheNextInstall()
{
    auto updater = makeUpdater();
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    const auto second = secondVersionFiles();
    const QDir data(root());
    // A complete and correct copy of the largest changed file, which makes up nearly all of the
    // download this update would otherwise need.
    QVERIFY(writeWholeFile(data.filePath("kvupd/staging/1.1.0-killed1/data/world.bin"), second["data/world.bin"]));
    QByteArray damaged = second["bin/korvane-sim"];
    // The first byte '#' becomes 'X' and the length stays, so the copy looks usable until its
    // content is checked.
    damaged[0] = 'X';
    QVERIFY(writeWholeFile(data.filePath("versions/1.1.0-killed2/bin/korvane-sim"), damaged));
    QVERIFY(writeWholeFile(data.filePath("versions/1.1.0-killed2/data/new.cfg"), second["data/new.cfg"]));
    // A leftover of the other version, which has to go although the installation is for 1.1.0.
    QVERIFY(writeWholeFile(data.filePath("versions/1.0.0-killed3/readme.txt"), "old"));
    QVERIFY(writeWholeFile(data.filePath("kvupd/manifests/1.1.0-killed2.json"), "{}"));

    log.clear();
    QCOMPARE(updater->installVersion("1.1.0", nullptr, nullptr), kvupd::OK);
    QCOMPARE(updater->checkFiles("1.1.0", std::nullopt), kvupd::OK);
    // world.bin came whole from the leftover, so nothing of it was fetched: only the changed small files.
    const Statistics update = lastInstallStatistics(log);
    // The inserted part of world.bin alone is 65536 random bytes, so fetching even that would
    // break the limit of 4096. The lower bound fails on the -1 of a missing log line.
    QVERIFY2(update.fetchedBytes >= 0 && update.fetchedBytes < 4096, log.joined());
    QCOMPARE(QDir(data.filePath("versions")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{QFileInfo(installedDirectory(*updater, "1.1.0")).fileName()});
    QCOMPARE(filesUnder(data.filePath("kvupd/staging")), QStringList());
    // Only the manifest of the new version is left: the planted one and that of 1.0.0 are both
    // gone.
    QCOMPARE(QDir(data.filePath("kvupd/manifests")).entryList(QDir::Files).size(), 1);
}

// A leftover in use stays, logged, and the installation goes on. A mount point stands in for a file in use: it
// cannot be removed while mounted (mounting needs root).
void TestKvInstall::leftoverThatCannotBeRemovedFailsNothing()
{
    auto updater = makeUpdater();
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    const QString busy = QDir(root()).filePath("versions/1.1.0-busy/mounted");
    QVERIFY(QDir().mkpath(busy));
    QProcess mount;
    mount.start("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", busy});
    // A mount program that is missing, hangs for ten seconds or is refused skips the test, since
    // without the mount the folder could be removed like any other.
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
        QSKIP("a tmpfs cannot be mounted here (needs root)");
    }
    // The test macros return from the function on failure, so the unmounting hangs on leaving the
    // scope. It has to come before cleanup, which removes the temporary directory around the
    // mount.
    const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {busy}); });

    log.clear();
    QCOMPARE(updater->installVersion("1.1.0", nullptr, nullptr), kvupd::OK);
    QCOMPARE(updater->checkFiles("1.1.0", std::nullopt), kvupd::OK);
    QVERIFY2(log.contains("leftover stays"), log.joined());
    QVERIFY(QFileInfo(busy).isDir());
    // The new version and the busy leftover. The folder of 1.0.0 is gone, so one stuck folder does
    // not keep the others from being removed.
    QCOMPARE(QDir(QDir(root()).filePath("versions")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
}

// Files the update does not change are the installed ones, linked (or cloned): they take no space twice, and
// neither installing nor removing the old version changes their mode, read-only included.
void TestKvInstall::unchangedFilesShareTheirDataAndKeepTheirMode()
{
    auto updater = makeUpdater();
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    const QString oldTextures = QDir(installedDirectory(*updater, "1.0.0")).filePath("data/textures.bin");
    // Set before the update, so that the mode seen on the new file can only have come from the
    // installed one.
    QVERIFY(QFile::setPermissions(oldTextures, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    QCOMPARE(updater->installVersion("1.1.0", nullptr, nullptr), kvupd::OK);
    QCOMPARE(updater->checkFiles("1.1.0", std::nullopt), kvupd::OK);
    QVERIFY2(log.contains("files taken whole from disk"), log.joined());
    const QFileInfo textures(QDir(installedDirectory(*updater, "1.1.0")).filePath("data/textures.bin"));
    // The old name is gone while the data lives on under the new one. Removing a read-only file
    // must not change its mode first, as a linked file has one mode for all its names.
    QVERIFY(!QFileInfo::exists(oldTextures));
#ifdef Q_OS_LINUX
    // A hard link (tmpfs and ext4 have no clones) keeps the mode of the file it shares.
    QCOMPARE(textures.permissions()
                 & ~QFileDevice::Permissions(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
             QFileDevice::ReadOwner | QFileDevice::ReadGroup);
#endif
}

// An old simulator still running writes into a file the new version shares with it: the check before the commit
// finds the change and the new version gets the published bytes.
void TestKvInstall::sharedFileWrittenDuringTheInstallIsAssembledAgain()
{
    auto updater = makeUpdater();
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    const QString oldTextures = QDir(installedDirectory(*updater, "1.0.0")).filePath("data/textures.bin");
    bool written = false;
    const auto writeOnce = [&](kvupd::UPD_INSTALLATION_STAGE stage) {
        // The stage may be reported more than once, so the flag limits the test to one successful
        // write. A failed attempt leaves it false and is tried again.
        if (stage != kvupd::STAGE_DOWNLOADING || written) {
            return;
        }
        QFile file(oldTextures);
        // Opened for reading and writing, the file is changed in place: no truncation, no new file
        // and the same size, so a name linked to it shows the changed bytes.
        written = file.open(QIODevice::ReadWrite) && file.seek(1000) && file.write("written by the old simulator") > 0;
    };
    QCOMPARE(updater->installVersion("1.1.0", nullptr, writeOnce), kvupd::OK);
    // Proves that the write took place. An installation without it would pass the check below for
    // the wrong reason.
    QVERIFY(written);
    QCOMPARE(updater->checkFiles("1.1.0", std::nullopt), kvupd::OK);
#ifdef Q_OS_LINUX
    // With the data shared through a link, the write above also reached the new version's file, so
    // the updater must report that it rebuilt it.
    QVERIFY2(log.contains("assembled again"), log.joined());
#endif
}

QTEST_GUILESS_MAIN(TestKvInstall)
#include "tst_kvinstall.moc"
