/*
 * Runs the real updater against throwaway roots and judges it by three kinds of evidence: the
 * returned result, the captured log and snapshots of the folder the links point into. One feed
 * holding versions 1.0.0 and 1.1.0 is built up front and shared, while each data row gets its own
 * temporary folder and an emptied log. A row first brings a root into a known state, then puts a
 * link in place, and only then runs the operation under test. The helpers that do not belong to
 * the class turn table text into library calls and files into comparable values.
 */
#include <QtTest>

#include "capturedlog.h"
#include "kvupd.h"
#include "testfeed.h"

using kvtest::CapturedLog;
using kvtest::randomBytes;
using kvtest::readWholeFile;
using kvtest::writeWholeFile;

// Links standing where the library keeps its own folders and files: every operation is refused, neither the link
// nor what it points to is touched, and once the link is gone the operation works. A root that is a link works, and
// links inside an installation are never followed when the simulator's files move to a new version.
class TestKvLinks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void operationsRefuseALinkedOwnPath_data();
    void operationsRefuseALinkedOwnPath();
    void rootThatIsALinkWorks_data();
    void rootThatIsALinkWorks();
    void linksInsideTheInstallationAreNotCarriedOver_data();
    void linksInsideTheInstallationAreNotCarriedOver();

private:
    // Valid only between init() and cleanup(), as dir is null outside them.
    QString path(const QString& relative) const { return dir->filePath(relative); }
    std::unique_ptr<kvupd::KVUPD> makeUpdater(const QString& root);
    // Returns false instead of using QVERIFY, which can only leave a function that returns void;
    // the caller wraps the call in QVERIFY.
    bool prepareLivedInRoot(const QString& root, bool keepInstalled);

    // Declared before feed, so that the feed is destroyed first and its folder is deleted after
    // it.
    QTemporaryDir feedDir;
    std::unique_ptr<testsupport::TestFeed> feed;
    std::unique_ptr<QTemporaryDir> dir;
    CapturedLog log;
};

namespace {

const QString version1 = QStringLiteral("1.0.0");
const QString version2 = QStringLiteral("1.1.0");

QMap<QString, QByteArray> firstFiles()
{
    return {{"bin/korvane-sim", "#!/bin/sh\necho 1.0.0\n"},
            {"data/world.bin", randomBytes(300 * 1024, 1)},
            {"readme.txt", "Korvane 1.0.0\n"}};
}

QMap<QString, QByteArray> secondFiles()
{
    auto files = firstFiles();
    // Overwrites the first 4096 of 307200 bytes in place, so the two versions share the rest of
    // the file and its size. bin/korvane-sim stays identical, and still prints 1.0.0.
    files["data/world.bin"].replace(0, 4096, randomBytes(4096, 2));
    files["readme.txt"] = "Korvane 1.1.0\n";
    return files;
}

bool writeAged(const QString& file, const QByteArray& content, qint64 ageSeconds)
{
    if (!writeWholeFile(file, content)) {
        return false;
    }
    // The time is set after the content, because writing would move it back to now. setFileTime
    // needs an open file, and ReadWrite opens it without emptying it.
    QFile aged(file);
    return aged.open(QIODevice::ReadWrite)
        && aged.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
}

// Every entry below directory (links not followed) with its kind, permissions, time and content.
QMap<QString, QByteArray> snapshot(const QString& directory)
{
    QMap<QString, QByteArray> entries;
    // QDir::System is what makes a dangling link show up in the listing on Unix. Without
    // FollowSymlinks the iterator lists a link to a folder but does not descend into it.
    QDirIterator it(directory, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QByteArray description = QByteArray::number(int(info.permissions()), 16) + " ";
        // Must come before isDir(), which follows links and would record a link to a folder as a
        // plain folder.
        if (info.isSymLink()) {
            description += "link to " + info.symLinkTarget().toUtf8();
        } else if (info.isDir()) {
            description += "folder";
        } else {
            description
                += info.lastModified().toString(Qt::ISODateWithMs).toUtf8() + " " + readWholeFile(info.filePath());
        }
        // Keys are relative to directory, and the map is sorted, so two snapshots compare equal
        // whatever order the file system lists entries in.
        entries.insert(QDir(directory).relativeFilePath(info.filePath()), description);
    }
    return entries;
}

// Empty when the version is not installed. Callers that append a file name need it installed, or
// the result would be a path at the file system's root.
QString installedDirectory(kvupd::KVUPD& updater, const QString& version)
{
    const auto installed = updater.getInstalledVersions();
    const auto it = installed.find(version.toStdString());
    return it == installed.end() ? QString() : QString::fromStdString(it->second.installationDirectory);
}

// The outcome as the table names it: a result name, or for clean whether it reported success.
QString runOperation(kvupd::KVUPD& updater, const QString& operation)
{
    if (operation == "clean") {
        return updater.cleanDownloads(std::chrono::minutes(30)) ? "true" : "false";
    }
    // Stays UNKNOWN_ERROR for a name no branch knows, so a misspelt operation in the table fails
    // its row.
    kvupd::UPD_RESULT result = kvupd::UNKNOWN_ERROR;
    // Both are the same call; they differ only in the state of the root, with 1.0.0 absent for
    // install and present but damaged for repair.
    if (operation == "install" || operation == "repair") {
        result = updater.installVersion(version1.toStdString(), nullptr, nullptr);
    } else if (operation == "update") {
        result = updater.installVersion(version2.toStdString(), nullptr, nullptr);
    } else if (operation == "check") {
        result = updater.checkFiles(version1.toStdString(), std::nullopt);
    } else if (operation == "remove") {
        result = updater.removeVersion(version1.toStdString());
    }
    return QString::fromStdString(kvupd::resultName(result));
}

} // namespace

