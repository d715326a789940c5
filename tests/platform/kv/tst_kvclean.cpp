/*
 * Installs one version into a temporary root, plants cache files of chosen ages and the debris of
 * a second version around it, runs cleanDownloads with a limit of 30 minutes and compares what is
 * left. The installation must come first, because the end of the test proves that its folder, its
 * manifest and its files came through the clean-up untouched.
 */
#include <QtTest>

#include "capturedlog.h"
#include "kvupd.h"
#include "testfeed.h"

using kvtest::CapturedLog;
using kvtest::writeWholeFile;

// cleanDownloads: stale cache files, debris and staging go; the installation and resumable downloads stay.
class TestKvClean : public QObject
{
    Q_OBJECT

private slots:
    void removesOnlyWhatIsStale();
};

namespace {

bool writeAged(const QString& path, qint64 ageSeconds)
{
    if (!writeWholeFile(path, "x")) {
        return false;
    }
    // The time is set after the content is written, since a later write would make the file new
    // again. setFileTime needs an open file, hence the second opening.
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
}

} // namespace

void TestKvClean::removesOnlyWhatIsStale()
{
    QTemporaryDir dir;
    testsupport::TestFeed feed(dir.filePath("publisher"));
    QVERIFY2(feed.addVersion("1.0.0", {{"bin/korvane-sim", "sim"}}, QString(), "2024-01-01", {},
                             {{"default_exec", "bin/korvane-sim"}}),
             qPrintable(feed.lastOutput()));
    const QString root = dir.filePath("root");
    QVERIFY(feed.writeUpdaterConfig(root));
    CapturedLog log;
    kvupd::KVUPD updater(root.toStdString(), false, &log);
    QCOMPARE(updater.installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    const QString installed = QString::fromStdString(updater.getInstalledVersions().at("1.0.0").installationDirectory);

    const QDir cache(QDir(root).filePath("kvupd/cache/chunks"));
    // Ages are in seconds: a day is 24 * 60 * 60 = 86400.
    const qint64 minute = 60, day = 24 * 60 * minute;
    const QString chunk = QString(64, 'a');
    // The two .tmp files stand on either side of the 30 minutes passed below: 31 goes, 5 stays.
    QVERIFY(writeAged(cache.filePath("stray.tmp"), 31 * minute));
    QVERIFY(writeAged(cache.filePath("fresh.tmp"), 5 * minute));
    // Downloads that can still be used outlive the 30 minutes: a partial one of 2 days and a whole
    // one of 3 days stay, while a partial one of 8 days goes.
    QVERIFY(writeAged(cache.filePath(chunk + ".zst.part"), 2 * day));
    QVERIFY(writeAged(cache.filePath(QString(64, 'b') + ".zst"), 3 * day));
    QVERIFY(writeAged(cache.filePath(QString(64, 'c') + ".zst.part"), 8 * day));
    QVERIFY(writeWholeFile(QDir(root).filePath("kvupd/staging/1.1.0-abc/bin/korvane-sim"), "half"));
    QVERIFY(writeWholeFile(QDir(root).filePath("versions/1.1.0-dead/bin/korvane-sim"), "debris"));
    QVERIFY(writeWholeFile(QDir(root).filePath("kvupd/manifests/1.1.0-dead.json"), "{}"));
    // The debris is made read-only to show that its mode does not stop the removal.
    QVERIFY(QFile::setPermissions(QDir(root).filePath("versions/1.1.0-dead/bin/korvane-sim"), QFile::ReadOwner));

    QVERIFY(updater.cleanDownloads(std::chrono::minutes(30)));
    // entryList sorts by name, so the expected list has the name of a's first, then b's, then
    // "fresh.tmp".
    QCOMPARE(cache.entryList(QDir::Files), QStringList({chunk + ".zst.part", QString(64, 'b') + ".zst", "fresh.tmp"}));
    QVERIFY(QDir(QDir(root).filePath("kvupd/staging")).isEmpty());
    QCOMPARE(QDir(QDir(root).filePath("versions")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList({QFileInfo(installed).fileName()}));
    // The one manifest left belongs to 1.0.0, whose file check on the next line depends on it.
    QCOMPARE(QDir(QDir(root).filePath("kvupd/manifests")).entryList(QDir::Files).size(), 1);
    QCOMPARE(updater.checkFiles("1.0.0", std::nullopt), kvupd::OK);
}

QTEST_GUILESS_MAIN(TestKvClean)
#include "tst_kvclean.moc"
