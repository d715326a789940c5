/*
 * Checks what callers of kvupd::KVUPD may rely on while an installation runs: how the callbacks
 * arrive, that queries work from another thread, and that a second instance is kept out by the
 * lock. init publishes versions 1.0.0 and 1.1.0 and writes the configuration; makeUpdater then
 * gives any number of instances on that one root. The tests act in the middle of an installation,
 * either from inside its progress callback or from a second thread, and compare what they gathered
 * once it has ended.
 */
#include <QtTest>

#include <atomic>
#include <thread>

#include "capturedlog.h"
#include "kvupd.h"
#include "testfeed.h"

using kvtest::CapturedLog;
using kvtest::randomBytes;
using kvtest::readWholeFile;
using kvtest::writeWholeFile;

// Callbacks, threads and the lock between instances, on a real feed of two versions.
class TestKvThreads : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void progressAndStagesFollowTheContract();
    void queriesFromAnotherThreadDuringAnInstallation();
    void secondInstanceIsRefusedWhileTheLockIsHeld();
    void lockFileThatIsALinkIsRefused();

private:
    std::unique_ptr<kvupd::KVUPD> makeUpdater();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<testsupport::TestFeed> feed;
    CapturedLog log;
};

void TestKvThreads::init()
{
    dir = std::make_unique<QTemporaryDir>();
    feed = std::make_unique<testsupport::TestFeed>(dir->filePath("publisher"));
    // Fixed seeds make the content repeatable. world.bin keeps seed 1 in both versions while
    // textures.bin goes from seed 2 to 3, so the step to 1.1.0 has 3 MiB of new content.
    QMap<QString, QByteArray> files{{"bin/korvane-sim", "sim"},
                                    {"data/world.bin", randomBytes(6 * 1024 * 1024, 1)},
                                    {"data/textures.bin", randomBytes(3 * 1024 * 1024, 2)}};
    QVERIFY2(feed->addVersion("1.0.0", files), qPrintable(feed->lastOutput()));
    files["data/textures.bin"] = randomBytes(3 * 1024 * 1024, 3);
    QVERIFY2(feed->addVersion("1.1.0", files), qPrintable(feed->lastOutput()));
    QVERIFY(feed->writeUpdaterConfig(dir->filePath("root")));
    log.clear();
}

void TestKvThreads::cleanup()
{
    feed.reset();
    dir.reset();
}

std::unique_ptr<kvupd::KVUPD> TestKvThreads::makeUpdater()
{
    // Instances share the root directory and the log, nothing else, so two of them meet in the
    // lock file as two programs would.
    return std::make_unique<kvupd::KVUPD>(std::filesystem::path(dir->filePath("root").toStdString()), false, &log);
}

void TestKvThreads::progressAndStagesFollowTheContract()
{
    struct Call
    {
        uint64_t rate, done, total;
    };
    std::vector<Call> calls;
    std::vector<kvupd::UPD_INSTALLATION_STAGE> stages;
    const auto caller = std::this_thread::get_id();
    bool otherThread = false;
    const auto progress = [&](uint64_t rate, uint64_t done, uint64_t total) {
        // |= keeps the flag set once a single call has come from another thread. Checking it after
        // the installation avoids leaving the callback through a failed QVERIFY.
        otherThread |= std::this_thread::get_id() != caller;
        calls.push_back({rate, done, total});
        return true;
    };
    const auto stage = [&](kvupd::UPD_INSTALLATION_STAGE value) {
        otherThread |= std::this_thread::get_id() != caller;
        stages.push_back(value);
    };
    auto updater = makeUpdater();
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(updater->installVersion("1.0.0", progress, stage), kvupd::OK);
    const double seconds = timer.elapsed() / 1000.0;

    QVERIFY(!otherThread);
    // Each stage is reported exactly once and in this order.
    QCOMPARE(stages,
             (std::vector<kvupd::UPD_INSTALLATION_STAGE>{kvupd::STAGE_PREPARING, kvupd::STAGE_DOWNLOADING,
                                                         kvupd::STAGE_UNPACKING, kvupd::STAGE_APPLYING}));
    QVERIFY(!calls.empty());
    const uint64_t total = calls.front().total;
    // The files hold 9 MiB of random bytes, so the download must be more than half of that, 4.5
    // MiB.
    QVERIFY(total > 9u * 1024 * 1024 / 2); // random content barely compresses
    uint64_t previous = 0;
    for (const auto& call : calls) {
        // The total is fixed from the first call on, and done never falls and never passes it.
        QCOMPARE(call.total, total);
        QVERIFY(call.done >= previous && call.done <= total);
        previous = call.done;
    }
    QCOMPARE(calls.back().done, total);
    // At most ten calls a second, and two more for the first and the last: an installation of 0.5
    // seconds may make 7.
    QVERIFY2(calls.size() <= size_t(seconds * 10) + 2, qPrintable(QString::number(calls.size())));

    // A repair with everything intact fetches nothing: total 0, and still a final call.
    calls.clear();
    QCOMPARE(updater->installVersion("1.0.0", progress, nullptr), kvupd::OK);
    QVERIFY(!calls.empty());
    QCOMPARE(calls.back().total, uint64_t(0));
    QCOMPARE(calls.back().done, uint64_t(0));
}