// Building the feed is done once for all rows. A skip here skips every test function of the class,
// not just this one.
void TestKvLinks::initTestCase()
{
#if defined(Q_OS_WIN)
    QSKIP("making a symbolic link needs a privilege on Windows");
#endif
    feed = std::make_unique<testsupport::TestFeed>(feedDir.filePath("publisher"));
    QVERIFY2(feed->addVersion(version1, firstFiles()), qPrintable(feed->lastOutput()));
    QVERIFY2(feed->addVersion(version2, secondFiles()), qPrintable(feed->lastOutput()));
}

// Runs before each data row. Clearing the log keeps a message from an earlier row from satisfying
// a later check.
void TestKvLinks::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    log.clear();
}

// Runs after a failed row too. The updaters are locals of the test functions, so they are gone
// before their root is deleted.
void TestKvLinks::cleanup()
{
    dir.reset();
}

std::unique_ptr<kvupd::KVUPD> TestKvLinks::makeUpdater(const QString& root)
{
    // Every updater writes to the one log, which is passed by address and outlives them all.
    return std::make_unique<kvupd::KVUPD>(std::filesystem::path(root.toStdString()), false, &log);
}

// 1.0.0 installed (or installed and removed again), with what clean and an installation remove lying around: stale
// downloads, a leftover version folder and manifest, a half-built staging folder.
bool TestKvLinks::prepareLivedInRoot(const QString& root, bool keepInstalled)
{
    if (!feed->writeUpdaterConfig(root)) {
        return false;
    }
    auto updater = makeUpdater(root);
    if (updater->installVersion(version1.toStdString(), nullptr, nullptr) != kvupd::OK) {
        return false;
    }
    // The version is installed even when it is to be removed again, so the root has the folders
    // and files of one that was really used.
    if (!keepInstalled && updater->removeVersion(version1.toStdString()) != kvupd::OK) {
        return false;
    }
    // Planted last, since an installation would remove them. Clean is later called with 30
    // minutes, and the youngest aged file is 86400 seconds old, well past that.
    const QDir data(QDir(root).filePath("kvupd"));
    const qint64 day = 24 * 60 * 60;
    return writeAged(data.filePath("cache/chunks/stray.tmp"), "stray", day)
        && writeAged(data.filePath("cache/chunks/" + QString(64, 'c') + ".zst.part"), "part", 8 * day)
        && writeAged(data.filePath("cache/chunks/" + QString(64, 'b') + ".zst"), "chunk", 8 * day)
        && writeWholeFile(data.filePath("staging/1.1.0-abc/bin/korvane-sim"), "half")
        && writeWholeFile(data.filePath("manifests/0.9.0-leftover.json"), "{}")
        && writeWholeFile(QDir(root).filePath("versions/0.9.0-leftover/readme.txt"), "leftover");
}

void TestKvLinks::operationsRefuseALinkedOwnPath_data()
{
    QTest::addColumn<QString>("placement");
    QTest::addColumn<bool>("dangling");
    QTest::addColumn<QString>("operation");
    // "<dir>" is the installed version's folder, or the leftover one when nothing is installed.
    const QStringList placements{"versions",         "versions/<dir>",     "kvupd",         "kvupd/cache",
                                 "kvupd/manifests",  "kvupd/cache/chunks", "kvupd/staging", "kvupd/lock",
                                 "kvupd/state.json", "kvupd/catalog.json"};
    const QStringList operations{"install", "update", "repair", "check", "remove", "clean"};
    // Six operations with ten placements and one dangling row each give 66 rows.
    for (const QString& operation : operations) {
        for (const QString& placement : placements) {
            QTest::addRow("%s, %s", qPrintable(placement), qPrintable(operation)) << placement << false << operation;
        }
        QTest::addRow("kvupd/lock dangling, %s", qPrintable(operation)) << QString("kvupd/lock") << true << operation;
    }
}

void TestKvLinks::operationsRefuseALinkedOwnPath()
{
    QFETCH(QString, placement);
    QFETCH(bool, dangling);
    QFETCH(QString, operation);
    const QString root = path("root");
    // Only install needs 1.0.0 to be absent; the other operations act on it or start from it.
    QVERIFY(prepareLivedInRoot(root, operation != "install"));
    // Done while all paths are still real, so the damage lands in the installation and not behind
    // a link.
    if (operation == "repair") {
        QVERIFY(writeWholeFile(installedDirectory(*makeUpdater(root), version1) + "/readme.txt", "damaged"));
    }
    // The folder name is only known at run time, so it is looked up here: the last part of the
    // installed folder's path, or 0.9.0-leftover for install, where nothing is installed.
    if (placement == "versions/<dir>") {
        const QString installed = installedDirectory(*makeUpdater(root), version1);
        placement = "versions/" + (installed.isEmpty() ? "0.9.0-leftover" : QFileInfo(installed).fileName());
    }
    const QString linkPath = QDir(root).filePath(placement);
    // For "kvupd/cache/chunks" the link is root/kvupd/cache/chunks and its target
    // elsewhere/chunks.
    const QString target = path("elsewhere/" + QFileInfo(placement).fileName());
    QVERIFY(QDir().mkpath(path("elsewhere")));
    // Guards the table: a placement that a used root does not contain would otherwise test
    // nothing.
    QVERIFY2(QFileInfo::exists(linkPath), qPrintable(linkPath));
    // The file is deleted and its target never made, so elsewhere stays empty. The later snapshot
    // comparison then shows that nothing was created through the link.
    if (dangling) {
        QVERIFY(QFile::remove(linkPath));
    } else {
        QVERIFY(QDir().rename(linkPath, target));
    }
    QVERIFY(QFile::link(target, linkPath));
    const auto before = snapshot(path("elsewhere"));
    // Counted with the link already in place, so that it compares like with like after the
    // operation. The log is cleared afterwards, which drops anything this extra updater wrote.
    const auto installedBefore = makeUpdater(root)->getInstalledVersions().size();
    log.clear();

    auto updater = makeUpdater(root);
    const QString outcome = runOperation(*updater, operation);

    QCOMPARE(outcome, operation == "clean" ? QString("false") : QString("CREATE_DIR_ERROR"));
    // The message has to name the link's own path, not the target's.
    QVERIFY2(log.contains(linkPath.toStdString() + " is a link"), log.joined());
    QCOMPARE(snapshot(path("elsewhere")), before);
    // symLinkTarget() is empty for anything but a link, so this also catches a link replaced by a
    // real folder or file.
    QCOMPARE(QFileInfo(linkPath).symLinkTarget(), target);
    QCOMPARE(updater->getInstalledVersions().size(), installedBefore);

    // The refusal lost nothing: with the real folder or file back in its place the operation succeeds.
    QVERIFY(QFile::remove(linkPath));
    QVERIFY(dangling || QDir().rename(target, linkPath));
    QCOMPARE(runOperation(*updater, operation), operation == "clean" ? QString("true") : QString("OK"));
}

void TestKvLinks::rootThatIsALinkWorks_data()
{
    // link is made to point at realRoot, and root is the path handed to the updater.
    QTest::addColumn<QString>("realRoot");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("root");
    QTest::newRow("root is a link") << "real/root"
                                    << "root"
                                    << "root";
    // Here the root itself is an ordinary folder that is merely reached through a link higher up.
    QTest::newRow("root lies under a link") << "real/parent"
                                            << "parent"
                                            << "parent/root";
}