void TestKvThreads::queriesFromAnotherThreadDuringAnInstallation()
{
    auto updater = makeUpdater();
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    std::atomic<bool> done{false};
    // A plain variable is enough: the installer thread writes it and this thread reads it only
    // after join. It starts as an error so that an assignment that never happened cannot pass.
    kvupd::UPD_RESULT result = kvupd::UNKNOWN_ERROR;
    std::thread installer([&] {
        result = updater->installVersion("1.1.0", nullptr, nullptr);
        done = true;
    });
    int queries = 0;
    // Collected in a flag, because a failed QVERIFY inside the loop would return while the thread
    // is still joinable, and that terminates the program.
    bool consistent = true;
    CapturedLog otherLog;
    // At least three rounds, even if the installation ends before the first query.
    while (!done || queries < 3) {
        const auto versions = updater->getAvailableVersions();
        const auto installed = updater->getInstalledVersions();
        // Exactly one version is installed at any moment seen from outside: 1.0.0 until the
        // switch, 1.1.0 after it, never both or none.
        consistent &= versions.is_object() && versions.contains("1.1.0") && installed.size() == 1;
        // The log buffer is swapped while the installer may be writing to it: the first round sets
        // otherLog, the second log, and so on.
        updater->setLogBuf(++queries % 2 ? &otherLog : &log);
    }
    installer.join();
    // otherLog is declared after updater and destroyed before it, so the updater must not be left
    // pointing at it.
    updater->setLogBuf(&log);
    QCOMPARE(result, kvupd::OK);
    QVERIFY(consistent);
    QCOMPARE(updater->getInstalledVersions().begin()->first, std::string("1.1.0"));
}

// The second instance is called from inside the first one's progress callback, the point where the
// first is sure to be in the middle of its work.
void TestKvThreads::secondInstanceIsRefusedWhileTheLockIsHeld()
{
    auto first = makeUpdater();
    auto second = makeUpdater();
    QCOMPARE(first->installVersion("1.0.0", nullptr, nullptr), kvupd::OK);
    // These start as the opposite of what is expected, so that a callback that never ran cannot
    // pass for a refusal.
    kvupd::UPD_RESULT secondInstall = kvupd::OK;
    kvupd::UPD_RESULT secondRemove = kvupd::OK;
    bool secondClean = true;
    bool asked = false;
    const auto progress = [&](uint64_t, uint64_t, uint64_t) {
        if (!asked) {
            // Set before the calls, so that the attempts are made once and not at every progress
            // report.
            asked = true;
            secondInstall = second->installVersion("1.1.0", nullptr, nullptr);
            secondRemove = second->removeVersion("1.0.0");
            secondClean = second->cleanDownloads(std::chrono::minutes(0));
        }
        return true;
    };
    QCOMPARE(first->installVersion("1.1.0", progress, nullptr), kvupd::OK);
    QVERIFY(asked);
    QCOMPARE(secondInstall, kvupd::UNKNOWN_ERROR);
    QCOMPARE(secondRemove, kvupd::UNKNOWN_ERROR);
    QVERIFY(!secondClean);
    // The message speaks of another process although both instances live in this one; the lock
    // does not tell them apart.
    QVERIFY2(log.contains("another process"), log.joined());
    // Released afterwards.
    QVERIFY(second->cleanDownloads(std::chrono::minutes(0)));
    // The second instance was made before 1.1.0 was installed, so it has to pick up the state that
    // the first one wrote.
    QCOMPARE(second->removeVersion("1.1.0"), kvupd::OK);
}

// A link planted as the lock file is never followed, and the refusal says so instead of blaming another process.
void TestKvThreads::lockFileThatIsALinkIsRefused()
{
#if defined(Q_OS_WIN)
    QSKIP("making a symbolic link needs a privilege on Windows");
#endif
    const QString elsewhere = dir->filePath("elsewhere");
    QVERIFY(writeWholeFile(elsewhere, "keep"));
    QVERIFY(QDir().mkpath(dir->filePath("root/kvupd")));
    // The link must be in place before the updater first wants the lock, which is why the
    // directory is made by hand above.
    QVERIFY(QFile::link(elsewhere, dir->filePath("root/kvupd/lock")));
    auto updater = makeUpdater();
    QCOMPARE(updater->installVersion("1.0.0", nullptr, nullptr), kvupd::CREATE_DIR_ERROR);
    QVERIFY2(log.contains("is a link"), log.joined());
    QVERIFY2(!log.contains("another process"), log.joined());
    QVERIFY(updater->getInstalledVersions().empty());
    // The target still holds its text, so it was neither emptied nor written through the link.
    QCOMPARE(readWholeFile(elsewhere), QByteArray("keep"));
}

QTEST_GUILESS_MAIN(TestKvThreads)
#include "tst_kvthreads.moc"