// Takes one updater through a whole life behind the link: install, update, damage, check, repair,
// check, clean and remove. Each step relies on the state the one before it left.
void TestKvLinks::rootThatIsALinkWorks()
{
    QFETCH(QString, realRoot);
    QFETCH(QString, link);
    QFETCH(QString, root);
    QVERIFY(QDir().mkpath(path(realRoot)));
    QVERIFY(QFile::link(path(realRoot), path(link)));
    QVERIFY(feed->writeUpdaterConfig(path(root)));
    auto updater = makeUpdater(path(root));

    QCOMPARE(updater->installVersion(version1.toStdString(), nullptr, nullptr), kvupd::OK);
    QCOMPARE(updater->installVersion(version2.toStdString(), nullptr, nullptr), kvupd::OK);
    QVERIFY(writeWholeFile(installedDirectory(*updater, version2) + "/readme.txt", "damaged"));
    QCOMPARE(updater->checkFiles(version2.toStdString(), std::nullopt), static_cast<kvupd::UPD_RESULT>(12));
    // Installing a version that is already there repairs it; the check and the content comparison
    // below confirm that readme.txt was restored.
    QCOMPARE(updater->installVersion(version2.toStdString(), nullptr, nullptr), kvupd::OK);
    QCOMPARE(updater->checkFiles(version2.toStdString(), std::nullopt), kvupd::OK);
    QCOMPARE(readWholeFile(installedDirectory(*updater, version2) + "/readme.txt"), secondFiles()["readme.txt"]);
    // An hour old, so past the 30 minutes given to clean.
    QVERIFY(writeAged(path(root) + "/kvupd/cache/chunks/stray.tmp", "stray", 3600));
    QVERIFY(updater->cleanDownloads(std::chrono::minutes(30)));
    QVERIFY(!QFileInfo::exists(path(realRoot) + "/kvupd/cache/chunks/stray.tmp"));
    QCOMPARE(updater->removeVersion(version2.toStdString()), kvupd::OK);
    QVERIFY(QDir(path(realRoot) + "/versions").isEmpty());
    // The log has not been cleared since init(), so this covers every step above.
    QVERIFY2(!log.contains("is a link"), log.joined());
}

void TestKvLinks::linksInsideTheInstallationAreNotCarriedOver_data()
{
    QTest::addColumn<QString>("linkName");
    QTest::addColumn<QString>("targetName");
    QTest::addColumn<bool>("folder");
    QTest::newRow("a folder of saves") << "saves"
                                       << "saves" << true;
    // The link shares its folder with own.sav, so the folder must be carried over while the link
    // in it is left behind.
    QTest::newRow("a save file in a folder") << "profiles/current.sav"
                                             << "current.sav" << false;
    QTest::newRow("a dangling link") << "saves"
                                     << "missing" << false;
}

void TestKvLinks::linksInsideTheInstallationAreNotCarriedOver()
{
    QFETCH(QString, linkName);
    QFETCH(QString, targetName);
    QFETCH(bool, folder);
    const QString root = path("root");
    QVERIFY(feed->writeUpdaterConfig(root));
    auto updater = makeUpdater(root);
    QCOMPARE(updater->installVersion(version1.toStdString(), nullptr, nullptr), kvupd::OK);
    const QString oldDirectory = installedDirectory(*updater, version1);
    const QString target = path("elsewhere/" + targetName);
    // Read-only, as removing the old installation would make its own files writable.
    const QString targetFile = folder ? target + "/slot1.sav" : target;
    // The name "missing" marks the dangling row: no target is written, and the link points at
    // nothing.
    if (targetName != "missing") {
        QVERIFY(writeWholeFile(targetFile, "saved"));
        QVERIFY(QFile::setPermissions(targetFile, QFile::ReadOwner));
    }
    // Needed for the dangling row, where no file was written there; elsewhere then exists, empty,
    // for the snapshot.
    QVERIFY(QDir().mkpath(path("elsewhere")));
    // Comes before the link, as profiles/current.sav can only be made once the profiles folder
    // exists. It also proves that ordinary added files do move.
    QVERIFY(writeWholeFile(oldDirectory + "/profiles/own.sav", "own"));
    QVERIFY(QFile::link(target, oldDirectory + "/" + linkName));
    // Permissions are part of the snapshot, so a read-only target made writable through the link
    // would show as a difference.
    const auto before = snapshot(path("elsewhere"));

    QCOMPARE(updater->installVersion(version2.toStdString(), nullptr, nullptr), kvupd::OK);

    const QString newDirectory = installedDirectory(*updater, version2);
    QCOMPARE(readWholeFile(newDirectory + "/profiles/own.sav"), QByteArray("own"));
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to notice
    // that such a link was copied.
    QVERIFY(!QFileInfo(newDirectory + "/" + linkName).exists()
            && !QFileInfo(newDirectory + "/" + linkName).isSymLink());
    QVERIFY2(log.contains("Not carrying " + linkName.toStdString() + " over"), log.joined());
    // The old folder must be gone even though it held a link, and the snapshot below shows that
    // deleting it did not reach through to the target.
    QVERIFY(!QFileInfo::exists(oldDirectory));
    QCOMPARE(snapshot(path("elsewhere")), before);
}

QTEST_GUILESS_MAIN(TestKvLinks)
#include "tst_kvlinks.moc"
